#!/bin/bash
# Signals: each sender's signal reaches the program exactly as often as it
# does without pinscope-run (once), whoever sent it, to pinscope-run or to
# its process group, whether or not the program put itself in a group of
# its own; a signal that ends the program ends pinscope-run the same way;
# the program starts with the dispositions, the signal mask and the
# descriptors it would have had, and one descriptor more.
. "$(dirname "$0")/common.bash"

# waitfor FILE: waits up to 30 s for FILE to hold "ready".
waitfor() {
  local i
  for ((i = 0; i < 300; i++)); do
    grep -qx ready "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# start WHERE N PREFIX... -- OPTION...: starts PREFIX... PLAIN OPTION... in
# the background, the program to count its signal for N seconds, and
# waits until it is ready; runner is the background process.
start() {
  local where=$1 seconds=$2
  local -a prefix=()
  shift 2
  while [ "$1" != -- ]; do prefix+=("$1"); shift; done
  shift
  rm -f "$scratch/ready"
  "${prefix[@]}" "$PLAIN" "$@" usr1="$seconds" "$scratch/ready" </dev/null >"$scratch/out" 2>"$scratch/err" &
  runner=$!
  waitfor "$scratch/ready" || fail "the program did not start $where"
}

# ends: waits for the runner; status is its exit status, got the count of
# the signal the program saw, as its handler wrote it down.
ends() {
  wait "$runner"
  status=$?
  got=$(grep -cx signal "$scratch/ready" 2>/dev/null)
}

# send HOW SIGNAL: sends SIGNAL to the runner as HOW says: "parent", by
# the runner's parent (this shell) to its pid; "other", by another
# process to its pid; "group", by another process to its process group
# (the runner leads one: it was started by setsid or is a launcher's
# rank); "none", nobody (the program's own child sends it).
send() {
  case $1 in
    parent) kill "-$2" "$runner" ;;
    other) bash -c 'kill "-$1" "$2"' sender "$2" "$runner" ;;
    group) bash -c 'kill "-$1" -- "-$2"' sender "$2" "$runner" ;;
    none) ;;
  esac
}

# The senders, each run without pinscope-run, with it (the launcher's
# process becomes the program) and with it under -strict (pinscope-run is
# the program's parent, passing the signals on): WHAT, where the
# program runs (alone: under setsid, leading a group of its own; launcher:
# a job of one rank, the signal sent to the launcher; timeout, script: such
# a job whose rank runs the program under timeout, or as the child of a
# script), the signal, how it
# is sent, the program's own options, and the count wanted (same: as
# without pinscope-run; some: at least once, as a program under timeout
# has it from the launcher and again from timeout). The status must be
# the same too.
while read -r what where sig how want options; do
  [ "$options" = - ] && options=
  case $sig in
    USR1) number=10 ;;
    INT) number=2 ;;
    TERM) number=15 ;;
  esac
  prog=()
  [ "$where" = timeout ] && prog=(timeout 60)
  # A script that starts the program as its child and lives on beside it
  # (ignoring the signal itself): the launcher's signal to the rank's
  # group reaches the program all the same.
  [ "$where" = script ] && prog=(sh -c 'trap "" USR1; "$@"; exit $?' script)
  counts=() statuses=()
  for with in "" "$PINSCOPE_RUN" "$PINSCOPE_RUN -strict"; do
    # shellcheck disable=SC2206
    front=($with)
    case $where in
      alone) prefix=(setsid "${front[@]}" "${prog[@]}") ;;
      *) prefix=("$LAUNCH" 1 "${front[@]}" "${prog[@]}") ;;
    esac
    # shellcheck disable=SC2086
    start "$what" 2 "${prefix[@]}" -- count=$number $options
    send "$how" "$sig"
    ends
    counts+=("$got") statuses+=("$status")
  done
  what="$what ($MPI_FLAVOUR)"
  [ "${counts[0]}" = 1 ] || echo "note: $what: the program saw SIG$sig ${counts[0]} times without pinscope-run" >&2
  for k in 1 2; do
    how=with
    [ "$k" = 2 ] && how="with -strict"
    case $want in
      same) [ "${counts[k]}" = "${counts[0]}" ] ||
              fail "$what: the program saw SIG$sig ${counts[k]} times $how pinscope-run, ${counts[0]} without" ;;
      some) [ "${counts[0]}" -gt 0 ] && [ "${counts[k]}" -gt 0 ] ||
              fail "$what: the program saw SIG$sig ${counts[k]} times $how pinscope-run, ${counts[0]} without" ;;
    esac
    [ "${statuses[k]}" = "${statuses[0]}" ] ||
      fail "$what: status ${statuses[k]} $how pinscope-run, ${statuses[0]} without"
  done
