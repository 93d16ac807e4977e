# A one-node Slurm cluster in a folder of its own, and the pieces that the
# cluster of several nodes (tools/cluster/cluster.sh) shares with it
# (cluster_munge, cluster_node, cluster_conf, cluster_stop_pid,
# cluster_tests, each described where it is defined): sourced by tools/slurm/stage.sh and
# tools/cluster/cluster.sh, never run on its own.
#
#   cluster_start DIR   munged, slurmctld and slurmd with their state, logs,
#                       key, sockets and configuration under DIR, on ports
#                       of their own; exports SLURM_CONF. Returns 0 once
#                       the node takes jobs, 77 where the daemons can't
#                       run here (not root, no munge user), else 1 (DIR
#                       out of munge's reach among the causes).
#   cluster_stop DIR    cancels what is left of the cluster's jobs and stops
#                       the daemons that cluster_start started, each by its
#                       pid file; nothing else is touched.
#
# The node is the machine as slurmd -C finds it (every CPU, whatever this
# process may use), but the cores that hold a CPU this process may not run
# on (a cpuset cgroup, a container's share, taskset) are reserved by
# CpuSpecList, so that no job is given them and srun binds tasks only to
# the cores the run may use. cluster_start exports them, machine numbers
# in Slurm's order, as CLUSTER_CPUS (a space-separated list), and
# CLUSTER_TPC, the hardware threads per core. CLUSTER_CORES=N keeps only
# the first N of those cores, to try the shapes of a smaller machine.
#
# The daemons run as root (slurmctld, slurmd) and as munge (munged), which
# therefore must reach DIR: DIR and every folder above it must be
# searchable by that user.

# cluster_free_ports: a first port P such that P to P+21 take no
# connection on this machine (slurmctld, slurmd, then srun's 20).
cluster_free_ports() {
  local try base p busy
  for ((try = 0; try < 50; try++)); do
    base=$((20000 + RANDOM % 30000)) busy=0
    for ((p = base; p < base + 22; p++)); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then busy=1; break; fi
    done
    [ "$busy" -eq 0 ] && { echo "$base"; return 0; }
  done
  return 1
}

