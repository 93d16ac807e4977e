#!/bin/bash
# Runs every libFuzzer target of pinscope for a fixed time, one after the
# other, each on a seed corpus made from the fixture machines (the list
# formats on a few lists written here, the picture on two small jobs).
#
#   fuzz.sh BUILD_DIR [SECONDS]      (default 30 seconds per target)
#
# BUILD_DIR is a build configured with -DBUILD_FUZZERS=ON (Clang). Inputs
# the fuzzer adds are kept in BUILD_DIR/fuzz-corpus/<target>, and a failing
# input is left in BUILD_DIR/fuzz-crashes/. Exits non-zero when a target
# fails.
set -u
build=$1 seconds=${2:-30}
top=$(cd "$(dirname "$0")/.." && pwd)
fixtures=$top/pinscope/fixtures
seeds=$build/fuzz-seeds corpus=$build/fuzz-corpus crashes=$build/fuzz-crashes
rm -rf "$seeds"
mkdir -p "$seeds"/{fuzz_proc_chunks,fuzz_cpumap,fuzz_mask,fuzz_lists,fuzz_json,fuzz_svg} "$corpus" "$crashes"

# The /proc files of every fixture machine.
n=0
while IFS= read -r f; do
  cp "$f" "$seeds/fuzz_proc_chunks/$((n++))"
done < <(find "$fixtures" -path '*/proc/*' -type f | sort)

# Each fixture's node map files as one input: numcpus from its cpuinfo (two
# bytes, little end first), then the maps of node0, node1, ... up to its
# highest node, separated by 0xff, the byte 0xfe for a missing number; and
# its masks: every CPU allowed, NUMA display on and off, the map of each
# CPU's node.
for machine in "$fixtures"/*/; do
  name=$(basename "$machine")
  cpus=$(grep -c '^processor' "$machine/proc/cpuinfo" 2>/dev/null || echo 0)
  last=-1
  for map in "$machine"/sys/devices/system/node/node*/cpumap; do
    [ -f "$map" ] || continue
    node=${map%/cpumap} node=${node##*/node}
    [ "$node" -gt "$last" ] && last=$node
  done
  {
    printf "\\x$(printf %02x $((cpus & 255)))\\x$(printf %02x $((cpus >> 8 & 255)))"
    for ((node = 0; node <= last && node < 66; node++)); do
      [ $node -eq 0 ] || printf '\xff'
      map=$machine/sys/devices/system/node/node$node/cpumap
      if [ -f "$map" ]; then cat "$map"; else printf '\xfe'; fi
    done
  } >"$seeds/fuzz_cpumap/$name"
  for flags in 1 3; do
    {
      printf "\\x0$flags\\x$(printf %02x $((cpus & 255)))\\x$(printf %02x $((cpus >> 8 & 255)))"
      printf "\\x$(printf %02x $((cpus & 255)))\\x$(printf %02x $((cpus >> 8 & 255)))"
      for ((c = 0; c < cpus; c++)); do printf '\x01'; done
      for ((c = 0; c < (cpus + 7) / 8; c++)); do printf '\xff'; done
    } >"$seeds/fuzz_mask/$name-$flags"
  done
done

# Lists of each form: the case byte, then the text or the names.
n=0
for seed in '\x00''0-3,8,10-11\n' '\x00''8,0-3,2' '\x01''\x0f\xf0\x55\xff' \
    '\x02''node[002-004,007,010],login,gpu10,gpu9' '\x02''n[0999-1001],rack1-n[07-08]' \
    '\x03''node1\nnode2\nnode10\nlogin\ncn-01.cluster\n123'; do
  printf "$seed" >"$seeds/fuzz_lists/$((n++))"
done

# Jobs for the JSON document: a line per rank, host name and OMP_NUM_THREADS.
n=0
for seed in 'node001\t2\nnode002\t2\nnode001\t2\nnode002' 'solo' 'n\xff1\t2\xe2\x82\nn\xc3\xa9\t\xc0\xaf' \
    'a"b\\c\t\x01\x7f\nvm\t'; do
  printf "$seed" >"$seeds/fuzz_json/$((n++))"
done

# Pictures: two ranks pinned apart on vm1 and one unbound rank on a host
# named "a<"; two ranks on host n&1" sharing CPUs under -compact and -numa.
printf '\x00\xff\x03vm1\x01\0\0\0\0\0\0\0\xff\x03vm1\x02\0\0\0\0\0\0\0\xff\x02a<\xff\xff\xff\xff\xff\xff\xff\xff' \
  >"$seeds/fuzz_svg/0"
printf '\x03\xff\x04n&1"\x0f\0\0\0\0\0\0\0\xf0\0\0\0\0\0\0\x80\xff\x04n&1"\x0f\0\0\0\0\0\0\0' >"$seeds/fuzz_svg/1"

status=0
for target in fuzz_proc_chunks fuzz_cpumap fuzz_mask fuzz_lists fuzz_json fuzz_svg; do
  exe=$build/pinscope/fuzz/$target
  mkdir -p "$corpus/$target"
  echo "== $target, ${seconds}s"
  if ! "$exe" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/$target-" \
      "$corpus/$target" "$seeds/$target" >"$build/$target.log" 2>&1; then
    echo "FAIL: $target found a failing input (see $build/$target.log and $crashes)" >&2
    tail -n 40 "$build/$target.log" >&2
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$build/$target.log" | tail -n 2
done
exit $status
