#!/bin/bash
# The collector in a job of two ranks under the build's MPI launcher, each
# rank under the test driver: who claims, what INSIDE holds, the records
# gathered to rank 0. Oracles: the program's own lines (each OpenMP
# thread's number and id), OMP_DISPLAY_AFFINITY, taskset -p of every thread
# while the program waits for its record, and the bindings given.
. "$(dirname "$0")/common.bash"

read -r a b <<<"$(first_cpus 2)"
# Rank 0 places its two threads on a then b, rank 1 on b then a.
OMP_NUM_THREADS=2 OMP_PROC_BIND=close OMP_DISPLAY_AFFINITY=true OMP_AFFINITY_FORMAT='aff %P %n %A' \
  JOB_PROGRAM=$RUN_DRIVER job 2 --env OMP_PLACES "{$a},{$b} {$b},{$a}" -- \
  --collector "$COLLECTOR" --out "$scratch/out.%r" --taskset --windows -- "$TESTPROG"
expect_status "two ranks"
for r in 0 1; do
  [ -s "$scratch/out.$r" ] || { fail "rank $r: the driver wrote nothing"; continue; }
  expect "rank $r claims at MPI_Init, once" $r '[.[] | select(.claim)] | length == 1 and .[0].claim.why == "mpi" and .[0].claim.answer == "yes"'
  expect "rank $r: INSIDE names the job" $r "[.[] | select(.inside)][0].inside | .mpi == \"$MPI_FLAVOUR\" and .rank == $r and .size == 2 and .omp_runtime == \"$runtime\""
  expect "rank $r: main thread first, OpenMP thread 0" $r '[.[] | select(.inside)][0].inside.threads[0] | .main == true and .kind == "openmp" and .omp_thread == 0 and .library == "" and .start_cpus == null and .number_from == "'$numbered_by'"'
  expect "rank $r: the main thread alone marked main" $r '[.[] | select(.inside)][0].inside | .threads[0].tid == .pid and all(.threads[1:][]; .main == false)'
  expect "rank $r: two OpenMP threads numbered by $numbered_by" $r '[.[] | select(.inside)][0].inside.threads | map(select(.kind == "openmp")) | (map(.omp_thread) | sort) == [0,1] and all(.[]; .number_from == "'$numbered_by'" and .omp_level == 1)'
  expect "rank $r: every other thread is the MPI library's" $r '[.[] | select(.inside)][0].inside.threads | map(select(.kind != "openmp")) | all(.[]; .kind == "mpi" and .library != "" and (.started_by | length) > 1 and (.start_cpus | type) == "array")'
  expect "rank $r: the workers started by $runtime" $r '[.[] | select(.inside)][0].inside.threads[1:] | map(select(.kind == "openmp")) | length == 1 and all(.[]; (.library | startswith("'$runtime'")) and (.library as $l | .started_by | index($l)) != null)'
  # The sampler's windows: MPI_Init's and the first team start's, each
  # opened and closed once by the rank's process.
  expect "rank $r: two quiet windows, opened and closed" $r '[.[] | select(.quiet)] as $w | ($w | length) == 4 and ([$w[] | select(.quiet.on == 1)] | length) == 2 and ($w[-1].quiet.on == 0) and ([.[] | select(.claim)][0].claim.pid as $p | all($w[]; .quiet.pid == $p))'
  expect "rank $r: every live thread was read by taskset" $r '[.[] | select(.inside)][0] | (.taskset | keys | length) == (.inside.threads | map(select(.ended | not)) | length)'
done
if [ "$MPI_FLAVOUR" = openmpi ]; then
  expect "Open MPI starts threads of its own" 0 '[.[] | select(.inside)][0].inside.threads | any(.[]; .kind == "mpi")'
fi
expect "rank 0 gets both records in rank order, then DONE" 0 '[.[] | select(has("frame") or has("done") or has("eof"))] | (map(.frame.rank // "done") == [0, 1, "done"])'
expect "rank 1 sends no records" 1 '[.[] | select(has("frame") or has("done"))] | length == 0'

# The program's own lines give each OpenMP thread's number and id.
while read -r tid n; do
  found=0
  for r in 0 1; do
    got=$(lines $r "[.[] | select(.inside)][0].inside.threads[] | select(.tid == $tid) | .omp_thread")
    [ -n "$got" ] && { found=1; [ "$got" = "$n" ] || fail "thread $tid: OpenMP thread $n in the program, $got in INSIDE"; }
  done
  [ $found = 1 ] || fail "thread $tid (OpenMP thread $n): not in INSIDE"
done < <(omp_lines)
[ "$(omp_lines | wc -l)" = 4 ] || fail "the program wrote $(omp_lines | wc -l) OpenMP lines, not 4"

