#include "Background.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

ManagerPaint managerPaint(const QString& windowManager, const QString& compositor,
                          bool rootPixmap) {
    const QString wm = windowManager.toLower();
    const QString cm = compositor.toLower();
    ManagerPaint out;
    // The compositing manager paints; the window manager names it when it is one itself.
    out.manager = !compositor.isEmpty() ? compositor : windowManager;
    const auto is = [&](const char* name) { return cm.contains(name) || (cm.isEmpty() && wm.contains(name)); };
    if (is("mutter") || is("gnome shell") || is("muffin")) {
        // Its own wallpaper (or a colour of its choosing), never the root pixmap.
        out.kind = ManagerPaint::Kind::unknown;
    } else if (is("kwin")) {
        out.kind = ManagerPaint::Kind::solid;
        out.rgb = 0x000000;
    } else if (is("xfwm4")) {
        out.kind = rootPixmap ? ManagerPaint::Kind::rootPixmap : ManagerPaint::Kind::solid;
        out.rgb = 0x000000;
    } else if (is("picom") || is("compton") || is("xcompmgr")) {
        out.kind = rootPixmap ? ManagerPaint::Kind::rootPixmap : ManagerPaint::Kind::solid;
        out.rgb = 0x808080;
    } else {
        // A manager we do not know: a root pixmap is what most paint; without one, nobody
        // can say.
        out.kind = rootPixmap ? ManagerPaint::Kind::rootPixmap : ManagerPaint::Kind::unknown;
    }
    return out;
}

namespace {

bool inside(const std::vector<BackgroundMemory::Box>& boxes, int x, int y) {
    for (const auto& b : boxes)
        if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) return true;
    return false;
}

} // namespace

void BackgroundMemory::learn(const uint8_t* pixels, int stride, int width, int height,
                             const std::vector<Box>& windows) {
    if (!pixels || width <= 0 || height <= 0) return;
    if (width != width_ || height != height_) {
        width_ = width;
        height_ = height;
        seen_.assign(size_t(width) * height, 0);
        known_.assign(size_t(width) * height, 0);
    }
    // Row by row, the runs between windows are copied whole.
    std::vector<std::pair<int, int>> cuts;
    for (int y = 0; y < height; ++y) {
        cuts.clear();
        for (const auto& b : windows)
            if (y >= b.y && y < b.y + b.h && b.w > 0)
                cuts.emplace_back(std::max(0, b.x), std::min(width, b.x + b.w));
        std::sort(cuts.begin(), cuts.end());
        const auto* row = reinterpret_cast<const uint32_t*>(pixels + ptrdiff_t(y) * stride);
        uint32_t* into = seen_.data() + size_t(y) * width;
        uint8_t* mark = known_.data() + size_t(y) * width;
        int x = 0;
        const auto copy = [&](int from, int to) {
            if (to <= from) return;
            std::memcpy(into + from, row + from, size_t(to - from) * 4);
            std::memset(mark + from, 1, size_t(to - from));
        };
        for (const auto& [a, b] : cuts) {
            copy(x, a);
            x = std::max(x, b);
        }
        copy(x, width);
    }
}

void BackgroundMemory::fill(uint8_t* pixels, int stride, int width, int height, Box hole,
                            const std::vector<Box>& windows, const std::vector<Box>& keep) const {
    remembered_ = 0;
    const int x0 = std::max(0, hole.x), y0 = std::max(0, hole.y);
    const int x1 = std::min(width, hole.x + hole.w), y1 = std::min(height, hole.y + hole.h);
    if (!pixels || x1 <= x0 || y1 <= y0) return;
    const bool memory = width == width_ && height == height_;
    const auto at = [&](int x, int y) -> uint32_t& {
        return reinterpret_cast<uint32_t*>(pixels + ptrdiff_t(y) * stride)[x];
    };
    // Background seen in this picture: outside every window (the hole is one of them).
    const auto background = [&](int x, int y, uint32_t& out) {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        if (x >= x0 && x < x1 && y >= y0 && y < y1) return false;
        if (!inside(windows, x, y)) {
            out = at(x, y);
            return true;
        }
        if (memory && known_[size_t(y) * width + x]) {
            out = seen_[size_t(y) * width + x];
            return true;
        }
        return false;
    };
    // The nearest background pixel from the hole's edge outwards, per row and per column.
    struct Near {
        uint32_t colour = 0;
        int at = -1; // -1: none
    };
    const auto search = [&](int x, int y, int dx, int dy) {
        Near n;
        // Far enough for a panel beside a window; beyond that the guess is no better.
        for (int step = 0; step < 256; ++step, x += dx, y += dy) {
            if (x < 0 || y < 0 || x >= width || y >= height) break;
            uint32_t c;
            if (background(x, y, c)) {
                n.colour = c;
                n.at = dx ? x : y;
                break;
            }
        }
        return n;
    };
    const int w = x1 - x0, h = y1 - y0;
    std::vector<Near> left(h), right(h), up(w), down(w);
    for (int y = y0; y < y1; ++y) {
        left[y - y0] = search(x0 - 1, y, -1, 0);
        right[y - y0] = search(x1, y, 1, 0);
    }
    for (int x = x0; x < x1; ++x) {
        up[x - x0] = search(x, y0 - 1, 0, -1);
        down[x - x0] = search(x, y1, 0, 1);
    }
    long fromMemory = 0, filled = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            if (!keep.empty() && inside(keep, x, y)) continue;
            ++filled;
            if (memory && known_[size_t(y) * width + x]) {
                at(x, y) = seen_[size_t(y) * width + x];
                ++fromMemory;
                continue;
            }
            double sum[3] = {0, 0, 0}, weights = 0;
            const auto add = [&](const Near& n, int distance) {
                if (n.at < 0) return;
                const double k = 1.0 / double(std::max(1, distance));
                for (int c = 0; c < 3; ++c) sum[c] += k * double((n.colour >> (8 * c)) & 0xff);
                weights += k;
            };
            const Near& l = left[y - y0];
            const Near& r = right[y - y0];
            const Near& u = up[x - x0];
            const Near& d = down[x - x0];
            add(l, x - l.at);
            add(r, r.at - x);
            add(u, y - u.at);
            add(d, d.at - y);
            if (weights == 0) continue;
            uint32_t out = 0xff000000u;
            for (int c = 0; c < 3; ++c)
                out |= uint32_t(std::clamp(sum[c] / weights + 0.5, 0.0, 255.0)) << (8 * c);
            at(x, y) = out;
        }
    remembered_ = filled ? double(fromMemory) / double(filled) : 0;
}

} // namespace vantrel
