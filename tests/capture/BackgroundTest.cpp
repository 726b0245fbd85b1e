// What lies beneath our windows when the compositing manager paints a background of its own:
// which managers paint what, and the background remembered or drawn from around the hole, on
// a real wallpaper (xfdesktop4-data's) with another window beside the hole.

#include "media/Background.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <iostream>

namespace vantrel {
namespace {

TEST(ManagerPaint, KnownManagersAndTheUnknown) {
    using K = ManagerPaint::Kind;
    const struct {
        const char* wm;
        const char* cm;
        bool rootPixmap;
        K kind;
        uint32_t rgb;
    } cases[] = {
        {"Mutter", "mutter", false, K::unknown, 0},
        {"Mutter", "mutter", true, K::unknown, 0},
        {"GNOME Shell", "", true, K::unknown, 0},
        {"KWin", "KWin", true, K::solid, 0x000000},
        {"Xfwm4", "xfwm4", false, K::solid, 0x000000},
        {"Xfwm4", "xfwm4", true, K::rootPixmap, 0},
        {"Openbox", "picom", false, K::solid, 0x808080},
        {"Openbox", "xcompmgr", true, K::rootPixmap, 0},
        {"Openbox", "", true, K::rootPixmap, 0},
        {"Someone", "something", false, K::unknown, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wm) + " / " + c.cm);
        const ManagerPaint p = managerPaint(c.wm, c.cm, c.rootPixmap);
        EXPECT_EQ(p.kind, c.kind);
        if (c.kind == K::solid) {
            EXPECT_EQ(p.rgb, c.rgb);
        }
        EXPECT_FALSE(p.manager.isEmpty());
    }
}

double wrong(const QImage& a, const QImage& b, QRect r, int tolerance) {
    long bad = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance)
                ++bad;
        }
    return double(bad) / double(r.width() * r.height());
}

