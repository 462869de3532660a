#!/usr/bin/python3
"""Reads one application's whole accessibility tree with pyatspi, the same attributes
ovrin reads per element (role, name, description, accessible id, states, extents on
screen, children; the text of text roles, the current value of value roles), and prints
the node count and the read times.

    pyatspi_walk.py PID [RUNS]
"""
import json
import statistics
import sys
import time

import pyatspi

TEXT_ROLES = {
    pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC, pyatspi.ROLE_PARAGRAPH,
    pyatspi.ROLE_HEADING, pyatspi.ROLE_CAPTION, pyatspi.ROLE_TERMINAL, pyatspi.ROLE_EDITBAR,
    pyatspi.ROLE_ACCELERATOR_LABEL, pyatspi.ROLE_DOCUMENT_TEXT,
}
VALUE_ROLES = {
    pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SCROLL_BAR, pyatspi.ROLE_PROGRESS_BAR,
    pyatspi.ROLE_LEVEL_BAR, pyatspi.ROLE_DIAL,
}


def read(node, seen):
    count = 1
    role = node.getRole()
    node.name
    node.description
    try:
        node.accessibleId
    except Exception:
        pass
    node.getState()
    try:
        node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        pass
    if role in TEXT_ROLES:
        try:
            node.queryText().getText(0, -1)
        except NotImplementedError:
            pass
    elif role in VALUE_ROLES:
        try:
            node.queryValue().currentValue
        except NotImplementedError:
            pass
    for child in node:
        if child is None or hash(child) in seen:
            continue
        seen.add(hash(child))
        count += read(child, seen)
    return count


def main():
    pid = int(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    desktop = pyatspi.Registry.getDesktop(0)
    app = next((a for a in desktop if a is not None and a.get_process_id() == pid), None)
    if app is None:
        print("no application with pid %d on the accessibility bus" % pid, file=sys.stderr)
        return 1
    times = []
    nodes = 0
    for _ in range(runs):
        # pyatspi keeps what it read; clear it so every run asks the application again.
        app.clear_cache()
        t0 = time.perf_counter()
        nodes = read(app, set())
        times.append((time.perf_counter() - t0) * 1000)
    print(json.dumps({"reader": "pyatspi", "nodes": nodes, "runs": runs,
                      "median_ms": round(statistics.median(times), 1), "min_ms": round(min(times), 1)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
