#!/bin/bash
# The collector's side of the protocol in single processes: it does nothing
# without a socket of pinscope-run's, claims at exit in a program without
# MPI, never in a child (system(), a shell's fork), and a process that ends
# before MPI_Finalize sends no records. The program's output and status are
# those of a run without it.
. "$(dirname "$0")/common.bash"
export OMP_NUM_THREADS=2

# The program's lines with the thread ids left out, sorted.
plain() { printf '%s' "$1" | sed 's/ tid [0-9]*$//' | sort; }

run "$TESTPROG" nompi
base_out=$(plain "$out") base_status=$status
[ "$base_status" = 0 ] && [ -n "$base_out" ] || fail "the program alone: status $base_status"

# Without a usable PINSCOPE_RUN_FD nothing changes, not even standard error.
for fd in unset "" abc 0 1x 99; do
  if [ "$fd" = unset ]; then
    run env LD_PRELOAD="$COLLECTOR" "$TESTPROG" nompi
  else
    run env LD_PRELOAD="$COLLECTOR" PINSCOPE_RUN_FD="$fd" PINSCOPE_RUN_PID=$$ "$TESTPROG" nompi </dev/null
  fi
  [ "$(plain "$out")" = "$base_out" ] || fail "PINSCOPE_RUN_FD=$fd: the program's output differs"
  [ -z "$err" ] || fail "PINSCOPE_RUN_FD=$fd: wrote on standard error: ${err:0:200}"
  [ "$status" = "$base_status" ] || fail "PINSCOPE_RUN_FD=$fd: status $status"
done

# A socket whose peer has gone: every message fails, and the program's
# errno at the start of its first region is what it is without the
# collector (what it set, where the runtime keeps it: libgomp does).
if command -v python3 >/dev/null; then
  run "$TESTPROG" nompi errno
  want=$(printf '%s\n' "$out" | grep '^errno ')
  [ -n "$want" ] || fail "errno: the program alone wrote no errno line"
  run env LD_PRELOAD="$COLLECTOR" python3 -c 'import os, socket, sys
mine, gone = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
gone.close()
os.set_inheritable(mine.fileno(), True)
os.environ["PINSCOPE_RUN_FD"] = str(mine.fileno())
os.execv(sys.argv[1], sys.argv[1:])' "$TESTPROG" nompi errno
  [ "$status" = 0 ] || fail "errno: status $status"
  got=$(printf '%s\n' "$out" | grep '^errno ')
  [ "$got" = "$want" ] || fail "errno: the region found '$got' under the collector, '$want' alone"
fi

# PINSCOPE_RUN_ID names the socket: a socket of the program's own under
# PINSCOPE_RUN_FD's number (inherited from a process that closed the
# descriptor and reused its number) gets nothing; the right one gets the
# quiet windows. ID is "mine" (the socket's own identity) or "other".
if command -v python3 >/dev/null; then
  for id in mine other; do
    run env LD_PRELOAD="$COLLECTOR" python3 -c 'import os, socket, sys
mine, peer = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
os.set_inheritable(mine.fileno(), True)
st = os.fstat((mine if sys.argv[1] == "mine" else peer).fileno())
os.environ["PINSCOPE_RUN_FD"] = str(mine.fileno())
os.environ["PINSCOPE_RUN_ID"] = "%d:%d" % (st.st_dev, st.st_ino)
os.environ.pop("LD_PRELOAD", None)
child = os.fork()
if child == 0:
    os.environ["LD_PRELOAD"] = sys.argv[2]
    os.execv(sys.argv[3], sys.argv[3:])
_, status = os.waitpid(child, 0)
mine.close()
peer.setblocking(False)
got = []
try:
    while True:
        m = peer.recv(256)
        if not m:
            break
        got.append(m)
except BlockingIOError:
    pass
sys.stderr.write("messages %d\n" % len(got))
sys.exit(os.waitstatus_to_exitcode(status))' "$id" "$COLLECTOR" "$TESTPROG" nompi </dev/null
    [ "$status" = 0 ] || fail "PINSCOPE_RUN_ID $id: status $status"
    [ "$(plain "$out")" = "$base_out" ] || fail "PINSCOPE_RUN_ID $id: the program's output differs"
    case $id in
      mine) grep -qx 'messages [1-9][0-9]*' <<<"$err" || fail "PINSCOPE_RUN_ID $id: nothing came: $err" ;;
      other) [ "$err" = $'messages 0\n' ] || fail "PINSCOPE_RUN_ID $id: the socket got something: $err" ;;
    esac
  done
fi

# No MPI: one claim at exit, one record of "none", DONE.
driven -- "$TESTPROG" nompi
[ "$(plain "$out")" = "$base_out" ] || fail "nompi: the program's output differs under the driver"
[ "$status" = 0 ] || fail "nompi: status $status"
# Every team's start the program makes (a task reduction among them) gives
# what it gives alone.
printf '%s' "$out" | grep -qx 'sums 5050 5050 3' || fail "nompi: the regions' sums differ under the collector"
expect "nompi: the conversation" 0 'map(keys[0]) == ["claim", "inside", "frame", "done", "exit"]'
expect "nompi: claimed at exit" 0 '.[0].claim | .why == "exit" and .answer == "yes" and .text == "claim \(.pid) exit"'
expect "nompi: INSIDE of the started process, at its exit" 0 '(.[0].claim.pid) as $p | .[1].inside | .mpi == "none" and .rank == 0 and .size == 1 and .omp_runtime == "'$runtime'" and .pid == $p and .end == "exit"'
expect "nompi: its own record is the frame" 0 '.[2].frame == .[1].inside'
expect "nompi: main is OpenMP thread 0, the worker 1" 0 '(.[0].claim.pid) as $p | .[1].inside.threads | map(select(.kind == "openmp") | [.tid == $p, .omp_thread]) == [[true, 0], [false, 1]]'

