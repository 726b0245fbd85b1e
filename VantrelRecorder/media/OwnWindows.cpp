#include "OwnWindows.h"

#include "base/Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

namespace vantrel {

namespace {

// How often the list of our X clients and the root's background are looked at again even
// when no window changed (a new connection of ours, `xsetroot`).
constexpr auto refreshEvery = std::chrono::seconds(1);

// Frames may wrap the client window in a window or two of their own.
constexpr int frameDepth = 3;

bool extension(xcb_connection_t* c, xcb_extension_t* id) {
    const auto* ext = xcb_get_extension_data(c, id);
    return ext && ext->present;
}

long area(const OwnWindows::Box& b) {
    return long(b.w) * b.h;
}

OwnWindows::Box joined(const OwnWindows::Box& a, const OwnWindows::Box& b) {
    const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

OwnWindows::Box cut(const OwnWindows::Box& a, const OwnWindows::Box& b) {
    const int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const int r = std::min(a.x + a.w, b.x + b.w), d = std::min(a.y + a.h, b.y + b.h);
    if (r <= x || d <= y) return {};
    return {x, y, r - x, d - y};
}

// An atom the server already knows, else none: asking never creates one.
xcb_atom_t existingAtom(xcb_connection_t* c, const char* name) {
    auto a = reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

std::unique_ptr<OwnWindows> OwnWindows::open(xcb_connection_t* c, const xcb_screen_t* screen,
                                             bool shm, QString& missing) {
    missing.clear();
    if (!extension(c, &xcb_composite_id)) missing = QStringLiteral("Composite");
    else if (!extension(c, &xcb_render_id)) missing = QStringLiteral("RENDER");
    else if (!extension(c, &xcb_shape_id)) missing = QStringLiteral("SHAPE");
    else if (!extension(c, &xcb_xfixes_id)) missing = QStringLiteral("XFIXES");
    else if (!extension(c, &xcb_res_id)) missing = QStringLiteral("X-Resource");
    if (!missing.isEmpty()) return nullptr;

    auto composite = reply(xcb_composite_query_version_reply(
        c, xcb_composite_query_version(c, 0, 4), nullptr));
    auto render =
        reply(xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
    auto xfixes =
        reply(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    auto res = reply(xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
    if (!composite || (composite->major_version == 0 && composite->minor_version < 2))
        missing = QStringLiteral("Composite 0.2");
    else if (!render)
        missing = QStringLiteral("RENDER");
    else if (!xfixes || xfixes->major_version < 2)
        missing = QStringLiteral("XFIXES 2");
    else if (!res || (res->server_major == 1 && res->server_minor < 2))
        missing = QStringLiteral("X-Resource 1.2");
    if (!missing.isEmpty()) return nullptr;

    std::unique_ptr<OwnWindows> o(new OwnWindows);
    o->c_ = c;
    o->flush_.c = c;
    o->root_ = screen->root;
    o->depth_ = screen->root_depth;
    o->visual_ = screen->root_visual;
    o->idMask_ = xcb_get_setup(c)->resource_id_mask;
    o->shapeEvent_ = xcb_get_extension_data(c, &xcb_shape_id)->first_event;
    o->shm_ = shm;
    if (shm) {
        auto v = reply(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        o->sharedPixmaps_ =
            v && v->shared_pixmaps && v->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
    }

    // Which picture format each visual's pixels are in, and whether they carry alpha.
    auto formats = reply(
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
    if (!formats) {
        missing = QStringLiteral("RENDER");
        return nullptr;
    }
    std::unordered_map<xcb_render_pictformat_t, bool> alphaOf;
    for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.get()); f.rem;
         xcb_render_pictforminfo_next(&f))
        alphaOf[f.data->id] = f.data->type == XCB_RENDER_PICT_TYPE_DIRECT &&
                              f.data->direct.alpha_mask != 0;
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem;
         xcb_render_pictscreen_next(&s))
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem;
             xcb_render_pictdepth_next(&d))
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem;
                 xcb_render_pictvisual_next(&v))
                o->formats_[v.data->visual] = {v.data->format, alphaOf[v.data->format]};
    if (!o->formats_.count(o->visual_)) {
        missing = QStringLiteral("a RENDER format for the root");
        return nullptr;
    }

    // Every top-level keeps a pixmap of its own from now on; the server still draws the
    // screen from them, so nothing the user sees changes. A compositing manager that
    // redirects by hand already made the pixmaps; this adds nothing then.
    xcb_composite_redirect_subwindows(c, o->root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    // Told of every change among the top-levels, so the list is read again only then.
    const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, o->root_, XCB_CW_EVENT_MASK, &events);
    return o;
}

OwnWindows::~OwnWindows() = default;

bool OwnWindows::ownId(xcb_window_t w) const {
    const uint32_t client = w & ~idMask_;
    return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
}

void OwnWindows::findClients() {
    xcb_res_client_id_spec_t all{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto r = reply(xcb_res_query_client_ids_reply(c_, xcb_res_query_client_ids(c_, 1, &all),
                                                  nullptr));
    if (!r) return;
    std::vector<uint32_t> found;
    const auto self = static_cast<uint32_t>(getpid());
    for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        const auto* id = it.data;
        if (!(id->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) || id->length < 4) continue;
        if (*xcb_res_client_id_value_value(id) == self) found.push_back(id->spec.client & ~idMask_);
    }
    if (found != clients_) {
        clients_ = std::move(found);
        frames_.clear();
        dirty_ = true;
    }
}

// A window manager's frame round one of our windows: the client window lies a level or
// two below the top-level.
bool OwnWindows::holdsOurs(xcb_window_t frame) {
    if (auto it = frames_.find(frame); it != frames_.end()) return it->second;
    bool found = false;
    std::vector<xcb_window_t> level{frame};
    for (int depth = 0; depth < frameDepth && !found && !level.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> asked;
        for (auto w : level) asked.push_back(xcb_query_tree(c_, w));
        std::vector<xcb_window_t> next;
        for (auto cookie : asked) {
            auto t = reply(xcb_query_tree_reply(c_, cookie, nullptr));
            if (!t) continue;
            const auto* kids = xcb_query_tree_children(t.get());
            for (int i = 0; i < xcb_query_tree_children_length(t.get()); ++i) {
                if (ownId(kids[i])) found = true;
                next.push_back(kids[i]);
            }
        }
        level = std::move(next);
    }
    frames_[frame] = found;
    return found;
}

// A frame's client is the window below it with WM_STATE; where it stands and the extents of
// the decorations round it give the part of the frame that shows.
bool OwnWindows::visiblePart(Top& top) {
    top.vx = top.x;
    top.vy = top.y;
    top.vw = top.w;
    top.vh = top.h;
    // Insets from the frame's edges: asked once a frame (they follow the decorations).
    if (auto it = insets_.find(top.id); it != insets_.end()) {
        const auto [l, t, r, b] = it->second;
        if (l < 0) return false; // holds no client
        if (top.w - l - r > 0 && top.h - t - b > 0) {
            top.vx = top.x + l;
            top.vy = top.y + t;
            top.vw = top.w - l - r;
            top.vh = top.h - t - b;
        }
        return true;
    }
    insets_[top.id] = {-1, 0, 0, 0};
    const xcb_atom_t wmState = existingAtom(c_, "WM_STATE");
    const xcb_atom_t extentsAtom = existingAtom(c_, "_NET_FRAME_EXTENTS");
    if (!wmState) return false;
    xcb_window_t client = 0;
    std::vector<xcb_window_t> level{top.id};
    for (int depth = 0; depth < frameDepth && !client && !level.empty(); ++depth) {
        std::vector<xcb_window_t> next;
        for (auto w : level) {
            auto t = reply(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr));
            if (!t) continue;
            const auto* kids = xcb_query_tree_children(t.get());
            for (int i = 0; i < xcb_query_tree_children_length(t.get()) && !client; ++i) {
                auto p = reply(xcb_get_property_reply(
                    c_, xcb_get_property(c_, 0, kids[i], wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
                    nullptr));
                if (p && p->type != XCB_ATOM_NONE) client = kids[i];
                next.push_back(kids[i]);
            }
        }
        level = std::move(next);
    }
    // A client of its own (no window manager) shows whole.
    if (!client) {
        auto p = reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, top.id, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
            nullptr));
        if (p && p->type != XCB_ATOM_NONE) {
            insets_[top.id] = {0, 0, 0, 0};
            return true;
        }
        return false;
    }
    insets_[top.id] = {0, 0, 0, 0};
    auto g = reply(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, client), nullptr));
    auto at = reply(xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, client, root_, 0, 0), nullptr));
    if (!g || !at) return true;
    uint32_t e[4] = {0, 0, 0, 0}; // left, right, top, bottom
    if (extentsAtom) {
        auto p = reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, client, extentsAtom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
        if (p && p->format == 32 && xcb_get_property_value_length(p.get()) >= 16)
            std::memcpy(e, xcb_get_property_value(p.get()), sizeof e);
    }
    const Box shown = cut({at->dst_x - int(e[0]), at->dst_y - int(e[2]),
                           g->width + int(e[0] + e[1]), g->height + int(e[2] + e[3])},
                          {top.x, top.y, top.w, top.h});
    if (shown.w <= 0 || shown.h <= 0) return true;
    top.vx = shown.x;
    top.vy = shown.y;
    top.vw = shown.w;
    top.vh = shown.h;
    insets_[top.id] = {shown.x - top.x, shown.y - top.y, top.x + top.w - shown.x - shown.w,
                       top.y + top.h - shown.y - shown.h};
    return true;
}

