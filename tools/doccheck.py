#!/usr/bin/env python3
"""Checks the examples of the documents against what the tests produce.

    doccheck.py TOP [DOC...]      (default: TOP/README.md, TOP/doc/*.md and
                                   the manual pages, every *.1 of the tree)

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
A manual page's examples are the .EX/.EE blocks of its EXAMPLES section,
each after a marker of its own, a comment line before the block's .PP and
.RS lines:

    .\" example: case NAME

and read as a reader sees them: \- is -, \e is \, \(aq is ', \& and the
font changes are nothing.
A CMake configure line of an example (cmake -S, cmake -B) names both
MPI compilers, -DMPI_C_COMPILER and -DMPI_CXX_COMPILER: FindMPI finds
each language's on its own, and the system's plain mpicc may be another
library's.
The front page's table of switches must be the switch table of
pinscope/switches/switchtable.cpp, a row for each of pinscope's switches with
its "--help" text.
Exits 0 when every example holds, else 1, naming each that doesn't.
"""
import glob
import os
import re
import sys

KINDS = r"(case|case-file|checked-by|illustrative|commands)(?: (\S+))?"
MARKER = re.compile(r"^<!-- example: " + KINDS + r" -->$")
MAN_MARKER = re.compile(r'^\.\\" example: ' + KINDS + r"$")
# Roff's escapes in an example, as the page is set.
ROFF = [(r"\-", "-"), (r"\e", "\\"), (r"\(aq", "'"), (r"\(dq", '"'), (r"\&", ""),
        (r"\fI", ""), (r"\fB", ""), (r"\fR", ""), (r"\fP", "")]
COMMAND = re.compile(r"^(\S*\$) ")
CONFIGURE = re.compile(r"\bcmake -[SB] ")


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


def roff_text(line):
    """A line of a manual page's example as it is set."""
    for escape, text in ROFF:
        line = line.replace(escape, text)
    return line


def man_examples(lines):
    """(line number of .EX, its lines as set, marker or None, the text
    before the marker) of each example of the EXAMPLES section."""
    examples, section = [], None
    for i, line in enumerate(lines):
        if line.startswith(".SH "):
            section = line[4:].strip().strip('"')
            continue
        if section != "EXAMPLES" or line.strip() != ".EX":
            continue
        j = i + 1
        while j < len(lines) and lines[j].strip() != ".EE":
            j += 1
        k = i - 1
        while k >= 0 and re.match(r"^\.(PP|P|LP|RS\b.*|IP\b.*)?$", lines[k].strip()):
            k -= 1
        m = MAN_MARKER.match(lines[k].strip()) if k >= 0 else None
        prose = []
        p = k - 1 if m else k
        while p >= 0 and not re.match(r"^\.(EE|SH|SS|TP)\b", lines[p]):
            text = re.sub(r"^\.(B|I|BR|IR|RB|BI)\s+", "", lines[p])
            if not text.startswith(".") and not text.startswith("\\\""):
                prose.insert(0, roff_text(text).replace('"', ""))
            p -= 1
        examples.append((i + 1, [roff_text(l) for l in lines[i + 1:j]],
                         (m.group(1), m.group(2)) if m else None, " ".join(prose)))
    return examples


def examples_of(lines, man):
    """(line number, block, marker, text before it) of each example of a
    document or, with man, a manual page."""
    if man:
        return man_examples(lines)
    return [(number, block, marker_of(lines, number), None) for number, block in code_blocks(lines)]


def check(top, docs):
    problems = []
    cases = os.path.join(top, "pinscope/jobs/cases")
    for doc in docs:
        name = os.path.relpath(doc, top)
        man = doc.endswith(".1")
        lines = open(doc, encoding="utf-8").read().split("\n")
        for number, block, marker, prose in examples_of(lines, man):
            where = f"{name}:{number}"
            if marker is None:
                form = '.\\" example: ...' if man else "<!-- example: ... -->"
                problems.append(f"{where}: an example without a marker ({form})")
                continue
            kind, arg = marker
            if prose is None:
                prose = prose_before(lines, number)
            for line in block:
                if CONFIGURE.search(line) and not ("-DMPI_C_COMPILER=" in line and "-DMPI_CXX_COMPILER=" in line):
                    problems.append(f"{where}: a configure line that does not name both MPI compilers "
                                    f"(-DMPI_C_COMPILER, -DMPI_CXX_COMPILER): {line.strip()}")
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
            elif kind == "illustrative" and "illustrative" not in prose.lower():
                problems.append(f"{where}: an illustrative example that the text before it does not call so")
            elif kind == "commands" and runs and any(COMMAND.match(l) for l in block):
                problems.append(f"{where}: 'commands' with output lines in it")
    return problems


def switch_problems(top):
    """The front page's table of switches against the switch table of
    pinscope/switches/switchtable.cpp: a row for each of pinscope's switches,
    in its order, with the text of its "--help" line."""
    source = open(os.path.join(top, "pinscope/switches/switchtable.cpp"), encoding="utf-8").read()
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
        return ["README.md: the table of switches is not the switch table of pinscope/switches/switchtable.cpp:\n    " +
                "\n    ".join(f"{n}: {u}" for n, u in want)]
    return []


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    top = sys.argv[1]
    pages = []
    for folder, subfolders, files in os.walk(top):
        # Not the build folders, nor git's.
        subfolders[:] = [d for d in subfolders if not (d.startswith(".") or (folder == top and d == "build"))]
        pages += [os.path.join(folder, f) for f in files if f.endswith(".1")]
    docs = sys.argv[2:] or ([os.path.join(top, "README.md")] + sorted(glob.glob(os.path.join(top, "doc/*.md"))) +
                            sorted(pages))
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
