/*
 * Computes the recorder panel's geometry, buttons and texts from the recorder's state, without
 * painting. layOut picks one of three forms: the bar when the recorder is mini, otherwise tall
 * when a camera is chosen and short when none is. The full forms then stack an optional message
 * band and the source row under the form's area, and the panel's size ends at the source row. Each
 * form appends PanelButton entries, and find and hit search them in that order. hint gives the
 * status text for each phase.
 */
#include "PanelLayout.h"

#include "Colors.h"
#include "Fonts.h"
#include "LevelBar.h"
#include "base/Log.h"
#include "Recorder/TakeFolder.h"
#include "base/Messages.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

using Phase = Recorder::Phase;

// All sizes are in points.
constexpr double fullWidth = 372;
constexpr double barWidth = 312;
constexpr double tallHeight = 387;
constexpr double barHeight = 54;
constexpr double iconSide = 32;

struct Sizes {
    double pause;
    double record;
};
// The pause and record diameters for each form.
constexpr Sizes tallSizes{40, 60};
constexpr Sizes shortSizes{36, 48};
constexpr Sizes barSizes{32, 36};

// Neither the cross nor the main button does anything: a take is being started or saved.
bool halted(Phase p) {
    // Whether close is allowed decides whether the panel is halted.
    return !allowed(p, Action::close);
}

// The desktop's sharing dialog is up while the take starts: the cross may withdraw it.
bool asking(const Recorder& r) {
    return r.phase() == Phase::starting && r.asking();
}

PanelButton iconButton(Control control, QPointF at, const QString& symbol, const QString& tooltip,
                       bool enabled = true) {
    // A 32-point square at the given corner, without a label.
    return {control, Face::icon, QRectF(at, QSizeF(iconSide, iconSide)), symbol, {}, enabled, 1,
            false,   tooltip};
}

PanelButton pauseButton(const Recorder& r, QRectF rect) {
    // A live take shows pause; otherwise the button offers play.
    const bool live = r.live();
    return {Control::pause,
            Face::pause,
            rect,
            live ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
            {},
            true,
            1,
            false,
            live ? QStringLiteral("Pause. Nothing is recorded until you resume.")
                 : QStringLiteral("Carry on recording")};
}

PanelButton recordButton(const Recorder& r, QRectF rect) {
    const Phase p = r.phase();
    // A running take shows stop, a failed save shows retry, and every other phase shows the record
    // disc.
    const Face face = active(r) ? Face::stop : p == Phase::failed ? Face::retry : Face::disc;
    const bool enabled = !halted(p);
    // Setup and failed have their own tips; every other phase is told "Stop and save".
    const QString tip = p == Phase::setup    ? QStringLiteral("Start recording")
                        : p == Phase::failed ? QStringLiteral("Try saving again")
                                             : QStringLiteral("Stop and save");
    return {Control::record,
            face,
            rect,
            face == Face::retry ? QStringLiteral("arrow.clockwise") : QString(),
            {},
            enabled,
            enabled ? 1.0 : 0.6,
            false,
            tip};
}

// The top bar across [left, right] at height y: close, destination, spacer, fold.
void topBar(const Recorder& r, double left, double right, double y, std::vector<PanelButton>& out) {
    const Phase p = r.phase();
    const QString closeTip =
        active(r) ? QStringLiteral("Throw this take away and close")
        : asking(r) ? text::cancelSharing()
        : p == Phase::failed
            ? text::closeKeeps(recordingsPlace(r.config().test))
            : QStringLiteral("Close");
    out.push_back(
        iconButton(Control::close, {left, y}, QStringLiteral("xmark"), closeTip,
                              !halted(p) || asking(r)));
    // The destination button appears only when the config has an into target.
    if (r.config().into) {
        const QString label = r.layer() ? QStringLiteral("Layer") : QStringLiteral("Script");
        const double text = QFontMetricsF(systemFont(13, Weight::medium)).horizontalAdvance(label);
        // Padding 11, label, gap 6, chevron box (9 × 4/3 = 12) and padding 11: a 40-point label
        // gives 80.
        const double width = 11 + text + 6 + symbolBox(9) + 11;
        out.push_back({Control::destination, Face::destination,
                       QRectF(left + iconSide + 8, y, width, iconSide),
                       QStringLiteral("chevron.down"), label, !r.busy(), 1, false,
                       QStringLiteral("Where this recording goes")});
    }
    out.push_back(iconButton(Control::fold, {right - iconSide, y}, QStringLiteral("minus"),
                             QStringLiteral("Fold the recorder down to a small bar")));
}

