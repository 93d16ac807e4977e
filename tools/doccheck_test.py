#!/usr/bin/env python3
"""The examples' checker (doccheck.py) on small documents and manual pages
of its own: each row a document, the case files beside it, and the problems it must name
(none for a document whose examples hold)."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doccheck  # noqa: E402

OUT = """MPI and OpenMP Corewatch v1.0

Built with compiler: <compiler>

There are 2 MPI Processes on 1 hosts
<warning line if any: checked by its rule, then masked>

 host rank thr oncpu pinning mask
 vm    0   0    X    2 cpus 11
 vm    1   0    1    cpu  1 .1

Binding check: 1 problem found
  vm: ranks 0-1 share CPU 1
"""
CASE = "np: 2\nargs: -check\n"
# The head of a manual page, up to its EXAMPLES.
MAN = ".TH T 1\n.SH NAME\nt \\- a test\n.SH EXAMPLES\n"

# (what, document, problems named: a text each must hold, in order)
ROWS = [
    ("a case's output with the masks: compiler, warning, on-cpu cell",
     "<!-- example: case x -->\n\n    $ mpirun -n 2 pinscope \\\n      -check\n    MPI and OpenMP Corewatch v1.0\n\n"
     "    Built with compiler: GCC 12.2.0\n\n    There are 2 MPI Processes on 1 hosts\n"
     "    WARNING: 2 ranks had more threads per process than OpenMP threads\n", []),
    ("the warning left out, and runs between \"...\"",
     "<!-- example: case x -->\n\n    There are 2 MPI Processes on 1 hosts\n\n    ...\n     vm    0   0    1    2 cpus 11\n"
     "    ...\n    Binding check: 1 problem found\n      vm: ranks 0-1 share CPU 1\n", []),
    ("a fenced block and a case file as it is",
     "<!-- example: case-file x -->\n\n```\nnp: 2\nargs: -check\n```\n", []),
    ("a line that drifted from the case",
     "<!-- example: case x -->\n\n    ...\n    Binding check: 1 problem found\n      vm: ranks 0-1 share CPUs 1-2\n",
     ["README.md:3: not the output of case x", "share CPUs 1-2"]),
    ("runs out of order",
     "<!-- example: case x -->\n\n    Binding check: 1 problem found\n    ...\n    There are 2 MPI Processes on 1 hosts\n",
     ["not the output of case x"]),
    ("a case that isn't there, and one that names nothing",
     "<!-- example: case y -->\n\n    out\n\ntext\n\n<!-- example: case -->\n\n    out\n",
     ["README.md:3: no case y", "README.md:9: 'case' names nothing"]),
    ("a block without a marker, one whose marker is not the line before it",
     "text\n\n    $ pinscope -v\n\n<!-- example: commands -->\ntext\n\n    $ pinscope -v\n",
     ["README.md:3: an example without a marker", "README.md:8: an example without a marker"]),
    ("an indented line of a list is no block",
     "- an item\n\n    its second paragraph\n", []),
    ("lines a test holds, and one it does not",
     "<!-- example: checked-by t.sh -->\n\n    pinscope: no such thing\n    pinscope: other\n",
     ["lines t.sh does not hold", "pinscope: other"]),
    ("illustrative, said and not said",
     "An illustrative job.\n\n<!-- example: illustrative -->\n\n    out\n\nA job.\n\n<!-- example: illustrative -->\n\n    out\n",
     ["README.md:11: an illustrative example that the text before it does not call so"]),
    ("commands with output among them",
     "<!-- example: commands -->\n\n    $ pinscope -v\n    There are 2\n",
     ["'commands' with output lines in it"]),
    ("a case file that differs", "<!-- example: case-file x -->\n\n    np: 3\n    args: -check\n",
     ["not the case file x.case as it is"]),
    ("configure lines: both MPI compilers, one of them, none",
     "<!-- example: commands -->\n\n    cmake -S . -B b -DMPI_C_COMPILER=mpicc.mpich -DMPI_CXX_COMPILER=mpicxx.mpich\n"
     "    cmake --build b\n    cmake -S . -B c -DMPI_CXX_COMPILER=mpicxx.mpich\n    cmake -B d\n",
     ["README.md:3: a configure line that does not name both MPI compilers", "-B c -DMPI_CXX_COMPILER=mpicxx.mpich",
      "README.md:3: a configure line", "cmake -B d"]),
    # Manual pages (a document that starts with .TH is written as t.1).
    ("a manual page's example of a case, as set: escapes, a continued command",
     MAN + '.\\" example: case x\n.PP\n.RS 4\n.EX\n$ mpirun \\-n 2 \\e\n    pinscope \\-check\n\\&...\n'
     "Binding check: 1 problem found\n  vm: ranks 0\\-1 share CPU 1\n.EE\n.RE\n", []),
    ("a manual page's example that drifted from its case",
     MAN + '.\\" example: case x\n.PP\n.EX\nBinding check: 1 problem found\n  vm: ranks 0\\-1 share CPUs 1\\-2\n.EE\n',
     ["t.1:7: not the output of case x", "share CPUs 1-2"]),
    ("a manual page's example without a marker; one outside EXAMPLES needs none",
     ".TH T 1\n.SH OUTPUT\n.EX\npinscope: cannot write\n.EE\n.SH EXAMPLES\nA job.\n.PP\n.EX\n$ pinscope\nout\n.EE\n",
     ['t.1:9: an example without a marker (.\\" example: ...)']),
    ("a manual page's illustrative example, said and not said",
     MAN + "An illustrative job.\n" + '.\\" example: illustrative\n.PP\n.EX\nout\n.EE\n'
     "A job.\n" + '.\\" example: illustrative\n.PP\n.EX\nout\n.EE\n',
     ["t.1:14: an illustrative example that the text before it does not call so"]),
]

failures = 0
for what, doc, wanted in ROWS:
    with tempfile.TemporaryDirectory() as top:
        os.makedirs(os.path.join(top, "pinscope/jobs/cases"))
        with open(os.path.join(top, "pinscope/jobs/cases/x.out"), "w") as f:
            f.write(OUT)
        with open(os.path.join(top, "pinscope/jobs/cases/x.case"), "w") as f:
            f.write(CASE)
        with open(os.path.join(top, "t.sh"), "w") as f:
            f.write('want="pinscope: no such thing"\n')
        path = os.path.join(top, "t.1" if doc.startswith(".TH") else "README.md")
        with open(path, "w") as f:
            f.write(doc)
        got = "\n".join(doccheck.check(top, [path]))
        at = 0
        for w in wanted:
            found = got.find(w, at)
            if found < 0:
                print(f"FAIL: {what}: no '{w}' in:\n{got or '(no problem named)'}")
                failures += 1
                break
            at = found + len(w)
        if not wanted and got:
            print(f"FAIL: {what}: problems named:\n{got}")
            failures += 1
sys.exit(1 if failures else 0)
