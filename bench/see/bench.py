#!/usr/bin/env python3
"""Benchmark of vantrel-see against the tesseract program.

Makes two 1920x1080 screenshots (an editor full of text, a desktop with one dialog), an A4
document page and a 1920x1080 photo (make_pictures.py),
then measures, in the same run:

  - vantrel-see: one process answering ROUNDS requests per picture, one at a time
    (write a request, wait for its answer): requests per second after the first request
    (engines made), the first request's time, CPU seconds per request, peak memory;
  - `tesseract PICTURE stdout`, run once per picture ROUNDS times: runs per second, CPU
    seconds per run, peak memory; and again with OMP_THREAD_LIMIT=1;
  - how much of the text the two agree on (share of matching words).

Usage: bench.py [--tool build-see/see/vantrel-see] [--rounds 5]
"""
import argparse
import difflib
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def ours(tool, kind, picture, rounds):
    proc = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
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
    _, status, usage = os.wait4(proc.pid, 0)
    assert status == 0 and not err, (status, err)
    cpu = usage.ru_utime + usage.ru_stime
    steady = times[1:]
    return {
        "first_s": times[0],
        "per_s": len(steady) / sum(steady),
        "cpu_per_request_s": cpu / len(times),
        "peak_mib": peak / 1024,
        "answer": answer,
    }


def tesseract(picture, rounds, threads=None):
    env = dict(os.environ)
    if threads:
        env["OMP_THREAD_LIMIT"] = str(threads)
    total, cpu, peak, text = 0.0, 0.0, 0, ""
    for _ in range(rounds):
        start = time.perf_counter()
        proc = subprocess.Popen(["tesseract", picture, "stdout"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        text = proc.stdout.read().decode("utf-8", "replace")
        _, status, usage = os.wait4(proc.pid, 0)
        total += time.perf_counter() - start
        assert status == 0
        cpu += usage.ru_utime + usage.ru_stime
        peak = max(peak, usage.ru_maxrss)
    return {"per_s": rounds / total, "cpu_per_request_s": cpu / rounds, "peak_mib": peak / 1024,
            "text": text}


def agreement(lines, text):
    mine = " ".join(line["text"] for line in lines).split()
    theirs = text.split()
    matcher = difflib.SequenceMatcher(a=mine, b=theirs, autojunk=False)
    same = sum(block.size for block in matcher.get_matching_blocks())
    return same, len(mine), len(theirs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(ROOT, "build-see", "see", "vantrel-see"))
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    work = tempfile.mkdtemp(prefix="vantrel-see-bench-")
    subprocess.run([sys.executable, os.path.join(HERE, "make_pictures.py"),
                    os.path.join(ROOT, "see", "tests", "fixtures"), work], check=True)
    load = os.getloadavg()[0]
    print(f"machine: {os.cpu_count()} cores, load average {load:.1f} (the tesseract program's"
          f" thread team slows down on a busy machine); rounds per case: {args.rounds}\n")

    for name in ["screenshot.png", "dialog.png", "document.png"]:
        picture = os.path.join(work, name)
        me = ours(tool, "text", picture, args.rounds)
        cli = tesseract(picture, args.rounds)
        cli1 = tesseract(picture, args.rounds, threads=1)
        same, mine, theirs = agreement(me["answer"]["lines"], cli["text"])
        print(f"text on {name} ({len(me['answer']['lines'])} lines, {mine} words; "
              f"tesseract {theirs} words, {same} in common)")
        print(f"  vantrel-see            {me['per_s']:6.2f} requests/s  "
              f"cpu {me['cpu_per_request_s']:5.2f} s/request  peak {me['peak_mib']:6.1f} MiB  "
              f"(first request {me['first_s']:.2f} s)")
        print(f"  tesseract per picture  {cli['per_s']:6.2f} runs/s      "
              f"cpu {cli['cpu_per_request_s']:5.2f} s/run      peak {cli['peak_mib']:6.1f} MiB")
        print(f"  tesseract, 1 thread    {cli1['per_s']:6.2f} runs/s      "
              f"cpu {cli1['cpu_per_request_s']:5.2f} s/run      peak {cli1['peak_mib']:6.1f} MiB")
        print(f"  throughput ratio {me['per_s'] / cli['per_s']:.2f}x "
              f"(CPU per picture {cli['cpu_per_request_s'] / me['cpu_per_request_s']:.2f}x less)\n")

    picture = os.path.join(work, "photo.png")
    me = ours(tool, "face", picture, args.rounds)
    faces = me["answer"]["faces"]
    print(f"faces on photo.png ({len(faces)} faces, qualities "
          f"{', '.join(str(f.get('quality')) for f in faces)})")
    print(f"  vantrel-see            {me['per_s']:6.2f} requests/s  "
          f"cpu {me['cpu_per_request_s']:5.2f} s/request  peak {me['peak_mib']:6.1f} MiB  "
          f"(first request {me['first_s']:.2f} s, detector unpacked)")


if __name__ == "__main__":
    main()
