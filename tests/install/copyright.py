#!/usr/bin/env python3
"""The packages' copyright file (packaging/copyright) against the licence
at the top of the tree (LICENSE): the file is in Debian's machine-readable
format (a Format line, paragraphs of fields, continuation lines indented,
" ." for a blank line), its Files paragraph names the licence by its short
name and a stand-alone License paragraph of that name holds the text, and
that text and the copyright holder are LICENSE's, word for word.

    copyright.py TOP
"""
import re
import sys

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def paragraphs(text):
    """The file's paragraphs, each a list of (field, value lines)."""
    result = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields = []
        for line in block.split("\n"):
            if line.startswith((" ", "\t")):
                if not fields:
                    raise ValueError(f"a continuation line before any field: {line!r}")
                fields[-1][1].append(line[1:])
            else:
                m = re.match(r"^([A-Za-z][A-Za-z0-9-]*):\s?(.*)$", line)
                if not m:
                    raise ValueError(f"neither a field nor a continuation: {line!r}")
                fields.append((m.group(1), [m.group(2)]))
        result.append(fields)
    return result


def main():
    top = sys.argv[1]
    problems = []
    copyright_text = open(f"{top}/packaging/copyright", encoding="utf-8").read()
    licence = open(f"{top}/LICENSE", encoding="utf-8").read()
    try:
        paras = paragraphs(copyright_text)
    except ValueError as e:
        print(f"FAIL: packaging/copyright: {e}")
        return 1
    header = dict((k, v) for k, v in paras[0])
    if header.get("Format") != [FORMAT]:
        problems.append(f"the first paragraph's Format is not {FORMAT}")
    for field in ("Upstream-Name", "Upstream-Contact"):
        if field not in header:
            problems.append(f"no {field} in the first paragraph")
    files = [dict(p) for p in paras[1:] if p[0][0] == "Files"]
    standalone = {p[0][1][0]: p[0][1][1:] for p in paras[1:] if p[0][0] == "License"}
    if not files or files[0]["Files"] != ["*"]:
        problems.append("no paragraph 'Files: *'")
    for f in files:
        names = f.get("License", [""])
        if len(names) != 1 or not names[0]:
            problems.append(f"Files: {f['Files'][0]}: its License is not one short name")
        elif names[0] not in standalone:
            problems.append(f"Files: {f['Files'][0]}: no stand-alone License paragraph {names[0]}")
        if "Copyright" not in f:
            problems.append(f"Files: {f['Files'][0]}: no Copyright")
    if files and files[0].get("License") != ["BSD-3-Clause"]:
        problems.append(f"Files: *: License {files[0].get('License')}, not BSD-3-Clause")

    # The text, as LICENSE has it from its first clause on.
    lines = licence.rstrip("\n").split("\n")
    start = next((i for i, l in enumerate(lines) if l.startswith("Redistribution")), None)
    if start is None:
        problems.append("LICENSE: no clause that starts 'Redistribution'")
    else:
        want = lines[start:]
        got = ["" if l == "." else l for l in standalone.get("BSD-3-Clause", [])]
        if got != want:
            problems.append("License: BSD-3-Clause: not the text of LICENSE")
    holder = re.search(r"^Copyright \(c\) (\S+), (.+)$", licence, re.M)
    if not holder:
        problems.append("LICENSE: no line 'Copyright (c) YEARS, HOLDER'")
    elif files and files[0].get("Copyright") != [f"{holder.group(1)} {holder.group(2)}"]:
        problems.append(f"Files: *: Copyright {files[0].get('Copyright')}, not LICENSE's "
                        f"'{holder.group(1)} {holder.group(2)}'")
    for p in problems:
        print(f"FAIL: packaging/copyright: {p}")
    if not problems:
        print("ok: packaging/copyright holds LICENSE")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
