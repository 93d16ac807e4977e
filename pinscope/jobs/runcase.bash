#!/bin/bash
# Runs one job test case: runcase.bash DIR/NAME.case
#
# A case is a job of pinscope described by keys, one "KEY: VALUE" a line
# ('#' begins a comment line). Lists are blank-separated; in the per-rank
# lists rank r takes word r mod (length), as tools/rankenv.sh does.
#
#   np: 4                  ranks of the job (default 1)
#   hosts: node001 node002 host name of each rank (own UTS namespace)
#   fixture: x86_64-8c2n   fixture machine of each rank (pinscope/fixtures/):
#                          its proc/cpuinfo and node folder are shown to it
#   cpuinfo: F / nodes: D  the file shown as /proc/cpuinfo / the folder shown
#                          as /sys/devices/system/node, each rank's own, paths
#                          under pinscope/fixtures/ (they win over fixture)
#   cpus: 0,1 0,1 4-7      CPU list each rank is bound to (taskset -c)
#   env: NAME v0 v1        NAME of each rank ("-" leaves it unset; no value
#                          sets it empty); one line per variable
#   setenv: NAME=VALUE     NAME in the launcher's environment and so in every
#                          rank's (VALUE is the rest of the line); one line each
#   args: -v -numa         pinscope's arguments; "@FIXTURES@" in them
#                          stands for the pinscope/fixtures folder
#                          ("-sysroot @FIXTURES@/topo/ht-split")
#   launch: OPTION...      extra options of the launcher (tools/launch.sh
#                          puts them after its own, so a --bind-to given here
#                          replaces its --bind-to none under Open MPI)
#   launcher: none         no launcher: pinscope is started directly (an MPI
#                          singleton, one rank)
#   flavours: openmpi      the MPI libraries the case runs under (default all)
#   needs-cpus: 4-7        CPUs the case needs besides those of cpus
#   needs-cores: 0-1       CPUs that must be the first cores of this machine,
#                          one hardware thread each, in one package, die, L3
#                          cache and node (a launcher that binds ranks to
#                          cores then binds rank i to CPU i)
#   status: 0              the exit status wanted (default 0)
#   compare: stdout        what is compared (default stdout): stdout with
#                          NAME.out (NAME.openmpi.out or NAME.mpich.out
#                          instead where the MPI libraries' reports differ:
#                          the check's fix lines name their launchers'
#                          options), stderr with NAME.err (the fixtures
#                          folder in both written "@FIXTURES@"), a file FILE the
#                          job writes (it runs in a fresh folder) with NAME.FILE
#
# A key may end in ".openmpi" or ".mpich" ("launch.mpich: -bind-to core",
# "env.openmpi: NAME v"): such a line is read only under that MPI library
# and wins over the plain key (env and setenv lines add to the plain ones).
#
# Standard output is compared after three masks, of what the program doesn't
# decide: the compiler of the "Built with compiler:" line; the warning line
# after the OMP_NUM_THREADS line (whether the ranks hold threads beyond their
# OpenMP teams is the MPI library's doing), which is checked by its form and
# rule and then shown as one fixed line, present or not; and each on-cpu
# cell of a thread allowed more than one CPU, checked to be one of its
# allowed CPUs and then shown as "X".
#
# The case is skipped (exit 77) under another MPI library, where namespaces
# are not available (host names, fixture machines), where the CPUs it binds
# to or needs are not all allowed, or where they are not the cores it needs.
# With PINSCOPE_REGEN=1 the expected files are written from the run instead
# of compared (the checks of the masks still apply).
. "$(dirname "$0")/common.bash"
: "${MPI_FLAVOUR:?set by CTest}"

casefile=$1
[ -f "$casefile" ] || { echo "no case file $casefile" >&2; exit 2; }
casedir=$(cd "$(dirname "$casefile")" && pwd)
name=$(basename "$casefile" .case)
bad() { echo "$casefile: $*" >&2; exit 2; }