done <<'CASES'
to-its-pid-by-its-parent alone USR1 parent same -
to-its-pid-by-another alone USR1 other same -
to-its-group alone USR1 group same -
to-its-group,-program-in-a-group-of-its-own alone USR1 group same own-group
to-its-pid,-program-in-a-group-of-its-own alone TERM other same own-group
by-the-program's-child-to-its-group alone USR1 none same kill0
by-the-program's-child,-program-in-a-group-of-its-own alone USR1 none same kill0 own-group
through-the-launcher launcher USR1 parent same -
through-the-launcher,-program-in-a-group-of-its-own launcher USR1 parent same own-group
TERM-through-the-launcher,-program-in-a-group-of-its-own launcher TERM parent same own-group
INT-through-the-launcher,-program-in-a-group-of-its-own launcher INT parent same own-group
TERM-through-the-launcher,-program-under-timeout timeout TERM parent some -
through-the-launcher,-program-a-script's-child script USR1 parent same -
CASES

# TERM to the whole process group, as a launcher ends a job: the program
# dies of it and pinscope-run by the same signal.
start "in its group" 30 setsid "$PINSCOPE_RUN" --
kill -TERM -- "-$runner"
ends
expect_exit "TERM to the group" 143
grep -q '^usr1 ' "$scratch/out" && fail "TERM to the group: the program lived on"

# TSTP to the rank: without -strict pinscope-run is the program, which
# does as it does alone (here, leading a process group that no shell
# watches, the kernel drops the signal); under -strict pinscope-run is
# the program's parent, and stops with it (the shell or launcher sees the
# rank stop). CONT goes on, and the program ends as it would.
# state PID: the process's state letter (R, S, T, ...).
state() { sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null; }
stopped=()
for front in "" "$PINSCOPE_RUN" "$PINSCOPE_RUN -strict"; do
  # shellcheck disable=SC2086
  start "for job control" 4 setsid $front --
  program=$(cat "/proc/$runner/task/$runner/children" 2>/dev/null)
  program=${program%% *}
  [ -n "$program" ] || program=$runner
  case $front in
    *-strict) [ "$program" != "$runner" ] || fail "TSTP: under -strict the program is not pinscope-run's child" ;;
    ?*) [ "$program" = "$runner" ] || fail "TSTP: the launcher's process is not the program" ;;
  esac
  kill -TSTP "$runner"
  for ((i = 0; i < 20; i++)); do
    [ "$(state "$runner")$(state "$program")" = TT ] && break
    sleep 0.1
  done
  # (T where stopped, else - : running or asleep alike.)
  stopped+=("$(state "$runner" | tr -c 'T\n' -)$(state "$program" | tr -c 'T\n' -)")
  kill -CONT "$runner"
  ends
  expect_exit "TSTP then CONT ${front:-alone}" 0
  grep -q '^usr1 0$' "$scratch/out" || fail "TSTP then CONT ${front:-alone}: the program did not go on to its end"
done
[ "${stopped[1]}" = "${stopped[0]}" ] ||
  fail "TSTP: the rank's state was ${stopped[1]} under pinscope-run, ${stopped[0]} without it"
[ "${stopped[2]}" = TT ] || fail "TSTP: under -strict pinscope-run and the program were ${stopped[2]}, not stopped"

# HUP ignored from the start (nohup) stays ignored for the program.
start "under nohup" 2 nohup "$PINSCOPE_RUN" --
bash -c 'kill -HUP "$1"' sender "$runner"
ends
expect_exit "HUP under nohup" 0
grep -q '^usr1 0$' "$scratch/out" || fail "HUP under nohup: the program did not live to its end"

# SIGKILL to rank 1's pinscope-run, from a shell the program started
# (system()), ends the job as SIGKILL to rank 1 itself does without
# pinscope-run: same status, no hang, and nothing of the program is left
# running (a program whose pinscope-run went would wait in MPI_Finalize
# for good).
statuses=()
# (Without -strict pinscope-run is the program itself: its parent is the
# launcher's; under -strict it is the program's parent.)
for who in '$PPID' '$(ps -o ppid= $PPID)'; do
  front=()
  [ "$who" = '$PPID' ] || front=("$PINSCOPE_RUN" -strict)
  JOB_PROGRAM=${front[0]:-$TESTPROG} job 2 -- ${front[0]:+-strict "$TESTPROG"} \
    "system=[ \"\${PMI_RANK:-\$OMPI_COMM_WORLD_RANK}\" = 1 ] && kill -KILL $who # $scratch"
  [ "$status" -ne 124 ] || fail "rank 1 killed (pinscope-run: ${front[0]:-none}): the job hung"
  statuses+=("$status")
  for ((i = 0; i < 100; i++)); do
    pgrep -f "# $scratch" >/dev/null || break
    sleep 0.1
  done
  pgrep -f "# $scratch" >/dev/null && fail "rank 1's pinscope-run killed: the program outlived it"
  # shellcheck disable=SC2086
  left=$(pgrep -f "# $scratch") && kill -KILL $left
