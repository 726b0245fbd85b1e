// The screen feed leaves this process's own windows out of its pictures: on an X server of the
// test's own, another program's window (xterm in a known colour) lies partly under windows
// made by this process (a panel, a display-sized outline cut to a thin border, a pop-up menu),
// and the pictures show what lies beneath them, with and without a reparenting window manager.

#include "Live.h"
#include "media/ScreenFeed.h"
#include "media/XDisplays.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <qcoro/qcorotask.h>

#include "../common/PrivateX.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

#include <xcb/shape.h>
#include <xcb/xcb.h>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

struct Rgb {
    int r, g, b;
};
constexpr Rgb desk{0x20, 0x80, 0x40};  // the root's background
constexpr Rgb other{0xc0, 0x30, 0x30}; // the other program's window
constexpr Rgb otherLater{0x30, 0x30, 0xc0}; // its background once it changed it
constexpr Rgb panelRgb{0xff, 0x00, 0xff};
constexpr Rgb outlineRgb{59, 155, 255};
constexpr Rgb menuRgb{0xff, 0xff, 0x00};

uint32_t pixel(Rgb c) {
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
}

::testing::AssertionResult is(const AVFrame* f, int x, int y, Rgb c) {
    const uint8_t* p = f->data[0] + y * f->linesize[0] + x * 4;
    if (std::abs(p[2] - c.r) <= 2 && std::abs(p[1] - c.g) <= 2 && std::abs(p[0] - c.b) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << x << "," << y << ": " << int(p[2]) << ","
                                         << int(p[1]) << "," << int(p[0]) << " instead of " << c.r
                                         << "," << c.g << "," << c.b;
}

// Pixels of this colour anywhere in the picture.
long count(const AVFrame* f, Rgb c) {
    long n = 0;
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x) {
            const uint8_t* p = f->data[0] + y * f->linesize[0] + x * 4;
            n += p[2] == c.r && p[1] == c.g && p[0] == c.b;
        }
    return n;
}

// Windows of this process on the private server: the stand-ins of the panel, the outline
// and a menu, each in a flat colour.
struct Ours {
    explicit Ours(const QString& display) {
        c = xcb_connect(display.toUtf8().constData(), nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    ~Ours() { xcb_disconnect(c); }

    xcb_window_t make(Rgb colour, int x, int y, int w, int h, bool unmanaged,
                      const std::vector<xcb_rectangle_t>& shape = {}) {
        const xcb_window_t id = xcb_generate_id(c);
        const uint32_t values[] = {pixel(colour), unmanaged ? 1u : 0u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, root, int16_t(x), int16_t(y), uint16_t(w),
                          uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        // Placed where asked, also under a window manager, and undecorated as the panel is.
        const uint32_t hints[18] = {1 | 2 | 8, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        const uint32_t motif[5] = {2, 0, 0, 0, 0};
        const char name[] = "_MOTIF_WM_HINTS";
        auto a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, a->atom, a->atom, 32, 5, motif);
        std::free(a);
        // Shaped before it is mapped, as Qt does with a mask: a compositing manager that
        // takes in the window before a later shape arrives paints it whole, over the rest.
        if (!shape.empty())
            xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                                 XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                                 uint32_t(shape.size()), shape.data());
        xcb_map_window(c, id);
        xcb_flush(c);
        return id;
    }
    // A display-sized window cut to a border this wide, as the outline is.
    xcb_window_t frame(Rgb colour, int w, int h, int border) {
        return make(colour, 0, 0, w, h, true,
                    {{0, 0, uint16_t(w), uint16_t(border)},
                     {0, int16_t(h - border), uint16_t(w), uint16_t(border)},
                     {0, 0, uint16_t(border), uint16_t(h)},
                     {int16_t(w - border), 0, uint16_t(border), uint16_t(h)}});
    }
    void move(xcb_window_t id, int x, int y) {
        const uint32_t at[] = {uint32_t(x), uint32_t(y)};
        xcb_configure_window(c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
        xcb_flush(c);
    }
    // Where the window's inside lies on the screen now.
    QRect where(xcb_window_t id) {
        auto g = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
        auto t = reply(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr));
        if (!g || !t) return {};
        return {t->dst_x, t->dst_y, g->width, g->height};
    }
    // What the user sees there, as any other program would grab it.
    Rgb seen(int x, int y) {
        auto r = reply(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y), 1, 1, ~0u),
            nullptr));
        if (!r) return {-1, -1, -1};
        const uint8_t* p = xcb_get_image_data(r.get());
        return {p[2], p[1], p[0]};
    }

    xcb_connection_t* c;
    xcb_window_t root;
};