# The keys of the case: plain[KEY] and own[KEY] (of this MPI library).
declare -A plain=() own=()
envlines=() setenvs=()
lineno=0
while IFS= read -r line || [ -n "$line" ]; do
  lineno=$((lineno + 1))
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  [[ $line == *:* ]] || bad "line $lineno: no ':'"
  key=${line%%:*} value=${line#*:}
  value=${value#"${value%%[![:space:]]*}"} value=${value%"${value##*[![:space:]]}"}
  [[ $key =~ ^[a-z][a-z.-]*$ ]] || bad "line $lineno: no key before ':'"
  flavour=""
  case "$key" in
    *.openmpi | *.mpich) flavour=${key##*.} key=${key%.*} ;;
    *.*) bad "line $lineno: unknown MPI library in '$key'" ;;
  esac
  [ -n "$flavour" ] && [ "$flavour" != "$MPI_FLAVOUR" ] && continue
  case "$key" in
    np | hosts | fixture | cpuinfo | nodes | cpus | args | launch | launcher | flavours | \
      needs-cpus | needs-cores | status | compare)
      if [ -n "$flavour" ]; then own[$key]=$value; else plain[$key]=$value; fi ;;
    env)
      read -r var values <<<"$value"
      [[ ${var:-} =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || bad "line $lineno: no variable name"
      envlines+=(--env "$var" "${values:-}") ;;
    setenv)
      [[ $value =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] || bad "line $lineno: write 'setenv: NAME=VALUE'"
      setenvs+=("$value") ;;
    *) bad "line $lineno: unknown key '$key'" ;;
  esac
done <"$casefile"

# get KEY [DEFAULT]: the value of KEY under this MPI library.
get() {
  if [ -n "${own[$1]+x}" ]; then printf '%s' "${own[$1]}"
  elif [ -n "${plain[$1]+x}" ]; then printf '%s' "${plain[$1]}"
  else printf '%s' "${2:-}"; fi
}

# --- whether the case runs here
flavours=$(get flavours)
if [ -n "$flavours" ] && [[ " $flavours " != *" $MPI_FLAVOUR "* ]]; then
  echo "SKIP: a case for $flavours only, this is $MPI_FLAVOUR" >&2
  exit 77
fi
np=$(get np 1)
[[ $np =~ ^[1-9][0-9]*$ ]] || bad "np '$np'"
launcher=$(get launcher)
case "$launcher" in
  "") ;;
  none) [ "$np" -eq 1 ] || bad "a job without a launcher has one rank, not $np"
        [ -z "$(get launch)" ] || bad "launch options but no launcher" ;;
  *) bad "launcher '$launcher' (only 'none' is known)" ;;
esac
if [ -n "$(get hosts)$(get fixture)$(get cpuinfo)$(get nodes)" ]; then
  "$NAMESPACES" || exit 77
fi
allowed=$(allowed_cpus) missing=""
for list in $(get cpus) $(get needs-cpus) $(get needs-cores); do
  for c in $(expand "$list"); do
    [[ $allowed == *" $c "* || " $missing " == *" $c "* ]] || missing+=" $c"
  done
done
if [ -n "$missing" ]; then
  echo "SKIP: the case needs CPUs$missing, not allowed here (allowed:$allowed)" >&2
  exit 77
fi
# core_place CPU: what must be alike for CPUs of neighbouring cores.
core_place() {
  local sys=/sys/devices/system/cpu/cpu$1 n
  printf 'package %s die %s L3 %s' "$(cat "$sys/topology/physical_package_id" 2>/dev/null)" \
    "$(cat "$sys/topology/die_id" 2>/dev/null)" "$(cat "$sys/cache/index3/shared_cpu_list" 2>/dev/null)"
  for n in "$sys"/node[0-9]*; do [ -e "$n" ] && printf ' %s' "${n##*/}"; done
}
want_core=0 first_place=""
for c in $(for list in $(get needs-cores); do expand "$list"; done); do
  siblings=$(cat "/sys/devices/system/cpu/cpu$c/topology/thread_siblings_list" 2>/dev/null)
  place=$(core_place "$c")
  [ -n "$first_place" ] || first_place=$place
  why=""
  if [ "$c" -ne "$want_core" ]; then why="CPU $c is not core $want_core"
  elif [ "$siblings" != "$c" ]; then why="CPU $c shares its core (CPUs ${siblings:-unknown})"
  elif [ "$place" != "$first_place" ]; then why="CPU $c lies elsewhere than CPU 0 ($place; $first_place)"
  fi
  if [ -n "$why" ]; then
    echo "SKIP: the case needs CPUs $(get needs-cores) to be cores of their own side by side: $why" >&2
    exit 77
  fi
  want_core=$((want_core + 1))
