#!/usr/bin/env python3
"""Long fuzz run of vantrel-see's request loop, and its memory over 1,000 requests.

1. Makes a few hundred broken pictures from the test fixtures and from pictures in other
   formats (cut short, bytes changed, valid headers over noise, swapped headers), and
   writes LINES random request lines: random bytes, tabs, carriage returns, NULs,
   invalid UTF-8, very long lines, and well-formed requests for the broken pictures.
   Runs the tool once over all of them and checks: exit status 0, nothing on standard
   error, exactly one answer per line, each a JSON object with one member "lines",
   "faces" or "error".
2. Sends 1,000 real requests (faces and text on fixtures, unreadable pictures) to one
   process, one at a time, and prints its resident memory every 100 requests.

Usage: fuzz.py [--tool build-see/see/vantrel-see] [--lines 1000000] [--pictures 300]
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(ROOT, "see", "tests", "fixtures")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def sources(work):
    files = [os.path.join(FIXTURES, name) for name in
             ["pose.jpg", "page.png", "multipage_rgb.tif", "no_time_for_that_tiny.gif",
              "camera.png"]]
    if shutil.which("convert"):
        for ext in ["webp", "bmp", "heic", "jp2", "tif", "gif", "png", "jpg"]:
            out = os.path.join(work, f"small.{ext}")
            subprocess.run(["convert", os.path.join(FIXTURES, "pose.jpg"), "-resize", "60x60",
                            out], check=True, stderr=subprocess.DEVNULL)
            files.append(out)
    return [open(f, "rb").read() for f in files]


def broken_pictures(work, count, rng):
    originals = sources(work)
    paths = []
    for i in range(count):
        data = bytearray(rng.choice(originals))
        how = i % 4
        if how == 0:
            data = data[:rng.randrange(len(data))]
        elif how == 1:
            for _ in range(rng.randrange(1, 40)):
                data[rng.randrange(len(data))] = rng.randrange(256)
        elif how == 2:
            cut = min(len(data), rng.randrange(8, 64))
            data = data[:cut] + bytes(rng.randrange(256) for _ in range(rng.randrange(0, 5000)))
        else:
            other = rng.choice(originals)
            cut = rng.randrange(4, 40)
            data = bytearray(other[:cut]) + data[cut:]
        path = os.path.join(work, f"broken-{i}")
        with open(path, "wb") as out:
            out.write(bytes(data))
        paths.append(path)
    return paths


def random_line(rng, pictures):
    roll = rng.random()
    if roll < 0.0005:
        return b"x" * rng.randrange(1, 300000) + (b"\t/x" if rng.random() < 0.5 else b"")
    if roll < 0.003:
        kind = rng.choice([b"text", b"face", b"Text", b"other"])
        return kind + b"\t" + rng.choice(pictures).encode()
    if roll < 0.3:
        alphabet = b"\t\r\x00 abctxyz/.\\\"\xc3\xa9\xff\xfe"
        line = bytes(rng.choice(alphabet) for _ in range(rng.randrange(0, 40)))
    else:
        line = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 60)))
    if rng.random() < 0.2:
        line = rng.choice([b"text\t", b"face\t", b"\t"]) + line
    return line.replace(b"\n", b" ")


def fuzz(tool, lines, pictures, work, rng):
    print(f"making {pictures} broken pictures and {lines} random lines")
    paths = broken_pictures(work, pictures, rng)
    requests = os.path.join(work, "requests")
    with open(requests, "wb") as out:
        for i in range(lines):
            out.write(random_line(rng, paths))
            out.write(b"\r\n" if i % 7 == 0 else b"\n")
    answers = os.path.join(work, "answers")
    with open(requests, "rb") as stdin, open(answers, "wb") as stdout:
        proc = subprocess.run([tool], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
    problems = []
    if proc.returncode != 0:
        problems.append(f"exit status {proc.returncode}")
    if proc.stderr:
        problems.append(f"{len(proc.stderr)} bytes on standard error")
    count = 0
    kinds = {"lines": 0, "faces": 0, "error": 0}
    with open(answers, "rb") as answered:
        for raw in answered:
            count += 1
            obj = json.loads(raw)
            if len(obj) != 1 or next(iter(obj)) not in kinds:
                problems.append(f"answer {count} is {raw[:80]!r}")
                break
            kinds[next(iter(obj))] += 1
    if count != lines:
        problems.append(f"{count} answers to {lines} lines")
    print(f"  {count} answers: {kinds}")
    return problems


def memory(tool, work, requests):
    subprocess.run(["convert", "-size", "600x120", "xc:white", "-font", "DejaVu-Sans",
                    "-pointsize", "30", "-annotate", "+20+70", "Memory stays flat",
                    os.path.join(work, "words.png")], check=True)
    kinds = [("face", os.path.join(FIXTURES, "pose.jpg")),
             ("face", os.path.join(FIXTURES, "astronaut.png")),
             ("text", os.path.join(work, "words.png")),
             ("text", os.path.join(FIXTURES, "page.png")),
             ("face", os.path.join(work, "missing.png"))]
    proc = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    samples = []
    for i in range(requests):
        kind, path = kinds[i % len(kinds)]
        proc.stdin.write(f"{kind}\t{path}\n".encode())
        proc.stdin.flush()
        json.loads(proc.stdout.readline())
        if (i + 1) % 100 == 0:
            samples.append(resident_kib(proc.pid))
    proc.stdin.close()
    proc.wait()
    print("  resident MiB every 100 requests: " +
          " ".join(f"{kib / 1024:.1f}" for kib in samples))
    growth = samples[-1] - samples[1]
    print(f"  growth from request 200 to {requests}: {growth / 1024:.1f} MiB")
    return [] if growth < 8 * 1024 else [f"memory grew by {growth} KiB"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(ROOT, "build-see", "see", "vantrel-see"))
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--pictures", type=int, default=300)
    parser.add_argument("--requests", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="vantrel-see-fuzz-")
    try:
        problems = fuzz(os.path.abspath(args.tool), args.lines, args.pictures, work, rng)
        print(f"memory over {args.requests} requests")
        problems += memory(os.path.abspath(args.tool), work, args.requests)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print("PROBLEM:", problem)
    print("fuzz: " + ("passed" if not problems else "failed"))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
