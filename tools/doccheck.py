#!/usr/bin/env python3
"""Checks the examples of the documents against what the tests produce.

    doccheck.py TOP [DOC...]      (default: TOP/README.md and TOP/doc/*.md)

Every code block of a document (fenced, or indented by four spaces outside
a list) follows a marker, the last line before it that is not blank:

    <!-- example: case NAME -->         its output is that of the case
                                        pinscope/jobs/cases/NAME (NAME.out,
                                        or NAME.openmpi.out where the MPI
                                        libraries' outputs differ)
    <!-- example: case-file NAME -->    it is the case file NAME.case itself
    <!-- example: checked-by PATH -->   every output line of it stands, as
                                        it is, in PATH (a test that checks it)
    <!-- example: illustrative -->      no test makes it (too big a job, a
                                        machine the tests don't have); the
                                        paragraph before it says so, with
                                        the word "illustrative"
    <!-- example: commands -->          commands to type, no output

A block's output is its lines but the commands: a line that starts with
"$ " (or "HOST$ "), and the lines that continue it after a backslash.
A line "..." leaves out lines: each run of output lines between them must
stand, in order, as consecutive lines of the expected output. Against a
case's expected output the masks of runcase.bash apply: any compiler on
the "Built with compiler:" line, any WARNING line (or none) for the masked
warning line, and any CPU number for an on-cpu cell shown as X.
The front page's table of switches must be the switch table of
pinscope/print/switchtable.cpp, a row for each of pinscope's switches with
its "--help" text.
Exits 0 when every example holds, else 1, naming each that doesn't.
"""
import glob
import os
import re
import sys

MARKER = re.compile(r"^<!-- example: (case|case-file|checked-by|illustrative|commands)(?: (\S+))? -->$")
COMMAND = re.compile(r"^(\S*\$) ")


def code_blocks(lines):
    """(line number, lines) of each code block, line numbers from 1."""
    blocks, i, in_list = [], 0, False
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            blocks.append((i + 1, lines[i + 1:j]))
            i = j + 1
            continue
        if line.strip() == "":
            i += 1
            continue
        if re.match(r"^\s*([-*]|\d+\.) ", line):
            in_list = True
        elif not line.startswith(" "):
            in_list = False
        starts_block = line.startswith("    ") and not in_list and (i == 0 or lines[i - 1].strip() == "")
        if starts_block:
            j = i
            while j < len(lines) and (lines[j].startswith("    ") or
                                      (lines[j].strip() == "" and j + 1 < len(lines) and
                                       lines[j + 1].startswith("    "))):
                j += 1
            blocks.append((i + 1, [l[4:] for l in lines[i:j]]))
            i = j
            continue
        i += 1
    return blocks


def marker_of(lines, number):
    """The marker before the block that starts at line number (from 1)."""
    k = number - 2
    while k >= 0 and lines[k].strip() == "":
        k -= 1
    m = MARKER.match(lines[k].strip()) if k >= 0 else None
    return (m.group(1), m.group(2)) if m else None


def prose_before(lines, number):
    """The paragraph of text before the marker of the block at line number,
    code blocks and other markers between them passed over."""
    k = number - 2
    while k >= 0 and (lines[k].strip() == "" or lines[k].startswith("    ") or
                      lines[k].startswith("<!--") or lines[k].startswith("```")):
        k -= 1
    text = []
    while k >= 0 and lines[k].strip() != "":
        text.insert(0, lines[k])
        k -= 1
    return " ".join(text)


def output_runs(block):
    """The block's output lines as runs split at "..." lines."""
    runs, run, continued = [], [], False
    for line in block:
        if continued or COMMAND.match(line):
            continued = line.endswith("\\")
            continue
        if line.strip() == "...":
            if run:
                runs.append(run)
            run = []
            continue
        run.append(line.rstrip())
    if run:
        runs.append(run)
    # Blank lines at the ends of a run say nothing.
    runs = [r for r in ([l for l in r] for r in runs)]
    for r in runs:
        while r and r[-1] == "":
            r.pop()
        while r and r[0] == "":
            r.pop(0)
    return [r for r in runs if r]


def same_line(doc, want):
    """Whether a document's line doc is the expected line want (with the masks)."""
    if want == "Built with compiler: <compiler>":
        return doc.startswith("Built with compiler: ")
    if want.startswith("<warning line"):
        return doc.startswith("WARNING: ")
    if " X " in want or want.endswith(" X"):
        pattern = re.escape(want).replace(r"\ X\ ", r"\ +\d+\ ").replace(r"\ X", r"\ +\d+")
        return re.fullmatch(pattern, doc) is not None or doc == want
    return doc == want