done

# --- the job
opts=()
[ -n "$(get hosts)" ] && opts+=(--hosts "$(get hosts)")
cpuinfos=$(get cpuinfo) nodedirs=$(get nodes)
for f in $(get fixture); do
  [ -n "$(get cpuinfo)" ] || cpuinfos+="$f/proc/cpuinfo "
  [ -n "$(get nodes)" ] || nodedirs+="$f/sys/devices/system/node "
done
prefixed() { local w s=""; for w in $1; do s+=" $FIXTURES/$w"; done; printf '%s' "${s# }"; }
[ -n "$cpuinfos" ] && opts+=(--cpuinfo "$(prefixed "$cpuinfos")")
[ -n "$nodedirs" ] && opts+=(--nodes "$(prefixed "$nodedirs")")
for w in $(prefixed "$cpuinfos") $(prefixed "$nodedirs"); do
  [ -e "$w" ] || bad "no $w"
done
[ -n "$(get cpus)" ] && opts+=(--cpus "$(get cpus)")
opts+=("${envlines[@]+"${envlines[@]}"}")
argtext=$(get args)
read -r -a args <<<"${argtext//@FIXTURES@/$FIXTURES}"

# The ranks see only what the case sets, and no OpenMP setting of the caller.
# Nor the variable of a Slurm step that pinscope reads.
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC OMP_DISPLAY_AFFINITY \
  OMP_AFFINITY_FORMAT GOMP_CPU_AFFINITY KMP_AFFINITY SLURM_STEP_NUM_TASKS
for kv in "${setenvs[@]+"${setenvs[@]}"}"; do export "${kv?}"; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"
launchopts=$(get launch)
[ -n "$launcher" ] && np=singleton
echo "$name under $MPI_FLAVOUR: LAUNCH_OPTS=${launchopts@Q} job $np ${opts[*]@Q} -- ${args[*]+${args[*]@Q}}"
(cd "$work/run" && LAUNCH_OPTS=$launchopts job "$np" "${opts[@]}" -- "${args[@]+"${args[@]}"}"
 printf '%s' "$out" >"$work/stdout"; printf '%s' "$err" >"$work/stderr"; exit "$status")
status=$?
nprocs=${np/singleton/1}

want_status=$(get status 0)
if [ "$status" -ne "$want_status" ]; then
  fail "exit status $status, want $want_status"
  head -20 "$work/stderr" >&2
fi

