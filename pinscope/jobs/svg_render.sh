#!/bin/bash
# The -svg picture as a browser draws it: headless Chromium renders the
# picture of a fixture job to PNG, and the pixels at known cells must have
# the colours the file gives them. Job: rank 0 alone on host pa, pinned to
# CPU 1 (CPU 0 unused: grey); ranks 1 and 2 on host pb, both on CPU 0
# (striped in both colours, outlined). Where CPUs 0 to 7 are all allowed,
# the example job of the README is rendered too and left beside the test
# as svg_example.png and svg_example.txt.
. "$(dirname "$0")/common.bash"
"$NAMESPACES" || exit 77
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY
svgread() { /usr/bin/python3 "$(dirname "$0")/svgread.py" "$@"; }
if ! command -v chromium >/dev/null; then
  echo "SKIP: chromium is missing (tools/setup.sh installs it)" >&2
  exit 77
fi

cpus=$(allowed_cpus)
if [[ $cpus != *" 0 "* || $cpus != *" 1 "* ]]; then
  echo "SKIP: CPUs 0 and 1 are not both allowed here (allowed:$cpus)" >&2
  exit 77
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# render SVG PNG: Chromium's screenshot of the picture at its own size.
# Chromium ends with status 0 even on a file it can't show, so the SVG must
# parse and the PNG exist.
render() {
  local size
  size=$(svgread size "$1") || { fail "$1 does not parse"; return 1; }
  rm -f "$2"
  timeout $((120 * ${TIME_FACTOR:-1})) chromium --headless --no-sandbox --disable-gpu \
    --hide-scrollbars --log-level=3 --force-device-scale-factor=1 \
    --user-data-dir="$dir/profile" --window-size="${size/ /,}" --screenshot="$2" \
    "file://$1" >/dev/null 2>&1
  [ -s "$2" ] || { fail "chromium left no $2"; return 1; }
}

# cell HOST CPU: "x y w h" of the cell; fill HOST CPU: its fill attribute.
cell() { printf '%s\n' "$cells" | awk -F'\t' -v h="$1" -v c="$2" '$1 == h && $2 == c { print $4 }'; }
fill() {
  /usr/bin/python3 - "$svg" "$1" "$2" <<'EOF'
import sys, xml.dom.minidom
for r in xml.dom.minidom.parse(sys.argv[1]).getElementsByTagName("rect"):
    if r.getAttribute("data-host") == sys.argv[2] and r.getAttribute("data-cpu") == sys.argv[3]:
        print(r.getAttribute("fill"))
EOF
}

# near A B: colours A and B (RRGGBB, or #RRGGBB) differ by at most 24 in each
# channel: antialiasing and colour management stay within that.
near() {
  local a=${1#\#} b=${2#\#} i
  for i in 0 2 4; do
    local d=$((16#${a:i:2} - 16#${b:i:2}))
    [ "${d#-}" -le 24 ] || return 1
  done
}

# centre HOST CPU: the colour at the centre of the cell.
centre() {
  local -a g
  read -r -a g <<<"$(cell "$1" "$2")"
  svgread pixels "$png" "$((g[0] + g[2] / 2)),$((g[1] + g[3] / 2))"
}

# across HOST CPU: the colours along the cell's middle line, inside its outline.
across() {
  local -a g pts=()
  read -r -a g <<<"$(cell "$1" "$2")"
  for ((x = g[0] + 4; x < g[0] + g[2] - 4; x++)); do pts+=("$x,$((g[1] + g[3] / 2))"); done
  svgread pixels "$png" "${pts[@]}"
}

job 3 --hosts "pa pb pb" --cpus "1 0 0" --env OMP_NUM_THREADS 1 -- -svg "$dir/pix.svg"
expect_status "pixel job"
svg=$dir/pix.svg png=$dir/pix.png
if render "$svg" "$png"; then
  cells=$(svgread cells "$svg")
  # Rank 0's colour and the grey of an unused CPU, as the file gives them.
  for c in 0 1; do
    want=$(fill pa $c) got=$(centre pa $c)
    [[ $want == \#?????? ]] || fail "pa CPU $c: fill '$want' is no colour"
    near "$got" "$want" || fail "pa CPU $c: drawn $got, the file gives $want"
    echo "pa CPU $c: $got ($want)"
  done
  near "$(fill pa 0)" "#d9d9d9" || fail "pa CPU 0: fill $(fill pa 0) is no light grey"
  # The shared CPU: both stripes' colours along its middle, little else.
  pattern=$(fill pb 0)
  pattern=${pattern#url(\#} pattern=${pattern%)}
  mapfile -t stripes < <(svgread fills "$svg" "$pattern")
  if [ ${#stripes[@]} -ne 2 ]; then
    fail "pb CPU 0: pattern '$pattern' of ${#stripes[@]} stripes"
  else
    first=0 second=0 other=0
    while read -r px; do
      if near "$px" "${stripes[0]}"; then ((first++))
      elif near "$px" "${stripes[1]}"; then ((second++))
      else ((other++)); fi
    done < <(across pb 0)
    echo "pb CPU 0: ${stripes[0]} $first, ${stripes[1]} $second, between $other"
    [ $first -ge 3 ] && [ $second -ge 3 ] || fail "pb CPU 0: not striped in ${stripes[*]}"
    [ $other -le $((first + second)) ] || fail "pb CPU 0: mostly other colours"
  fi
  # Outlined: dark on the cell's edge.
  read -r -a g <<<"$(cell pb 0)"
  edge=$(svgread pixels "$png" "${g[0]},$((g[1] + g[3] / 2))")
  near "$edge" "000000" || fail "pb CPU 0: edge $edge, not outlined"
fi

# The README's example: four ranks of two threads on two 8-CPU hosts under
# -numa; on node001 rank 0 pins its threads to CPUs 0 and 1 and rank 2 runs
# unbound on 4-7; on node002 rank 1 pins its threads likewise and rank 3
# runs unbound on CPUs 1-3, sharing CPU 1.
example=1
for c in 0 1 2 3 4 5 6 7; do [[ $cpus == *" $c "* ]] || example=0; done
if [ $example -eq 1 ]; then
  fixture=$FIXTURES/x86_64-8c2n
  job 4 --hosts "node001 node002" --cpuinfo "$fixture/proc/cpuinfo" \
    --nodes "$fixture/sys/devices/system/node" --cpus "0,1 0,1 4-7 1-3" --env OMP_NUM_THREADS 2 \
    --env OMP_PLACES "{0},{1} {0},{1} - -" --env OMP_PROC_BIND "close close false false" \
    -- -v -numa -check -svg "$dir/example.svg"
  expect_status "example job"
  svg=$dir/example.svg png=$dir/example.png
  if render "$svg" "$png"; then
    cells=$(svgread cells "$svg")
    for hc in "node001 0" "node001 2" "node001 5" "node002 0"; do
      read -r h c <<<"$hc"
      near "$(centre "$h" "$c")" "$(fill "$h" "$c")" || fail "$h CPU $c: drawn $(centre "$h" "$c")"
    done
    [[ $(fill node002 1) == url* ]] || fail "node002 CPU 1: not striped"
    cp "$png" svg_example.png
    printf '%s' "$out" | grep -v '^WARNING: ' >svg_example.txt
    echo "example: $PWD/svg_example.png"
  fi
else
  echo "example job not run: CPUs 0 to 7 are not all allowed here"
fi
finish
