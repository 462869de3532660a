#!/usr/bin/python3
"""Says whether a program's radio button or check box is checked, read through pyatspi:
a reader of the accessibility bus that owes nothing to ovrin.

    atspi_checked.py APP NAME   prints "checked", "unchecked" or "missing"
"""
import sys

import pyatspi


def find(node, name, depth=0):
    if node is None or depth > 16:
        return None
    if node.name == name and node.getRole() in (pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_CHECK_BOX):
        return node
    for i in range(min(node.childCount, 200)):
        found = find(node.getChildAtIndex(i), name, depth + 1)
        if found is not None:
            return found
    return None


def main():
    app_name, name = sys.argv[1], sys.argv[2]
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == app_name:
            found = find(app, name)
            if found is not None:
                checked = found.getState().contains(pyatspi.STATE_CHECKED)
                print("checked" if checked else "unchecked")
                return
    print("missing")


main()