// The pill with its text, placed by its top left corner.
void placePill(PanelLayout& l, const QString& text, QPointF at) {
    const QFont font = systemFont(12, Weight::medium);
    // The pill adds 9 points on each side and 4 above and below: 60 × 15 text gives a 78 × 23
    // pill.
    const double w = tabularWidth(font, text), h = lineHeight(font);
    l.hint = text;
    l.pill = QRectF(at, QSizeF(w + 18, h + 8));
    l.hintRect = QRectF(at + QPointF(9, 4), QSizeF(w, h));
}

double pillHeight() {
    return lineHeight(systemFont(12, Weight::medium)) + 8;
}

void tall(const Recorder& r, bool preview, PanelLayout& l) {
    l.form = PanelLayout::Form::tall;
    l.area = QRectF(0, 0, fullWidth, tallHeight);
    l.picture = preview;
    // The countdown number is set only in the countdown phase.
    if (r.phase() == Phase::countdown) l.countdown = r.count();

    topBar(r, 8, fullWidth - 8, 8, l.buttons);

    // The stack is laid from the bottom up, under a flexible spacer.
    const double meterTop = tallHeight - 12 - LevelBar::thickness;
    l.meter =
        QRectF((fullWidth - LevelBar::length) / 2, meterTop, LevelBar::length, LevelBar::thickness);
    // 370 − 8 − 60 = 302.
    const double rowTop = meterTop - 8 - tallSizes.record;
    // While active, the row is 40 + 14 + 60 = 114 wide, starting at (372 − 114) / 2 = 129.
    const double rowWidth = active(r) ? tallSizes.pause + 14 + tallSizes.record : tallSizes.record;
    double x = (fullWidth - rowWidth) / 2;
    if (active(r)) {
        l.buttons.push_back(
            pauseButton(r, QRectF(x, rowTop + (tallSizes.record - tallSizes.pause) / 2,
                                  tallSizes.pause, tallSizes.pause)));
        x += tallSizes.pause + 14;
    }
    l.buttons.push_back(recordButton(r, QRectF(x, rowTop, tallSizes.record, tallSizes.record)));

    const QString text = hint(r);
    const double pillWidth = tabularWidth(systemFont(12, Weight::medium), text) + 18;
    // The pill sits 8 points above the button row, centred.
    placePill(l, text, {(fullWidth - pillWidth) / 2, rowTop - 8 - pillHeight()});
}

void shortForm(const Recorder& r, PanelLayout& l) {
    l.form = PanelLayout::Form::short_;
    const double left = 8, right = fullWidth - 10;
    topBar(r, left, right, 8, l.buttons);

    // 8 + 32 + 6 = 46.
    const double rowTop = 8 + iconSide + 6;
    // Wave, gap and pill, but never less than the record button: with a 23-point pill, 34 + 6 + 23
    // = 63.
    const double rowHeight = std::max(34 + 6 + pillHeight(), shortSizes.record);
    const double inner = left + 6, innerRight = right - 6;
    // Record sits at the right of the inner area; pause goes to its left.
    double x = innerRight - shortSizes.record;
    l.buttons.push_back(recordButton(r, QRectF(x, rowTop + (rowHeight - shortSizes.record) / 2,
                                               shortSizes.record, shortSizes.record)));
    if (active(r)) {
        x -= 14 + shortSizes.pause;
        // Inserted before record, so the list runs left to right.
        l.buttons.insert(l.buttons.end() - 1,
                         pauseButton(r, QRectF(x, rowTop + (rowHeight - shortSizes.pause) / 2,
                                               shortSizes.pause, shortSizes.pause)));
    }
    // The wave fills the space left of the leftmost round button, with a 14-point gap; it is
    // clamped to 0 so it is never negative.
    l.wave = QRectF(inner, rowTop, std::max(x - 14 - inner, 0.0), 34);
    placePill(l, hint(r), {inner, rowTop + 34 + 6});
    // The area ends 12 points under the row.
    l.area = QRectF(0, 0, fullWidth, rowTop + rowHeight + 12);
}

