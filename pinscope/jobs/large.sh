#!/bin/bash
# Large jobs and hosts: masks of 4096 characters sent by ranks above 0 and
# printed whole (with and without -split_mask), and a job of 256 ranks on
# one host (more ranks than cores).
. "$(dirname "$0")/common.bash"
"$NAMESPACES" || exit 77
need_cpus 1
cpu=${job_cpus[0]}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OMP_WAIT_POLICY=passive

cpuinfo 8 >"$work/cpus8"
cpuinfo 4096 >"$work/cpus4096"

# table_rows MASK...: the rows of 2 threads per rank of ranks 0, 1, ... on
# host "big", rank r showing the r-th MASK, every thread bound to CPU $cpu;
# with SPLIT set (the mask width) each mask over two lines.
table_rows() {
  local r=0 t mask host=" big"
  for mask in "$@"; do
    for t in 0 1; do
      local rankcell
      rankcell=$(printf ' %4s' "$([ "$t" -eq 0 ] && echo "$r")")
      if [ -z "${SPLIT:-}" ]; then
        printf '%s%s %3d   cpu %2d %s\n' "$host" "$rankcell" "$t" "$cpu" "$mask"
      else
        printf '%s%s %3d   cpu %2d %s\n%23s%s\n' "$host" "$rankcell" "$t" "$cpu" "${mask:0:SPLIT}" " " "${mask:SPLIT}"
      fi
      host="    "
    done
    r=$((r + 1))
  done
}

wide="$(dots "$cpu")1$(dots $((4095 - cpu)))"

# Ranks 0 and 2 see 8 CPUs, ranks 1 and 3 4096, all on one host: every mask
# of the host is as wide as its widest, a width that reaches rank 0 only by
# message.
for split in "" 2048; do
  args=(-v) name="4096 CPUs"
  [ -n "$split" ] && args+=(-split_mask) name+=", -split_mask"
  OMP_NUM_THREADS=2 job 4 --hosts big --cpus "$cpu" --cpuinfo "$work/cpus8 $work/cpus4096" -- "${args[@]}"
  expect_status "$name"
  width=${split:-4096}
  want="$(printf '%15s---binding%s' "" "$(printf -- "-%.0s" $(seq $((width - 2))))")
 host rank thr  pinning mask
$(SPLIT=$split table_rows "$wide" "$wide" "$wide" "$wide")"$'\n\n'
  got=$(printf '%s' "$out" | sed -n '/---binding/,$p'; echo x) got=${got%x}
  if [ "$got" != "$want" ]; then
    fail "$name: binding table"
    diff <(printf '%s' "$want" | cut -c1-100) <(printf '%s' "$got" | cut -c1-100) | head -n 20 >&2
  fi
done

# 256 ranks of one thread: every rank in the host map and in the table, in
# order.
OMP_NUM_THREADS=1 job 256 --hosts big -- -v
expect_status "256 ranks"
expect_prefix "256 ranks" $'There are 256 MPI Processes on 1 hosts\n\n Host Ranks...\n big   0   1'
got=$(awk '/ Host Ranks/ { h = 1; next } h && /^$/ { exit } h { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/) print $i }' <<<"$out")
[ "$got" = "$(seq 0 255)" ] || fail "256 ranks: host map doesn't list ranks 0 to 255 in order"
# The rank and thr cells, found by the title row: the cells are right-aligned
# under their titles, each after the end of the title before it.
rows=$(awk '
  function cell(from, to,   s) { s = substr($0, from, to - from + 1); gsub(/ /, "", s); return s }
  / host +rank +thr / { t = 1; h = index($0, "host") + 3; r = index($0, "rank") + 3; n = index($0, "thr") + 2; next }
  t && /^$/ { exit }
  t { if (cell(h + 1, r) != "") rank = cell(h + 1, r); print rank, cell(r + 1, n) }' <<<"$out")
[ "$rows" = "$(seq 0 255 | sed 's/$/ 0/')" ] || fail "256 ranks: table rows aren't ranks 0 to 255, thread 0"
finish
