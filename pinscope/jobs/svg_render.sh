#!/bin/bash
# The -svg picture as a browser draws it: headless Chromium renders pictures
# to PNG in a window of 1400x900, and the pixels must show what the file
# says.
#
# Pictures of jobs given by hand (the svg driver, no MPI): host wide of 128
# CPUs without a topology, ranks 0-2 on CPUs 0-31, 32-63 and 64-125, ranks
# 3 and 4 both on CPU 126 (striped), ranks 5-8 all on CPU 127 (hatched, with
# their count): the whole picture fits the window, the numbers of CPUs 0,
# 99, 100 and 127 are drawn inside their cells and not past them, the
# striped cell shows both colours and the hatched one dark lines on white.
# A small host without a topology under -numa, nodes of two CPUs, four ranks
# on CPU 0. In every picture no text leaves its frame, cell or device box
# (as Chromium measures it), nor covers the dot of a sampled thread.
# The two examples of doc/svg.md are rendered too and left beside the test as
# svg_example_ht.png and svg_example_gpu.png: a bound job on a host with
# hyperthreads (fixture topo/ht-split) and a node of the fixture
# gpu/nvidia-8gpu where one rank drives a GPU across the host.
#
# A job of pinscope itself (needs namespaces): rank 0 alone on host pa,
# pinned to CPU 1 (CPU 0 unused: grey); ranks 1 and 2 on host pb, both on
# CPU 0 (striped in both colours, outlined as the check names it). Where
# CPUs 0 to 7 are all allowed, a job of four ranks on two 8-CPU hosts under
# -numa too.
. "$(dirname "$0")/common.bash"
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY
svgread() { /usr/bin/python3 "$(dirname "$0")/svgread.py" "$@"; }
if ! command -v chromium >/dev/null; then
  echo "SKIP: chromium is missing (tools/setup.sh installs it)" >&2
  exit 77
fi
[ -x "${SVG_DRIVER:-}" ] || { echo "SKIP: SVG_DRIVER is not set to the svg driver" >&2; exit 77; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# labels_inside SVG: Chromium lays the picture out in a page of 1400x900 and
# measures each text there (svgread.py page): every one stays a pixel clear
# of the edges of its frame, cell or device box, or else of the picture's,
# and covers no dot of a sampled thread.
labels_inside() {
  local leaks
  svgread page "$1" >"$dir/page.html" || { fail "$1: no page of it"; return 1; }
  leaks=$(timeout $((120 * ${TIME_FACTOR:-1})) chromium --headless --no-sandbox --disable-gpu \
    --hide-scrollbars --log-level=3 --force-device-scale-factor=1 --user-data-dir="$dir/profile" \
    --window-size=1400,900 --dump-dom "file://$dir/page.html" 2>/dev/null |
    sed -n '/<pre id="leaks">/{:a;/<\/pre>/!{N;ba};s/.*<pre id="leaks">//;s/<\/pre>.*//;p}')
  case $leaks in
    none) echo "$(basename "$1"): every text within its frame" ;;
    "") fail "$1: chromium measured no texts" ;;
    *) fail "$(basename "$1"): $leaks" ;;
  esac
}

