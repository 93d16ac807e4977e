#!/bin/bash
# A C++ program's own std::threads, each rank under taskset on two CPUs:
# libstdc++ calls pthread_create for them, but the report names the
# program as the library that started them (its frame is the first
# outside libstdc++, which stays in the chain inside it; a sanitizer's
# runtime may come first), and lists the thread that
# had not yet run when MPI_Finalize began. The main thread binds one of
# them through pthread_setaffinity_np on its native_handle: that thread's
# set is the one CPU (oracle: the kernel's, read from outside), changed
# once by the program through that call; the thread that ended at once is
# reported as ended. Under -v the bound-by column names the program. The
# program's output is that of the same job without pinscope-run.
. "$(dirname "$0")/common.bash"

need_cpus 2
a=${job_cpus[0]} b=${job_cpus[1]}
prog=$CXXTHREADS name=${CXXTHREADS##*/}
export OMP_NUM_THREADS=2

# Each row: what, the program's argument (the CPU to bind to; none: no
# binding), the set the waiting thread ends with, its changes (as
# "CPUS BY CALL" lines).
cases=(
  "bound to $b|$b|$b|$b $name pthread_setaffinity_np"
  "left alone||$a $b|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r what arg want_cpus want_changes <<<"$row"
  args=()
  [ -n "$arg" ] && args=("$arg")
  rjob 2 --cpus "$a,$b" -- -json -o "$scratch/c.json" "$prog" "${args[@]+"${args[@]}"}"
  expect_exit "$what" 0
  doc=$scratch/c.json
  [ -s "$doc" ] || { fail "$what: no report"; continue; }
  with_out=$out
  for r in 0 1; do
    jq_true "$what: rank $r's two std::threads, started by the program through libstdc++" "$doc" \
      "[.ranks[$r].threads[] | select(.kind == \"other\")] | length == 2 and all(.[]; .library == \"$name\"
        and (.started_by | (map(startswith(\"libstdc++\")) | index(true)) as \$s | index(\"$name\") as \$p
          | \$s != null and \$p != null and \$s < \$p))"
    jq_true "$what: rank $r's quick thread ended, its waiting one named and alive" "$doc" \
      "[.ranks[$r].threads[] | select(.kind == \"other\")] | (map(.ended) | sort) == [false, true]
        and (map(select(.ended | not))[0].name == \"cxx-bound\")"
    got=$(jq -r ".ranks[$r].threads[] | select(.kind == \"other\" and .name == \"cxx-bound\")
      | .cpus | map(tostring) | join(\" \")" "$doc")
    [ "$got" = "$want_cpus" ] || fail "$what: rank $r's waiting thread on CPUs ($got), not ($want_cpus)"
    got=$(jq -r ".ranks[$r].threads[] | select(.kind == \"other\" and .name == \"cxx-bound\")
      | .changes[] | \"\(.cpus | map(tostring) | join(\",\")) \(.by) \(.call)\"" "$doc")
    [ "$got" = "$want_changes" ] || fail "$what: rank $r's waiting thread changed"$'\n'"$got"$'\n'"not"$'\n'"$want_changes"
    jq_true "$what: rank $r's OpenMP threads and the quick one keep the launcher's set" "$doc" \
      "[.ranks[$r].threads[] | select(.name != \"cxx-bound\")] | all(.[]; .changes == [] and .cpus == [$a, $b])"
  done
  JOB_PROGRAM=$prog job 2 --cpus "$a,$b" -- "${args[@]+"${args[@]}"}"
  expect_exit "$what without pinscope-run" 0
  same_output "$what" "$(sort <<<"$with_out")" "$(sort <<<"$out")"
done

# The text report: the bound thread's row says the program bound it, its
# mask CPU b alone. (Its "cpu N" is the CPU it last ran on, which may be
# another where it has not run since it was bound.)
rjob 2 --cpus "$a,$b" -- -v "$prog" "$b"
expect_exit "text" 0
rows=0
while read -r mask; do
  rows=$((rows + 1))
  [[ $mask =~ ^\.{$b}1\.*$ ]] || fail "text: a row bound by $name has the mask $mask, not CPU $b alone"
done < <(grep -E "^ +$name +[0-9]+ +$name " <<<"$err" | awk '{ print $NF }')
[ "$rows" = 2 ] || { fail "text: $rows rows bound by $name, not one a rank"; printf '%s\n' "$err" | tail -20 >&2; }
finish
