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


// The picture without shadows, as the shading asks for it.
std::function<bool(int, int, uint32_t&)> from(const QImage& bare) {
    return [&bare](int x, int y, uint32_t& out) {
        if (!bare.rect().contains(x, y)) return false;
        out = bare.pixel(x, y);
        return true;
    };
}

// KWin draws a shadow round every window that no window's pixels hold: where our panel
// covers the shadow beside another window, the rebuilt pixels lack it (a 16-pixel strip
// beside a terminal on KDE Plasma). The shadow here darkens as KWin's does, most at the
// window's side and fading over 64 pixels, on real wallpapers (smooth, striped, and the
// mountains KDE Plasma shows, whose ridges crossing the panel's edge fooled a measure taken
// across that edge), beside the window's right side and below it; without a shadow the
// shading must leave the rebuilt pixels as they are.
TEST(ShadowsBeside, TheRebuiltHoleIsShadedAsBesideIt) {
    using Box = BackgroundMemory::Box;
    const Box panel{884, 464, 372, 188};
    const struct {
        const char* name;
        Box window;
    } layouts[] = {
        {"beside", {700, 245, 540, 431}},  // the strip right of it
        {"above", {560, 245, 440, 306}},   // right of it, below it and beyond its corner
    };
    const char* wallpapers[] = {"/usr/share/backgrounds/xfce/xfce-blue.jpg",
                                "/usr/share/backgrounds/xfce/xfce-stripes.png",
                                "/usr/share/wallpapers/Next/contents/images/1920x1080.png"};
    int found = 0;
    for (const char* file : wallpapers) {
        if (!QFile::exists(file)) continue;
        ++found;
        const QImage wallpaper = QImage(file)
                                     .scaled(1280, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                     .convertToFormat(QImage::Format_RGB32);
        for (const auto& layout : layouts)
            for (const bool shadow : {true, false}) {
                SCOPED_TRACE(std::string(file) + ", " + layout.name + (shadow ? ", a shadow" : ", none"));
                const Box v = layout.window;
                const QRect window(v.x, v.y, v.w, v.h);
                // A blurred rectangle's: what it takes away beyond the corner is about the
                // product of what the sides take.
                const auto shade = [&](int x, int y) {
                    const auto away = [](int d) { return d >= 64 ? 0.0 : 0.45 * (1 - d / 64.0); };
                    if (x < v.x || y < v.y || window.contains(x, y)) return 1.0;
                    const double across = x < v.x + v.w ? 1.0 : away(x - v.x - v.w);
                    const double down = y < v.y + v.h ? 1.0 : away(y - v.y - v.h);
                    return 1.0 - across * down;
                };
                // Without our panel: the window over the wallpaper, and as the manager shows
                // it, shadowed. The take's pixels beneath the panel are rebuilt without it.
                QImage bare = wallpaper.copy();
                for (int y = v.y; y < v.y + v.h; ++y)
                    for (int x = v.x; x < v.x + v.w; ++x) bare.setPixel(x, y, 0xffc03030u);
                QImage screen = bare.copy();
                if (shadow)
                    for (int y = 0; y < 720; ++y)
                        for (int x = 0; x < 1280; ++x) {
                            const double k = shade(x, y);
                            if (k >= 1.0) continue;
                            const QRgb p = screen.pixel(x, y);
                            screen.setPixel(x, y, qRgb(int(qRed(p) * k + 0.5), int(qGreen(p) * k + 0.5),
                                                       int(qBlue(p) * k + 0.5)));
                        }
                QImage take = screen.copy();
                for (int y = panel.y; y < panel.y + panel.h; ++y)
                    for (int x = panel.x; x < panel.x + panel.w; ++x) take.setPixel(x, y, bare.pixel(x, y));
                const QRect under(panel.x, panel.y, panel.w, panel.h);
                const double lacking = wrong(screen, take, under, 8);
                shadeLikeBeside(take.bits(), int(take.bytesPerLine()), 1280, 720, {panel},
                                {Box{0, 0, 1280, 720} /* the desktop's window */, v}, from(bare));
                const double shaded = wrong(screen, take, under, 8);
                std::cout << file << ", " << layout.name << (shadow ? ", a shadow: " : ", none: ")
                          << lacking * 100 << " % of the panel's area off by more than 8 before "
                          << "shading, " << shaded * 100 << " % after" << std::endl;
                if (shadow) {
                    EXPECT_GT(lacking, 0.02); // the fault this is about
                }
                EXPECT_LT(shaded, 0.002);
                EXPECT_EQ(wrong(screen, take, window.intersected(under), 0), 0); // never shaded
            }
    }
    if (!found) GTEST_SKIP() << "no wallpaper (xfdesktop4-data, breeze)";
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
    paint(screen, dock, 0xffe0e0e0u);
    const QImage bare = screen.copy();
    paint(screen, {terminal.x + terminal.w, terminal.y, 40, terminal.h}, 0xff405060u); // its shadow
    // Rebuilt beneath the panel: without the terminal's shadow.
    QImage rebuilt = screen.copy();
    paint(rebuilt, {terminal.x + terminal.w, panel.y, panel.x + panel.w - terminal.x - terminal.w, panel.h},
          0xff608090u);
    const QImage before = rebuilt.copy();
    // The dock's top side reaches the panel's rows 580 to 652; the panel's right edge there
    // lies in the terminal's shadow.
    shadeLikeBeside(rebuilt.bits(), int(rebuilt.bytesPerLine()), 1280, 720, {panel},
                    {terminal, dock}, from(bare));
    EXPECT_EQ(wrong(before, rebuilt, QRect(panel.x, 580, terminal.x + terminal.w - panel.x, 72), 0), 0);
}

} // namespace
} // namespace vantrel
