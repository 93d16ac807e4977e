#!/bin/bash
# The gather by hosts against the gather it replaced, side by side, under
# one MPI library:
#  1. "pinscope -check -json" at 256 ranks x 2 threads on one host against
#     the hello job, for the build before (BEFORE) and after (AFTER), the
#     three jobs in turn (RUNS1 rounds, 7 when unset); the ratios of the
#     medians to the hello's, and the range of each round's ratio.
#  2. Rank 0's write calls to standard output under "-v" at 64 ranks x 2
#     threads (strace), to a pipe and to a terminal.
#  3. Rank 0's time in the calls that move the records and its peak memory
#     (mpitime.cpp, preloaded) under "-check -json" at 1,024 ranks of one
#     thread over 64 made-up hosts (UTS namespaces by tools/rankenv.sh,
#     ranks interleaved, oversubscribed), the median of RUNS runs each,
#     before and after alternating.
#
#   bench/gather.sh openmpi|mpich BEFORE AFTER [RUNS]
#
# BEFORE and AFTER are builds with -DBUILD_BENCHMARKS=ON against that
# library (the hello and the preload are taken from AFTER). GATHER_RANKS and
# GATHER_HOSTS change part 3's job, GATHER_PARTS (default "1 2 3") picks
# the parts. Raw results go to AFTER/bench/.
set -eu
[ $# -ge 3 ] || { sed -n '2,22p' "$0" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
flavour=$1 before=$(cd "$2" && pwd) after=$(cd "$3" && pwd) runs=${4:-3}
ranks=${GATHER_RANKS:-1024} hosts=${GATHER_HOSTS:-64}
out=$after/bench
mkdir -p "$out"
unset OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC
launch() { # launch NP THREADS COMMAND...
  local np=$1 threads=$2; shift 2
  env MPIEXEC=/usr/bin/mpiexec.$flavour MPI_FLAVOUR=$flavour OMP_NUM_THREADS=$threads \
    "$top/tools/launch.sh" "$np" "$@"
}

for part in ${GATHER_PARTS:-1 2 3}; do
  case $part in
  1)
    # hello, before and after in turn, RUNS1 rounds (default 7) after one
    # round of warm-up; each job's wall time.
    l=(env MPIEXEC=/usr/bin/mpiexec.$flavour MPI_FLAVOUR=$flavour OMP_NUM_THREADS=2 "$top/tools/launch.sh" 256)
    python3 - "$out/gather-$flavour-256x2.txt" "$flavour" "${RUNS1:-7}" \
      "${l[*]} $after/bench/pinscope_hello" \
      "${l[*]} $before/pinscope/pinscope -check -json" \
      "${l[*]} $after/pinscope/pinscope -check -json" <<'PY'
import statistics, subprocess, sys, time
log, flavour, runs, cmds = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
names = ["hello", "before", "after"]
times = {n: [] for n in names}
for i in range(runs + 1):
    for n, c in zip(names, cmds):
        start = time.monotonic()
        subprocess.run(c.split(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        if i > 0:
            times[n].append(time.monotonic() - start)
with open(log, "w") as f:
    for n in names:
        print(n, *(f"{t:.3f}" for t in times[n]), file=f)
h = statistics.median(times["hello"])
for n in ("before", "after"):
    t = times[n]
    ratios = [x / y for x, y in zip(t, times["hello"])]
    print(f"{flavour} 256x2 -check -json / hello, {n}: {statistics.median(t) / h:.3f} by median"
          f" (per round {min(ratios):.2f}-{max(ratios):.2f}; {statistics.median(t):.2f} s,"
          f" hello {h:.2f} s; {runs} rounds in turn)")
PY
    ;;
  2)
    # Standard output a pipe, then a terminal (script's pseudo-terminal).
    for build in before after; do
      dir=$before
      [ $build = after ] && dir=$after
      counts=()
      for mode in pipe terminal; do
        trace=$out/writes-$flavour-$build-$mode.txt
        cmd=(env MPIEXEC=/usr/bin/mpiexec.$flavour MPI_FLAVOUR=$flavour OMP_NUM_THREADS=2
          "$top/tools/launch.sh" 64 bash -c 'if [ "${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-0}}" = 0 ]; then
            exec strace -f -e trace=write -o "$0" "$@"; fi; exec "$@"' "$trace" "$dir/pinscope/pinscope" -v)
        if [ $mode = pipe ]; then "${cmd[@]}" | cat >/dev/null; else script -qc "${cmd[*]@Q}" /dev/null >/dev/null; fi
        counts+=("$mode $(grep -c '^[0-9]* *write(1,' "$trace")")
      done
      echo "$flavour 64x2 -v, rank 0's write calls to standard output, $build: ${counts[*]}"
    done
    ;;
  3)
    names=$(for ((h = 0; h < hosts; h++)); do printf 'node%03d ' "$h"; done)
    log=$out/gather-$flavour-${ranks}r${hosts}h.txt
    : >"$log"
    for ((i = 0; i < runs; i++)); do
      for build in before after; do
        dir=$before
        [ $build = after ] && dir=$after
        line=$(launch "$ranks" 1 "$top/tools/rankenv.sh" --hosts "$names" \
          --env LD_PRELOAD "$after/bench/libpinscope_mpitime.so" -- \
          "$dir/pinscope/pinscope" -check -json 2>&1 >/dev/null | grep '^mpitime:')
        echo "$build $line" >>"$log"
      done
    done
    python3 - "$log" "$flavour" "$ranks" "$hosts" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    w = line.split()
    rows.setdefault(w[0], []).append((float(w[4]), int(w[7]), int(w[11])))
for k in ("before", "after"):
    t = statistics.median(x[0] for x in rows[k]); m = statistics.median(x[2] for x in rows[k])
    c = statistics.median(x[1] for x in rows[k])
    print(f"{sys.argv[2]} {sys.argv[3]} ranks on {sys.argv[4]} hosts, rank 0, {k}: {t:.3f} s in"
          f" {c:.0f} MPI calls, peak RSS {m / 1024:.1f} MiB (median of {len(rows[k])})")
PY
    ;;
  esac
done
