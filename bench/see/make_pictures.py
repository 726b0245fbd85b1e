#!/usr/bin/env python3
"""Makes the benchmark pictures with ImageMagick's convert:

  screenshot.png  1920x1080, an editor window: menu, file list, prose and code, a dark
                  terminal panel (light text on dark) and a status bar
  dialog.png      1920x1080, a desktop with one small dialog: a title, three lines, two
                  buttons
  document.png    an A4 page at 150 dpi (1240x1754) of serif prose with a heading
  photo.png       1920x1080, the test faces laid over a photographed background
  terminal.png    853x255, a dark terminal: light monospaced text on near-black
  darkscreen.png  1920x1080, a dense dark editor: light text on dark, small type
  sign.png        800x533, a red-on-white two-word sign on a photographed table
  shopsign.png    1200x800, one large shop name on a dark board over a photograph
  tilted.png      an A5 page at 150 dpi turned by 4 degrees, shaded towards one margin

FIXTURES_DIR is see/tests/fixtures (astronaut.png, coffee.png, pose.jpg).

Beside each picture NAME.png goes NAME.truth.txt, the text drawn on it.

Usage: make_pictures.py FIXTURES_DIR OUT_DIR
"""
import os
import subprocess
import sys

PROSE = [
    "The recorder keeps every take in its own folder until the editor has it.",
    "A take holds the camera picture, the microphone sound and the screen.",
    "When the hand-over fails, the take stays on disk and can be sent again.",
    "Pause and resume cut the quiet parts out of the timeline of the take.",
    "Each answer is one line of JSON, written as soon as the picture is read.",
    "Faces are rated by how sharp, how well lit and how frontal they are.",
    "Small pictures are enlarged before reading so that small text is found.",
    "The probe reads requests until its input ends and then exits with zero.",
]
CODE = [
    "for (const Request& request : requests) {",
    "    std::string line = answerLine(answer(request, probe));",
    "    write(out, line + '\\n');",
    "}",
    "double r3(double value) { return std::round(value * 1000) / 1000; }",
    "if (crop.width < 9 || crop.height < 9) return 0;",
]
FILES = ["CMakeLists.txt", "README.md", "answer.cpp", "box.cpp", "faces.cpp", "json.cpp",
         "load.cpp", "quality.cpp", "request.cpp", "serve.cpp", "sharpness.cpp", "words.cpp"]


# The text drawn on the picture being made, for the benchmark's recall against the truth.
TRUTH = []


def text(draw, x, y, s, size, font, colour):
    TRUTH.append(s)
    s = s.replace("\\", "\\\\").replace("'", "\\'")
    draw += ["-font", font, "-pointsize", str(size), "-fill", colour,
             "-annotate", f"+{x}+{y}", s]


def write(cmd, path):
    # 8 bits a sample, without alpha, as screenshot tools and scanners write them;
    # ImageMagick's own default (16 bits and alpha for drawn canvases) would make both tools
    # spend a fifth of a screenshot's time decoding.
    subprocess.run(cmd + ["-alpha", "off", "-depth", "8", path], check=True)


def screenshot(path):
    cmd = ["convert", "-size", "1920x1080", "xc:#f5f5f5",
           "-fill", "#dcdcdc", "-draw", "rectangle 0,0 1920,40",
           "-fill", "#e8e8e8", "-draw", "rectangle 0,40 300,1050",
           "-fill", "#1e1e1e", "-draw", "rectangle 300,760 1920,1050",
           "-fill", "#007acc", "-draw", "rectangle 0,1050 1920,1080"]
    for i, word in enumerate(["File", "Edit", "Selection", "View", "Go", "Run", "Help"]):
        text(cmd, 16 + i * 110, 28, word, 18, "DejaVu-Sans", "#202020")
    for i, name in enumerate(FILES):
        text(cmd, 24, 80 + i * 30, name, 17, "DejaVu-Sans", "#303030")
    y = 80
    for i in range(12):
        text(cmd, 330, y, PROSE[i % len(PROSE)], 19, "DejaVu-Sans", "#111111")
        y += 30
    for line in CODE:
        text(cmd, 330, y + 10, line, 17, "DejaVu-Sans-Mono", "#0b3d91")
        y += 28
    for i in range(8):
        text(cmd, 320, 800 + i * 30, "$ " + PROSE[(i + 3) % len(PROSE)], 18,
             "DejaVu-Sans-Mono", "#e0e0e0")
    text(cmd, 12, 1072, "Ln 42, Col 7    UTF-8    C++    main", 16, "DejaVu-Sans", "#ffffff")
    write(cmd, path)


def dialog(path):
    cmd = ["convert", "-size", "1920x1080", "gradient:#3a6ea5-#1d3557",
           "-fill", "#f0f0f0", "-draw", "rectangle 660,360 1260,700",
           "-fill", "#d0d0d0", "-draw", "rectangle 660,360 1260,400",
           "-fill", "#e4e4e4", "-draw", "rectangle 1000,630 1110,670",
           "-fill", "#2b6cb0", "-draw", "rectangle 1130,630 1240,670"]
    text(cmd, 680, 388, "Save the recording?", 18, "DejaVu-Sans-Bold", "#202020")
    for i, line in enumerate(PROSE[:3]):
        text(cmd, 680, 450 + i * 34, line[:52], 17, "DejaVu-Sans", "#202020")
    text(cmd, 1030, 657, "Cancel", 16, "DejaVu-Sans", "#202020")
    text(cmd, 1163, 657, "Save", 16, "DejaVu-Sans-Bold", "#ffffff")
    write(cmd, path)