// The top-levels in stacking order and what ours cover, read again after any change.
void OwnWindows::rebuild() {
    dirty_ = false;
    sources_.clear();
    tops_.clear();
    covered_.clear();
    auto tree = reply(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
    if (!tree) return;
    const auto* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attrs(n);
    std::vector<xcb_get_geometry_cookie_t> geoms(n);
    for (int i = 0; i < n; ++i) {
        attrs[i] = xcb_get_window_attributes(c_, kids[i]);
        geoms[i] = xcb_get_geometry(c_, kids[i]);
    }
    for (int i = 0; i < n; ++i) {
        auto a = reply(xcb_get_window_attributes_reply(c_, attrs[i], nullptr));
        auto g = reply(xcb_get_geometry_reply(c_, geoms[i], nullptr));
        if (!a || !g || kids[i] == backdrop_.get() || (overlay_ && kids[i] == overlay_)) continue;
        if (a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        Top t;
        t.id = kids[i];
        t.x = g->x;
        t.y = g->y;
        t.border = g->border_width;
        t.w = g->width + 2 * g->border_width;
        t.h = g->height + 2 * g->border_width;
        t.visual = a->visual;
        tops_.push_back(t);
    }
    // Which are ours: our own windows by their shape (the outline is a thin frame of a
    // display-sized window), frames round them whole, decorations included.
    std::vector<std::pair<size_t, xcb_shape_get_rectangles_cookie_t>> shapes;
    for (size_t i = 0; i < tops_.size(); ++i) {
        Top& t = tops_[i];
        if (ownId(t.id)) {
            t.ours = true;
            if (watched_.insert(t.id).second) xcb_shape_select_input(c_, t.id, 1);
            shapes.emplace_back(i, xcb_shape_get_rectangles(c_, t.id, XCB_SHAPE_SK_BOUNDING));
        } else if (holdsOurs(t.id)) {
            t.ours = true;
            covered_.push_back({static_cast<int16_t>(t.x), static_cast<int16_t>(t.y),
                                static_cast<uint16_t>(t.w), static_cast<uint16_t>(t.h)});
        } else if (!visiblePart(t) && composited_ && managerClient_ &&
                   (t.id & ~idMask_) == managerClient_) {
            // The compositing manager's own windows that hold no client (mutter's guard
            // window covers the screen, black) are not what it paints.
            t.id = 0;
        }
    }
    for (auto& [i, cookie] : shapes) {
        const Top& t = tops_[i];
        auto s = reply(xcb_shape_get_rectangles_reply(c_, cookie, nullptr));
        if (!s) {
            covered_.push_back({static_cast<int16_t>(t.x), static_cast<int16_t>(t.y),
                                static_cast<uint16_t>(t.w), static_cast<uint16_t>(t.h)});
            continue;
        }
        // Relative to the window's inside corner.
        const auto* r = xcb_shape_get_rectangles_rectangles(s.get());
        for (int k = 0; k < xcb_shape_get_rectangles_rectangles_length(s.get()); ++k)
            covered_.push_back({static_cast<int16_t>(t.x + t.border + r[k].x),
                                static_cast<int16_t>(t.y + t.border + r[k].y), r[k].width,
                                r[k].height});
    }
    tops_.erase(std::remove_if(tops_.begin(), tops_.end(), [](const Top& t) { return t.id == 0; }),
                tops_.end());
    // Windows that are gone are forgotten (menus and tooltips come and go all day).
    const auto present = [&](xcb_window_t id) {
        return std::any_of(tops_.begin(), tops_.end(), [&](const Top& t) { return t.id == id; });
    };
    for (auto it = frames_.begin(); it != frames_.end();)
        it = present(it->first) ? std::next(it) : frames_.erase(it);
    for (auto it = insets_.begin(); it != insets_.end();)
        it = present(it->first) ? std::next(it) : insets_.erase(it);
    for (auto it = watched_.begin(); it != watched_.end();)
        it = present(*it) ? std::next(it) : watched_.erase(it);
}

// The backdrop window and the pixmaps the rectangles are composed into follow the display.
void OwnWindows::place(const XDisplay& where) {
    if (placed_ && where.x == where_.x && where.y == where_.y && where.width == where_.width &&
        where.height == where_.height)
        return;
    const bool resized = !placed_ || where.width != where_.width || where.height != where_.height;
    where_ = where;
    placed_ = true;
    dirty_ = true;
    const auto w = static_cast<uint16_t>(where.width), h = static_cast<uint16_t>(where.height);

    if (resized) {
        // Made again at the new size when next needed; the grab's segments change with it.
        scratchPicture_.reset();
        scratch_.reset();
        targets_.clear();
    }

    if (!backdrop_ && !composited_) {
        // Shows its parent's (the root's) background. Redirected by hand, so the server never
        // draws it on the screen; it takes no input and sits below everything.
        backdrop_.make(c_);
        const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, backdrop_.get(), root_,
                          static_cast<int16_t>(where.x), static_cast<int16_t>(where.y), w, h, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        // Refused when a compositing manager already redirects the root's children by hand:
        // it would paint the backdrop on the screen, so there is none then, and the
        // background is the one the manager paints.
        if (auto* err =
                xcb_request_check(c_, xcb_composite_redirect_window_checked(
                                          c_, backdrop_.get(), XCB_COMPOSITE_REDIRECT_MANUAL))) {
            std::free(err);
            backdrop_.reset();
            composited_ = true;
            findOverlay();
        } else {
            xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                 XCB_CLIP_ORDERING_UNSORTED, backdrop_.get(), 0, 0, 0, nullptr);
            const uint32_t below = XCB_STACK_MODE_BELOW;
            xcb_configure_window(c_, backdrop_.get(), XCB_CONFIG_WINDOW_STACK_MODE, &below);
            const char title[] = "Vantrel Recorder backdrop";
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, backdrop_.get(), XCB_ATOM_WM_NAME,
                                XCB_ATOM_STRING, 8, sizeof title - 1, title);
            xcb_map_window(c_, backdrop_.get());
        }
    } else if (backdrop_) {
        const uint32_t geometry[] = {static_cast<uint32_t>(where.x),
                                     static_cast<uint32_t>(where.y), w, h};
        xcb_configure_window(c_, backdrop_.get(),
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             geometry);
    }
    if (composited_) {
        managerBackground();
        return;
    }
    backdropPicture_.reset();
    xcb_composite_name_window_pixmap(c_, backdrop_.get(), backdropPixmap_.make(c_));
    xcb_render_create_picture(c_, backdropPicture_.make(c_), backdropPixmap_.get(),
                              formats_[visual_].id, 0, nullptr);
}

