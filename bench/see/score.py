#!/usr/bin/env python3
"""vantrel-see against the tesseract program on real pictures nobody here drew.

The corpus is bench/see/real: each picture beside a .txt of its text, one line of the
picture a line, transcribed by looking at it; SOURCES.tsv names each picture's class,
Debian or npm package, path and licence.

For each class (screenshot, photograph, document) it prints, for vantrel-see and for
`OMP_THREAD_LIMIT=1 tesseract` in its default mode and in sparse mode (--psm 11), measured
in the same run on the same core, the rounds of each interleaved picture by picture:

  lines   line recall: the share of the truth's lines found in one answered line (or up
          to eight answered one after another, for rows answered in pieces) with at most a
          fifth of their characters wrong (the best-matching stretch of that line)
  words   word recall: the share of the truth's words (counted with repeats, edge
          punctuation and case set aside) among the answered words
  cer     character error rate: each truth line's edit distance to the best-matching stretch
          of any answered line (the whole line's length when none matches), summed, over all
          truth characters
  false   false lines: answered lines fewer than half of whose words are in the truth
  s       seconds for the class (median of the rounds of each picture, summed)

and vantrel-see on four cores, whose answers must be those of one core.

Usage: score.py [--tool build/see/vantrel-see] [--rounds 1] [--cores 4,5,6,7]
                [--only name,name] [--show]   (--show prints each picture's misses)
                [--before OTHER-vantrel-see]  (another build, measured the same way as
                                               "before", e.g. one built from main)
"""
import argparse
import collections
import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(HERE, "real")
CLASSES = ["screenshot", "photograph", "document"]


def corpus(only):
    found = []
    with open(os.path.join(CORPUS, "SOURCES.tsv"), encoding="utf-8") as sources:
        for row in sources:
            if row.startswith("#") or not row.strip():
                continue
            name, kind = row.rstrip("\n").split("\t")[:2]
            if only and name not in only:
                continue
            with open(os.path.join(CORPUS, os.path.splitext(name)[0] + ".txt"),
                      encoding="utf-8") as truth:
                # Lines of marks alone (rules, a lone dot) are not counted.
                lines = [t.strip() for t in truth.read().splitlines()
                         if any(c.isalnum() for c in t)]
            found.append((name, kind, lines))
    return found


def norm(text):
    return re.sub(r"\s+", " ", text).strip()


def word_list(text):
    found = (re.sub(r"^\W+|\W+$", "", w).lower() for w in text.split())
    return [w for w in found if any(c.isalnum() for c in w)]


def stretch_distance(needle, hay):
    """Edit distance from `needle` to the best-matching stretch of `hay`."""
    if not needle:
        return 0
    prev = [0] * (len(hay) + 1)  # a stretch may start anywhere in hay
    for i, a in enumerate(needle, 1):
        cur = [i] + [0] * len(hay)
        for j, b in enumerate(hay, 1):
            cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a != b))
        prev = cur
    return min(prev)


def grams(text):
    return {text[i:i + 3] for i in range(max(1, len(text) - 2))}


def likely(line, answered, keep=4):
    """The answered lines sharing most three-letter pieces with `line`: only they can be
    within a fifth of its length, and the edit distance is slow in Python."""
    mine = grams(line)
    ranked = sorted(answered, key=lambda a: -len(mine & grams(a)))
    return ranked[:keep]


def score(truth, answered):
    """Counts for one picture: truth lines, found lines, words, found words, truth
    characters, character errors, answered lines, false lines, and what was missed."""
    answered = [norm(a) for a in answered if norm(a)]
    # A row answered in pieces (a calendar's days one by one, a listing's columns) comes
    # out as pieces one after another: up to eight neighbours joined count as one line.
    joined = answered + [" ".join(answered[i:i + n]) for n in range(2, 9)
                         for i in range(len(answered) - n + 1)]
    c = collections.Counter()
    missed = []
    for t in truth:
        t = norm(t)
        best = min((stretch_distance(t, a) for a in likely(t, joined)), default=len(t))
        best = min(best, len(t))
        c["lines"] += 1
        c["chars"] += len(t)
        c["errors"] += best
        if best <= len(t) / 5:
            c["found_lines"] += 1
        else:
            missed.append(t)
    want = collections.Counter(w for t in truth for w in word_list(t))
    got = collections.Counter(w for a in answered for w in word_list(a))
    c["words"] += sum(want.values())
    c["found_words"] += sum((want & got).values())
    truth_words = set(want)
    false = []
    for a in answered:
        ws = word_list(a)
        if ws and sum(w in truth_words for w in ws) * 2 < len(ws):
            false.append(a)
    c["answered"] += len(answered)
    c["false"] += len(false)
    return c, missed, false