// The newest picture of a running feed.
struct Feed {
    explicit Feed(const QString& display)
        : feed(
              queue,
              [this](const SampleRef& s, Track, MediaTime) {
                  std::lock_guard guard(lock);
                  last = s;
                  ++count;
              },
              display.toStdString()),
          display_(display) {}
    // Starts the feed on the display's only screen; false unless it has one and starts.
    bool start() {
        auto* c = xcb_connect(display_.toUtf8().constData(), nullptr);
        const auto displays = xDisplays(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root);
        xcb_disconnect(c);
        if (displays.size() != 1u) return false;
        bool started = false;
        starting_ = [](ScreenFeed& feed, uint32_t id, bool& done) -> QCoro::Task<> {
            co_await feed.start(id, 1.0);
            done = true;
        }(feed, displays.front().id, started);
        return live::spinUntil([&] { return started; }, 10s);
    }
    // A picture grabbed after everything up to now has settled.
    SampleRef fresh() {
        live::spinFor(400ms);
        long seen;
        {
            std::lock_guard guard(lock);
            seen = count;
        }
        live::spinUntil(
            [&] {
                std::lock_guard guard(lock);
                return count >= seen + 2;
            },
            5s);
        std::lock_guard guard(lock);
        return last;
    }
    SerialQueue queue{"vantrel.samples"};
    std::mutex lock;
    SampleRef last;
    long count = 0;
    ScreenFeed feed;

private:
    QString display_;
    std::optional<QCoro::Task<>> starting_;
};