// The window a compositing manager may paint the screen on: a child of the root above all
// others, never redirected, and showing everything, ours included.
void OwnWindows::findOverlay() {
    auto r = reply(xcb_composite_get_overlay_window_reply(
        c_, xcb_composite_get_overlay_window(c_, root_), nullptr));
    if (r) overlay_ = r->overlay_win;
    xcb_composite_release_overlay_window(c_, root_);
}

// What a compositing manager paints beneath all windows: the pixmap desktop setters name on
// the root, tiled, else the flat grey the common managers fall back on. The root's own
// background never reaches the screen then.
void OwnWindows::managerBackground() {
    // Which manager paints: by name, as the window manager and the compositing selection's
    // owner call themselves.
    const auto atomOf = [&](const char* name) { return existingAtom(c_, name); };
    const auto nameOf = [&](xcb_window_t w) -> QString {
        if (!w) return {};
        for (const xcb_atom_t a : {atomOf("_NET_WM_NAME"), xcb_atom_t(XCB_ATOM_WM_NAME)}) {
            if (a == XCB_ATOM_NONE) continue;
            auto p = reply(xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr));
            if (p && p->format == 8 && xcb_get_property_value_length(p.get()) > 0)
                return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(p.get())),
                                         xcb_get_property_value_length(p.get()));
        }
        return {};
    };
    xcb_window_t check = 0;
    if (const xcb_atom_t a = atomOf("_NET_SUPPORTING_WM_CHECK")) {
        auto p = reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, root_, a, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (p && p->format == 32 && xcb_get_property_value_length(p.get()) >= 4)
            check = *static_cast<const xcb_window_t*>(xcb_get_property_value(p.get()));
    }
    xcb_window_t owner = 0;
    if (const xcb_atom_t a = atomOf("_NET_WM_CM_S0")) {
        auto o = reply(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, a), nullptr));
        if (o) owner = o->owner;
    }

    xcb_pixmap_t tile = 0;
    for (const char* name : {"_XROOTPMAP_ID", "_XSETROOT_ID", "ESETROOT_PMAP_ID"}) {
        const xcb_atom_t atom = atomOf(name);
        if (!atom) continue;
        auto p = reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, root_, atom, XCB_ATOM_PIXMAP, 0, 1), nullptr));
        if (p && p->type == XCB_ATOM_PIXMAP && p->format == 32 &&
            xcb_get_property_value_length(p.get()) >= 4) {
            tile = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(p.get()));
            if (tile) break;
        }
    }
    if (tile) {
        auto g = reply(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, tile), nullptr));
        if (!g || g->depth != depth_) tile = 0;
    }
    const ManagerPaint paint = managerPaint(nameOf(check), nameOf(owner), tile != 0);
    const uint32_t manager = owner ? owner & ~idMask_ : check & ~idMask_;
    if (manager != managerClient_) dirty_ = true;
    managerClient_ = manager;
    if (tile == backgroundTile_ && backdropPicture_ && paint.kind == paint_.kind &&
        paint.rgb == paint_.rgb && paint.manager == paint_.manager)
        return;
    if (paint.kind != paint_.kind || paint.rgb != paint_.rgb || paint.manager != paint_.manager ||
        !backdropPicture_) {
        const QString who = paint.manager.isEmpty() ? QStringLiteral("the compositing manager")
                                                    : paint.manager;
        switch (paint.kind) {
        case ManagerPaint::Kind::rootPixmap:
            log(QStringLiteral("screen: beneath our windows %1 paints the desktop's root picture, "
                               "and so does the take")
                    .arg(who));
            break;
        case ManagerPaint::Kind::solid:
            log(QStringLiteral("screen: beneath our windows %1 paints flat #%2, and so does the "
                               "take")
                    .arg(who)
                    .arg(paint.rgb, 6, 16, QLatin1Char('0')));
            break;
        case ManagerPaint::Kind::unknown:
            log(QStringLiteral("screen: beneath our windows %1 paints a background of its own "
                               "that cannot be read; the take shows it as last seen there, else "
                               "drawn from the background round our windows")
                    .arg(who));
            break;
        }
    }
    paint_ = paint;
    unknown_ = paint.kind == ManagerPaint::Kind::unknown;
    backgroundTile_ = tile;
    backdropPicture_.reset();
    if (paint.kind == ManagerPaint::Kind::rootPixmap) {
        const uint32_t repeat = 1;
        xcb_render_create_picture(c_, backdropPicture_.make(c_), tile, formats_[visual_].id,
                                  XCB_RENDER_CP_REPEAT, &repeat);
        return;
    }
    // Unknown: the windows are composed over black, and the background put in afterwards.
    const auto channel = [&](int shift) {
        return static_cast<uint16_t>(((paint.rgb >> shift) & 0xff) * 0x101);
    };
    const xcb_render_color_t colour{channel(16), channel(8), channel(0), 0xffff};
    xcb_render_create_solid_fill(c_, backdropPicture_.make(c_), colour);
}

