#pragma once

#include "Recorder/Recorder.h"

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace vantrel {

// What the panel's controls do when pressed.
enum class Control {
    close,
    destination,
    fold,
    unfold,
    pause,
    record,
    openSettings,
    camSlot,
    micSlot,
    screenSlot,
};

// How a button is drawn.
enum class Face {
    icon,        // a symbol on a dark 32-point square
    destination, // "Layer" or "Script" with a chevron
    pause,       // a symbol on a dark circle
    disc,        // the record button's plain red disc
    stop,        // the record button with the stop square
    retry,       // the record button with the retry arrow
    settings,    // "Open Settings"
    slot,        // a source slot: symbol over name
};

struct PanelButton {
    Control control;
    Face face;
    QRectF rect;    // in points, from the card's top left corner
    QString symbol; // system symbol name, "" for none
    QString label;  // text drawn on it, "" for none
    bool enabled = true;
    double opacity = 1;  // of the whole button
    bool dimmed = false; // slot foreground at half strength
    QString tooltip;
};

struct PanelTip {
    QRectF rect;
    QString text;
};

// Where everything of the panel goes, worked out from the recorder alone. Painting, hit
// testing, tooltips and the size report all read it, so they cannot disagree.
struct PanelLayout {
    enum class Form { tall, short_, bar };

    Form form = Form::tall;
    QSizeF size; // the card
    QRectF area; // camera area, short layout's area, or the bar

    // Tall layout.
    bool picture = false;             // the camera view fills the area; else the placeholder
    std::optional<int64_t> countdown; // the big number over the picture

    // The status line: a pill in the tall and short layouts, bare text in the bar.
    QRectF pill;
    QRectF hintRect; // the text itself
    QString hint;

    QRectF dot; // bar only
    QColor dotColor;

    QRectF wave;  // empty when not shown
    QRectF meter; // empty when not shown

    struct Message {
        QRectF rect;
        QColor background;
        QRectF textRect;
        QString text;
    };
    std::optional<Message> message;

    QRectF slotRow; // empty in the bar

    std::vector<PanelButton> buttons;
    std::vector<PanelTip> tips; // tooltips of things that are not buttons

    // Copies, so that they outlive a layout made on the fly.
    std::optional<PanelButton> find(Control control) const;
    // The button that takes a click at this point, if any (disabled ones included).
    std::optional<PanelButton> hit(QPointF point) const;
};

bool active(const Recorder& r);
// The status line's text.
QString hint(const Recorder& r);

// The card's layout. `preview` tells whether a live camera picture is available.
PanelLayout layOut(const Recorder& r, bool preview);

} // namespace vantrel