# The older team start: the team's numbers all the same, and the quiet
# window of its start closed as it started (its thread 0 runs the region
# itself).
driven --windows -- "$TESTPROG" nompi oldstart
expect "oldstart: the team start's window opened and closed" 0 '[.[] | select(.quiet) | .quiet.on] == [1, 0]' 
[ "$status" = 0 ] || fail "oldstart: status $status"
[ "$(omp_lines | wc -l)" = 2 ] || fail "oldstart: $(omp_lines | wc -l) OpenMP lines, not 2"
while read -r tid n; do
  expect "oldstart: thread $tid is OpenMP thread $n" 0 "[.[] | select(.inside)][0].inside.threads | any(.[]; .tid == $tid and .omp_thread == $n and .number_from == \"$numbered_by\")"
done < <(omp_lines)

# system(): the child (and its shell) stay silent.
driven -- "$TESTPROG" nompi "system=$TESTPROG nompi"
[ "$(printf '%s' "$out" | grep -c '^omp ')" = 4 ] || fail "system: not both programs' lines"
expect "system: one claim, the started process's" 0 '[.[] | select(.claim)] | length == 1 and .[0].claim.why == "exit"'
expect "system: its record, done" 0 'map(keys[0]) == ["claim", "inside", "frame", "done", "exit"]'

# A shell that forks the MPI program: the program claims at MPI_Init, the
# shell's claim at its exit gets "no".
driven -- bash -c '"$0"; echo shell done' "$TESTPROG"
[ "$status" = 0 ] || fail "shell: status $status"
expect "shell: the program's claim first, the shell's refused" 0 '[.[] | select(.claim) | .claim | [.why, .answer]] == [["mpi", "yes"], ["exit", "no"]]'
expect "shell: one record, done" 0 '[.[] | select(has("frame") or has("done")) | keys[0]] == ["frame", "done"]'
expect "shell: the record is the program's" 0 '[.[] | select(.claim)][0].claim.pid as $p | [.[] | select(.frame)][0].frame.pid == $p'

# MPI and OpenMP in a library loaded with RTLD_LOCAL: the real functions
# come from the caller's own scope.
driven -- "$DLMAIN" "$MPIPART"
[ "$status" = 0 ] || fail "RTLD_LOCAL: status $status"
expect "RTLD_LOCAL: claimed at MPI_Init, reported at MPI_Finalize" 0 'map(keys[0]) == ["claim", "inside", "frame", "done", "exit"] and .[0].claim.why == "mpi" and .[1].inside.end == "finalize"'
expect "RTLD_LOCAL: the MPI library and the runtime known" 0 '.[1].inside | .mpi == "'"$MPI_FLAVOUR"'" and .omp_runtime == "'$runtime'"'
expect "RTLD_LOCAL: OpenMP numbers by $numbered_by" 0 '.[1].inside.threads | map(select(.kind == "openmp") | [.omp_thread, .number_from]) | sort == [[0, "'$numbered_by'"], [1, "'$numbered_by'"]]'
while read -r tid n; do
  expect "RTLD_LOCAL: thread $tid is OpenMP thread $n" 0 ".[1].inside.threads | any(.[]; .tid == $tid and .omp_thread == $n)"
done < <(omp_lines)

# Another tool's PMPI library preloaded before the collector: both work.
LD_PRELOAD=$SHIM${LD_PRELOAD:+:$LD_PRELOAD} driven -- "$TESTPROG"
[ "$status" = 0 ] || fail "shim: status $status"
[ "$(printf '%s' "$err" | grep -cx 'shim: MPI_Init_thread\|shim: MPI_Finalize')" = 2 ] ||
  fail "shim: the shim's lines are missing: ${err:0:300}"
expect "shim: claimed at MPI_Init, reported" 0 'map(keys[0]) == ["claim", "inside", "frame", "done", "exit"] and .[0].claim.why == "mpi"'

# Changes inside MPI_Init are one change, by the library MPI_Init called;
# a walk that ends where it began is none. The first CPU the shell may use:
first=$(first_cpus 1)
driven -- "$TESTPROG_INITWALK"
[ "$status" = 0 ] || fail "MPI_Init walk: status $status"
read -r -a allowed <<<"$(allowed_cpus)"
[ ${#allowed[@]} -gt 1 ] && expect "MPI_Init walk: one change" 0 '.[1].inside.threads[0].changes | map(select(.call == "MPI_Init")) == [{cpus: ['"$first"'], by: "libcollector_initwalk.so", chain: .[0].chain, call: "MPI_Init"}] and (.[0].chain | index("libcollector_initwalk.so")) != null'
driven -- env INITWALK=back "$TESTPROG_INITWALK"
expect "MPI_Init walk back: no change" 0 '.[1].inside.threads[0].changes == []'

# Exit before MPI_Finalize: INSIDE, marked as sent at the exit, for the
# parent's own record, then the end; no record frames; the program's
# status. A signal: the end of the socket alone.
driven -- "$TESTPROG" exit
[ "$status" = 3 ] || fail "exit: status $status, not 3"
expect "exit: claim, INSIDE, end of the socket" 0 'map(keys[0]) == ["claim", "inside", "eof", "exit"]'
expect "exit: claimed at MPI_Init, the end mark" 0 '.[0].claim.why == "mpi" and .[1].inside.size == 1 and .[1].inside.end == "exit" and .[3].exit == 3'
driven -- "$TESTPROG" signal=0
[ "$status" = 143 ] || fail "signal: status $status, not 143"
expect "signal: claim, end of the socket" 0 'map(keys[0]) == ["claim", "eof", "exit"] and .[2].exit == 143'
finish