// Shared memory the scratch pixmap is read back into, as large as the display.
void OwnWindows::readBackMemory() {
    const size_t need = size_t(where_.width) * where_.height * 4;
    if (need > readBack_.size()) {
        readBack_ = {};
        readBack_ = ShmSegment::attach(c_, need);
    }
}

void OwnWindows::prepare(const XDisplay& where) {
    place(where);
    // Events came in with the last picture's replies: no read of the socket of its own.
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c_)) {
        const uint8_t type = e->response_type & 0x7f;
        // Errors of requests that raced a window going away are expected and harmless.
        if (type == XCB_REPARENT_NOTIFY) {
            frames_.clear();
            insets_.clear();
        }
        if (type == XCB_CREATE_NOTIFY || type == XCB_DESTROY_NOTIFY || type == XCB_MAP_NOTIFY ||
            type == XCB_UNMAP_NOTIFY || type == XCB_CONFIGURE_NOTIFY ||
            type == XCB_REPARENT_NOTIFY || type == XCB_CIRCULATE_NOTIFY ||
            type == XCB_GRAVITY_NOTIFY || type == shapeEvent_ + XCB_SHAPE_NOTIFY)
            dirty_ = true;
        std::free(e);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - refreshed_ >= refreshEvery) {
        refreshed_ = now;
        findClients();
        // The root's background may have changed since (only the root is cleared then).
        if (backdrop_) xcb_clear_area(c_, 0, backdrop_.get(), 0, 0, 0, 0);
        if (composited_) managerBackground();
        learn_ = true;
    }
    if (dirty_) rebuild();

    // What ours cover, on this display; a few thin slivers are joined to their neighbours
    // when that costs little, so the read-back is a handful of requests.
    boxes_.clear();
    parts_.clear();
    const Box display{0, 0, where_.width, where_.height};
    for (const auto& r : covered_) {
        const Box b = cut({r.x - where_.x, r.y - where_.y, r.width, r.height}, display);
        if (b.w > 0) parts_.push_back(b);
    }
    std::sort(parts_.begin(), parts_.end(),
              [](const Box& a, const Box& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    long total = 0;
    for (const Box& b : parts_) {
        if (!boxes_.empty()) {
            const Box j = joined(boxes_.back(), b);
            if (area(j) <= area(boxes_.back()) + area(b) + 4096 &&
                area(j) * 4 <= (area(boxes_.back()) + area(b)) * 5) {
                total += area(j) - area(boxes_.back());
                boxes_.back() = j;
                continue;
            }
        }
        boxes_.push_back(b);
        total += area(b);
    }
    // Overlaps could add up past the read-back memory: then one box round them all.
    if (total > long(where_.width) * where_.height && !boxes_.empty()) {
        Box all = boxes_.front();
        for (const Box& b : boxes_) all = joined(all, b);
        boxes_ = {all};
    }
}

const OwnWindows::Source* OwnWindows::source(const Top& top) {
    if (auto it = sources_.find(top.id); it != sources_.end())
        return it->second.picture ? &it->second : nullptr;
    Source& s = sources_[top.id];
    const auto format = formats_.find(top.visual);
    if (format == formats_.end()) return nullptr;
    xcb_composite_name_window_pixmap(c_, top.id, s.pixmap.make(c_));
    s.alpha = format->second.alpha;
    xcb_render_create_picture(c_, s.picture.make(c_), s.pixmap.get(), format->second.id, 0,
                              nullptr);
    // Shaped windows own only their shape; the rest of their pixmap is undefined.
    XRegion shape;
    xcb_xfixes_create_region_from_window(c_, shape.make(c_), top.id, XCB_SHAPE_SK_BOUNDING);
    xcb_xfixes_set_picture_clip_region(c_, s.picture.get(), shape.get(),
                                       static_cast<int16_t>(top.border),
                                       static_cast<int16_t>(top.border));
    return &s;
}

// A picture over the grab's segment, made once per segment (a failure, checked the first
// time only, sends every later picture the read-back way).
xcb_render_picture_t OwnWindows::target(uint32_t seg) {
    if (auto it = targets_.find(seg); it != targets_.end()) return it->second.picture.get();
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    auto* err = xcb_request_check(
        c_, xcb_shm_create_pixmap_checked(c_, pixmap, root_, static_cast<uint16_t>(where_.width),
                                          static_cast<uint16_t>(where_.height), depth_, seg, 0));
    if (err) {
        std::free(err);
        sharedPixmaps_ = false;
        return 0;
    }
    Target& t = targets_[seg];
    t.pixmap = XPixmap(c_, pixmap);
    xcb_render_create_picture(c_, t.picture.make(c_), pixmap, formats_[visual_].id, 0, nullptr);
    return t.picture.get();
}

void OwnWindows::request(uint32_t seg) {
    pending_.clear();
    composed_ = !boxes_.empty();
    if (boxes_.empty()) return;
    // An unknown background is put in here, after the read-back.
    if (seg && sharedPixmaps_ && !unknown_)
        if (const xcb_render_picture_t into = target(seg)) {
            compose(into, boxes_);
            requestRing();
            return;
        }
    if (!scratch_) {
        xcb_create_pixmap(c_, depth_, scratch_.make(c_), root_, static_cast<uint16_t>(where_.width),
                          static_cast<uint16_t>(where_.height));
        xcb_render_create_picture(c_, scratchPicture_.make(c_), scratch_.get(),
                                  formats_[visual_].id, 0, nullptr);
    }
    if (shm_) readBackMemory();
    compose(scratchPicture_.get(), boxes_);
    const auto i16 = [](int v) { return static_cast<int16_t>(v); };
    const auto u16 = [](int v) { return static_cast<uint16_t>(v); };
    size_t offset = 0;
    for (const Box& b : boxes_) {
        Pending p;
        p.box = b;
        p.offset = offset;
        if (readBack_)
            p.shm = xcb_shm_get_image(c_, scratch_.get(), i16(b.x), i16(b.y), u16(b.w), u16(b.h),
                                      ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, readBack_.xid(),
                                      static_cast<uint32_t>(offset));
        else
            p.plain = xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, scratch_.get(), i16(b.x),
                                    i16(b.y), u16(b.w), u16(b.h), ~0u);
        offset += size_t(b.w) * b.h * 4;
        pending_.push_back(p);
    }
    requestRing();
}

