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

namespace {

// How far from a window's side its shadow is looked for (KWin's reaches 60 px and more).
constexpr int shadowReach = 96;

bool inBox(const BackgroundMemory::Box& b, int x, int y) {
    return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
}

// The shading of each pixel of `hole` (empty when none) by the shadows round `others`.
void measureShadows(const uint8_t* pixels, int stride,
                    const std::function<bool(int, int, uint32_t&)>& beneath, int width,
                    int height, BackgroundMemory::Box hole,
                    const std::vector<BackgroundMemory::Box>& others,
                    const std::vector<BackgroundMemory::Box>& ours, std::vector<float>& factor) {
    using Box = BackgroundMemory::Box;
    factor.clear();
    const int x0 = std::max(0, hole.x), y0 = std::max(0, hole.y);
    const int x1 = std::min(width, hole.x + hole.w), y1 = std::min(height, hole.y + hole.h);
    if (x1 <= x0 || y1 <= y0) return;
    const int w = x1 - x0;
    const auto pixel = [&](int x, int y) {
        return reinterpret_cast<const uint32_t*>(pixels + ptrdiff_t(y) * stride)[x];
    };
    const auto light = [](uint32_t p) {
        return int(p & 0xff) + int((p >> 8) & 0xff) + int((p >> 16) & 0xff);
    };
    const auto covers = [&](const Box& v) {
        return v.x <= 0 && v.y <= 0 && v.x + v.w >= width && v.y + v.h >= height;
    };
    std::vector<float> before, after;
    std::vector<int> shown, bare;
    for (size_t i = 0; i < others.size(); ++i) {
        const Box& v = others[i];
        if (v.w <= 0 || v.h <= 0) continue;
        // A window over the whole picture casts its shadow off it.
        if (covers(v)) continue;
        // The window itself and those over it are not in its shadow.
        const auto over = [&](int x, int y) {
            for (size_t j = i; j < others.size(); ++j)
                if (inBox(others[j], x, y)) return true;
            return false;
        };
        const auto isOurs = [&](int x, int y) {
            return std::any_of(ours.begin(), ours.end(), [&](const Box& b) { return inBox(b, x, y); });
        };
        // Where another window's shadow may reach, what is measured would be partly its.
        const auto nearAnother = [&](int x, int y) {
            for (size_t j = 0; j < others.size(); ++j) {
                const Box& o = others[j];
                if (j == i || covers(o)) continue;
                if (inBox({o.x - shadowReach, o.y - shadowReach, o.w + 2 * shadowReach,
                           o.h + 2 * shadowReach},
                          x, y))
                    return true;
            }
            return false;
        };
        // What each side's shadow is across its reach, for the corners.
        struct Profile {
            int a0 = 0;
            std::vector<float> f;
        } profiles[4];
        // Right, left, bottom, top: "across" runs away from the side, "along" beside it.
        for (int side = 0; side < 4; ++side) {
            const bool columns = side < 2;
            const int near = side == 0 ? v.x + v.w : side == 1 ? v.x : side == 2 ? v.y + v.h : v.y;
            const int aFrom = side % 2 == 0 ? near : near - shadowReach;
            const int aTo = side % 2 == 0 ? near + shadowReach : near;
            const int holeA0 = columns ? x0 : y0, holeA1 = columns ? x1 : y1;
            const int holeB0 = columns ? y0 : x0, holeB1 = columns ? y1 : x1;
            const int sideB0 = columns ? v.y : v.x, sideB1 = columns ? v.y + v.h : v.x + v.w;
            const int a0 = std::max(aFrom, holeA0), a1 = std::min(aTo, holeA1);
            const int b0 = std::max(sideB0, holeB0), b1 = std::min(sideB1, holeB1);
            if (a1 <= a0 || b1 <= b0) continue;
            const auto xyOf = [columns](int a, int b) {
                return columns ? std::pair{a, b} : std::pair{b, a};
            };
            // Per across step: the shading where the hole's edge meets the reach, the picture
            // against the same pixels without shadows; -1 where it cannot be measured.
            const auto measure = [&](int outer, std::vector<float>& f) {
                f.assign(size_t(a1 - a0), -1.0f);
                if (outer < sideB0 || outer >= sideB1 || outer < 0 ||
                    outer >= (columns ? height : width))
                    return;
                shown.assign(size_t(a1 - a0), -1);
                bare.assign(size_t(a1 - a0), -1);
                for (int a = a0; a < a1; ++a) {
                    const auto [x, y] = xyOf(a, outer);
                    uint32_t without = 0;
                    if (isOurs(x, y) || over(x, y) || nearAnother(x, y) || !beneath(x, y, without))
                        continue;
                    shown[size_t(a - a0)] = light(pixel(x, y));
                    bare[size_t(a - a0)] = light(without);
                }
                for (int a = a0; a < a1; ++a) {
                    const int out = shown[size_t(a - a0)], in = bare[size_t(a - a0)];
                    // Near black the ratio says nothing; far darker or lighter is not the
                    // manager's drawing (the desktop changed between the grab and the
                    // rebuild). Lighter is its outline round the window.
                    const float ratio = out >= 0 && in >= 24 ? float(out) / float(in) : 0;
                    if (ratio >= 0.35f && ratio <= 2.0f) f[size_t(a - a0)] = ratio;
                }
            };
            measure(holeB0 - 1, before);
            measure(holeB1, after);
            Profile& profile = profiles[side];
            profile.a0 = a0;
            profile.f.assign(size_t(a1 - a0), -1.0f);
            for (int a = a0; a < a1; ++a) {
                const float fb = before[size_t(a - a0)], fa = after[size_t(a - a0)];
                if (fb < 0 && fa < 0) continue;
                profile.f[size_t(a - a0)] = fb < 0 ? fa : fa < 0 ? fb : (fa + fb) / 2;
                for (int b = b0; b < b1; ++b) {
                    float f = fb < 0 ? fa : fa < 0 ? fb : 0;
                    if (fb >= 0 && fa >= 0) {
                        const float t = float(b - (holeB0 - 1)) / float(holeB1 - (holeB0 - 1));
                        f = fb + (fa - fb) * t;
                    }
                    if (f == 1.0f) continue;
                    const auto [x, y] = xyOf(a, b);
                    if (over(x, y)) continue;
                    if (factor.empty()) factor.assign(size_t(w) * (y1 - y0), 1.0f);
                    factor[size_t(y - y0) * w + (x - x0)] *= f;
                }
            }
        }
        // Beyond a corner the shadow of a blurred rectangle takes away about the product of
        // what its two sides take. A step lighter than its neighbours is a line drawn along
        // the side (KWin's outline), not shadow: the corner takes theirs.
        const auto corner = [](const std::vector<float>& f, size_t k) {
            if (f[k] < 0) return f[k];
            float sum = 0;
            int n = 0;
            for (const size_t m : {k - 1, k + 1}) // k - 1 wraps past the end at 0
                if (m < f.size() && f[m] >= 0) {
                    sum += f[m];
                    ++n;
                }
            return std::min({f[k], n ? sum / float(n) : f[k], 1.0f});
        };
        for (const int across : {0, 1})
            for (const int down : {2, 3}) {
                const Profile& px = profiles[across];
                const Profile& py = profiles[down];
                for (size_t j = 0; j < py.f.size(); ++j) {
                    const float fy = corner(py.f, j);
                    if (fy < 0 || fy >= 1.0f) continue;
                    const int y = py.a0 + int(j);
                    for (size_t k = 0; k < px.f.size(); ++k) {
                        const float fx = corner(px.f, k);
                        if (fx < 0 || fx >= 1.0f) continue;
                        const int x = px.a0 + int(k);
                        if (over(x, y)) continue;
                        if (factor.empty()) factor.assign(size_t(w) * (y1 - y0), 1.0f);
                        factor[size_t(y - y0) * w + (x - x0)] *= 1.0f - (1.0f - fx) * (1.0f - fy);
                    }
                }
            }
    }
}

} // namespace

