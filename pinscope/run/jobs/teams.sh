#!/bin/bash
# Several OpenMP teams in one process: each rank's two threads of its own
# start a team of two each, at once, and every OpenMP thread binds itself
# to one CPU. The report tells the teams apart by the thread that started
# each, alike in the JSON (omp_team beside omp_thread), the -v table's
# thread column (TEAM.NUMBER) and the check's notes ("team T threads N");
# oracle: the program's own lines, each thread's team, number and set as
# it reads them itself. The program's output and status are those of the
# same job without pinscope-run.
. "$(dirname "$0")/common.bash"

need_cpus 2
a=${job_cpus[0]} b=${job_cpus[1]}

# teams WHAT RUNTIME PROGRAM: the case of PROGRAM, built against RUNTIME.
# Each rank runs on CPUs a and b; thread N of either team binds itself to
# the N-th of them.
teams() {
  local what=$1 runtime=$2 prog=$3 doc=$scratch/teams.json want got with_out
  local name=${prog##*/}
  rjob 2 --cpus "$a,$b" -- -json -o "$doc" "$prog" bind
  expect_exit "$what" 0
  [ -s "$doc" ] || { fail "$what: no report in $doc"; return; }
  # Every OpenMP thread of both ranks, by team and number, on the set the
  # thread itself read.
  want=$(printf '%s\n' "$out" | grep '^team ' | sort)
  got=$(jq -r '.ranks[].threads[] | select(.kind == "openmp")
    | "team \(.omp_team) thread \(.omp_thread) cpus \(.cpus | map(tostring) | join(","))"' "$doc" | sort)
  [ "$(wc -l <<<"$want")" = 8 ] || fail "$what: the program wrote $(wc -l <<<"$want") lines of its threads, not 8"
  [ "$got" = "$want" ] || fail "$what: the report's OpenMP threads are"$'\n'"$got"$'\n'"the program's"$'\n'"$want"
  jq_true "$what: each rank's threads by team, then number" "$doc" \
    '[.ranks[] | [.threads[] | select(.kind == "openmp") | [.omp_team, .omp_thread]]] == [[[0,0],[0,1],[1,0],[1,1]], [[0,0],[0,1],[1,0],[1,1]]]'
  jq_true "$what: the numbers are the runtime's, the main thread in no team" "$doc" \
    'all(.ranks[]; .nthreads == 4 and ([.threads[] | select(.kind == "openmp")] | all(.[]; .number_from == "'"$([ "$runtime" = libomp ] && echo ompt || echo gomp)"'"))
      and ([.threads[] | select(.kind == "main")] | length == 1 and .[0].omp_team == null))'
  jq_true "$what: a note a rank, its threads by number with their teams beside" "$doc" \
    '[.notes[] | select(.kind == "rebound")] | length == 2 and all(.[]; .library == "'"$name"'"
      and .thread_numbers == [0,1,0,1] and .thread_teams == [0,0,1,1])'

  # The text: the thread column and the notes name the teams.
  rjob 2 --cpus "$a,$b" -- -v -check "$prog" bind
  expect_exit "$what: text" 0
  got=$(printf '%s\n' "$err" | awk -v lib="$name" '$0 ~ " " lib " " {
      for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]+$/) { printf "%s ", $i; break } }')
  [ "$got" = "0.0 0.1 1.0 1.1 0.0 0.1 1.0 1.1 " ] ||
    fail "$what: the table's thread column of the OpenMP threads is '$got'"
  for r in 0 1; do
    grep -qE "^  [^ ]+: rank $r team 0 threads 0-1 and team 1 threads 0-1 rebound by $name: CPUs [0-9,-]+ to one CPU each of [0-9,-]+\$" <<<"$err" ||
      fail "$what: no note of rank $r's teams in"$'\n'"$(grep rebound <<<"$err")"
  done

  # The same job without pinscope-run writes the same and ends the same.
  with_out=$out
  JOB_PROGRAM=$prog job 2 --cpus "$a,$b" -- bind
  expect_exit "$what without pinscope-run" 0
  if [ "$(printf '%s\n' "$with_out" | sort)" != "$(printf '%s\n' "$out" | sort)" ]; then
    fail "$what: the program's output differs under pinscope-run (- without it, + under it)"
    diff -u <(printf '%s\n' "$out" | sort) <(printf '%s\n' "$with_out" | sort) | head -40 >&2
  fi
}

teams "teams ($runtime)" "$runtime" "$TEAMS"
if [ -x "${TEAMS_LLVM:-}" ]; then
  teams "teams (libomp)" libomp "$TEAMS_LLVM"
else
  echo "note: no build of the teams program against LLVM's OpenMP runtime here" >&2
fi
finish