// The pixel line round each of our windows as it would be without them, shadows of others
// not included: where the shadows leave our windows they are measured against it.
void OwnWindows::requestRing() {
    ring_.clear();
    ringPending_.clear();
    if (!composited_ || unknown_) return;
    const Box display{0, 0, where_.width, where_.height};
    for (const Box& b : parts_)
        for (const Box& side : {Box{b.x - 1, b.y - 1, b.w + 2, 1}, Box{b.x - 1, b.y + b.h, b.w + 2, 1},
                                Box{b.x - 1, b.y, 1, b.h}, Box{b.x + b.w, b.y, 1, b.h}}) {
            const Box in = cut(side, display);
            if (in.w > 0) ring_.push_back(in);
        }
    if (ring_.empty()) return;
    if (!scratch_) {
        xcb_create_pixmap(c_, depth_, scratch_.make(c_), root_, static_cast<uint16_t>(where_.width),
                          static_cast<uint16_t>(where_.height));
        xcb_render_create_picture(c_, scratchPicture_.make(c_), scratch_.get(),
                                  formats_[visual_].id, 0, nullptr);
    }
    compose(scratchPicture_.get(), ring_);
    for (const Box& b : ring_)
        ringPending_.push_back(xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, scratch_.get(),
                                             static_cast<int16_t>(b.x), static_cast<int16_t>(b.y),
                                             static_cast<uint16_t>(b.w), static_cast<uint16_t>(b.h),
                                             ~0u));
}

