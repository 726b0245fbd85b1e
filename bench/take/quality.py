#!/usr/bin/env python3
"""Picture quality per bit of the movie writers' x264 settings, before and after the memory
work, at the take's bit rates: a movie trailer (opencv-doc's Megamind.avi, scaled to the
camera's 1280x720, 10 Mbit/s) and a screen recording of a real desktop (gnome-user-docs'
display-dual-monitors.webm, scaled to 1920x1080, 8 Mbit/s). For each core count: PSNR, SSIM
and the bit rate reached, before (frame threads, the presets' own look-ahead and
B-pictures) and after (what bench-take-speed prints, the writers' choice).

  bench/take/quality.py [--build build] [--cores 1,2,4,8]"""
import argparse, os, re, shutil, subprocess, tempfile

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NATURAL = "/usr/share/doc/opencv-doc/examples/data/Megamind.avi"
SCREEN = "/usr/share/help/C/gnome-help/figures/display-dual-monitors.webm"


def before(w, h, cores):
    """The settings the writers chose before (frame threads, presets as they come)."""
    pixels = w * h
    if (cores >= 8 and pixels <= 1920 * 1088) or (cores >= 6 and pixels <= 1280 * 720):
        preset = "veryfast"
    elif (cores >= 6 and pixels <= 1920 * 1088) or (cores >= 4 and pixels <= 1280 * 720) \
            or cores >= 12:
        preset = "superfast"
    else:
        preset = "ultrafast"
    params = "log=0" if preset != "ultrafast" else "8x8dct=1:cabac=1:log=0"
    return preset, params, str(min(max(cores // 2, 1), 4))


def measure(src, size, rate, preset, params, threads, out):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                    "yuv420p", "-s", size, "-r", "30", "-i", src, "-c:v", "libx264", "-preset",
                    preset, "-profile:v", "high", "-x264-params", params, "-b:v", rate, "-g", "60",
                    "-threads", threads, out], check=True)
    log = subprocess.run(["ffmpeg", "-nostdin", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                          size, "-r", "30", "-i", src, "-i", out, "-lavfi",
                          "[1:v][0:v]psnr;[1:v][0:v]ssim", "-f", "null", "-"],
                         capture_output=True, text=True).stderr
    psnr = float(re.search(r"average:([0-9.]+)", log).group(1))
    ssim = float(re.search(r"All:([0-9.]+)", log).group(1))
    frames = os.path.getsize(src) / (int(size.split("x")[0]) * int(size.split("x")[1]) * 1.5)
    mbits = os.path.getsize(out) * 8 / 1e6 / (frames / 30)
    return psnr, ssim, mbits


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--build", default=os.path.join(root, "build"))
    a.add_argument("--cores", default="1,2,4,8")
    o = a.parse_args()
    for f in (NATURAL, SCREEN):
        if not os.path.exists(f):
            raise SystemExit(f"missing {f} (apt-get install opencv-doc gnome-user-docs)")
    subprocess.run(["cmake", "--build", o.build, "--target", "bench-take-speed"], check=True,
                   stdout=subprocess.DEVNULL)
    speed = os.path.join(o.build, "VantrelRecorder/take/bench-take-speed")
    work = tempfile.mkdtemp(prefix="bench-quality-")
    try:
        materials = []
        for name, src, w, h, rate, loops in (("trailer", NATURAL, 1280, 720, "10M", 0),
                                             ("desktop", SCREEN, 1920, 1080, "8M", 2)):
            raw = f"{work}/{name}.yuv"
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", str(loops),
                            "-i", src, "-vf", f"scale={w}:{h}:flags=lanczos,fps=30", "-pix_fmt",
                            "yuv420p", "-f", "rawvideo", raw], check=True)
            materials.append((name, raw, w, h, rate))
        print("x264 settings before -> after: PSNR dB / SSIM / Mbit/s reached")
        for cores in [int(c) for c in o.cores.split(",")]:
            for name, raw, w, h, rate in materials:
                now = subprocess.run([speed, str(w), str(h), str(cores)], check=True,
                                     capture_output=True, text=True).stdout.strip().split("\t")
                b = measure(raw, f"{w}x{h}", rate, *before(w, h, cores), f"{work}/b.mp4")
                n = measure(raw, f"{w}x{h}", rate, *now, f"{work}/n.mp4")
                print(f"{cores} cores {name:8} before {b[0]:6.2f} / {b[1]:.5f} / {b[2]:5.2f}   "
                      f"after {n[0]:6.2f} / {n[1]:.5f} / {n[2]:5.2f}   "
                      f"[{before(w, h, cores)[0]} -> {now[0]} {now[1]}]", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