# render SVG PNG [W H]: Chromium's screenshot of the picture in a window of
# W x H (default: the picture's own size), its texts checked by
# labels_inside. Chromium ends with status 0 even on a file it can't show, so
# the SVG must parse and the PNG exist.
render() {
  local size
  size=$(svgread size "$1") || { fail "$1 does not parse"; return 1; }
  [ $# -ge 4 ] && size="$3 $4"
  rm -f "$2"
  timeout $((120 * ${TIME_FACTOR:-1})) chromium --headless --no-sandbox --disable-gpu \
    --hide-scrollbars --log-level=3 --force-device-scale-factor=1 \
    --user-data-dir="$dir/profile" --window-size="${size/ /,}" --screenshot="$2" \
    "file://$1" >/dev/null 2>&1
  [ -s "$2" ] || { fail "chromium left no $2"; return 1; }
  labels_inside "$1"
}

# picture NAME SIZE DRIVER-ARG...: the svg driver's picture of the job its
# arguments give in $dir/NAME.svg (svg), rendered to $dir/NAME.png (png) in
# a window of SIZE ("W H", or "" for the picture's own size) and its cells
# read (cells); status 1 where it was not rendered.
picture() {
  local name=$1 size=$2
  shift 2
  svg=$dir/$name.svg png=$dir/$name.png
  "$SVG_DRIVER" "$@" >"$svg" || fail "svg driver: status $?"
  # shellcheck disable=SC2086
  render "$svg" "$png" $size || return 1
  cells=$(svgread cells "$svg")
}

# cell HOST CPU: "x y w h" of the cell; fill HOST CPU: its fill attribute.
cell() { printf '%s\n' "$cells" | awk -F'\t' -v h="$1" -v c="$2" '$1 == h && $2 == c { print $4 }'; }
fill() {
  /usr/bin/python3 - "$svg" "$1" "$2" <<'PY'
import sys, xml.dom.minidom
for r in xml.dom.minidom.parse(sys.argv[1]).getElementsByTagName("rect"):
    if r.getAttribute("data-host") == sys.argv[2] and r.getAttribute("data-cpu") == sys.argv[3]:
        print(r.getAttribute("fill"))
PY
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
# dark RRGGBB: every channel below 0x50 (text, not a frame's grey).
dark() { [ $((16#${1:0:2})) -lt 80 ] && [ $((16#${1:2:2})) -lt 80 ] && [ $((16#${1:4:2})) -lt 80 ]; }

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
  for ((x = g[0] + 3; x < g[0] + g[2] - 3; x++)); do pts+=("$x,$((g[1] + g[3] / 2))"); done
  svgread pixels "$png" "${pts[@]}"
}

# striped HOST CPU: both colours of the cell's pattern along its middle.
striped() {
  local pattern first=0 second=0 other=0 px
  pattern=$(fill "$1" "$2")
  pattern=${pattern#url(\#} pattern=${pattern%)}
  mapfile -t stripes < <(svgread fills "$svg" "$pattern")
  if [ ${#stripes[@]} -ne 2 ]; then
    fail "$1 CPU $2: pattern '$pattern' of ${#stripes[@]} stripes"
    return
  fi
  while read -r px; do
    if near "$px" "${stripes[0]}"; then ((first++))
    elif near "$px" "${stripes[1]}"; then ((second++))
    else ((other++)); fi
  done < <(across "$1" "$2")
  echo "$1 CPU $2: ${stripes[0]} $first, ${stripes[1]} $second, between $other"
  [ $first -ge 3 ] && [ $second -ge 3 ] || fail "$1 CPU $2: not striped in ${stripes[*]}"
  [ $other -le $((first + second)) ] || fail "$1 CPU $2: mostly other colours"
}

# number_inside HOST CPU: the band of the cell where its number is written
# holds dark pixels, and the columns just left and right of the cell none.
number_inside() {
  local -a g pts=() outside=()
  local y x inside=0 px
  read -r -a g <<<"$(cell "$1" "$2")"
  for ((y = g[1] + 2; y < g[1] + 14; y++)); do
    for ((x = g[0] + 1; x < g[0] + g[2] - 1; x++)); do pts+=("$x,$y"); done
    outside+=("$((g[0] - 1)),$y" "$((g[0] + g[2])),$y")
  done
  while read -r px; do dark "$px" && ((inside++)); done < <(svgread pixels "$png" "${pts[@]}")
  [ $inside -ge 6 ] || fail "$1 CPU $2: no number drawn in its cell ($inside dark pixels)"
  while read -r px; do
    dark "$px" && { fail "$1 CPU $2: its number runs past the cell ($px)"; break; }
  done < <(svgread pixels "$png" "${outside[@]}")
  echo "$1 CPU $2: number of $inside dark pixels, within the cell"
}

mask() {  # mask N CPU...: a mask of N CPUs with the given ones set
  local n=$1 m c
  shift
  m=$(printf "%${n}s" "" | tr ' ' .)
  for c in "$@"; do m="${m:0:c}1${m:c+1}"; done
  printf '%s' "$m"
}
range_mask() {  # range_mask N FROM TO
  local m
  m=$(printf "%${1}s" "" | tr ' ' .)
  printf '%s' "${m:0:$2}$(printf "%$(($3 - $2 + 1))s" "" | tr ' ' 1)${m:$3+1}"
}

# The wide host in a window of 1400x900.
ranks=("wide:$(range_mask 128 0 31)" "wide:$(range_mask 128 32 63)" "wide:$(range_mask 128 64 125)")
for r in 3 4; do ranks+=("wide:$(mask 128 126)"); done
for r in 5 6 7 8; do ranks+=("wide:$(mask 128 127)"); done
if picture wide "1400 900" "${ranks[@]}"; then
  read -r w h <<<"$(svgread size "$svg")"
  echo "wide: picture of ${w}x$h"
  [ "$w" -le 1400 ] && [ "$h" -le 900 ] || fail "wide: a picture of ${w}x$h does not fit the window"
  for c in 0 99 100 127; do number_inside wide $c; done
  near "$(centre wide 5)" "$(fill wide 5)" || fail "wide CPU 5: drawn $(centre wide 5), the file gives $(fill wide 5)"
  striped wide 126
  [ "$(fill wide 127)" = "url(#many)" ] || fail "wide CPU 127: fill $(fill wide 127), not hatched"
  dark_px=0 light_px=0
  read -r -a g <<<"$(cell wide 127)"
  pts=()
  for ((y = g[1] + 14; y < g[1] + g[3] - 2; y++)); do
    for ((x = g[0] + 1; x < g[0] + 4; x++)); do pts+=("$x,$y"); done
  done
  while read -r px; do
    if near "$px" "404040"; then ((dark_px++)); elif near "$px" "ffffff"; then ((light_px++)); fi
  done < <(svgread pixels "$png" "${pts[@]}")
  echo "wide CPU 127: hatching of $dark_px dark and $light_px white pixels"
  [ $dark_px -ge 4 ] && [ $light_px -ge 4 ] || fail "wide CPU 127: not hatched"
fi

# A host without a topology under -numa, nodes of 2 CPUs: the frame of each
# holds its label "NUMA node N"; ranks 0-3 all on CPU 0 (hatched, their
# count above the dots of their sampled threads, in large cells).
if picture numa "1400 900" -numa 2 small:1... small:1... small:1... small:1... small:..1.; then
  [ "$(fill small 0)" = "url(#many)" ] || fail "small CPU 0: fill $(fill small 0), not hatched"
  grep -q '>NUMA node 1</text>' "$svg" || fail "small: no frame of NUMA node 1"
fi

# The examples of doc/svg.md.
ht=(-topo node001 "$FIXTURES/topo/ht-split" -topo node002 "$FIXTURES/topo/ht-split")
# node001: 4 ranks, each on one core, a thread on each of its two
# hyperthreads; node002: 4 ranks of 2 threads each given one CPU, two ranks
# to a core, so that two cores stay idle.
for r in 0 1 2 3; do ht+=("node001:$(mask 8 $r),$(mask 8 $((r + 4)))"); done
for c in 0 4 1 5; do ht+=("node002:$(mask 8 $c),$(mask 8 $c)"); done
if picture ht "" "${ht[@]}"; then
  near "$(centre node001 4)" "$(fill node001 4)" || fail "node001 CPU 4: drawn $(centre node001 4)"
  cp "$png" svg_example_ht.png
fi
# gpu01: ranks 0-3 on the CPUs of NUMA nodes 1, 3, 5 and 7, given GPUs 0,
# 4, 2 and 1: rank 0's GPU sits on node 7.
gpu=(-topo gpu01 "$FIXTURES/gpu/nvidia-8gpu")
r=0
for g in 0 4 2 1; do
  a=$((4 * r + 2))
  gpu+=(-gpu CUDA_VISIBLE_DEVICES $g "gpu01:$(mask 16 $a),$(mask 16 $((a + 1)))")
  r=$((r + 1))
done
if picture gpu "" "${gpu[@]}"; then
  near "$(centre gpu01 2)" "$(fill gpu01 2)" || fail "gpu01 CPU 2: drawn $(centre gpu01 2)"
  cp "$png" svg_example_gpu.png
  echo "examples: $PWD/svg_example_ht.png $PWD/svg_example_gpu.png"
fi

# The job of pinscope.
cpus=$(allowed_cpus)
if ! "$NAMESPACES"; then
  echo "job not run: no namespaces here"
elif [[ $cpus != *" 0 "* || $cpus != *" 1 "* ]]; then
  echo "job not run: CPUs 0 and 1 are not both allowed here (allowed:$cpus)"
else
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
    striped pb 0
    number_inside pb 0
    # Outlined: red on the cell's edge.
    read -r -a g <<<"$(cell pb 0)"
    edge=$(svgread pixels "$png" "${g[0]},$((g[1] + g[3] / 2))")
    near "$edge" "d00000" || fail "pb CPU 0: edge $edge, not outlined"
  fi

  # Four ranks of two threads on two 8-CPU hosts under -numa; on node001
  # rank 0 pins its threads to CPUs 0 and 1 and rank 2 runs unbound on 4-7;
  # on node002 rank 1 pins its threads likewise and rank 3 runs unbound on
  # CPUs 1-3, sharing CPU 1.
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
      striped node002 1
    fi
  else
    echo "example job not run: CPUs 0 to 7 are not all allowed here"
  fi
fi
finish