// Into `into`, only inside the covered boxes: the root's background, then every other window
// from the bottom up.
void OwnWindows::compose(xcb_render_picture_t into, const std::vector<Box>& boxes) {
    clip_.clear();
    Box all = boxes.front();
    for (const Box& b : boxes) {
        clip_.push_back({static_cast<int16_t>(b.x), static_cast<int16_t>(b.y),
                         static_cast<uint16_t>(b.w), static_cast<uint16_t>(b.h)});
        all = joined(all, b);
    }
    xcb_render_set_picture_clip_rectangles(c_, into, 0, 0, static_cast<uint32_t>(clip_.size()),
                                           clip_.data());
    const auto i16 = [](int v) { return static_cast<int16_t>(v); };
    const auto u16 = [](int v) { return static_cast<uint16_t>(v); };
    // The backdrop window stands on the display; the manager's tile lies from the root's corner.
    const int bx = composited_ ? where_.x : 0, by = composited_ ? where_.y : 0;
    xcb_render_composite(c_, XCB_RENDER_PICT_OP_SRC, backdropPicture_.get(), XCB_NONE, into,
                         i16(all.x + bx), i16(all.y + by), 0, 0, i16(all.x), i16(all.y), u16(all.w),
                         u16(all.h));
    for (const Top& t : tops_) {
        if (t.ours) continue;
        const Box at{t.x - where_.x, t.y - where_.y, t.w, t.h};
        const Box part = cut(cut({t.vx - where_.x, t.vy - where_.y, t.vw, t.vh}, at), all);
        if (part.w <= 0) continue;
        const Source* s = source(t);
        if (!s) continue;
        xcb_render_composite(c_, s->alpha ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC,
                             s->picture.get(), XCB_NONE, into, i16(part.x - at.x),
                             i16(part.y - at.y), 0, 0, i16(part.x), i16(part.y), u16(part.w),
                             u16(part.h));
    }
}

