#!/usr/bin/python3
"""A reader that is not ovrin: pyatspi, over the accessibility bus.

    atspi_reader.py texts SESSION   every object of the programs of that session:
                                    [{"role", "name", "description", "text"}], in tree order
    atspi_reader.py cell SESSION A1 the text of a spreadsheet's cell, through its sheet's
                                    table ("" when it is empty; null when no sheet shows)

Objects that claim more children than anyone could list (a sheet claims 2,147,483,647
cells) are not entered: asking for them all stops the program answering.

A program's processes are told by their session (the suite starts each program as the
leader of a session of its own), so a launcher's children count as the program.
"""
import json
import re
import sys

import pyatspi


def session_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return int(stat[stat.rindex(")") + 2:].split()[3])


MAX_CHILDREN = 5000


def enterable(node):
    return node.childCount <= MAX_CHILDREN and not node.getState().contains(pyatspi.STATE_MANAGES_DESCENDANTS)


def objects(app, limit=20000):
    seen, todo, out = set(), [app], []
    while todo and len(out) < limit:
        node = todo.pop()
        if node is None or hash(node) in seen:
            continue
        seen.add(hash(node))
        entry = {"role": node.getRoleName(), "name": node.name or "", "description": node.description or ""}
        try:
            text = node.queryText()
            entry["text"] = text.getText(0, text.characterCount)
        except NotImplementedError:
            pass
        out.append(entry)
        if enterable(node):
            todo.extend(reversed([kid for kid in node]))
    return out


def sheets(node, depth=0):
    """The tables too large to enter, which spreadsheets' sheets are."""
    if node is None or depth > 40:
        return
    if not enterable(node):
        if node.getRoleName() == "table":
            yield node
        return
    for kid in node:
        yield from sheets(kid, depth + 1)


def cell_text(app, address):
    m = re.fullmatch(r"([A-Z]+)([0-9]+)", address)
    column = 0
    for letter in m.group(1):
        column = column * 26 + ord(letter) - ord("A") + 1
    for sheet in sheets(app):
        cell = sheet.queryTable().getAccessibleAt(int(m.group(2)) - 1, column - 1)
        if cell is not None:
            text = cell.queryText()
            return text.getText(0, text.characterCount)
    return None


def main():
    command, session = sys.argv[1], int(sys.argv[2])
    apps = [a for a in pyatspi.Registry.getDesktop(0) if a is not None and session_of(a.get_process_id()) == session]
    if command == "texts":
        print(json.dumps([o for a in apps for o in objects(a)]))
    elif command == "cell":
        print(json.dumps(next((t for a in apps for t in [cell_text(a, sys.argv[3])] if t is not None), None)))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
