#!/bin/bash
# Checks a manual page: mancheck.sh PAGE [SWITCH_LIST]
#
# - groff formats it without a single warning (groff's exit status is 0 even
#   when it warns, so standard error must stay empty);
# - it has every section a user looks for;
# - no heading stands outside its list: a whole line in bold (.B) that is
#   not the tag of a .TP or .TQ item and is followed by a line that starts
#   a sentence runs into that sentence as it is set;
# - with SWITCH_LIST (a file of the program's switches, one a line, as the
#   switch table's driver writes them), every switch of it is an item of
#   OPTIONS and appears in SYNOPSIS, so a switch added without its
#   documentation fails here.
set -u
page=$1 source=${2:-}
command -v groff >/dev/null || { echo "FAIL: groff not found (tools/setup.sh installs groff-base)"; exit 1; }
[ -r "$page" ] || { echo "FAIL: cannot read $page"; exit 1; }
status=0
fail() { echo "FAIL: $page: $*"; status=1; }

warnings=$(groff -t -man -ww -z "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff warns:"$'\n'"$warnings"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT EXAMPLES "EXIT STATUS" ENVIRONMENT "SEE ALSO"; do
  grep -Eq "^\.SH \"?$section\"?\$" "$page" || fail "no section $section"
done

loose=$(awk '{ if (bold && /^[A-Z]/) print "line " NR - 1 ": " heading
               bold = /^\.B / && prev !~ /^\.T[PQ]$/; heading = $0; prev = $0 }' "$page")
[ -z "$loose" ] || fail "a bold line runs into the sentence after it (a heading without .TP?):"$'\n'"$loose"

if [ -n "$source" ]; then
  switches=$(cat "$source")
  # The list must have been read at all, or the loop below checks nothing.
  grep -qx -- -h <<<"$switches" || fail "no switch list with -h in $source"
  # The page as a reader sees it, without fonts or hyphenation at line ends.
  text=$(groff -t -man -Tascii -P-cbou -rHY=0 "$page" 2>/dev/null)
  section() { awk -v name="$1" '/^[A-Z]/ { on = ($0 == name) } on' <<<"$text"; }
  options=$(section OPTIONS)
  synopsis=$(section SYNOPSIS | tr '\n' ' ' | tr -s ' ')
  for s in $switches; do
    # An item of OPTIONS starts at the tag indent, alone or before its text
    # or its argument.
    grep -Eq -- "^ {7}${s}( |\$)" <<<"$options" || fail "switch $s is not an item of OPTIONS"
    grep -Eq -- "\[${s}[] ]" <<<"$synopsis" || fail "switch $s is not in SYNOPSIS"
  done
fi
[ $status -eq 0 ] && echo "ok: $page"
exit $status