void OwnWindows::patch(uint8_t* pixels, int stride) {
    if (!composed_) return;
    composed_ = false;
    if (unknown_ && pixels) {
        // Where no window stands the grab shows the manager's background: remembered, once a
        // refresh (a copy of the picture).
        windows_.clear();
        above_.clear();
        // Ours by what they cover (the outline's window spans the display, its frame does
        // not), the others by what shows of them.
        for (const Box& b : parts_) windows_.push_back({b.x, b.y, b.w, b.h});
        for (const Top& t : tops_) {
            if (t.ours) continue;
            windows_.push_back({t.vx - where_.x, t.vy - where_.y, t.vw, t.vh});
            above_.push_back(windows_.back());
        }
        if (learn_) memory_.learn(pixels, stride, where_.width, where_.height, windows_);
        learn_ = false;
    }
    // Into shared memory: the replies say nothing but that it is done, and they come in
    // order, so only the last is waited for (a failed read-back shows as an error event).
    bool done = true;
    if (readBack_ && !pending_.empty()) {
        for (size_t i = 0; i + 1 < pending_.size(); ++i)
            xcb_discard_reply(c_, pending_[i].shm.sequence);
        done = reply(xcb_shm_get_image_reply(c_, pending_.back().shm, nullptr)) != nullptr;
    }
    for (const Pending& p : pending_) {
        const uint8_t* from = nullptr;
        Reply<xcb_get_image_reply_t> plain(nullptr, &std::free);
        const size_t row = size_t(p.box.w) * 4;
        if (readBack_) {
            if (done) from = readBack_.addr() + p.offset;
        } else {
            plain.reset(xcb_get_image_reply(c_, p.plain, nullptr));
            if (plain && size_t(xcb_get_image_data_length(plain.get())) >= row * p.box.h)
                from = xcb_get_image_data(plain.get());
        }
        if (!from || !pixels) continue;
        for (int y = 0; y < p.box.h; ++y)
            std::memcpy(pixels + ptrdiff_t(p.box.y + y) * stride + ptrdiff_t(p.box.x) * 4,
                        from + row * y, row);
    }
    pending_.clear();
    // The background beneath ours where no other window lies over it.
    if (unknown_ && pixels)
        for (const Box& b : parts_)
            memory_.fill(pixels, stride, where_.width, where_.height, {b.x, b.y, b.w, b.h},
                         windows_, above_);
    // The manager's shadows round other windows where ours cover them (the remembered
    // background above has them already).
    bool ring = !ringPending_.empty();
    ringPixels_.clear();
    for (size_t i = 0; i < ringPending_.size(); ++i) {
        Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(c_, ringPending_[i], nullptr), &std::free);
        const Box& b = ring_[i];
        const size_t count = size_t(b.w) * b.h;
        if (!r || size_t(xcb_get_image_data_length(r.get())) < count * 4) {
            ring = false;
            continue;
        }
        const auto* from = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r.get()));
        ringPixels_.insert(ringPixels_.end(), from, from + count);
    }
    ringPending_.clear();
    if (ring && pixels) {
        ourParts_.clear();
        casters_.clear();
        for (const Box& b : parts_) ourParts_.push_back({b.x, b.y, b.w, b.h});
        for (const Top& t : tops_)
            if (!t.ours) casters_.push_back({t.vx - where_.x, t.vy - where_.y, t.vw, t.vh});
        // Each line of the ring is one row or one column.
        const auto beneath = [this](int x, int y, uint32_t& out) {
            size_t offset = 0;
            for (const Box& b : ring_) {
                if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) {
                    out = ringPixels_[offset + size_t(y - b.y) * b.w + (x - b.x)];
                    return true;
                }
                offset += size_t(b.w) * b.h;
            }
            return false;
        };
        shadeLikeBeside(pixels, stride, where_.width, where_.height, ourParts_, casters_, beneath);
    }
}

} // namespace vantrel
