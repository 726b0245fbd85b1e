#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace vantrel {

// What a compositing manager paints beneath all windows, where no window of the desktop's
// own (a desktop window of type DESKTOP) covers it: known for the common managers, unknown
// for those that paint a wallpaper of their own (mutter).
struct ManagerPaint {
    enum class Kind { rootPixmap, solid, unknown };
    Kind kind = Kind::unknown;
    uint32_t rgb = 0;  // for solid
    QString manager;   // as the log names it
};

// From the window manager's name (_NET_WM_NAME of its _NET_SUPPORTING_WM_CHECK window), the
// name of the window that holds the compositing selection, and whether desktop setters named
// a root pixmap.
ManagerPaint managerPaint(const QString& windowManager, const QString& compositor,
                          bool rootPixmap);

// The desktop's background where it cannot be read from the server: remembered from pictures
// in which no window covered it, and where it was never seen, drawn from the background
// around the hole (each pixel a blend of the nearest background pixels left, right, above and
// below it, nearer ones weighing more). Pictures are 4 bytes a pixel, `stride` bytes a row.
class BackgroundMemory {
public:
    struct Box {
        int x = 0, y = 0, w = 0, h = 0;
    };

    // Takes in the background of a picture: every pixel outside `windows` (all windows on
    // the screen, ours included). A new size forgets everything.
    void learn(const uint8_t* pixels, int stride, int width, int height,
               const std::vector<Box>& windows);
    // Fills `hole` of the picture with the background, from memory or else from the
    // background around it in the same picture (outside `windows`). Leaves as they are the
    // pixels inside `keep` (other windows over the hole) and those without any background to
    // draw from.
    void fill(uint8_t* pixels, int stride, int width, int height, Box hole,
              const std::vector<Box>& windows, const std::vector<Box>& keep = {}) const;
    // Share of the pixels filled in the last fill that came from memory.
    double remembered() const { return remembered_; }

private:
    int width_ = 0, height_ = 0;
    std::vector<uint32_t> seen_;   // the background, where known
    std::vector<uint8_t> known_;
    mutable double remembered_ = 0;
};

// The shadows a compositing manager draws round windows (KWin's, picom's) lie in no window's
// pixels, so the pixels rebuilt beneath ours lack them. Shades the `holes` of the picture
// (ours, already rebuilt) as the manager's drawing shows just outside them. Beside a side of
// a window its shadow changes only across the side: each column (or row) of a hole within
// reach of that side takes the shading measured on the line of pixels round the hole, the
// picture against `beneath` (the same pixel rebuilt without our windows, so without shadows;
// asked only for that line, false where unknown), blending the two ends where it leaves the
// hole on both; beyond a corner, the two sides' shadows are combined. Where another window's
// shadow may reach that line, nothing is measured. `others` are what shows of the other
// windows, bottom first; a shadow falls only on what lies below its window. Pictures are 4
// bytes a pixel.
void shadeLikeBeside(uint8_t* pixels, int stride, int width, int height,
                     const std::vector<BackgroundMemory::Box>& holes,
                     const std::vector<BackgroundMemory::Box>& others,
                     const std::function<bool(int x, int y, uint32_t& pixel)>& beneath);

} // namespace vantrel