def document(path):
    cmd = ["convert", "-size", "1240x1754", "xc:white"]
    text(cmd, 120, 180, "Taking a recording to the editor", 40, "DejaVu-Serif-Bold", "black")
    y = 260
    for i in range(44):
        text(cmd, 120, y, PROSE[i % len(PROSE)], 23, "DejaVu-Serif", "black")
        y += 32
        if i % 8 == 7:
            y += 20
    write(cmd, path)


def photo(fixtures, path):
    cmd = ["convert", os.path.join(fixtures, "coffee.png"), "-resize", "1920x1080!",
           "(", os.path.join(fixtures, "astronaut.png"), "-resize", "720x720", ")",
           "-geometry", "+120+180", "-composite"]
    for i, size in enumerate([260, 200, 150]):
        cmd += ["(", os.path.join(fixtures, "pose.jpg"), "-resize", f"{size}x{size}", ")",
                "-geometry", f"+{1000 + i * 300}+{300 + (i % 2) * 180}", "-composite"]
    write(cmd, path)


def terminal(path):
    cmd = ["convert", "-size", "853x255", "xc:#101418"]
    rows = ["$ make -j3 vantrel-see", "[12/27] Building CXX object see/src/words.cpp.o",
            "[27/27] Linking CXX executable see/vantrel-see",
            "$ ls see/tests/fixtures", "astronaut.png  camera.png  coffee.png  page.png",
            "$ git log --oneline | head -2", "a85326b Panel: the level bar is redrawn",
            "537fc76 Media clean-up: the level reads a sample", "$ echo done"]
    for i, row in enumerate(rows):
        text(cmd, 8, 22 + i * 26, row, 15, "DejaVu-Sans-Mono", "#d8dee9")
    write(cmd, path)


def darkscreen(path):
    cmd = ["convert", "-size", "1920x1080", "xc:#1b1d23",
           "-fill", "#23252c", "-draw", "rectangle 0,0 280,1080"]
    for i, name in enumerate(FILES * 2):
        text(cmd, 16, 24 + i * 22, name, 13, "DejaVu-Sans", "#b8bcc8")
    y = 24
    lines = PROSE + CODE
    for i in range(46):
        text(cmd, 300, y, lines[i % len(lines)], 14, "DejaVu-Sans-Mono", "#e6e6e6")
        text(cmd, 1120, y, PROSE[(i + 2) % len(PROSE)][:60], 14, "DejaVu-Sans", "#cfd8dc")
        y += 23
    write(cmd, path)


def sign(fixtures, path):
    TRUTH.append("FRESH BREAD")
    cmd = ["convert", os.path.join(fixtures, "coffee.png"), "-resize", "800x533!",
           "(", "-size", "440x130", "xc:white", "-font", "DejaVu-Sans-Bold", "-pointsize", "56",
           "-fill", "#c81e1e", "-gravity", "center", "-annotate", "+0+0", "FRESH BREAD",
           "-background", "none", "-rotate", "-3", ")",
           "-gravity", "northwest", "-geometry", "+190+300", "-composite"]
    write(cmd, path)


def shopsign(fixtures, path):
    TRUTH.append("BAKERY")
    cmd = ["convert", os.path.join(fixtures, "coffee.png"), "-resize", "1200x800!",
           "(", "-size", "1000x320", "xc:#2a2a30", "-font", "DejaVu-Serif-Bold",
           "-pointsize", "190", "-fill", "#f2e6c8", "-gravity", "center",
           "-annotate", "+0+0", "BAKERY", ")",
           "-gravity", "northwest", "-geometry", "+100+60", "-composite"]
    write(cmd, path)


def tilted(path):
    cmd = ["convert", "-size", "874x1240", "xc:white"]
    text(cmd, 80, 120, "Notes on the recorder", 30, "DejaVu-Serif-Bold", "black")
    y = 190
    for i in range(24):
        text(cmd, 80, y, PROSE[i % len(PROSE)][:56], 18, "DejaVu-Serif", "black")
        y += 28 if i % 6 != 5 else 46
    # Turned on the scanner and shaded towards the binding on the left.
    cmd += ["-background", "white", "-rotate", "4", "-gravity", "center",
            "-extent", "874x1240",
            "(", "-size", "1240x874", "gradient:white-#7a7a7a", "-rotate", "90", ")",
            "-compose", "multiply", "-composite", "-colorspace", "sRGB"]
    write(cmd, path)


def main():
    fixtures, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    makers = [("screenshot", screenshot), ("dialog", dialog), ("document", document),
              ("photo", lambda p: photo(fixtures, p)), ("terminal", terminal),
              ("darkscreen", darkscreen), ("sign", lambda p: sign(fixtures, p)),
              ("shopsign", lambda p: shopsign(fixtures, p)), ("tilted", tilted)]
    for name, make in makers:
        TRUTH.clear()
        make(os.path.join(out, name + ".png"))
        with open(os.path.join(out, name + ".truth.txt"), "w") as truth:
            truth.write("\n".join(TRUTH) + "\n")


if __name__ == "__main__":
    main()
