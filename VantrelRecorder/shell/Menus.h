#pragma once

#include <QAction>
#include <QString>

#include <functional>
#include <vector>

namespace vantrel {

class Recorder;

// One line of a device menu: what it says, whether it is ticked, what choosing it does.
struct MenuEntry {
    QString title;
    bool on = false;
    std::function<void()> run;
};

// A size in whole points, truncated, for menus and the log; nonsense sizes read as 0
// rather than overflow.
QString wholePoints(double value);

// The menu the panel asks for with "cam", "mic" or "screen"; any other kind is the
// destination menu. Each entry's action calls the recorder's choice operation.
std::vector<MenuEntry> menuEntries(Recorder& recorder, const QString& kind);

// A menu item that runs an action of its own when chosen; ticked when `on`.
class ClosureItem : public QAction {
public:
    ClosureItem(const QString& title, bool on, std::function<void()> run,
                QObject* parent = nullptr);

    std::function<void()> run;

private:
    void fire();
};

// Pops the entries up at the mouse pointer and returns when the menu has closed (after
// the chosen action, if any, has run).
void popUp(const std::vector<MenuEntry>& entries);

} // namespace vantrel
