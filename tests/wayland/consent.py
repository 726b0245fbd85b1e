#!/usr/bin/python3
# Answers GNOME's "Screen Share" dialog (xdg-desktop-portal-gnome) as a person would, through
# the accessibility bus: picks a monitor in its list, keeps "Remember this selection" ticked
# and presses Share. Runs in the desktop's session (its DBUS_SESSION_BUS_ADDRESS).
#   consent.py answer [SECONDS]   waits for the dialog, answers it and waits for it to close,
#                                 all within SECONDS (60 unless told); one JSON line of what
#                                 it saw and did
#   consent.py until shown|gone [SECONDS]   waits until a dialog is on screen, or none is
#                                 (60 s unless told); one JSON line, exit 1 when it ran out
# Exits 1 when it finds no dialog to answer, or cannot answer it.

import json
import sys
import time

import pyatspi

BACKEND = "xdg-desktop-portal-gnome"


def walk(node):
    yield node
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child)


def states(node):
    try:
        return {pyatspi.stateToString(s) for s in node.getState().getStates()}
    except Exception:
        return set()


def dialogs():
    """The backend's "Screen Share" windows on screen now."""
    found = []
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is None or app.name != BACKEND:
                continue
            for j in range(app.childCount):
                window = app.getChildAtIndex(j)
                if window is not None and window.name == "Screen Share" and "visible" in states(window):
                    found.append(window)
        except Exception:
            # A window that went away while it was looked at.
            continue
    return found


def find(window, role, name=None):
    for node in walk(window):
        try:
            if node.getRoleName() == role and (name is None or name in node.name):
                return node
        except Exception:
            continue
    return None


def until(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return None


def parts(window):
    """The dialog's monitor list, its entries, the Remember box and the Share button, once
    the dialog has them all (it fills its list after it shows)."""
    monitors = find(window, "list")
    items = [n for n in walk(monitors) if n.getRoleName() == "list item"] if monitors else []
    share = find(window, "push button", "Share")
    if not items or share is None:
        return None
    return monitors, items, find(window, "check box", "Remember"), share


def answer(seconds):
    end = time.monotonic() + seconds
    found = until(dialogs, seconds)
    if not found:
        print(json.dumps({"answered": False, "why": "no Screen Share dialog in %g s" % seconds}))
        return 1
    window = found[0]
    out = {"dialogs": len(found)}
    ready = until(lambda: parts(window), max(end - time.monotonic(), 1))
    if not ready:
        out.update(answered=False, why="the dialog offers no monitor or no Share button")
        print(json.dumps(out))
        return 1
    monitors, items, remember, share = ready
    out["monitors"] = [n.name for n in items]
    out["remember"] = remember is not None and "checked" in states(remember)
    # Share is enabled once a monitor is chosen.
    monitors.querySelection().selectChild(0)
    if not until(lambda: "sensitive" in states(share), max(end - time.monotonic(), 1)):
        out.update(answered=False, why="Share stayed disabled after choosing a monitor")
        print(json.dumps(out))
        return 1
    out["chosen"] = items[0].name
    share.queryAction().doAction(0)
    out["closed"] = bool(until(lambda: window not in dialogs(), max(end - time.monotonic(), 1)))
    out["answered"] = True
    print(json.dumps(out))
    return 0


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "answer":
        return answer(float(sys.argv[2]) if len(sys.argv) > 2 else 60)
    if len(sys.argv) >= 3 and sys.argv[1] == "until" and sys.argv[2] in ("shown", "gone"):
        shown = sys.argv[2] == "shown"
        seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60
        met = until(lambda: bool(dialogs()) == shown, seconds) is not None
        print(json.dumps({sys.argv[2]: met}))
        return 0 if met else 1
    print("usage: consent.py answer [SECONDS] | until shown|gone [SECONDS]", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
