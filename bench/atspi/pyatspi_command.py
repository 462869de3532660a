#!/usr/bin/python3
"""What one ovrin command does, done with pyatspi once, for timing as a whole process
against the ovrin binary (run.sh):

    pyatspi_command.py COMMAND PID

apps      every application on the bus, its name and process id
tree      the application's whole tree, the attributes ovrin reads (pyatspi_walk.read)
snapshot  the same read (an interactive snapshot reads the whole tree, then filters)
find      the push buttons of the application: each object's role, then the matches'
          name, states and place
"""
import sys

import pyatspi

from pyatspi_walk import read


def application(desktop, pid):
    app = next((a for a in desktop if a is not None and a.get_process_id() == pid), None)
    if app is None:
        raise SystemExit("no application with pid %d on the accessibility bus" % pid)
    return app


def find_buttons(node, seen, found):
    if node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
        node.name
        node.getState()
        try:
            node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except NotImplementedError:
            pass
        found.append(node)
    for child in node:
        if child is None or hash(child) in seen:
            continue
        seen.add(hash(child))
        find_buttons(child, seen, found)


def main():
    command, pid = sys.argv[1], int(sys.argv[2])
    desktop = pyatspi.Registry.getDesktop(0)
    if command == "apps":
        for app in desktop:
            if app is not None:
                app.name
                app.get_process_id()
    elif command in ("tree", "snapshot"):
        read(application(desktop, pid), set())
    elif command == "find":
        find_buttons(application(desktop, pid), set(), [])
    else:
        raise SystemExit("unknown command " + command)
    return 0


if __name__ == "__main__":
    sys.exit(main())