void bar(const Recorder& r, PanelLayout& l) {
    l.form = PanelLayout::Form::bar;
    l.area = QRectF(0, 0, barWidth, barHeight);
    const double mid = barHeight / 2;

    // A 9-point dot centred on the bar's middle, 27.
    l.dot = QRectF(12, mid - 4.5, 9, 9);
    // A warning colours the dot first, then a live take, else translucent white.
    l.dotColor = !r.warning().isEmpty() ? Color(0xFFD60A)
                 : r.live()             ? Color(0xFF3B30)
                                        : Color(0xFFFFFF, 0.35);
    if (!r.warning().isEmpty()) l.tips.push_back({l.dot, r.warning()});

    const QFont font = systemFont(13, Weight::medium);
    // The desktop's question is told on the whole panel, which unfolds for it: the
    // sentence does not fit beside the bar's buttons.
    l.hint = r.phase() == Phase::setup ? QStringLiteral("Ready")
             : asking(r)               ? QStringLiteral("Getting ready…")
                                       : hint(r);
    // Whole points, so that the wave beside it lands on the pixel grid.
    const double textWidth = std::ceil(tabularWidth(font, l.hint) - 1e-6);
    const double textHeight = lineHeight(font);
    l.hintRect = QRectF(l.dot.right() + 10, mid - textHeight / 2, textWidth, textHeight);

    // 312 − 12 − 32 = 268.
    double x = barWidth - 12 - iconSide;
    l.buttons.push_back(iconButton(Control::unfold, {x, mid - iconSide / 2},
                                   QStringLiteral("chevron.up"),
                                   QStringLiteral("Show the whole recorder")));
    // 268 − 10 − 36 = 222.
    x -= 10 + barSizes.record;
    // Each insertion goes to the front, so the list ends as pause, record, unfold, left to right.
    l.buttons.insert(l.buttons.begin(), recordButton(r, QRectF(x, mid - barSizes.record / 2,
                                                               barSizes.record, barSizes.record)));
    if (active(r)) {
        // 222 − 10 − 32 = 180.
        x -= 10 + barSizes.pause;
        l.buttons.insert(l.buttons.begin(), pauseButton(r, QRectF(x, mid - barSizes.pause / 2,
                                                                  barSizes.pause, barSizes.pause)));
    }
    const double waveLeft = l.hintRect.right() + 10;
    // The wave spans from 10 after the text to 10 before the leftmost button, 22 tall, clamped at
    // 0.
    l.wave = QRectF(waveLeft, mid - 11, std::max(x - 10 - waveLeft, 0.0), 22);
}

void message(const Recorder& r, double top, PanelLayout& l) {
    const bool trouble = !r.error().isEmpty();
    // With neither an error nor a warning there is no band; an error takes precedence over a
    // warning.
    if (!trouble && r.warning().isEmpty()) return;
    const QFont font = systemFont(12);
    double textWidth = fullWidth - 24;
    double buttonHeight = 0;
    // The settings button appears only for an error, and only when the recorder offers settings.
    if (trouble && r.settings()) {
        const QFont bold = systemFont(12, Weight::semibold);
        const QString label = QStringLiteral("Open Settings");
        // Width is the label rounded up plus 18. It is placed 12 from the right, and the text
        // column shrinks by its width plus 10.
        const QSizeF size(std::ceil(QFontMetricsF(bold).horizontalAdvance(label)) + 18,
                          lineHeight(bold) + 8);
        l.buttons.push_back({Control::openSettings,
                             Face::settings,
                             QRectF(QPointF(fullWidth - 12 - size.width(), top + 8), size),
                             {},
                             label,
                             true,
                             1,
                             false,
                             {}});
        textWidth -= size.width() + 10;
        buttonHeight = size.height();
    }
    const QString text = trouble ? r.error() : r.warning();
    // The wrapped height comes from an unbounded box, rounded up with the same epsilon as
    // lineHeight.
    const double textHeight =
        std::ceil(QFontMetricsF(font)
                      .boundingRect(QRectF(0, 0, textWidth, 1e6),
                                    Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text)
                      .height() -
                  1e-6);
    // 8 points of padding above and below the taller of the text and the button.
    const double height = 8 + std::max(textHeight, buttonHeight) + 8;
    l.message = PanelLayout::Message{QRectF(0, top, fullWidth, height),
                                     trouble ? Color(0x5A1A1A) : Color(0x5C4708),
                                     QRectF(12, top + 8, textWidth, textHeight), text};
}

