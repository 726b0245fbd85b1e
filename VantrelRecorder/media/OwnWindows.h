#pragma once

#include "Background.h"
#include "XDisplays.h"
#include "XHandles.h"

#include <QString>
#include <array>
#include <chrono>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <xcb/render.h>
#include <xcb/shm.h>

namespace vantrel {

// Leaves this process's own windows (the panel, the outline, menus, tooltips, and the frames a
// window manager puts round them) out of grabs of the root window: the pixels they cover are
// rebuilt from what lies beneath them, in the X server, and written over the grab.
//
// How: the root's children are redirected automatically (Composite), so every top-level window
// keeps its own pixmap while the screen looks as before. For the rectangles our windows cover,
// the server composes (RENDER) the root's background and then every other top-level window in
// stacking order into a scratch pixmap; only those rectangles are read back. The background
// comes from a window of ours that shows its parent's background and is redirected by hand, so
// the server never puts it on the screen.
//
// Where the server shares pixmaps over MIT-SHM, the rectangles are composed straight into the
// shared memory the grab went to, right after the grab: this process then neither reads nor
// copies a pixel of them (copying them in here cost more than the grab itself). Otherwise they
// are composed into a scratch pixmap, read back and written over the grab.
//
// Which windows are ours: those made by an X client of this process, as the X-Resource
// extension tells client ids and process ids apart. Menus and tooltips that Qt makes on the fly
// count without anyone registering them, and nothing below the shell needs to know the shell.
//
// Used on one thread at a time: the grab's.
class OwnWindows {
public:
    // On the grab's connection. Null, with `missing` naming what the server lacks, when it
    // has no Composite, RENDER, XFIXES 2, SHAPE or X-Resource 1.2.
    static std::unique_ptr<OwnWindows> open(xcb_connection_t* c, const xcb_screen_t* screen,
                                            bool shm, QString& missing);
    ~OwnWindows();
    OwnWindows(const OwnWindows&) = delete;
    OwnWindows& operator=(const OwnWindows&) = delete;

    // Before the root is grabbed: takes in what changed on the server since the last picture.
    // `where` is the display being grabbed, in root pixels.
    void prepare(const XDisplay& where);
    // Right after the grab into shared memory segment `seg` (0: a plain GetImage) was asked
    // for: has the covered rectangles rebuilt, into the segment where the server can, else
    // into a scratch pixmap that is read back. The next reply of the connection after these
    // requests means they are done.
    void request(uint32_t seg);
    // With the grab in `pixels` (the display's picture, `stride` bytes a row, 4 a pixel):
    // writes the rebuilt rectangles over it when they were read back.
    void patch(uint8_t* pixels, int stride);

    // A rectangle in display pixels.
    struct Box {
        int x = 0, y = 0, w = 0, h = 0;
    };

private:
    struct Top {
        xcb_window_t id = 0;
        int x = 0, y = 0, w = 0, h = 0; // outer rectangle in root pixels, border included
        int border = 0;
        xcb_visualid_t visual = 0;
        bool ours = false;
        // What shows of it, root pixels: a frame's client and the decorations the manager
        // says it drew (_NET_FRAME_EXTENTS); the rest of a frame (invisible borders, room
        // for shadows) holds pixels nobody sees. The whole window when it holds no client.
        int vx = 0, vy = 0, vw = 0, vh = 0;
    };
    struct Source {
        XPixmap pixmap;
        XPicture picture;
        bool alpha = false;
    };
    struct Format {
        xcb_render_pictformat_t id = 0;
        bool alpha = false;
    };
    struct Pending {
        Box box;
        size_t offset = 0;
        xcb_shm_get_image_cookie_t shm{};
        xcb_get_image_cookie_t plain{};
    };

    OwnWindows() = default;
    bool ownId(xcb_window_t w) const;
    bool holdsOurs(xcb_window_t frame);
    // Sets what shows of a window not ours; false when it holds no client.
    bool visiblePart(Top& top);
    void findClients();
    void rebuild();
    void place(const XDisplay& where);
    void findOverlay();
    void managerBackground();
    void readBackMemory();
    void compose(xcb_render_picture_t into, const std::vector<Box>& boxes);
    void requestRing();
    xcb_render_picture_t target(uint32_t seg);
    const Source* source(const Top& top);

    xcb_connection_t* c_ = nullptr;
    // Before every holder of an X id below, so it goes after them: sends what they freed
    // while the connection is still there.
    struct Flush {
        xcb_connection_t* c = nullptr;
        ~Flush() {
            if (c && !xcb_connection_has_error(c)) xcb_flush(c);
        }
    } flush_;
    xcb_window_t root_ = 0;
    uint8_t depth_ = 0;
    xcb_visualid_t visual_ = 0;
    uint32_t idMask_ = 0;
    uint8_t shapeEvent_ = 0;
    bool shm_ = false;
    bool sharedPixmaps_ = false; // the server makes pixmaps over shared memory

    std::vector<uint32_t> clients_;                  // client id bases of this process
    std::unordered_map<xcb_window_t, bool> frames_;  // whether a top-level holds a window of ours
    std::unordered_map<xcb_window_t, std::array<int, 4>> insets_; // of what shows, by frame
    std::unordered_set<xcb_window_t> watched_;       // own windows whose shape changes we hear
    std::vector<Top> tops_;                          // viewable top-levels, bottom first
    std::vector<xcb_rectangle_t> covered_;           // what our windows cover, root pixels
    std::unordered_map<xcb_visualid_t, Format> formats_;
    std::unordered_map<xcb_window_t, Source> sources_;
    bool dirty_ = true;
    std::chrono::steady_clock::time_point refreshed_{};

    XDisplay where_;
    bool placed_ = false;
    XWindow backdrop_; // shows the root's background, never on screen
    XPixmap backdropPixmap_;
    XPicture backdropPicture_; // the background the rectangles start from
    bool composited_ = false; // a compositing manager paints the screen
    xcb_window_t overlay_ = 0; // its overlay window, when it paints on one
    xcb_pixmap_t backgroundTile_ = 0; // the root pixmap it paints beneath all windows
    ManagerPaint paint_;                // what it paints there
    uint32_t managerClient_ = 0;        // its X client's id base
    bool unknown_ = false;              // which cannot be read: remembered and drawn instead
    BackgroundMemory memory_;
    bool learn_ = true;                 // remember the next picture's background
    std::vector<BackgroundMemory::Box> windows_, above_; // all windows; those not ours
    XPixmap scratch_;
    XPicture scratchPicture_;

    // Shared memory the rebuilt rectangles are read into.
    ShmSegment readBack_;

    // Pixmaps over the grab's shared memory segments, by segment.
    struct Target {
        XPixmap pixmap;
        XPicture picture;
    };
    std::unordered_map<uint32_t, Target> targets_;

    // Kept from picture to picture, so a picture allocates nothing.
    std::vector<Box> boxes_, parts_;
    std::vector<xcb_rectangle_t> clip_;
    std::vector<Pending> pending_;
    bool composed_ = false; // the last request rebuilt something
    // For the shadows of others: the line round ours rebuilt, where they leave ours.
    std::vector<Box> ring_;
    std::vector<xcb_get_image_cookie_t> ringPending_;
    std::vector<uint32_t> ringPixels_; // the ring's lines one after another
    std::vector<BackgroundMemory::Box> casters_, ourParts_;
};

} // namespace vantrel
