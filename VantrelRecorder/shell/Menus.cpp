/*
 * Builds the recorder's pop-up menus as lists of MenuEntry: a title, a tick and a closure that
 * calls one of the recorder's choose operations. popUp() wraps each entry in a ClosureItem inside
 * a modal QMenu at the pointer. The closures hold a QPointer, so a recorder destroyed before an
 * action runs is skipped.
 */
#include "Menus.h"

#include "Recorder/Recorder.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>

#include <cmath>

namespace vantrel {

QString wholePoints(double value) {
    // NaN, infinities and magnitudes above 1e9 give "0", so the cast below stays in range.
    if (!std::isfinite(value) || std::abs(value) > 1e9) return QStringLiteral("0");
    // Truncated towards zero: 1919.7 gives "1919", -2.5 gives "-2".
    return QString::number(static_cast<long long>(std::trunc(value)));
}

std::vector<MenuEntry> menuEntries(Recorder& recorder, const QString& kind) {
    // The menu is modal, but an entry's action may still run after a quit request.
    QPointer<Recorder> r(&recorder);
    std::vector<MenuEntry> out;
    // Each device menu opens with a "none" entry, ticked when no device is chosen.
    if (kind == QLatin1String("cam")) {
        out.push_back({QStringLiteral("No camera"), recorder.cam().isEmpty(), [r] {
                           if (r) r->chooseCam(QString());
                       }});
        for (const auto& d : recorder.cams())
            out.push_back({d.name, d.id == recorder.cam(), [r, id = d.id] {
                               if (r) r->chooseCam(id);
                           }});
    } else if (kind == QLatin1String("mic")) {
        out.push_back({QStringLiteral("No microphone"), recorder.mic().isEmpty(), [r] {
                           if (r) r->chooseMic(QString());
                       }});
        for (const auto& d : recorder.mics())
            out.push_back({d.name, d.id == recorder.mic(), [r, id = d.id] {
                               if (r) r->chooseMic(id);
                           }});
    } else if (kind == QLatin1String("screen")) {
        out.push_back({QStringLiteral("No screen"), !recorder.screen(), [r] {
                           if (r) r->chooseScreen(std::nullopt);
                       }});
        for (const auto& d : recorder.displays()) {
            // Reads as the name, a middle dot, then the size in whole points, e.g. "Name  ·  1920
            // × 1080".
            const QString title = d.name + QStringLiteral("  \u00B7  ") +
                                  wholePoints(d.frame.width()) + QStringLiteral(" \u00D7 ") +
                                  wholePoints(d.frame.height());
            out.push_back({title, recorder.screen() == d.id, [r, id = d.id] {
                               if (r) r->chooseScreen(id);
                           }});
        }
    } else {
        // Any unknown or empty kind gives the destination menu: two entries, exactly one of them
        // ticked, chosen by recorder.layer().
        out.push_back(
            {QStringLiteral("Script: transcribed, as a new composition"), !recorder.layer(), [r] {
                 if (r) r->chooseLayer(false);
             }});
        out.push_back(
            {QStringLiteral("Layer: on top of the scene at the playhead"), recorder.layer(), [r] {
                 if (r) r->chooseLayer(true);
             }});
    }
    return out;
}

ClosureItem::ClosureItem(const QString& title, bool on, std::function<void()> action,
                         QObject* parent)
    : QAction(parent), run(std::move(action)) {
    // Qt reads "&" as a mnemonic marker and a tab as the start of a shortcut text; a
    // device's name is shown as it is.
    QString text = title;
    // "R&D" becomes "R&&D", so it is shown with the ampersand.
    text.replace(QLatin1Char('&'), QStringLiteral("&&"))
        .replace(QLatin1Char('\t'), QLatin1Char(' '));
    setText(text);
    // Only the ticked item is checkable, so the others draw no empty box.
    setCheckable(on);
    setChecked(on);
    connect(this, &QAction::triggered, this, &ClosureItem::fire);
}

void ClosureItem::fire() {
    if (run) run();
}

void popUp(const std::vector<MenuEntry>& entries) {
    QMenu menu;
    for (const MenuEntry& e : entries)
        menu.addAction(new ClosureItem(e.title, e.on, e.run, &menu));
    // exec() blocks until the menu closes; a chosen item's action has run by then.
    menu.exec(QCursor::pos());
}

} // namespace vantrel
