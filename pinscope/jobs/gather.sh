#!/bin/bash
# A node's dump made by hwloc's hwloc-gather-topology and replayed with
# -sysroot, as doc/cores.md tells users to: this machine gathered into
# NAME.tar.bz2, extracted, and -sysroot NAME gives the topology line, the
# JSON topology (its allowed CPUs too: the dump holds the cgroup) and,
# from a dump of --io, the GPUs and network adapters of the live machine.
. "$(dirname "$0")/common.bash"
need_tools hwloc-gather-topology jq bzip2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

# topology_lines: the -topology lines of $out (those after the host
# summary that name a host's packages or say why it has none).
topology_lines() { grep -E '^  [^ ].*: ([0-9]+ packages?,|topology not read)' <<<"$out"; }

job 2 -- -topology
expect_status "live -topology"
live_lines=$(topology_lines)
[ -n "$live_lines" ] || fail "live -topology: no topology line: $out"
job 1 -- -json
expect_status "live -json"
live_json=$out

for io in "" --io; do
  what="hwloc-gather-topology${io:+ $io}"
  rm -rf node node.*
  # shellcheck disable=SC2086
  if ! hwloc-gather-topology $io "$scratch/node" >gather.log 2>&1; then
    fail "$what: $(tail -n 5 gather.log)"
    continue
  fi
  tar xjf node.tar.bz2 || { fail "$what: node.tar.bz2 does not extract"; continue; }
  for f in node/proc/cpuinfo node/proc/self/cgroup node/sys/devices/system/cpu; do
    [ -e "$f" ] || fail "$what: the dump holds no ${f#node/}"
  done

  job 2 -- -topology -sysroot "$scratch/node"
  expect_status "$what: -sysroot"
  [[ $err == *"pinscope: "* ]] && fail "$what: -sysroot: $err"
  [ "$(topology_lines)" = "$live_lines" ] ||
    fail "$what: -sysroot's topology line: $(topology_lines) (live: $live_lines)"
  job 1 -- -json -sysroot "$scratch/node"
  expect_status "$what: -sysroot -json"
  keys='.hosts[] | {topology, topology_error, outside_cpus}'
  [ "$(jq -c "$keys" <<<"$out")" = "$(jq -c "$keys" <<<"$live_json")" ] ||
    fail "$what: -sysroot's JSON topology: $(jq -c "$keys" <<<"$out" | head -c 400)"
  # The PCI tree comes with --io alone; a GPU runtime's own files never.
  if [ -n "$io" ]; then
    keys='.hosts[] | {gpus, nics}'
    [ "$(jq -c "$keys" <<<"$out")" = "$(jq -c "$keys" <<<"$live_json")" ] ||
      fail "$what: -sysroot's devices: $(jq -c "$keys" <<<"$out") (live: $(jq -c "$keys" <<<"$live_json"))"
  fi
done
echo "live and replayed: $live_lines"
finish