# cluster_log_tails DIR: the end of every daemon log, for a failure report.
cluster_log_tails() {
  local log
  for log in "$1"/log/*.log "$1"/munge/log/*.log; do
    [ -f "$log" ] || continue
    echo "--- $log" >&2
    tail -n 15 "$log" >&2
  done
}

# cluster_ours DIR PIDFILE: the pid in PIDFILE when that process was
# started with DIR on its command line (so a pid reused by another process
# after ours ended is never taken for ours).
cluster_ours() {
  local pid
  [ -s "$2" ] || return 1
  pid=$(cat "$2")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$1" || return 1
  echo "$pid"
}

# cluster_list_cpus LIST: the CPUs of a list such as 0-3,8 one per line.
cluster_list_cpus() {
  local part
  local -a parts
  IFS=, read -r -a parts <<<"$1"
  for part in "${parts[@]}"; do
    case $part in
      *-*) seq "${part%-*}" "${part#*-}" ;;
      ?*) echo "$part" ;;
    esac
  done
}

# cluster_cores ALLOWED [N]: the cores of the whole machine in hwloc's
# logical order (Slurm's abstract CPU numbers count the CPUs in that order,
# core by core), one line each: "use|held ABSTRACT_IDS MACHINE_IDS", the
# lists comma-separated. A core is "use" when all its CPUs are in ALLOWED
# (a CPU list) and it is one of the first N such cores; every other core is
# "held", kept from the jobs.
cluster_cores() {
  local allowed=",$(cluster_list_cpus "$1" | paste -sd,)," keep=${2:-} ncores c abs mac cpu whole
  ncores=$(hwloc-calc --whole-system -N core all) || return 1
  for ((c = 0; c < ncores; c++)); do
    abs=$(hwloc-calc --whole-system --li --lo -I pu "core:$c") || return 1
    mac=$(hwloc-calc --whole-system --li --po -I pu "core:$c") || return 1
    whole=1
    for cpu in ${mac//,/ }; do [[ $allowed == *",$cpu,"* ]] || whole=0; done
    if [ "$whole" -eq 1 ] && { [ -z "$keep" ] || [ "$keep" -gt 0 ]; }; then
      echo "use $abs $mac"
      [ -n "$keep" ] && keep=$((keep - 1))
    else
      echo "held $abs $mac"
    fi
  done
}

# cluster_munge DIR: one munged with its key, state, log and socket under
# DIR/munge, DIR/munge/run/munge.socket the socket for AuthInfo; makes the
# folders etc, state, spool, run, log and tmp of DIR too. Returns 0 once
# munged runs, 77 where it can't run here (not root, no munge user), else
# 1 (DIR out of munge's reach among the causes).
cluster_munge() {
  local dir=$1
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: Slurm's daemons need root here (slurmd binds the job steps); running as $(id -un)" >&2
    return 77
  fi
  if ! getent passwd munge >/dev/null; then
    echo "SKIP: there is no user munge to run munged as (the munge package makes one)" >&2
    return 77
  fi
  local m=$dir/munge
  mkdir -p "$dir"/{etc,state,spool,run,log,tmp} "$m"/{key,lib,log,run} || return 1
  chmod 0755 "$dir" "$m" || return 1
  chown munge:munge "$m"/{key,lib,log,run} || return 1
  chmod 0700 "$m"/{key,lib,log} || return 1
  chmod 0755 "$m/run" || return 1
  if ! runuser -u munge -- test -x "$m/run"; then
    # The folders that bar the way, each by its own mode (those below one
    # that bars it are unreachable too, but not to blame).
    local d=$m
    while [ "$d" != / ]; do
      [ "$(stat -c %U "$d")" = munge ] || (($(stat -c 0%a "$d") & 1)) ||
        echo "  $(stat -c '%A %U' "$d") $d" >&2
      d=$(dirname "$d")
    done
    echo "FAIL: user munge can't reach $m: these folders are not searchable by others" >&2
    return 1
  fi
  runuser -u munge -- mungekey --create --keyfile="$m/key/munge.key" || return 1
  if ! runuser -u munge -- munged --socket="$m/run/munge.socket" --key-file="$m/key/munge.key" \
      --pid-file="$m/run/munged.pid" --log-file="$m/log/munged.log" --seed-file="$m/lib/munged.seed"; then
    echo "FAIL: munged did not start" >&2
    cluster_log_tails "$dir"
    return 1
  fi
}

# cluster_node ALLOWED [N]: a node of the machine's shape whose jobs get
# only the whole cores among ALLOWED (a CPU list), the first N of them
# when N is given. Writes two lines: the node's description for
# slurm.conf without its NodeName (CPUs=... ThreadsPerCore=...
# RealMemory=..., and CpuSpecList=... of the cores kept from the jobs),
# then the CPUs jobs get, machine numbers in Slurm's order,
# space-separated. Returns 77 where no whole core is among ALLOWED, 1
# where slurmd and hwloc count the machine otherwise.
cluster_node() {
  local allowed=$1 line ncpus counted i kind abs mac kept="" use=""
  local -a cores
  # The node as slurmd finds it: NodeName=... CPUs=... Boards=... ThreadsPerCore=... RealMemory=...
  # slurmd counts every CPU of the machine, also those this process may not use.
  line=$(slurmd -C | grep '^NodeName=') || { echo "FAIL: slurmd -C found no node" >&2; return 1; }
  line=${line#NodeName=* }
  ncpus=${line#*CPUs=} ncpus=${ncpus%% *}
  mapfile -t cores < <(cluster_cores "$allowed" "${2:-}")
  [ "${#cores[@]}" -gt 0 ] || { echo "FAIL: hwloc-calc found no cores" >&2; return 1; }
  for i in "${cores[@]}"; do
    read -r kind abs mac <<<"$i"
    case $kind in
      use) use+="${use:+ }${mac//,/ }" ;;
      held) kept+="${kept:+,}$abs" ;;
    esac
  done
  if [ -z "$use" ]; then
    echo "SKIP: no whole core of the machine is among the CPUs $allowed: Slurm binds tasks to whole cores" >&2
    return 77
  fi
  # slurmd -C and hwloc must count the same CPUs, or the abstract numbers
  # of CpuSpecList name other CPUs than meant.
  counted=$(hwloc-calc --whole-system -N pu all)
  if [ "$counted" != "$ncpus" ]; then
    echo "FAIL: slurmd -C counts $ncpus CPUs, hwloc $counted" >&2
    return 1
  fi
  [ -n "$kept" ] && line+=" CpuSpecList=$kept"
  printf '%s\n%s\n' "$line" "$use"
}

# cluster_conf DIR HOST ADDR BASE: writes the settings of slurm.conf that
# every cluster of the tests shares: slurmctld on HOST at ADDR, ports
# from BASE (cluster_free_ports), its state and log under DIR, munged's
# socket of cluster_munge. The slurmd files, nodes and partition are the
# caller's.
cluster_conf() {
  local dir=$1 host=$2 addr=$3 base=$4
  : >"$dir/etc/plugstack.conf"
  cat <<EOF
ClusterName=scratch
SlurmctldHost=$host($addr)
SlurmctldPort=$base
SlurmdPort=$((base + 1))
SrunPortRange=$((base + 2))-$((base + 21))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/run/munge.socket
StateSaveLocation=$dir/state
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmctldLogFile=$dir/log/slurmctld.log
PlugStackConfig=$dir/etc/plugstack.conf
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
TaskPlugin=task/affinity
ProctrackType=proctrack/linuxproc
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
ReturnToService=2
MailProg=/bin/true
EOF
}

cluster_start() {
  local dir=$1 host base desc line i
  cluster_munge "$dir" || return $?
  base=$(cluster_free_ports) || { echo "FAIL: no 22 free ports in a row" >&2; return 1; }
  host=$(slurmd -C | sed -n 's/^NodeName=\([^ ]*\) .*/\1/p')
  desc=$(cluster_node "$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)" "${CLUSTER_CORES:-}") ||
    return $?
  line=$(head -n 1 <<<"$desc")
  CLUSTER_CPUS=$(tail -n 1 <<<"$desc")
  CLUSTER_TPC=${line#*ThreadsPerCore=} CLUSTER_TPC=${CLUSTER_TPC%% *}
  export CLUSTER_CPUS CLUSTER_TPC
  {
    cluster_conf "$dir" "$host" 127.0.0.1 "$base"
    cat <<EOF
SlurmdSpoolDir=$dir/spool
SlurmdPidFile=$dir/run/slurmd.pid
SlurmdLogFile=$dir/log/slurmd.log
TmpFS=$dir/tmp
NodeName=$host $line NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=scratch Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
  } >"$dir/etc/slurm.conf"
  export SLURM_CONF=$dir/etc/slurm.conf
  if ! slurmctld -f "$SLURM_CONF" || ! slurmd -f "$SLURM_CONF"; then
    echo "FAIL: slurmctld or slurmd did not start" >&2
    cluster_log_tails "$dir"
    return 1
  fi
  for ((i = 0; i < 60; i++)); do
    case $(sinfo -h -N -o %t 2>/dev/null) in
      idle) echo "Slurm: node $host (NodeName=$host $line), jobs on CPUs ${CLUSTER_CPUS// /,}, ports $base-$((base + 21)), in $dir"; return 0 ;;
    esac
    sleep 0.5
  done
  echo "FAIL: the node did not become idle within 30 seconds" >&2
  sinfo -N -l >&2
  cluster_log_tails "$dir"
  return 1
}

