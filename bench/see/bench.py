#!/usr/bin/env python3
"""Benchmark of vantrel-see against the tesseract program.

Makes the pictures (make_pictures.py: screenshots dark-on-light and light-on-dark, a
document page, a tilted and shaded page, sign photographs, a photo with faces) and a
100-megapixel picture, then measures, in the same run and on the same cores:

  - vantrel-see on 1 core (taskset), one process answering ROUNDS requests per picture one
    at a time: median seconds per request after the first (engines made), peak memory;
  - vantrel-see on 4 cores, the same way;
  - `OMP_THREAD_LIMIT=1 tesseract PICTURE -` on the same single core, in its default mode
    and in sparse mode (--psm 11), ROUNDS runs each: median seconds per run, peak memory;
    the rounds of all four are interleaved so that load from others falls on each alike;
  - word recall: the share of the stock engine's words read with confidence >= 60 (its
    better mode on that picture) that the probe found, and the share of the probe's words
    the stock engine read at all that confidence;
  - recall against the text drawn on each picture, for the probe and both stock modes, and
    the share of the stock engine's words that are drawn there (not texture or misreadings)
    which the probe found.

Usage: bench.py [--tool build/see/vantrel-see] [--rounds 3] [--cores 4,5,6,7]
                [--only sign.png,tilted.png]
"""
import argparse
import collections
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import struct
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

TEXT_PICTURES = [
    ("screenshot.png", "screen, dark on light"),
    ("dialog.png", "screen, dialog"),
    ("terminal.png", "screen, light on dark"),
    ("darkscreen.png", "screen, dense dark 1080p"),
    ("document.png", "document page"),
    ("tilted.png", "tilted, shaded page"),
    ("sign.png", "sign, red on white"),
    ("shopsign.png", "sign, large letters"),
]


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