void shadeLikeBeside(uint8_t* pixels, int stride, int width, int height,
                     const std::vector<BackgroundMemory::Box>& holes,
                     const std::vector<BackgroundMemory::Box>& others,
                     const std::function<bool(int x, int y, uint32_t& pixel)>& beneath) {
    if (!pixels || !beneath || others.empty()) return;
    // All measured before any is shaded: a hole's edge may lie in another.
    std::vector<std::vector<float>> factors(holes.size());
    for (size_t k = 0; k < holes.size(); ++k)
        measureShadows(pixels, stride, beneath, width, height, holes[k], others, holes,
                       factors[k]);
    for (size_t k = 0; k < holes.size(); ++k) {
        if (factors[k].empty()) continue;
        const BackgroundMemory::Box& hole = holes[k];
        const int x0 = std::max(0, hole.x), y0 = std::max(0, hole.y);
        const int x1 = std::min(width, hole.x + hole.w), y1 = std::min(height, hole.y + hole.h);
        for (int y = y0; y < y1; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(pixels + ptrdiff_t(y) * stride);
            for (int x = x0; x < x1; ++x) {
                const float f = factors[k][size_t(y - y0) * (x1 - x0) + (x - x0)];
                if (f == 1.0f) continue;
                // Overlapping holes are shaded once.
                if (std::any_of(holes.begin(), holes.begin() + ptrdiff_t(k),
                                [&](const BackgroundMemory::Box& b) { return inBox(b, x, y); }))
                    continue;
                uint32_t out = row[x] & 0xff000000u;
                for (int c = 0; c < 3; ++c)
                    out |= uint32_t(std::min(255.0f, float((row[x] >> (8 * c)) & 0xff) * f + 0.5f))
                           << (8 * c);
                row[x] = out;
            }
        }
    }
}

} // namespace vantrel
