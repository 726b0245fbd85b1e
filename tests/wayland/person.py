#!/usr/bin/python3
"""A person at a KDE Plasma Wayland desktop, answering its screen-sharing dialog.

Reads the dialog through the accessibility bus, taps the screen's card with a finger
(kwin's fake input, through the `hands` program: the card has no accessible action) and
presses the dialog's buttons through the accessibility bus, as a screen reader's user would.
A tap, not the pointer: kwin 5.27 on a virtual screen crashes when the pointer moves while a
screen cast that draws the pointer runs, and the dialog's own previews are such casts.
Runs as the session's user, with its DBUS_SESSION_BUS_ADDRESS and WAYLAND_DISPLAY.

  person.py share SECONDS HANDS   wait for the dialog, choose the screen, press "Share"
  person.py watch SECONDS         watch for a dialog (until then, or TERM); if one comes,
                                  press "Cancel"

Prints one JSON line: {"asked": bool, "shared": bool, "steps": [...]}.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import dbus
import dbus.service
import pyatspi
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DIALOG = "Screen Sharing"
PORTAL = "xdg-desktop-portal-kde"
steps = []


def find(node, test):
    try:
        if test(node):
            return node
        for i in range(node.childCount):
            found = find(node.getChildAtIndex(i), test)
            if found:
                return found
    except Exception:  # an object that went away while we looked
        pass
    return None


def find_all(node, test, out):
    try:
        if test(node):
            out.append(node)
        for i in range(node.childCount):
            find_all(node.getChildAtIndex(i), test, out)
    except Exception:
        pass
    return out


def dialog():
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is None or app.name != PORTAL:
                continue
        except Exception:
            continue
        frame = find(app, lambda a: a.getRoleName() == "frame" and a.name == DIALOG and
                     a.getState().contains(pyatspi.STATE_SHOWING))
        if frame:
            return frame
    return None


def wait_for_dialog(seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        frame = dialog()
        if frame:
            return frame
        time.sleep(0.2)
    return None


def press(frame, name):
    button = find(frame, lambda a: a.getRoleName() == "push button" and a.name == name)
    if not button:
        return False
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            return bool(action.doAction(i))
    return False


class Kwin(dbus.service.Object):
    """Asks kwin where it put a window: a script of kwin's own that calls back."""

    def __init__(self):
        DBusGMainLoop(set_as_default=True)
        self.bus = dbus.SessionBus()
        self.name = dbus.service.BusName("org.vantrel.Person%d" % os.getpid(), self.bus)
        super().__init__(self.bus, "/person")
        self.loop = GLib.MainLoop()
        self.said = ""

    @dbus.service.method("org.vantrel.Person", in_signature="s")
    def windows(self, text):
        self.said = str(text)
        self.loop.quit()

    def where(self, caption):
        """The window's surface (x, y, width, height) on the screen, or None."""
        script = tempfile.NamedTemporaryFile("w", suffix=".js", delete=False)
        script.write(
            'var out = []; var all = workspace.clientList();\n'
            'for (var i = 0; i < all.length; ++i) { var g = all[i].bufferGeometry;\n'
            '  out.push([all[i].caption, g.x, g.y, g.width, g.height].join("\\t")); }\n'
            'callDBus("%s", "/person", "org.vantrel.Person", "windows", out.join("\\n"));\n'
            % self.name.get_name())
        script.close()
        scripting = dbus.Interface(self.bus.get_object("org.kde.KWin", "/Scripting"),
                                   "org.kde.kwin.Scripting")
        plugin = "vantrel-person-%d" % os.getpid()
        self.said = ""
        number = scripting.loadScript(script.name, plugin, signature="ss")
        if number >= 0:
            dbus.Interface(self.bus.get_object("org.kde.KWin", "/%d" % number),
                           "org.kde.kwin.Script").run()
            timer = GLib.timeout_add(10000, self.loop.quit)
            self.loop.run()
            GLib.source_remove(timer)
        scripting.unloadScript(plugin)
        os.unlink(script.name)
        for line in self.said.split("\n"):
            parts = line.split("\t")
            if len(parts) == 5 and parts[0].startswith(caption):
                return [float(p) for p in parts[1:]]
        steps.append("kwin's windows: " + self.said.replace("\n", " | "))
        return None


def share(seconds, hands):
    frame = wait_for_dialog(seconds)
    if not frame:
        steps.append("no dialog came")
        return {"asked": False, "shared": False}
    steps.append("the dialog asks")
    time.sleep(2)  # a person reads it first
    # The cards of what may be shared: the screen's, and one that makes a new virtual screen.
    cards = find_all(frame, lambda a: a.getRoleName() == "list item", [])
    virtual = lambda c: find(c, lambda a: a.getRoleName() == "label" and
                             a.name == "New Virtual Output") is not None
    screens = [c for c in cards if not virtual(c)]
    if not screens:
        steps.append("no screen to choose among %d cards" % len(cards))
        return {"asked": True, "shared": False}
    card = screens[0]
    for _ in range(100):  # laid out
        if card.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width > 0:
            break
        time.sleep(0.1)
    kwin = Kwin()
    for attempt in range(3):
        placed = kwin.where(DIALOG)
        if not placed:
            steps.append("kwin did not say where the dialog is")
            time.sleep(0.5)
            continue
        # Qt on Wayland does not know where its window is: the card within the dialog.
        box = card.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        origin = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x = placed[0] + box.x - origin.x + box.width / 2
        y = placed[1] + box.y - origin.y + box.height / 2
        tapped = subprocess.run([hands, "tap", "%d" % x, "%d" % y], capture_output=True, text=True)
        steps.append("tapped the screen's card at %d,%d: %s%s" % (x, y, tapped.returncode, tapped.stderr.strip()))
        # A busy machine may take its time; tapping again too soon would undo the choice.
        for _ in range(50):
            if card.getState().contains(pyatspi.STATE_CHECKED):
                break
            time.sleep(0.1)
        if card.getState().contains(pyatspi.STATE_CHECKED):
            steps.append("the screen is chosen")
            break
    else:
        return {"asked": True, "shared": False}
    shared = press(frame, "Share")
    steps.append("pressed Share" if shared else "could not press Share")
    return {"asked": True, "shared": shared}


def watch(seconds):
    # Ended when the take is over: no dialog came.
    def over(signum, stack):
        print(json.dumps({"asked": False, "shared": False, "steps": steps}), flush=True)
        sys.exit(0)
    signal.signal(signal.SIGTERM, over)
    frame = wait_for_dialog(seconds)
    if not frame:
        return {"asked": False, "shared": False}
    steps.append("the dialog asks; cancelled")
    press(frame, "Cancel")
    return {"asked": True, "shared": False}


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "share":
        out = share(float(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) >= 3 and sys.argv[1] == "watch":
        out = watch(float(sys.argv[2]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    out["steps"] = steps
    print(json.dumps(out), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