TEST(BackgroundMemory, DrawnFromAroundTheHoleThenRemembered) {
    const QString file = "/usr/share/backgrounds/xfce/xfce-blue.jpg";
    if (!QFile::exists(file)) GTEST_SKIP() << "no " << file.toStdString() << " (xfdesktop4-data)";
    const QImage wallpaper = QImage(file)
                                 .scaled(1280, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(wallpaper.size(), QSize(1280, 720));
    using Box = BackgroundMemory::Box;
    // The panel over the bottom right, half over a red window; the outline along the top.
    const Box panel{884, 508, 372, 188}, top{0, 0, 1280, 3};
    const Box window{700, 250, 360, 400};
    const std::vector<Box> windows{panel, top, window};
    // As the read-back leaves it: our windows grey, the red window composed over them.
    QImage screen = wallpaper.copy();
    const struct {
        Box box;
        QRgb colour;
    } drawn[] = {{panel, 0xff808080u}, {top, 0xff808080u}, {window, 0xffc03030u}};
    for (const auto& d : drawn)
        for (int y = d.box.y; y < d.box.y + d.box.h; ++y)
            for (int x = d.box.x; x < d.box.x + d.box.w; ++x)
                screen.setPixel(x, y, d.colour);
    const QImage taken = screen.copy();

    // Never seen: drawn from the wallpaper around, never from the red window, which stays.
    BackgroundMemory memory;
    for (const Box& hole : {panel, top})
        memory.fill(screen.bits(), int(screen.bytesPerLine()), 1280, 720, hole, windows, {window});
    EXPECT_EQ(memory.remembered(), 0);
    const QRect beside(1060, 508, 196, 188); // the panel's part over the wallpaper alone
    const double guessed = wrong(wallpaper, screen, beside, 16);
    const double drawnTop = wrong(wallpaper, screen, QRect(0, 0, 1280, 3), 16);
    std::cout << "drawn from around: " << guessed * 100 << " % beside the window, " << drawnTop * 100
              << " % along the top off by more than 16" << std::endl;
    EXPECT_LT(guessed, 0.05);
    EXPECT_LT(drawnTop, 0.05);
    for (int y = panel.y; y < panel.y + panel.h; y += 7)
        for (int x = panel.x; x < panel.x + panel.w; x += 7) {
            const bool under = x < window.x + window.w && y < window.y + window.h;
            EXPECT_EQ(screen.pixel(x, y) == 0xffc03030u, under) << x << "," << y;
            if (!under) {
                EXPECT_LT(qRed(screen.pixel(x, y)), 120) << x << "," << y; // no red bled in
            }
        }

    // Seen once while the panel stood elsewhere: exactly as it was.
    BackgroundMemory seen;
    seen.learn(wallpaper.constBits(), int(wallpaper.bytesPerLine()), 1280, 720,
               {Box{14, 80, 372, 188}, top, window});
    QImage again = taken.copy();
    seen.fill(again.bits(), int(again.bytesPerLine()), 1280, 720, panel, windows);
    // All but the part the red window covered then too, which is drawn.
    EXPECT_NEAR(seen.remembered(), 1 - double(1060 - 884) * (650 - 508) / (372.0 * 188), 0.001);
    EXPECT_EQ(wrong(wallpaper, again, beside, 0), 0);
    // A new screen size forgets.
    seen.learn(wallpaper.constBits(), int(wallpaper.bytesPerLine()), 640, 360, {});
    QImage big = taken.copy();
    seen.fill(big.bits(), int(big.bytesPerLine()), 1280, 720, panel, windows);
    EXPECT_EQ(seen.remembered(), 0);
}


// KWin draws a shadow round every window that no window's pixels hold: where our panel
// covers the shadow beside another window, the rebuilt pixels lack it (a 16-pixel strip
// beside a terminal on KDE Plasma). The shadow here darkens as KWin's does, most at the
// window's side and fading over 60 pixels, on real wallpapers, smooth and striped; without
// a shadow the shading must leave the rebuilt pixels as they are.
TEST(ShadowsBeside, TheRebuiltHoleIsShadedAsBesideIt) {
    using Box = BackgroundMemory::Box;
    const Box window{700, 245, 540, 431}, panel{884, 464, 372, 188};
    const auto shade = [&](int x, int y) {
        // Beside the right side only (the bottom is out of the panel's way).
        if (y < window.y || y >= window.y + window.h || x < window.x + window.w) return 1.0;
        const int d = x - (window.x + window.w);
        return d >= 64 ? 1.0 : 0.6 + 0.4 * d / 64.0;
    };
    const QRect strip(window.x + window.w, panel.y, panel.x + panel.w - window.x - window.w, panel.h);
    const QRect overWindow(panel.x, panel.y, window.x + window.w - panel.x, panel.h);
    for (const char* name : {"xfce-blue.jpg", "xfce-stripes.png"}) {
        const QString file = QString("/usr/share/backgrounds/xfce/") + name;
        if (!QFile::exists(file)) GTEST_SKIP() << "no " << file.toStdString() << " (xfdesktop4-data)";
        const QImage wallpaper = QImage(file)
                                     .scaled(1280, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                     .convertToFormat(QImage::Format_RGB32);
        for (const bool shadow : {true, false}) {
            SCOPED_TRACE(std::string(name) + (shadow ? " with a shadow" : " without"));
            // The screen as the manager shows it, and as the take has it once our panel's
            // pixels are rebuilt from the windows beneath: the same, without the shadow.
            QImage screen = wallpaper.copy(), rebuilt;
            for (int y = 0; y < 720; ++y)
                for (int x = 0; x < 1280; ++x) {
                    QRgb p = screen.pixel(x, y);
                    if (QRect(window.x, window.y, window.w, window.h).contains(x, y))
                        p = 0xffc03030u;
                    else if (shadow) {
                        const double k = shade(x, y);
                        p = qRgb(int(qRed(p) * k + 0.5), int(qGreen(p) * k + 0.5), int(qBlue(p) * k + 0.5));
                    }
                    screen.setPixel(x, y, p);
                }
            rebuilt = screen.copy();
            for (int y = panel.y; y < panel.y + panel.h; ++y)
                for (int x = strip.x(); x < panel.x + panel.w; ++x)
                    rebuilt.setPixel(x, y, wallpaper.pixel(x, y));
            const double lacking = wrong(screen, rebuilt, strip, 8);
            shadeLikeBeside(rebuilt.bits(), int(rebuilt.bytesPerLine()), 1280, 720, {panel},
                            {Box{0, 0, 1280, 720} /* the desktop's window */, window});
            const double shaded = wrong(screen, rebuilt, strip, 8);
            std::cout << name << (shadow ? " with" : " without") << " a shadow: " << lacking * 100
                      << " % of the strip off by more than 8 before shading, " << shaded * 100
                      << " % after" << std::endl;
            if (shadow) {
                EXPECT_GT(lacking, 0.5); // the fault this is about
            }
            EXPECT_LT(shaded, 0.02);
            EXPECT_EQ(wrong(screen, rebuilt, overWindow, 0), 0); // the window is never shaded
        }
    }
}

// Where another window's shadow may reach the hole's edge, what is measured there is not
// this window's shadow: nothing is shaded rather than something wrong (a panel's side
// beside a terminal's on KDE Plasma darkened a band across the terminal).
TEST(ShadowsBeside, NothingIsShadedFromAnEdgeAnotherShadowReaches) {
    using Box = BackgroundMemory::Box;
    const Box terminal{700, 245, 540, 431}, dock{0, 676, 1280, 44}, panel{884, 464, 372, 188};
    QImage screen(1280, 720, QImage::Format_RGB32);
    screen.fill(0xff608090u);
    const auto paint = [](QImage& into, const Box& b, QRgb c) {
        for (int y = b.y; y < b.y + b.h; ++y)
            for (int x = b.x; x < b.x + b.w; ++x) into.setPixel(x, y, c);
    };
    paint(screen, terminal, 0xffc03030u);
    paint(screen, {terminal.x + terminal.w, terminal.y, 40, terminal.h}, 0xff405060u); // its shadow
    paint(screen, dock, 0xffe0e0e0u);
    // Rebuilt beneath the panel: without the terminal's shadow.
    QImage rebuilt = screen.copy();
    paint(rebuilt, {terminal.x + terminal.w, panel.y, panel.x + panel.w - terminal.x - terminal.w, panel.h},
          0xff608090u);
    const QImage before = rebuilt.copy();
    // The dock's top side reaches the panel's rows 580 to 652; the panel's right edge there
    // lies in the terminal's shadow.
    shadeLikeBeside(rebuilt.bits(), int(rebuilt.bytesPerLine()), 1280, 720, {panel},
                    {terminal, dock});
    EXPECT_EQ(wrong(before, rebuilt, QRect(panel.x, 580, terminal.x + terminal.w - panel.x, 72), 0), 0);
}

} // namespace
} // namespace vantrel