QString nameOf(const std::vector<Recorder::Device>& list, const QString& id, const QString& none) {
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.id == id; });
    // An id that is not in the list, including an empty one, shows the fallback name.
    return found == list.end() ? none : found->name;
}

void sourceRow(const Recorder& r, double top, PanelLayout& l) {
    // 14 + 18 + 8 + a 12-point line + 12.
    const double height = 14 + 18 + 8 + lineHeight(systemFont(12)) + 12;
    l.slotRow = QRectF(0, top, fullWidth, height);
    // Three equal slots of 124 points.
    const double width = fullWidth / 3;
    const auto display = r.display();
    struct Slot {
        Control control;
        QString symbol;
        QString name;
        bool dimmed;
    };
    const Slot all[] = {
        {Control::camSlot,
         r.hasCam() ? QStringLiteral("video.fill") : QStringLiteral("video.slash.fill"),
         nameOf(r.cams(), r.cam(), QStringLiteral("No camera")), !r.hasCam()},
        {Control::micSlot,
         r.mic().isEmpty() ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill"),
         nameOf(r.mics(), r.mic(), QStringLiteral("No microphone")), r.mic().isEmpty()},
        {Control::screenSlot, QStringLiteral("display"),
         display ? display->name : QStringLiteral("No screen"), !r.screen().has_value()},
    };
    // While busy, every slot is disabled at 0.6, and each slot's name is also its tooltip.
    for (int i = 0; i < 3; ++i) {
        const Slot& s = all[i];
        l.buttons.push_back({s.control, Face::slot, QRectF(i * width, top, width, height), s.symbol,
                             s.name, !r.busy(), r.busy() ? 0.6 : 1.0, s.dimmed, s.name});
    }
}

bool inCircle(const QRectF& r, QPointF p) {
    const QPointF d = p - r.center();
    const double radius = std::min(r.width(), r.height()) / 2;
    // The circle is inscribed in the rect: a 60-point square has radius 30, so its corners miss.
    return d.x() * d.x() + d.y() * d.y() <= radius * radius;
}

} // namespace

std::optional<PanelButton> PanelLayout::find(Control control) const {
    // The first button with that control wins.
    for (const auto& b : buttons)
        if (b.control == control) return b;
    return std::nullopt;
}

std::optional<PanelButton> PanelLayout::hit(QPointF point) const {
    for (const auto& b : buttons) {
        // Round faces are hit inside their circle and the others inside their rect; the first hit
        // in list order wins.
        const bool round = b.face == Face::pause || b.face == Face::disc || b.face == Face::stop ||
                           b.face == Face::retry;
        if (round ? inCircle(b.rect, point) : b.rect.contains(point)) return b;
    }
    return std::nullopt;
}

bool active(const Recorder& r) {
    return taking(r.phase());
}

QString hint(const Recorder& r) {
    switch (r.phase()) {
    // In setup the hint depends on what has been chosen: nothing at all, no screen, or a screen.
    case Phase::setup:
        if (r.cam().isEmpty() && r.mic().isEmpty() && !r.screen())
            return QStringLiteral("Choose what to record below");
        if (!r.screen()) return QStringLiteral("Press record to start");
        return QStringLiteral("Press record: the outlined screen is recorded");
    case Phase::starting:
        return r.asking() ? text::chooseScreen() : QStringLiteral("Getting ready…");
    case Phase::countdown:
        return QStringLiteral("Starting in %1…").arg(r.count());
    case Phase::recording:
        return clock(r.elapsed());
    case Phase::paused:
        return QStringLiteral("Paused · ") + clock(r.elapsed());
    case Phase::saving:
        return QStringLiteral("Saving…");
    case Phase::failed:
        return QStringLiteral("Not saved yet");
    }
    return {};
}

PanelLayout layOut(const Recorder& r, bool preview) {
    loadFonts();
    PanelLayout l;
    // The bar form has no message band and no source row.
    if (r.mini()) {
        bar(r, l);
        l.size = l.area.size();
        return l;
    }
    if (r.hasCam())
        tall(r, preview, l);
    else
        shortForm(r, l);
    // The message band starts at the form's bottom, and the source row starts under the band if
    // there is one.
    double y = l.area.bottom();
    message(r, y, l);
    if (l.message) y = l.message->rect.bottom();
    sourceRow(r, y, l);
    // The panel's height ends at the source row.
    l.size = QSizeF(fullWidth, l.slotRow.bottom());
    return l;
}

} // namespace vantrel