# cluster_stop_pid DIR PIDFILE: stops the process of PIDFILE when it is
# ours (cluster_ours): SIGTERM, then SIGKILL after 10 seconds, said so.
cluster_stop_pid() {
  local pid i
  pid=$(cluster_ours "$1" "$2") || return 0
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    [ -d "/proc/$pid" ] && [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ] || return 0
    sleep 0.1
  done
  echo "$(basename "$2" .pid) ($pid) did not stop within 10 seconds: killed" >&2
  kill -KILL "$pid" 2>/dev/null
}

cluster_stop() {
  local dir=$1 name
  [ -f "$dir/etc/slurm.conf" ] && SLURM_CONF=$dir/etc/slurm.conf scancel --quiet --user="$(id -un)" 2>/dev/null
  for name in run/slurmd run/slurmctld munge/run/munged; do
    cluster_stop_pid "$dir" "$dir/$name.pid"
  done
}

# cluster_tests FOLDER TITLE: runs every FOLDER/*.sh in name order, then a
# table of their outcomes and times under "-- TITLE". Returns 0 when each
# passed or was skipped (77), else 1.
cluster_tests() {
  local test name start result status=0
  local -a results=()
  for test in "$1"/*.sh; do
    name=$(basename "$test" .sh)
    echo "-- $name"
    start=$SECONDS
    # In the background, so that a signal to the stage is handled at once
    # (the daemons are stopped, and with them the test's job) instead of
    # after the test.
    bash "$test" &
    wait $!
    case $? in
      0) result=passed ;;
      77) result=skipped ;;
      *) result=FAILED status=1 ;;
    esac
    results+=("$(printf '  %-12s %-7s %3ds' "$name" "$result" $((SECONDS - start)))")
  done
  echo "-- $2"
  printf '%s\n' "${results[@]}"
  return $status
}