bool sameColour(Rgb a, Rgb b) {
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

struct Case {
    const char* name;
    bool openbox;
};

class LeftOut : public ::testing::TestWithParam<Case> {};

TEST_P(LeftOut, PicturesShowWhatLiesBeneathOurWindows) {
    PrivateX x;
    ASSERT_FALSE(x.name.isEmpty());
    ASSERT_EQ(x.sh("xsetroot -solid '#208040'"), 0);
    // Another program: a flat coloured terminal (text, cursor and border all one colour)
    // that turns its background blue when told to, while we record.
    QTemporaryDir dir;
    const QString flag = dir.filePath("turn");
    x.term.start("sh", {"-c", "DISPLAY=" + x.name +
                                  " exec xterm -bg '#c03030' -fg '#c03030' -cr '#c03030' -b 0 "
                                  "-geometry 30x12+60+60 -title beneath -e sh -c "
                                  "'while [ ! -e " + flag + " ]; do sleep 0.05; done; "
                                  "printf \"\\033]11;#3030c0\\007\"; exec sleep 1000'"});
    ASSERT_TRUE(x.term.waitForStarted());
    ASSERT_EQ(x.sh("xdotool search --sync --onlyvisible --name beneath >/dev/null"), 0);
    if (GetParam().openbox) {
        // Started after the terminal, it takes the terminal in when it starts: framed then.
        x.wm.start("sh", {"-c", "DISPLAY=" + x.name + " exec openbox --sm-disable"});
        ASSERT_EQ(x.sh("w=$(xdotool search --onlyvisible --name beneath | head -1); "
                       "for i in $(seq 300); do xwininfo -tree -id $w | grep 'Parent window' | "
                       "grep -qv 'root window' && exit 0; sleep 0.1; done; exit 1"),
                  0);
    }
    QThread::msleep(300);

    Ours ours(x.name);
    xcb_window_t beneath = 0;
    {
        QProcess p;
        p.start("sh", {"-c", "DISPLAY=" + x.name + " xdotool search --onlyvisible --name beneath"});
        p.waitForFinished(5000);
        beneath = QString::fromUtf8(p.readAll()).split('\n').first().toUInt();
    }
    const QRect term = ours.where(beneath);
    ASSERT_GT(term.width(), 100) << "xterm at " << term.x() << "," << term.y();
    // The panel lies over the terminal's lower right corner and the desktop beside it; a
    // menu pops up over the terminal alone.
    const QPoint corner = term.bottomRight() - QPoint(60, 40);
    const xcb_window_t panel = ours.make(panelRgb, corner.x(), corner.y(), 200, 120, false);
    ours.frame(outlineRgb, 640, 480, 3);
    ours.make(menuRgb, term.x() + 10, term.y() + 10, 40, 30, true);
    ASSERT_EQ(x.sh("for i in $(seq 50); do xwininfo -root -tree | grep -q '200x120' && exit 0; "
                   "sleep 0.1; done; exit 1"),
              0);
    QThread::msleep(300);
    const QRect pan = ours.where(panel);
    ASSERT_EQ(pan.size(), QSize(200, 120));
    // The user still sees every window of ours.
    EXPECT_TRUE(sameColour(ours.seen(pan.center().x(), pan.center().y()), panelRgb));
    EXPECT_TRUE(sameColour(ours.seen(320, 1), outlineRgb));

    Feed f(x.name);
    ASSERT_TRUE(f.start());

    const auto check = [&](const QRect& pan, const char* when) {
        SCOPED_TRACE(when);
        SampleRef s = f.fresh();
        ASSERT_TRUE(s);
        const AVFrame* p = s->frame();
        QImage(p->data[0], p->width, p->height, p->linesize[0], QImage::Format_RGB32)
            .save(QStringLiteral("/tmp/vantrel-leftout-%1-%2.png").arg(GetParam().name, when));
        EXPECT_EQ(count(p, panelRgb), 0);
        EXPECT_EQ(count(p, outlineRgb), 0);
        EXPECT_EQ(count(p, menuRgb), 0);
        // Under the panel: the terminal where it reaches, the desktop beyond.
        const QRect both = pan.intersected(term);
        if (!both.isEmpty()) {
            EXPECT_TRUE(is(p, both.center().x(), both.center().y(), other));
        }
        EXPECT_TRUE(is(p, pan.right() - 5, pan.bottom() - 5, desk));
        // Under the outline and the menu.
        for (QPoint at : {QPoint(1, 200), QPoint(320, 0), QPoint(638, 300), QPoint(320, 479)})
            EXPECT_TRUE(is(p, at.x(), at.y(), desk));
        EXPECT_TRUE(is(p, term.x() + 30, term.y() + 25, other));
    };
    check(pan, "first");

    // Moved: the new place is rebuilt, the old one shows itself again.
    ours.move(panel, 300, 300);
    ASSERT_TRUE(live::spinUntil([&] { return ours.where(panel).topLeft() != pan.topLeft(); }, 5s));
    const QRect moved = ours.where(panel);
    check(moved, "moved");
    EXPECT_TRUE(is(f.fresh()->frame(), corner.x() + 10, corner.y() + 10, other));

    // The terminal changes colour beneath the menu mid-take: the pictures follow it.
    ASSERT_EQ(live::sh("touch " + flag), 0);
    ASSERT_TRUE(live::spinUntil(
        [&] { return sameColour(ours.seen(term.x() + 100, term.y() + 100), otherLater); }, 5s));
    {
        SampleRef s = f.fresh();
        ASSERT_TRUE(s);
        EXPECT_EQ(count(s->frame(), menuRgb), 0);
        EXPECT_TRUE(is(s->frame(), term.x() + 30, term.y() + 25, otherLater)); // under the menu
        EXPECT_TRUE(is(s->frame(), term.x() + 100, term.y() + 100, otherLater));
    }

    QCoro::waitFor(f.feed.stop());
    EXPECT_TRUE(live::logText().contains(
        QStringLiteral("own windows left out by window")));
}

INSTANTIATE_TEST_SUITE_P(ScreenFeed, LeftOut,
                         ::testing::Values(Case{"bare", false}, Case{"openbox", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A compositing manager already redirects every window by hand, and another program's
// half-transparent window (32-bit visual) lies partly under the panel: the pictures show it
// there blended over the desktop, as the manager shows it where nothing of ours covers it.
TEST(ScreenFeed, UnderACompositingManagerHalfTransparentWindowsShowBeneath) {
    if (QStandardPaths::findExecutable("xcompmgr").isEmpty()) GTEST_SKIP() << "no xcompmgr";
    PrivateX x;
    ASSERT_FALSE(x.name.isEmpty());
    ASSERT_EQ(x.sh("xsetroot -solid '#208040'"), 0);
    x.wm.start("sh", {"-c", "DISPLAY=" + x.name + " exec xcompmgr -n"});
    Ours ours(x.name);
    const char cm[] = "_NET_WM_CM_S0";
    auto atom = reply(xcb_intern_atom_reply(
        ours.c, xcb_intern_atom(ours.c, 0, sizeof cm - 1, cm), nullptr));
    ASSERT_TRUE(atom);
    ASSERT_TRUE(live::spinUntil(
        [&] {
            auto o = reply(xcb_get_selection_owner_reply(
                ours.c, xcb_get_selection_owner(ours.c, atom->atom), nullptr));
            return o && o->owner != 0;
        },
        10s))
        << "xcompmgr never took over";

    // Half-transparent blue, premultiplied.
    QProcess argb;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.name);
    argb.setProcessEnvironment(env);
    argb.start(ARGB_WINDOW, {"100", "100", "240", "160", "80000080"});
    ASSERT_TRUE(argb.waitForReadyRead(10000)) << argb.readAllStandardError().toStdString();
    const QPoint open(150, 150); // where nothing of ours covers it
    // Blended as the manager does it (over the background it paints).
    ASSERT_TRUE(live::spinUntil(
        [&] {
            const Rgb c = ours.seen(open.x(), open.y());
            return c.b > c.r + 40;
        },
        5s));
    const Rgb blended = ours.seen(open.x(), open.y());
    const Rgb background = ours.seen(500, 50);

    const xcb_window_t panel = ours.make(panelRgb, 250, 180, 200, 120, true);
    ours.frame(outlineRgb, 640, 480, 3);
    // The manager paints each window when it gets to it: wait for both, not the first.
    ASSERT_TRUE(live::spinUntil(
        [&] {
            return sameColour(ours.seen(300, 220), panelRgb) &&
                   sameColour(ours.seen(320, 1), outlineRgb);
        },
        5s));
    ASSERT_EQ(ours.where(panel), QRect(250, 180, 200, 120));

    Feed f(x.name);
    ASSERT_TRUE(f.start());
    SampleRef s = f.fresh();
    ASSERT_TRUE(s);
    const AVFrame* p = s->frame();
    QImage(p->data[0], p->width, p->height, p->linesize[0], QImage::Format_RGB32)
        .save(QStringLiteral("/tmp/vantrel-leftout-composited.png"));
    EXPECT_EQ(count(p, panelRgb), 0);
    EXPECT_EQ(count(p, outlineRgb), 0);
    EXPECT_TRUE(is(p, 300, 220, blended)); // the half-transparent window under the panel
    EXPECT_TRUE(is(p, 420, 280, background)); // the desktop beside it
    EXPECT_TRUE(is(p, 200, 1, background));   // under the outline, above the window
    EXPECT_TRUE(is(p, open.x(), open.y(), blended));
    QCoro::waitFor(f.feed.stop());
    argb.closeWriteChannel();
    argb.waitForFinished(5000);
}

// Without Composite the pictures are grabbed as before, our windows in them, and the log
// says why.
TEST(ScreenFeed, WithoutCompositeOurWindowsStayIn) {
    PrivateX x({640, 480}, {"-extension", "Composite"});
    ASSERT_FALSE(x.name.isEmpty());
    ASSERT_EQ(x.sh("xsetroot -solid '#208040'"), 0);
    Ours ours(x.name);
    ours.make(panelRgb, 100, 100, 200, 120, true);

    Feed f(x.name);
    ASSERT_TRUE(f.start());
    SampleRef s = f.fresh();
    ASSERT_TRUE(s);
    EXPECT_TRUE(is(s->frame(), 200, 160, panelRgb));
    EXPECT_TRUE(is(s->frame(), 400, 300, desk));
    QCoro::waitFor(f.feed.stop());
    const QString log = live::logText();
    EXPECT_TRUE(log.contains("own windows left out by none"));
    EXPECT_EQ(log.count("the X server has no Composite"), 1);
}

} // namespace