done
[ "${statuses[1]}" = "${statuses[0]}" ] ||
  fail "rank 1's pinscope-run killed: the job's status is ${statuses[1]}, ${statuses[0]} when rank 1 itself is killed"

# pinscope-run's watcher: not the program's child, in a session of its
# own, holding none of the rank's output (the launcher sees the rank end
# when the program does) nor any other descriptor of the program's; it
# ends with the program.
mark=watcher-$$-$RANDOM
rm -f "$scratch/ready"
rm -f "$scratch/errpipe"
mkfifo "$scratch/errpipe"
cat "$scratch/errpipe" >"$scratch/err" &
WATCHER_MARK=$mark "$PINSCOPE_RUN" "$PLAIN" usr1=5 "$scratch/ready" </dev/null >"$scratch/out" 2>"$scratch/errpipe" &
runner=$!
waitfor "$scratch/ready" || fail "watcher: the program did not start"
watchers=()
for pid in $(pgrep -x pinscope-run); do
  [ "$pid" != "$runner" ] && { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WATCHER_MARK=$mark" &&
    watchers+=("$pid")
done
[ "${#watchers[@]}" = 1 ] || fail "watcher: ${#watchers[@]} processes beside the program, not one watcher"
if [ "${#watchers[@]}" = 1 ]; then
  w=${watchers[0]}
  # field FIELD PID: a field of the process's stat after its name.
  field() { sed 's/.*) //' "/proc/$2/stat" | cut -d' ' -f"$1"; }
  [ "$(field 2 "$w")" != "$runner" ] || fail "watcher: it is the program's child"
  [ "$(field 4 "$w")" != "$(field 4 "$runner")" ] || fail "watcher: it is in the program's session"
  [ -z "$(cat /proc/"$runner"/task/*/children)" ] || fail "watcher: the program has a child it did not start"
  theirs=$(for f in /proc/"$runner"/fd/*; do readlink "$f"; done | sort -u)
  ours=$(for f in /proc/"$w"/fd/*; do readlink "$f"; done | sort -u)
  shared=$(comm -12 <(echo "$theirs") <(echo "$ours") | grep -v '^/dev/null$' | grep -v '^socket:')
  [ -z "$shared" ] || fail "watcher: it holds the program's $shared"
fi
ends
expect_exit "watcher" 0
for ((i = 0; i < 50; i++)); do
  [ -d "/proc/${watchers[0]:-0}" ] || break
  sleep 0.1
done
[ -d "/proc/${watchers[0]:-0}" ] && fail "watcher: it lives on after the program"

# The program starts as it would without pinscope-run: SIGCHLD ignored
# and SIGUSR2 blocked stay so, and its descriptors are its own and the one
# PINSCOPE_RUN_FD names.
if env --ignore-signal=CHLD true 2>/dev/null; then
  run env --ignore-signal=CHLD --block-signal=USR2 "$PLAIN" start
  without=$(grep -E '^(ignored|blocked|fds)' <<<"$out")
  run env --ignore-signal=CHLD --block-signal=USR2 "$PINSCOPE_RUN" "$PLAIN" start
  expect_exit "the start" 0
  with=$(grep -E '^(ignored|blocked)' <<<"$out")
  [ "$with" = "$(grep -E '^(ignored|blocked)' <<<"$without")" ] ||
    fail "the program's dispositions and mask are"$'\n'"$with"$'\n'"not"$'\n'"$without"
  grep '^ignored' <<<"$with" | grep -qw 17 || fail "SIGCHLD ignored at the start is not ignored in the program"
  fd=$(sed -n 's/^run_fd //p' <<<"$out")
  want=$(grep '^fds' <<<"$without" | tr ' ' '\n' | sed 1d | { cat; echo "$fd"; } | sort -n | tr '\n' ' ')
  got=$(grep '^fds' <<<"$out" | tr ' ' '\n' | sed 1d | sort -n | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "the program's descriptors are '$got', not '$want' (its own and PINSCOPE_RUN_FD)"
else
  echo "note: env cannot ignore signals here: the start's dispositions are not checked" >&2
fi
finish
