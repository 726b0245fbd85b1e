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
  - word recall: the share of the stock engine's words (its better mode on that picture)
    that the probe found, and the share of the probe's words the stock engine found.

Usage: bench.py [--tool build/see/vantrel-see] [--rounds 3] [--cores 4,5,6,7]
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


def ours(tool, cores, kind, picture, rounds):
    proc = subprocess.Popen(["taskset", "-c", cores, tool], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    times, answer = [], None
    for _ in range(rounds + 1):
        start = time.perf_counter()
        proc.stdin.write(f"{kind}\t{picture}\n".encode())
        proc.stdin.flush()
        answer = json.loads(proc.stdout.readline())
        times.append(time.perf_counter() - start)
    peak = peak_kib(proc.pid)
    proc.stdin.close()
    err = proc.stderr.read()
    _, status, _ = os.wait4(proc.pid, 0)
    assert status == 0 and not err, (status, err)
    return {"s": statistics.median(times[1:]), "first_s": times[0], "peak_mib": peak / 1024,
            "answer": answer}


def tesseract(core, picture, rounds, psm=None):
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    cmd = ["taskset", "-c", core, "tesseract", picture, "-"]
    if psm:
        cmd += ["--psm", str(psm)]
    times, peak, text = [], 0, ""
    for _ in range(rounds):
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        text = proc.stdout.read().decode("utf-8", "replace")
        _, status, usage = os.wait4(proc.pid, 0)
        times.append(time.perf_counter() - start)
        assert status == 0
        peak = max(peak, usage.ru_maxrss)
    return {"s": statistics.median(times), "peak_mib": peak / 1024, "text": text}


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
    for name, label in TEXT_PICTURES:
        picture = os.path.join(work, name)
        stock = [tesseract(one, picture, args.rounds), tesseract(one, picture, args.rounds, 11)]
        best = max(stock, key=lambda r: sum(words(r["text"]).values()))
        stock_s = stock[0]["s"]  # the default mode is what the time goal is measured against
        me1 = ours(tool, one, "text", picture, args.rounds)
        me4 = ours(tool, four, "text", picture, args.rounds)
        my_text = " ".join(line["text"] for line in me1["answer"]["lines"])
        same = me1["answer"] == me4["answer"]
        got, wanted = words(my_text), words(best["text"])
        print(f"{label:26} {stock_s:7.2f}s {me1['s']:7.2f}s {stock_s / me1['s']:5.2f}x "
              f"{me4['s']:7.2f}s {me1['s'] / me4['s']:6.2f}x {recall(got, wanted):6.2f} "
              f"{recall(wanted, got):5.2f} {me4['peak_mib']:9.0f} "
              f"{max(r['peak_mib'] for r in stock):9.0f}" + ("" if same else "  ANSWERS DIFFER"))
        details.append((name, sorted((wanted - got).elements()), sorted((got - wanted).elements())))
    print("\nratio: stock 1-core time / probe 1-core time (goal >= 1.5); 4c gain: probe 1-core"
          " / 4-core time;\nrecall: share of the stock engine's words (better of default and"
          " --psm 11) that the probe found; rev: share of the probe's words the stock engine"
          " found\n")
    for name, missed, extra in details:
        if missed or extra:
            print(f"  {name}: probe missed {missed[:12]}{' ...' if len(missed) > 12 else ''};"
                  f" probe only {extra[:12]}{' ...' if len(extra) > 12 else ''}")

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
