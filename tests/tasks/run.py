#!/usr/bin/python3
"""Tasks people give an agent, done in real programs on a virtual desktop of the
suite's own through the ovrin binary alone, by the names a user reads on the screen (no
coordinates; a reference only from the task's own snapshot). Each task starts its
program afresh, fails when the program dies, and is judged by a reader that is not
ovrin: the saved file, the file system, pyatspi, the page's own state.

    run.py --ovrin PATH [--runs N] [--only TASK,TASK] [--keep]

Everything runs on a private HOME in a folder of its own. Prints one table row per
task and run (task, program, toolkit, result, seconds) and the total; exit status 0
when every task passed, 1 when one failed, 77 when no program of the suite is installed.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time
import traceback

import desk
import tasks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ovrin", required=True)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--only", default="")
    parser.add_argument("--keep", action="store_true", help="keep the suite's folder (logs, HOME)")
    args = parser.parse_args()
    wanted = {t for t in args.only.split(",") if t}
    chosen = [t for t in tasks.ALL if not wanted or t.name in wanted]
    if wanted - {t.name for t in tasks.ALL}:
        sys.exit("unknown task(s): " + ", ".join(sorted(wanted - {t.name for t in tasks.ALL})))
    runnable = [t for t in chosen if shutil.which(t.argv[0])]
    if not runnable:
        print("no program of the suite is installed (scripts/setup installs them)")
        return 77

    root = tempfile.mkdtemp(prefix="ovrin-tasks-")
    rows = []
    started = time.monotonic()
    try:
        with desk.Desktop(root, os.path.abspath(args.ovrin)) as d:
            for run in range(1, args.runs + 1):
                for task in chosen:
                    rows.append(run_one(d, task, run))
                    print_row(rows[-1], flush=True)
    finally:
        if args.keep:
            print("kept " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    total = time.monotonic() - started
    print()
    print_table(rows)
    print(f"total {total:.1f} s")
    return 0 if all(r["result"] in ("pass", "skip") for r in rows) else 1


def run_one(d, task, run):
    row = {"task": task.name, "program": task.program, "toolkit": task.toolkit, "run": run}
    if not shutil.which(task.argv[0]):
        return {**row, "result": "skip", "seconds": 0.0, "why": task.argv[0] + " is not installed"}
    t0 = time.monotonic()
    why = ""
    try:
        with d.task(task) as t:
            task.do(t)
        result = "pass"
    except desk.TaskFailed as e:
        result, why = "FAIL", str(e)
    except Exception:  # a fault of the suite itself is a failed task too, with its trace
        result, why = "FAIL", traceback.format_exc()
    return {**row, "result": result, "seconds": time.monotonic() - t0, "why": why}


def print_row(r, flush=False):
    line = f"[run {r['run']}] {r['task']}: {r['result']} in {r['seconds']:.1f} s"
    if r["why"]:
        line += "\n    " + r["why"].replace("\n", "\n    ")
    print(line, flush=flush)


def print_table(rows):
    head = ("task", "program", "toolkit", "result", "seconds")
    cells = [head] + [(r["task"], r["program"], r["toolkit"], r["result"], f"{r['seconds']:.1f}") for r in rows]
    widths = [max(len(c[i]) for c in cells) for i in range(len(head))]
    for n, c in enumerate(cells):
        print("| " + " | ".join(v.ljust(w) for v, w in zip(c, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")


if __name__ == "__main__":
    sys.exit(main())