# The number of hosts of the job: the distinct words of hosts for ranks 0
# to np-1; this machine alone without them.
read -r -a hostwords <<<"$(get hosts)"
nhosts=1
if [ ${#hostwords[@]} -gt 0 ]; then
  nhosts=$(for ((r = 0; r < nprocs; r++)); do echo "${hostwords[$((r % ${#hostwords[@]}))]}"; done |
    sort -u | wc -l)
fi

# mask_report NPROCS NHOSTS < STDOUT: the report with the masks above; a
# mask's failed check is told on standard error, and the status is then 1.
mask_report() {
  LC_ALL=C awk -v nprocs="$1" -v nhosts="$2" \
    -v marker="<warning line if any: checked by its rule, then masked>" '
    function problem(text) { print "FAIL: " text > "/dev/stderr"; failed = 1 }
    # The held row of a thread of several CPUs, and its continuation lines.
    function flush(   mask, i, n, oncpu, cell) {
      if (held == "") return
      mask = heldmask
      for (i = 1; i <= ncont; i++) mask = mask substr(cont[i], maskcol)
      cell = substr(held, oncol, 6)
      oncpu = cell; gsub(/ /, "", oncpu)
      if (oncpu !~ /^[0-9]+$/ || substr(mask, oncpu + 1, 1) == "" || substr(mask, oncpu + 1, 1) == ".")
        problem("on-cpu \"" oncpu "\" is not an allowed CPU of its thread: " held)
      print substr(held, 1, oncol - 1) "     X" substr(held, oncol + 6)
      for (i = 1; i <= ncont; i++) print cont[i]
      held = ""; ncont = 0
    }
    BEGIN { least = nhosts == 1 ? 1 : nhosts + 1 }
    # The warning follows the OMP_NUM_THREADS line, or there is none.
    warnat == NR {
      print "warning line: " ($0 ~ /^WARNING: / ? $0 : "none") > "/dev/stderr"
      if ($0 ~ /^WARNING: /) {
        if (nprocs == 1) {
          if ($0 != "WARNING: There are more threads than OpenMP threads")
            problem("warning \"" $0 "\"")
        } else if ($0 ~ /^WARNING: [0-9]+ ranks had more threads per process than OpenMP threads$/) {
          n = $2 + 0
          if (n < least || n > nprocs)
            problem("warning of " n " ranks in excess of " nprocs " ranks on " nhosts " hosts")
        } else problem("warning \"" $0 "\"")
        print marker
        next
      }
      print marker
    }
    !compiler && /^Built with compiler: / { print "Built with compiler: <compiler>"; compiler = 1; next }
    !anchor && /^OMP_NUM_THREADS (was set to |varied per process )/ { anchor = 1; warnat = NR + 1 }
    # The binding table: the title row gives the columns.
    / host +rank +thr / && !intable {
      intable = 1; oncol = index($0, "on-cpu"); maskcol = length($0) - 3
      print; next
    }
    intable && $0 == "" { flush(); intable = 0; print; next }
    intable && oncol {
      if (substr($0, 1, maskcol - 1) ~ /^ *$/ && held != "") { cont[++ncont] = $0; next }
      flush()
      rest = substr($0, oncol + 6)
      if (match(rest, /^ +[0-9]+ cpus /)) { held = $0; heldmask = substr(rest, RLENGTH + 1); next }
    }
    { print }
    END {
      flush()
      if (warnat == NR + 1) { print "warning line: none" > "/dev/stderr"; print marker }
      exit failed
    }'
}

# --- the comparisons
compare=$(get compare stdout)
if mask_report "$nprocs" "$nhosts" <"$work/stdout" >"$work/stdout.masked"; then
  masks_ok=1
else
  masks_ok=0 failures=$((failures + 1))
fi
# fixtures_named FILE: FILE with the fixtures folder as the case names it,
# wherever the tree is.
fixtures_named() {
  local text
  text=$(cat "$1"; echo x) text=${text%x}
  printf '%s' "${text//"$FIXTURES"/@FIXTURES@}"
}
for what in $compare; do
  case "$what" in
    stdout) fixtures_named "$work/stdout.masked" >"$work/stdout.named"
       got=$work/stdout.named want=$casedir/$name.out
       [ -f "$casedir/$name.$MPI_FLAVOUR.out" ] && want=$casedir/$name.$MPI_FLAVOUR.out ;;
    stderr) fixtures_named "$work/stderr" >"$work/stderr.masked"
       got=$work/stderr.masked want=$casedir/$name.err ;;
    */* | . | ..) bad "compare: '$what' is not a file name of the job's folder" ;;
    *) got=$work/run/$what want=$casedir/$name.$what
       [ -f "$got" ] || { fail "the job wrote no $what"; continue; } ;;
  esac
  if [ "${PINSCOPE_REGEN:-}" = 1 ]; then
    if [ "$failures" -gt 0 ]; then
      echo "not rewriting $(basename "$want"): the run failed" >&2
    elif [ -f "$want" ] && cmp -s "$want" "$got"; then
      echo "$(basename "$want") unchanged"
    else
      [ -f "$want" ] && diff -u --label "$(basename "$want") (before)" \
        --label "$(basename "$want") (now)" "$want" "$got"
      cp "$got" "$want"
      echo "rewrote $(basename "$want")"
    fi
  elif [ ! -f "$want" ]; then
    fail "no $(basename "$want"): write it with PINSCOPE_REGEN=1 (see doc/tests.md)"
  elif ! cmp -s "$want" "$got"; then
    fail "$what differs from $(basename "$want"):"
    diff -u --label "$(basename "$want") (expected)" --label "$what of this run" "$want" "$got" >&2
  fi
done
[ "$masks_ok" = 1 ] || echo "(a mask's check failed: see above)" >&2
finish
