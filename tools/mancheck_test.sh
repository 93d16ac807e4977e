#!/bin/bash
# mancheck.sh on small pages: a list heading set with .B outside its .TP
# list fails, naming its line; the same heading as a .TP tag, and bold
# words inside a sentence, pass.
set -u
here=$(dirname "$0")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0

# page BODY: a page of every section mancheck.sh asks for, BODY in OUTPUT.
page() {
  printf '%s\n' '.TH T 1' '.SH NAME' 't \- a test' '.SH SYNOPSIS' '.B t' '.SH DESCRIPTION' 'Tests.' \
    '.SH OPTIONS' 'None.' '.SH OUTPUT' "$1" '.SH EXAMPLES' 'None.' '.SH "EXIT STATUS"' '0.' \
    '.SH ENVIRONMENT' 'None.' '.SH "SEE ALSO"' '.BR man (1)'
}

# case WANT NAME BODY: mancheck.sh ends with status WANT on the page, and
# on failure names the heading's line.
case_of() {
  local out got
  page "$3" >"$dir/t.1"
  out=$(bash "$here/mancheck.sh" "$dir/t.1" 2>&1)
  got=$?
  if [ "$got" != "$1" ]; then
    echo "FAIL: $2: status $got, not $1"$'\n'"$out"
    status=1
  elif [ "$1" = 1 ] && ! grep -q '^line 20: \.B Second kind$' <<<"$out"; then
    echo "FAIL: $2: the heading's line is not named"$'\n'"$out"
    status=1
  else
    echo "ok: $2"
  fi
}

list=$'.TP\n.B First kind\nText of the first.\n.PP\n.RS 4\n.EX\n  example\n.EE\n.RE'
case_of 1 "heading after a list's example, without .TP" "$list"$'\n.B Second kind\nText of the second.'
case_of 0 "the same heading as a .TP tag" "$list"$'\n.TP\n.B Second kind\nText of the second.'
case_of 0 "bold words inside sentences" \
  $'Give\n.B \\-v\nfor more.\n.PP\n.B t\nreads files.\nSee\n.BR \\-h .\nThen stop.'
exit $status