def run_at(run, want, start):
    """Whether run matches want from want[start] on (a masked warning line
    may stand for no line)."""
    i, j = 0, start
    while i < len(run):
        if j < len(want) and same_line(run[i], want[j]):
            i, j = i + 1, j + 1
        elif j < len(want) and want[j].startswith("<warning line"):
            j += 1
        else:
            return None
    return j


def runs_in(runs, want):
    """The first run that does not stand, in order, in want; None when all do."""
    at = 0
    for run in runs:
        for start in range(at, len(want)):
            end = run_at(run, want, start)
            if end is not None:
                at = end
                break
        else:
            return run
    return None


def check(top, docs):
    problems = []
    cases = os.path.join(top, "pinscope/jobs/cases")
    for doc in docs:
        name = os.path.relpath(doc, top)
        lines = open(doc, encoding="utf-8").read().split("\n")
        for number, block in code_blocks(lines):
            where = f"{name}:{number}"
            marker = marker_of(lines, number)
            if marker is None:
                problems.append(f"{where}: an example without a marker (<!-- example: ... -->)")
                continue
            kind, arg = marker
            runs = output_runs(block)
            if kind in ("case", "case-file", "checked-by") and not arg:
                problems.append(f"{where}: '{kind}' names nothing")
                continue
            if kind == "case":
                path = os.path.join(cases, arg + ".out")
                if not os.path.exists(path):
                    path = os.path.join(cases, arg + ".openmpi.out")
                if not os.path.exists(path):
                    problems.append(f"{where}: no case {arg} ({os.path.relpath(path, top)})")
                    continue
                want = open(path, encoding="utf-8").read().split("\n")
                if not runs:
                    problems.append(f"{where}: no output to compare with case {arg}")
                    continue
                bad = runs_in(runs, want)
                if bad is not None:
                    problems.append(f"{where}: not the output of case {arg}:\n    " + "\n    ".join(bad))
            elif kind == "case-file":
                path = os.path.join(cases, arg + ".case")
                if not os.path.exists(path):
                    problems.append(f"{where}: no case file {arg}.case")
                elif open(path, encoding="utf-8").read().rstrip("\n").split("\n") != [l.rstrip() for l in block]:
                    problems.append(f"{where}: not the case file {arg}.case as it is")
            elif kind == "checked-by":
                path = os.path.join(top, arg)
                if not os.path.exists(path):
                    problems.append(f"{where}: no {arg} to check it")
                    continue
                text = open(path, encoding="utf-8").read()
                missing = [l for r in runs for l in r if l.strip() and l.strip() not in text]
                if not runs:
                    problems.append(f"{where}: no output for {arg} to check")
                elif missing:
                    problems.append(f"{where}: lines {arg} does not hold:\n    " + "\n    ".join(missing))
            elif kind == "illustrative" and "illustrative" not in prose_before(lines, number).lower():
                problems.append(f"{where}: an illustrative example that the text before it does not call so")
            elif kind == "commands" and runs and any(COMMAND.match(l) for l in block):
                problems.append(f"{where}: 'commands' with output lines in it")
    return problems


def switch_problems(top):
    """The front page's table of switches against the switch table of
    pinscope/print/switchtable.cpp: a row for each of pinscope's switches,
    in its order, with the text of its "--help" line."""
    source = open(os.path.join(top, "pinscope/print/switchtable.cpp"), encoding="utf-8").read()
    table = source[source.index("switches[] = {"):]
    table = table[:table.index("};")]
    entries = re.findall(r'\{"(-[^"]*)",\s*\w+,\s*(?:"([^"]*)"|nullptr),\s*(?:"[^"]*"|nullptr),\s*'
                         r'(?:"([^"]*)"|(nullptr))', table)
    want = [(name + (" " + value if value else ""), usage) for name, value, usage, none in entries if not none]
    lines = open(os.path.join(top, "README.md"), encoding="utf-8").read().split("\n")
    if "## Switches of pinscope" not in lines:
        return ["README.md: no section \"Switches of pinscope\""]
    rows = []
    for line in lines[lines.index("## Switches of pinscope") + 1:]:
        if line.startswith("## "):
            break
        m = re.match(r"^\| `([^`]+)` \| (.*) \|$", line)
        if m:
            rows.append((m.group(1), m.group(2)))
    if rows != want:
        return ["README.md: the table of switches is not the switch table of pinscope/print/switchtable.cpp:\n    " +
                "\n    ".join(f"{n}: {u}" for n, u in want)]
    return []


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    top = sys.argv[1]
    docs = sys.argv[2:] or [os.path.join(top, "README.md")] + sorted(glob.glob(os.path.join(top, "doc/*.md")))
    problems = check(top, docs)
    if not sys.argv[2:]:
        problems += switch_problems(top)
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print(f"ok: the examples of {len(docs)} documents")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