class Probe:
    """One vantrel-see process on the given cores, asked one request at a time."""

    def __init__(self, tool, cores, threads):
        env = dict(os.environ, VANTREL_SEE_THREADS=str(threads))
        self.proc = subprocess.Popen(["taskset", "-c", cores, tool], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)

    def ask(self, picture):
        start = time.perf_counter()
        self.proc.stdin.write(f"text\t{picture}\n".encode())
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        took = time.perf_counter() - start
        if "error" in answer:
            raise SystemExit(f"{picture}: {answer['error']}")
        return [line["text"] for line in answer["lines"]], took

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def stock(core, picture, psm):
    cmd = ["taskset", "-c", core, "tesseract", picture, "-"]
    if psm:
        cmd += ["--psm", str(psm)]
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    start = time.perf_counter()
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                         check=True).stdout.decode("utf-8", "replace")
    return out.splitlines(), time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "see", "vantrel-see"))
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--cores", default=None, help="four cores, e.g. 4,5,6,7")
    parser.add_argument("--only", default=None, help="comma-separated picture names")
    parser.add_argument("--show", action="store_true", help="each picture's misses")
    parser.add_argument("--before", default=None, help="another vantrel-see to compare")
    args = parser.parse_args()
    mine = sorted(os.sched_getaffinity(0))
    cores = args.cores.split(",") if args.cores else [str(c) for c in mine[-4:]]
    one, four = cores[0], ",".join(cores[:4])
    pictures = corpus(set(args.only.split(",")) if args.only else None)

    engines = ["probe", "stock", "stock --psm 11"] + (["before"] if args.before else [])
    counts = {(e, k): collections.Counter() for e in engines for k in CLASSES}
    seconds = collections.Counter()
    probe1 = Probe(os.path.abspath(args.tool), one, 1)
    probe4 = Probe(os.path.abspath(args.tool), four, 4)
    # The first request makes the engines; it is not counted.
    warm = os.path.join(CORPUS, pictures[0][0])
    probe1.ask(warm)
    probe4.ask(warm)
    before = Probe(os.path.abspath(args.before), one, 1) if args.before else None
    if before:
        before.ask(warm)
    differ = []
    for name, kind, truth in pictures:
        path = os.path.join(CORPUS, name)
        times = collections.defaultdict(list)
        answers = {}
        for _ in range(args.rounds):
            answers["probe"], s = probe1.ask(path)
            times["probe"].append(s)
            four_lines, s = probe4.ask(path)
            times["probe, 4 cores"].append(s)
            answers["stock"], s = stock(one, path, None)
            times["stock"].append(s)
            answers["stock --psm 11"], s = stock(one, path, 11)
            times["stock --psm 11"].append(s)
            if before:
                answers["before"], s = before.ask(path)
                times["before"].append(s)
        if four_lines != answers["probe"]:
            differ.append(name)
        for e, s in times.items():
            seconds[(e, kind)] += statistics.median(s)
        for e in engines:
            c, missed, false = score(truth, answers[e])
            counts[(e, kind)] += c
            if args.show:
                print(f"{name} [{e}] lines {c['found_lines']}/{c['lines']} "
                      f"words {c['found_words']}/{c['words']} false {c['false']}")
                for m in missed:
                    print(f"    missed: {m}")
                for f in false:
                    print(f"    false:  {f}")
    probe1.close()
    probe4.close()
    if before:
        before.close()

    per_class = collections.Counter(k for _, k, _ in pictures)
    print(f"{'class':<17}{'engine':<16}{'lines':>7}{'words':>7}{'cer':>7}{'false':>7}"
          f"{'s':>8}{'vs stock':>10}")
    for k in CLASSES:
        if not per_class[k]:
            continue
        for e in engines + ["probe, 4 cores"]:
            s = seconds[(e, k)]
            ratio = seconds[("stock", k)] / s if s else 0
            if e == "probe, 4 cores":
                print(f"{'':<17}{e:<16}{'':>28}{s:>8.2f}{ratio:>9.2f}x")
                continue
            c = counts[(e, k)]
            print(f"{k + ' (' + str(per_class[k]) + ')' if e == 'probe' else '':<17}{e:<16}"
                  f"{c['found_lines'] / c['lines']:>7.3f}{c['found_words'] / c['words']:>7.3f}"
                  f"{c['errors'] / c['chars']:>7.3f}{c['false']:>7}{s:>8.2f}{ratio:>9.2f}x")
    print("answers on 4 cores differ from 1 core:", ", ".join(differ) if differ else "none")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