class Probe:
    """One vantrel-see process on the given cores, asked one request at a time."""

    def __init__(self, tool, cores):
        self.proc = subprocess.Popen(["taskset", "-c", cores, tool], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.times, self.answer, self.first_s = [], None, None

    def ask(self, kind, picture):
        start = time.perf_counter()
        self.proc.stdin.write(f"{kind}\t{picture}\n".encode())
        self.proc.stdin.flush()
        self.answer = json.loads(self.proc.stdout.readline())
        took = time.perf_counter() - start
        if self.first_s is None:
            self.first_s = took  # engines made; not counted
        else:
            self.times.append(took)

    def finish(self):
        peak = peak_kib(self.proc.pid)
        self.proc.stdin.close()
        err = self.proc.stderr.read()
        _, status, _ = os.wait4(self.proc.pid, 0)
        assert status == 0 and not err, (status, err)
        return {"s": statistics.median(self.times) if self.times else self.first_s,
                "first_s": self.first_s, "peak_mib": peak / 1024, "answer": self.answer}


def ours(tool, cores, kind, picture, rounds):
    probe = Probe(tool, cores)
    for _ in range(rounds + 1):
        probe.ask(kind, picture)
    return probe.finish()


class Stock:
    """`OMP_THREAD_LIMIT=1 tesseract PICTURE - [--psm N] tsv` on one core, run by rounds."""

    def __init__(self, core, picture, psm=None):
        self.cmd = ["taskset", "-c", core, "tesseract", picture, "-"]
        if psm:
            self.cmd += ["--psm", str(psm)]
        self.cmd += ["tsv"]
        self.times, self.peak, self.tsv = [], 0, ""

    def run(self):
        env = dict(os.environ, OMP_THREAD_LIMIT="1")
        start = time.perf_counter()
        proc = subprocess.Popen(self.cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=env)
        self.tsv = proc.stdout.read().decode("utf-8", "replace")
        _, status, usage = os.wait4(proc.pid, 0)
        self.times.append(time.perf_counter() - start)
        assert status == 0
        self.peak = max(self.peak, usage.ru_maxrss)

    def all_words(self):
        found = []
        for row in self.tsv.splitlines()[1:]:
            cells = row.split("\t")
            if len(cells) == 12 and cells[11].strip():
                found.append(cells[11])
        return " ".join(found)

    def sure_words(self):
        """Its words read with confidence 60 or more (the words worth finding)."""
        found = []
        for row in self.tsv.splitlines()[1:]:
            cells = row.split("\t")
            if len(cells) == 12 and cells[11].strip() and float(cells[10]) >= MIN_STOCK_CONF:
                found.append(cells[11])
        return " ".join(found)

    def result(self):
        return {"s": statistics.median(self.times), "peak_mib": self.peak / 1024,
                "text": self.sure_words(), "all": self.all_words()}


# Stock-engine words below this confidence are mostly texture read as letters; they are
# not counted as words to find.
MIN_STOCK_CONF = 60


def words(text):
    found = (re.sub(r"^\W+|\W+$", "", w).lower() for w in text.split())
    return collections.Counter(w for w in found if any(c.isalnum() for c in w))


def recall(found, wanted):
    """The share of `wanted` words (counted with repeats) that are also in `found`."""
    total = sum(wanted.values())
    return sum((found & wanted).values()) / total if total else 1.0


def make_huge(work):
    """10000 x 10000, white, with one line of large text near its top-left corner."""
    small = os.path.join(work, "huge-text.gray")
    subprocess.run(["convert", "-size", "2400x260", "xc:white", "-font", "DejaVu-Sans",
                    "-pointsize", "160", "-fill", "black", "-annotate", "+20+190",
                    "Hundred megapixels", "-depth", "8", f"gray:{small}"], check=True)
    text = open(small, "rb").read()
    path = os.path.join(work, "huge.png")
    width = height = 10000
    pack = zlib.compressobj(6)
    rows = []
    white = b"\0" + b"\xff" * width
    for y in range(height):
        if 300 <= y < 560:
            row = text[(y - 300) * 2400:(y - 299) * 2400]
            rows.append(pack.compress(b"\0" + b"\xff" * 300 + row + b"\xff" * (width - 2700)))
        else:
            rows.append(pack.compress(white))
    data = b"".join(rows) + pack.flush()

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height,
                                                                      8, 0, 0, 0, 0)) +
                  chunk(b"IDAT", data) + chunk(b"IEND", b""))
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "see", "vantrel-see"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", default=None,
                        help="four cores to run on, e.g. 4,5,6,7 (default: the last four)")
    parser.add_argument("--only", default=None,
                        help="comma-separated picture files to measure, e.g. sign.png")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    mine = sorted(os.sched_getaffinity(0))
    cores = args.cores.split(",") if args.cores else [str(c) for c in mine[-4:]]
    one, four = cores[0], ",".join(cores[:4])
    work = tempfile.mkdtemp(prefix="vantrel-see-bench-")
    subprocess.run([sys.executable, os.path.join(HERE, "make_pictures.py"),
                    os.path.join(ROOT, "see", "tests", "fixtures"), work], check=True)
    print(f"machine: {os.cpu_count()} cores, load average "
          f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}; 1 core = cpu {one}, 4 cores = "
          f"cpus {four}; rounds per case: {args.rounds}; times are medians after start-up\n")
    head = (f"{'picture':26} {'stock 1c':>8} {'probe 1c':>8} {'ratio':>6} {'probe 4c':>8} "
            f"{'4c gain':>7} {'recall':>6} {'rev':>5} {'probe MiB':>9} {'stock MiB':>9}")
    print(head)
    print("-" * len(head))
    details = []
    truths = []
    only = args.only.split(",") if args.only else None
    for name, label in TEXT_PICTURES:
        if only and name not in only:
            continue
        picture = os.path.join(work, name)
        # Interleaved rounds, so that load from others falls on both alike.
        runs = [Stock(one, picture), Stock(one, picture, 11)]
        probe1, probe4 = Probe(tool, one), Probe(tool, four)
        probe1.ask("text", picture)
        probe4.ask("text", picture)
        for _ in range(args.rounds):
            for run in runs:
                run.run()
            probe1.ask("text", picture)
            probe4.ask("text", picture)
        stock = [run.result() for run in runs]
        me1, me4 = probe1.finish(), probe4.finish()
        best = max(stock, key=lambda r: sum(words(r["text"]).values()))
        stock_s = stock[0]["s"]  # the default mode is what the time goal is measured against
        my_text = " ".join(line["text"] for line in me1["answer"]["lines"])
        same = me1["answer"] == me4["answer"]
        got, wanted = words(my_text), words(best["text"])
        print(f"{label:26} {stock_s:7.2f}s {me1['s']:7.2f}s {stock_s / me1['s']:5.2f}x "
              f"{me4['s']:7.2f}s {me1['s'] / me4['s']:6.2f}x {recall(got, wanted):6.2f} "
              f"{recall(wanted, got):5.2f} {me4['peak_mib']:9.0f} "
              f"{max(r['peak_mib'] for r in stock):9.0f}" + ("" if same else "  ANSWERS DIFFER"))
        truth_path = os.path.splitext(picture)[0] + ".truth.txt"
        truth = words(open(truth_path).read()) if os.path.exists(truth_path) else None
        if truth:
            truths.append((label, recall(got, truth), recall(words(stock[0]["all"]), truth),
                           recall(words(stock[1]["all"]), truth), recall(got, wanted & truth)))
        details.append((name, sorted((wanted - got).elements()), sorted((got - wanted).elements())))
    print("\nratio: stock 1-core time (default mode) / probe 1-core time (goal >= 1.5); 4c gain:"
          " probe 1-core / 4-core time;\nrecall: share of the stock"
          f" engine's words read with confidence >= {MIN_STOCK_CONF} (better of default and"
          " --psm 11) that the probe found; rev: share of the probe's words among the stock"
          " engine's\n")
    for name, missed, extra in details:
        if missed or extra:
            print(f"  {name}: probe missed {missed[:12]}{' ...' if len(missed) > 12 else ''};"
                  f" probe only {extra[:12]}{' ...' if len(extra) > 12 else ''}")

    if truths:
        print("\nrecall against the text drawn on each picture (all words, any confidence):")
        print(f"{'picture':26} {'probe':>6} {'stock':>6} {'--psm 11':>8} {'stock right':>11}")
        for label, mine, default, sparse, right in truths:
            print(f"{label:26} {mine:6.2f} {default:6.2f} {sparse:8.2f} {right:11.2f}")
        print("stock right: share of the stock engine's words (as for recall above) that are "
              "drawn on the picture, which the probe found")

    huge = make_huge(work)
    me = ours(tool, four, "text", huge, 1)
    print(f"\n100 megapixels (10000x10000 PNG, {os.path.getsize(huge) // 1024} KiB): "
          f"{me['s']:.2f} s, peak {me['peak_mib']:.0f} MiB, answer "
          f"{json.dumps(me['answer'])[:160]}")

    picture = os.path.join(work, "photo.png")
    me = ours(tool, four, "face", picture, args.rounds)
    faces = me["answer"]["faces"]
    print(f"faces on photo.png ({len(faces)} faces): {me['s']:.2f} s per request, peak "
          f"{me['peak_mib']:.0f} MiB (first request {me['first_s']:.2f} s, detector unpacked)")


if __name__ == "__main__":
    main()