# OMP_DISPLAY_AFFINITY's set of each thread is taskset's and the set of
# the runtime's last change to it (the runtime bound every thread to a place).
seen=0
while read -r pid n set; do
  for r in 0 1; do
    while IFS=$'\t' read -r ts last by; do
      [ "$(expand "$ts")" = "$(expand "$set")" ] || fail "pid $pid thread $n: taskset $ts, OMP_DISPLAY_AFFINITY $set"
      [ "$last" = "$(expand "$set")" ] || fail "pid $pid thread $n: last change to '$last', OMP_DISPLAY_AFFINITY $set"
      case $by in "$runtime"*) ;; *) fail "pid $pid thread $n: bound by '$by', not $runtime" ;; esac
      seen=$((seen + 1))
    done < <(lines $r "[.[] | select(.inside)][0] | select(.inside.pid == $pid) | .taskset as \$ts
      | .inside.threads[] | select(.omp_thread == $n) | [(\$ts[.tid | tostring]), (.changes[-1].cpus | map(tostring) | join(\" \")), .changes[-1].by] | @tsv" | jq -r .)
  done
done < <(printf '%s\n%s' "$out" "$err" | sed -n 's/^aff \([0-9]*\) \([0-9]*\) \([-0-9,]*\)$/\1 \2 \3/p')
[ "$seen" = 4 ] || fail "OMP_DISPLAY_AFFINITY: $seen of its threads found in INSIDE, not 4"
affinity_lines=$(printf '%s\n%s' "$out" "$err" | grep -c '^aff ')
[ "$affinity_lines" = 4 ] || fail "OMP_DISPLAY_AFFINITY: $affinity_lines lines, not 4"
# And the places given: rank 0's thread 0 on a, rank 1's on b.
expect "rank 0's thread 0 on its first place" 0 "[.[] | select(.inside)][0] | .taskset[.inside.threads[0].tid | tostring] == \"$a\""
expect "rank 1's thread 0 on its first place" 1 "[.[] | select(.inside)][0] | .taskset[.inside.threads[0].tid | tostring] == \"$b\""

# A library that rebinds the team and one that starts a pool of its own.
read -r -a cpus <<<"$(allowed_cpus)"
OMP_NUM_THREADS=2 JOB_PROGRAM=$RUN_DRIVER job 2 -- \
  --collector "$COLLECTOR" --out "$scratch/out.%r" --taskset -- "$TESTPROG" rebind pool
expect_status "rebind and pool"
for r in 0 1; do
  expect "rank $r: the pool's two threads, one ended" $r '[.[] | select(.inside)][0].inside.threads | map(select(.library == "libcollector_pool.so")) | length == 2 and all(.[]; .kind == "other") and (map(.ended) | sort) == [false, true]'
  if [ ${#cpus[@]} -gt 1 ]; then
    for n in 0 1; do
      want=${cpus[$((n % ${#cpus[@]}))]}
      expect "rank $r: OpenMP thread $n rebound by its library to CPU $want" $r "[.[] | select(.inside)][0] | .taskset as \$ts | .inside.threads[] | select(.omp_thread == $n)
        | .changes[-1] == {cpus: [$want], by: \"libcollector_rebind.so\", chain: .changes[-1].chain, call: \"pthread_setaffinity_np\"}
          and (.changes[-1].chain | index(\"libcollector_rebind.so\")) != null and \$ts[.tid | tostring] == \"$want\""
    done
  fi
done
# A library that steps each OpenMP thread over its CPUs and puts its set
# back: no change of it lasted, and the collector told each thread's count
# of lasting changes rise before each of its calls and fall after the last:
# a chain of counts from none to what INSIDE holds (LLVM's runtime walks
# the main thread too as it starts; an MPI library that binds it in
# MPI_Init leaves a change that lasted).
if [ ${#cpus[@]} -gt 1 ]; then
  read -r a b <<<"$(first_cpus 2)"
  OMP_NUM_THREADS=2 JOB_PROGRAM=$RUN_DRIVER job 2 --cpus "$a,$b" -- \
    --collector "$COLLECTOR" --out "$scratch/out.%r" --windows -- "$TESTPROG" walk
  expect_status "walk"
  for r in 0 1; do
    expect "walk: rank $r's OpenMP threads kept no change of the walk" $r '[.[] | select(.inside)][0].inside.threads | map(select(.kind == "openmp")) | length == 2 and all(.[]; all(.changes[]; .by != "libcollector_rebind.so"))'
    expect "walk: rank $r's OpenMP threads each told a chain of counts from 0 to what lasted" $r '([.[] | select(.claim)][0].claim.pid) as $p | [.[] | select(.walk) | .walk] as $w
      | [.[] | select(.inside)][0].inside.threads | map(select(.kind == "openmp") | .tid as $t | (.changes | length) as $n | [$w[] | select(.pid == $p and .tid == $t) | [.from, .to]]
        | . as $m | length >= 4 and $m[0][0] == 0 and $m[-1][1] == $n and all(range(1; length); $m[.][0] == $m[. - 1][1]))
      | all(.[]; .)'
    if [ "$runtime" = libgomp ]; then
      expect "walk: rank $r's worker on two CPUs told 0 to 1, 1 to 2, 2 to 3, 3 to 0" $r '[.[] | select(.walk) | .walk] as $w
        | [.[] | select(.inside)][0].inside.threads | map(select(.kind == "openmp" and (.start_cpus | length) == 2 and .changes == []) | .tid as $t | [$w[] | select(.tid == $t) | [.from, .to]])
        | all(.[]; . == [[0, 1], [1, 2], [2, 3], [3, 0]])'
    fi
  done
fi
finish
