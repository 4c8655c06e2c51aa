#!/usr/bin/env python3
"""Prints the accessibility tree of the running terminal, as a screen reader reads it.

Run it with the session bus of the demo (scripts/run-demo.sh prints the line to use):

    DBUS_SESSION_BUS_ADDRESS=... python3 scripts/a11y-tree.py [--all] [--depth N]

Each line is a role, the accessible name in quotes, and the states that matter at the counter
(focused, checked, disabled, invisible). Without --all only what is showing is printed.
"""
import argparse
import sys

try:
    import pyatspi
except ImportError:
    sys.exit("python3-pyatspi is not installed; run scripts/install-deps.sh as root first.")

APPLICATION = "mall-pos"


def states_of(node):
    states = node.getState()
    out = []
    if states.contains(pyatspi.STATE_FOCUSED):
        out.append("focused")
    if states.contains(pyatspi.STATE_CHECKED):
        out.append("checked")
    if not states.contains(pyatspi.STATE_ENABLED):
        out.append("disabled")
    if not states.contains(pyatspi.STATE_SHOWING):
        out.append("invisible")
    return out


def dump(node, depth, limit, everything):
    try:
        states = states_of(node)
        if not everything and "invisible" in states:
            return
        text = f"{'  ' * depth}{node.getRoleName()} \"{node.name}\""
        if states:
            text += f" [{', '.join(states)}]"
        print(text)
        if depth >= limit:
            return
        for child in node:
            if child is not None:
                dump(child, depth + 1, limit, everything)
    except Exception as error:  # a widget that went away while it was read
        print(f"{'  ' * depth}<gone: {error}>")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--all", action="store_true", help="also what is not showing")
    parser.add_argument("--depth", type=int, default=40, help="how deep to go (default 40)")
    arguments = parser.parse_args()
    desktop = pyatspi.Registry.getDesktop(0)
    found = [app for app in desktop if app is not None and app.name == APPLICATION]
    if not found:
        names = ", ".join(app.name for app in desktop if app is not None) or "none"
        sys.exit(f"{APPLICATION} is not on this accessibility bus (applications there: {names}).")
    for app in found:
        dump(app, 0, arguments.depth, arguments.all)


if __name__ == "__main__":
    main()
