#!/usr/bin/env python3
"""Peak memory of a self-test take (camera 1280x720 + screen 1920x1080 + tone, real time)
against the ffmpeg program recording the same three inputs in real time with the same
encoder settings (preset, x264 parameters, threads: what our writers choose for each core
count), both pinned to the first N cores, in alternating rounds.

  bench/take/memory.py [--build build] [--seconds 10] [--rounds 3] [--cores 1,2,4,8]

Prints peak RSS per run, the medians and ratio ours/ffmpeg per core count (goal: at most
0.7, and ours under 200 MB)."""
import argparse, os, resource, shutil, statistics, subprocess, sys, tempfile

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def peak_mb(cmd, env=None):
    """Runs cmd to its end; returns its peak RSS in MB (wait4's ru_maxrss) and status."""
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    err = p.stderr.read().decode(errors="replace")
    return usage.ru_maxrss / 1024.0, p.returncode, err


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--build", default=os.path.join(root, "build"))
    a.add_argument("--seconds", type=int, default=10)
    a.add_argument("--rounds", type=int, default=3)
    a.add_argument("--cores", default="1,2,4,8")
    o = a.parse_args()
    subprocess.run(["cmake", "--build", o.build, "--target", "VantrelRecorder", "bench-take-speed"],
                   check=True, stdout=subprocess.DEVNULL)
    recorder = os.path.join(o.build, "VantrelRecorder/main/VantrelRecorder")
    speed = os.path.join(o.build, "VantrelRecorder/take/bench-take-speed")
    work = tempfile.mkdtemp(prefix="bench-memory-")
    try:
        # The peer's inputs: 15 raw BGRA pictures per source, looped, and the tone.
        for name, size in (("camera", "1280x720"), ("screen", "1920x1080")):
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            f"testsrc2=s={size}:r=30", "-frames:v", "15", "-pix_fmt", "bgra",
                            "-f", "rawvideo", f"{work}/{name}.bgra"], check=True)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=f=440:r=48000", "-t", str(o.seconds + 2), "-ac", "1", "-f", "s16le",
                        f"{work}/tone.s16"], check=True)
        env = dict(os.environ)
        env.update(XDG_CONFIG_HOME=f"{work}/config", XDG_STATE_HOME=f"{work}/state")
        print(f"self-test take of {o.seconds} s vs ffmpeg, same encoder settings, peak RSS in MB")
        for cores in [int(c) for c in o.cores.split(",")]:
            pin = ["taskset", "-c", f"0-{cores - 1}"]
            settings = {}
            for w, h in ((1280, 720), (1920, 1080)):
                preset, params, threads = subprocess.run(
                    [speed, str(w), str(h), str(cores)], check=True, capture_output=True,
                    text=True).stdout.strip().split("\t")
                settings[w] = ["-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", preset,
                               "-profile:v", "high", "-x264-params", params, "-g", "60",
                               "-threads", threads]
            peer = ["ffmpeg", "-nostdin", "-v", "error", "-y",
                    "-re", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1280x720", "-r", "30",
                    "-stream_loop", "-1", "-i", f"{work}/camera.bgra",
                    "-re", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1920x1080", "-r", "30",
                    "-stream_loop", "-1", "-i", f"{work}/screen.bgra",
                    "-re", "-f", "s16le", "-ar", "48000", "-ac", "1", "-i", f"{work}/tone.s16",
                    "-map", "0:v", "-map", "2:a", "-t", str(o.seconds), *settings[1280],
                    "-b:v", "10M", "-c:a", "aac", "-b:a", "128k", f"{work}/ff-main.mov",
                    "-map", "1:v", "-t", str(o.seconds), *settings[1920], "-b:v", "8M",
                    f"{work}/ff-screen.mov"]
            ours_mb, peer_mb = [], []
            for r in range(o.rounds):
                for turn in ((0, 1) if r % 2 == 0 else (1, 0)):
                    if turn == 0:
                        take = f"{work}/take{cores}-{r}"
                        shutil.rmtree(take, ignore_errors=True)
                        mb, rc, err = peak_mb(pin + [recorder, "--selftest", take, "--seconds",
                                                     str(o.seconds)], env)
                        if rc != 0:
                            sys.exit("self-test failed: " + err[-400:])
                        ours_mb.append(mb)
                    else:
                        mb, rc, err = peak_mb(pin + peer)
                        if rc != 0:
                            sys.exit("ffmpeg failed: " + err[-400:])
                        peer_mb.append(mb)
            om, pm = statistics.median(ours_mb), statistics.median(peer_mb)
            print(f"{cores} cores  ours {' '.join(f'{m:.0f}' for m in ours_mb):>14}  "
                  f"ffmpeg {' '.join(f'{m:.0f}' for m in peer_mb):>14}  "
                  f"median {om:.0f} vs {pm:.0f}  ratio {om / pm:.2f} (goal <= 0.70)  "
                  f"{'under' if om < 200 else 'OVER'} 200 MB   "
                  f"[{' '.join(settings[1280][5:6] + settings[1920][5:6])}]", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
