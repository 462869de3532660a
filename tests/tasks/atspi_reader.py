#!/usr/bin/python3
"""A reader that is not ovrin: pyatspi, over the accessibility bus.

    atspi_reader.py texts SESSION   every object of the programs of that session:
                                    [{"role", "name", "description", "text"}], in tree order

A program's processes are told by their session (the suite starts each program as the
leader of a session of its own), so a launcher's children count as the program.
"""
import json
import sys

import pyatspi


def session_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return int(stat[stat.rindex(")") + 2:].split()[3])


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
        todo.extend(reversed([kid for kid in node]))
    return out


def main():
    command, session = sys.argv[1], int(sys.argv[2])
    apps = [a for a in pyatspi.Registry.getDesktop(0) if a is not None and session_of(a.get_process_id()) == session]
    if command == "texts":
        print(json.dumps([o for a in apps for o in objects(a)]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
