#!/bin/bash
# A Slurm cluster of several nodes on this machine, each node in
# namespaces of its own, so that jobs across hosts run for real:
#
#   cluster.sh up DIR [N]   N nodes n1..nN (default 2) with their state,
#                           logs and configuration under DIR (made when
#                           missing; munged's user must reach it, so not
#                           under a private TMPDIR); writes DIR/cluster.env
#                           to source. Exits 0 once every node takes jobs,
#                           77 with one line saying what is missing where
#                           the cluster can't be made here, else 1; on any
#                           failure what was made is removed again.
#   cluster.sh down DIR     stops the cluster's jobs and daemons, each by its
#                           own pid, and removes every namespace, link,
#                           mount and cgroup that up made. Nothing else.
#
# The machine itself is the login node: slurmctld and munged run on it, on
# the bridge psbr0 at 10.66.0.1/24. Node nK is a network namespace ps-nK
# (a veth pair to the bridge, 10.66.0.(10+K)) and, under it, a UTS, IPC, mount
# and PID namespace of its own: its host name is nK, its /proc shows its
# own processes only, and it has its own /tmp and /var/tmp (folders of
# DIR/nodes/nK mounted over them in the node's mount namespace; DIR and
# the project's tree stay in sight at their own paths) and its own
# /etc/hosts (DIR/etc/hosts, naming
# the nodes and the login node). Its first process (cluster.sh node-init)
# starts slurmd -D, and everything of the node ends with it. Each node
# runs in a cpuset cgroup of its own with a disjoint share of the whole
# cores this process may use (as many cores each), and Slurm describes it
# by those CPUs (cluster_node of tools/slurm/cluster.bash), so that two
# nodes' tasks never share a CPU.
#
# cluster.env exports SLURM_CONF, CLUSTER_DIR, CLUSTER_NODES (n1 n2 ...),
# CLUSTER_TPC (hardware threads per core), CLUSTER_CPUS_nK (node nK's CPUs,
# machine numbers in Slurm's order) and CLUSTER_ENTER (DIR/bin/enter,
# tools/cluster/enter.sh for this cluster: `$CLUSTER_ENTER n2 COMMAND`
# runs COMMAND on n2 as ssh would; it serves as the remote-start agent of
# mpirun and mpiexec).
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$top/tools/slurm/cluster.bash"

bridge=psbr0
net=10.66.0

# skip MESSAGE: the cluster can't be made here.
skip() { echo "SKIP: $*" >&2; exit 77; }
die() { echo "FAIL: $*" >&2; exit 1; }

# made DIR WHAT...: records a thing up made (bridge NAME, netns NAME, link
# NAME, cgroup PATH), for down to remove.
made() { local dir=$1; shift; echo "$*" >>"$dir/run/made"; }

# cpuset_root: the folder of this process's own cpuset cgroup, where the
# nodes' cgroups go: cgroup v1's cpuset hierarchy, or cgroup v2 where this
# cgroup hands the cpuset controller down. Nothing when neither.
cpuset_root() {
  local mnt path
  mnt=$(findmnt -rn -t cgroup -O cpuset -o TARGET | head -n 1)
  if [ -n "$mnt" ]; then
    path=$(sed -n 's/^[0-9]*:\([^:]*,\)*cpuset\(,[^:]*\)*:\(.*\)/\3/p' /proc/self/cgroup)
    echo "$mnt${path%/}"
    return
  fi
  mnt=$(findmnt -rn -t cgroup2 -o TARGET | head -n 1)
  [ -n "$mnt" ] || return
  path=$(sed -n 's/^0:://p' /proc/self/cgroup)
  grep -qw cpuset "$mnt${path%/}/cgroup.subtree_control" 2>/dev/null && echo "$mnt${path%/}"
}

# cgroup_make PATH CPUS MEMS: a cpuset cgroup of those CPUs and memory
# nodes (v2 hands the controller on to its children too).
cgroup_make() {
  mkdir "$1" || return 1
  if [ -f "$1/cgroup.subtree_control" ]; then
    echo +cpuset >"$1/cgroup.subtree_control" || return 1
  fi
  echo "$3" >"$1/cpuset.mems" && echo "$2" >"$1/cpuset.cpus"
}

up() {
  local dir=$1 n=${2:-2}
  [[ $n =~ ^[1-9][0-9]*$ ]] || die "cluster.sh up: N must be a number of nodes, not $n"
  [ "$(id -u)" -eq 0 ] || skip "the cluster's namespaces, links and daemons need root; running as $(id -un)"
  local cmd
  for cmd in ip nsenter unshare findmnt slurmd slurmctld munged hwloc-calc; do
    command -v "$cmd" >/dev/null || skip "no $cmd here (tools/setup.sh and tools/slurm/stage.sh install what the cluster needs)"
  done
  local cg
  cg=$(cpuset_root)
  [ -n "$cg" ] || skip "no cpuset cgroup to make the nodes' CPU shares in (neither cgroup v1's cpuset hierarchy nor a cgroup v2 that hands cpuset down)"
  ip link show "$bridge" >/dev/null 2>&1 && die "a link $bridge exists already: another cluster is up (cluster.sh down ITS_DIR)"
  mkdir -p "$dir" && dir=$(cd "$dir" && pwd) || die "can't make $dir"
  [ -e "$dir/run/made" ] && die "$dir holds a cluster already (cluster.sh down $dir)"
  mkdir -p "$dir/run" "$dir/bin" "$dir/nodes" || die "can't make folders in $dir"
  : >"$dir/run/made"
  trap 'down "$dir" >/dev/null' EXIT

  # The nodes' shares: as many whole cores each, in Slurm's order.
  local allowed ncores per i
  local -a use
  allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
  mapfile -t use < <(cluster_cores "$allowed" | sed -n 's/^use [^ ]* //p')
  ncores=${#use[@]}
  [ "$ncores" -ge "$n" ] || skip "$n nodes need a whole core each, and this run may use $ncores ($allowed)"
  per=$((ncores / n))

  # The link first: where it can't be made, nothing else is.
  local msg
  msg=$(ip link add "$bridge" type bridge 2>&1) || skip "can't make the bridge $bridge (CAP_NET_ADMIN?): $msg"
  made "$dir" link "$bridge"
  ip addr add "$net.1/24" dev "$bridge" && ip link set "$bridge" up || die "can't give $bridge its address"

  local mems share=""
  mems=$(cat "$cg/cpuset.effective_mems" 2>/dev/null || cat "$cg/cpuset.mems")
  for ((i = 0; i < per * n; i++)); do share+="${share:+,}${use[i]}"; done
  local top_cg=$cg/pinscope-cluster-$(basename "$dir")
  cgroup_make "$top_cg" "$share" "$mems" || die "can't make the cpuset cgroup $top_cg"
  made "$dir" cgroup "$top_cg"

  cluster_munge "$dir" || exit $?
  local base host
  base=$(cluster_free_ports) || die "no 22 free ports in a row"
  host=$(slurmd -C | sed -n 's/^NodeName=\([^ ]*\) .*/\1/p')
  printf '127.0.0.1 localhost\n%s %s\n' "$net.1" "$host" >"$dir/etc/hosts"
  cluster_conf "$dir" "$host" "$net.1" "$base" >"$dir/etc/slurm.conf"
  cat >>"$dir/etc/slurm.conf" <<EOF
SlurmdSpoolDir=$dir/spool/%n
SlurmdPidFile=$dir/run/slurmd-%n.pid
SlurmdLogFile=$dir/log/slurmd-%n.log
EOF
  local env=$dir/cluster.env name cpus desc line nodes="" tpc="" shares=""
  {
    echo "export SLURM_CONF=$dir/etc/slurm.conf CLUSTER_DIR=$dir CLUSTER_ENTER=$dir/bin/enter"
  } >"$env"
  for ((i = 1; i <= n; i++)); do
    name=n$i
    cpus=$(printf '%s\n' "${use[@]:(i - 1) * per:per}" | paste -sd,)
    desc=$(cluster_node "$cpus") || exit 1
    line=$(head -n 1 <<<"$desc")
    tpc=${line#*ThreadsPerCore=} tpc=${tpc%% *}
    echo "NodeName=$name $line NodeAddr=$net.$((10 + i)) State=UNKNOWN" >>"$dir/etc/slurm.conf"
    echo "export CLUSTER_CPUS_$name='$(tail -n 1 <<<"$desc")'" >>"$env"
    echo "$net.$((10 + i)) $name" >>"$dir/etc/hosts"
    nodes+="${nodes:+ }$name"
    shares+="$name on CPUs $cpus, "
    mkdir -p "$dir/spool/$name" "$dir/nodes/$name/tmp" "$dir/nodes/$name/vartmp" || die "can't make $name's folders"
    chmod 1777 "$dir/nodes/$name/tmp" "$dir/nodes/$name/vartmp"
    cgroup_make "$top_cg/$name" "$(cluster_list_cpus "$cpus" | paste -sd,)" "$mems" ||
      die "can't make $name's cpuset cgroup"
    made "$dir" cgroup "$top_cg/$name"
    echo "$top_cg/$name" >"$dir/run/cgroup-$name"

    [ -e "/run/netns/ps-$name" ] && die "a network namespace ps-$name exists already: another cluster is up (cluster.sh down ITS_DIR)"
    msg=$(ip netns add "ps-$name" 2>&1) || skip "can't make the network namespace ps-$name: $msg"
    made "$dir" netns "ps-$name"
    msg=$(ip link add "ps-$name" type veth peer name eth0 netns "ps-$name" 2>&1) ||
      skip "can't make a veth pair into ps-$name: $msg"
    made "$dir" link "ps-$name"
    ip link set "ps-$name" master "$bridge" && ip link set "ps-$name" up &&
      ip -n "ps-$name" addr add "$net.$((10 + i))/24" dev eth0 && ip -n "ps-$name" link set eth0 up &&
      ip -n "ps-$name" link set lo up && ip -n "ps-$name" route add default via "$net.1" ||
      die "can't set up ps-$name's link"
  done
  echo "PartitionName=scratch Nodes=${nodes// /,} Default=YES MaxTime=INFINITE State=UP" >>"$dir/etc/slurm.conf"
  echo "export CLUSTER_NODES='$nodes' CLUSTER_TPC=$tpc" >>"$env"
  printf '#!/bin/sh\nexec %q %q "$@"\n' "$here/enter.sh" "$dir" >"$dir/bin/enter"
  chmod +x "$dir/bin/enter"

  export SLURM_CONF=$dir/etc/slurm.conf
  slurmctld -f "$SLURM_CONF" || { cluster_log_tails "$dir"; die "slurmctld did not start"; }
  for name in $nodes; do
    # Into the node's cgroup before anything of the node runs; setsid, so
    # that the node is no part of the caller's terminal or process group.
    setsid bash -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' _ "$(cat "$dir/run/cgroup-$name")" \
      nsenter --net="/run/netns/ps-$name" -- unshare --uts --ipc --mount --pid --fork --kill-child=SIGTERM -- \
      "$here/cluster.sh" node-init "$dir" "$name" </dev/null >"$dir/log/init-$name.log" 2>&1 &
    echo $! >"$dir/run/node-$name.pid"
  done
  local idle
  for ((i = 0; i < 60; i++)); do
    idle=$(sinfo -h -N -o '%N %t' 2>/dev/null | grep -c ' idle$')
    [ "$idle" -eq "$n" ] && break
    sleep 0.5
  done
  if [ "$idle" -ne "$n" ]; then
    sinfo -N -l >&2
    cat "$dir"/log/init-*.log >&2
    cluster_log_tails "$dir"
    die "$((n - idle)) of the $n nodes did not become idle within 30 seconds"
  fi
  trap - EXIT
  echo "cluster: $n nodes (${shares%, }; slurmctld on $net.1:$base) in $dir; . $env"
}

# node-init DIR NAME: the first process of node NAME, in its namespaces
# (up starts it): its name, /proc, /tmp, /var/tmp and /etc/hosts, then
# slurmd. It ends on SIGTERM, with slurmd, and the node's every process
# with it; where slurmd ends otherwise (a test stops it) the node stays up
# without it.
node_init() {
  local dir=$1 name=$2 hostpid rel
  # /proc is still the machine's: this process's number there, for down and
  # enter.sh.
  read -r hostpid _ </proc/self/stat
  echo "$hostpid" >"$dir/run/init-$name.pid"
  hostname "$name" || exit 1
  mount -t proc proc /proc || exit 1
  mount --bind "$dir/etc/hosts" /etc/hosts || exit 1
  local tmp=$dir/nodes/$name/tmp shared
  # DIR and the project's tree (its builds with it) stay in sight in the
  # node's own /tmp, as a shared file system would hold them.
  for shared in "$dir" "$top"; do
    case $shared in
      /tmp/*)
        rel=${shared#/tmp/}
        mkdir -p "$tmp/$rel" && mount --bind "$shared" "$tmp/$rel" || exit 1
        ;;
    esac
  done
  mount --bind "$dir/nodes/$name/vartmp" /var/tmp || exit 1
  mount --rbind "$tmp" /tmp || exit 1
  slurmd -D -N "$name" -f "$dir/etc/slurm.conf" &
  local slurmd=$!
  trap 'kill -TERM $slurmd 2>/dev/null; wait $slurmd; exit 0' TERM
  wait "$slurmd"
  echo "node-init: slurmd of $name ended; the node stays up without it"
  while :; do
    sleep 3600 &
    wait $!
  done
}

down() {
  local dir=$1 status=0 name pid kind what i
  [ -d "$dir" ] || die "no folder $dir"
  dir=$(cd "$dir" && pwd)
  [ -f "$dir/etc/slurm.conf" ] && SLURM_CONF=$dir/etc/slurm.conf timeout 20 scancel --quiet --user="$(id -un)" 2>/dev/null
  # Each node by its first process, and with it everything of the node.
  for pid in "$dir"/run/init-*.pid; do
    [ -f "$pid" ] || continue
    name=$(basename "$pid" .pid) name=${name#init-}
    cluster_stop_pid "$dir" "$pid"
    cluster_stop_pid "$dir" "$dir/run/node-$name.pid"
  done
  cluster_stop_pid "$dir" "$dir/run/slurmctld.pid"
  cluster_stop_pid "$dir" "$dir/munge/run/munged.pid"
  # What up made, the last first.
  if [ -f "$dir/run/made" ]; then
    while read -r kind what; do
      case $kind in
        link) ip link del "$what" 2>/dev/null ;;
        netns) ip netns del "$what" || status=1 ;;
        cgroup)
          for ((i = 0; i < 50; i++)); do
            rmdir "$what" 2>/dev/null && break
            sleep 0.2
          done
          [ -d "$what" ] && { echo "cluster.sh down: can't remove the cgroup $what: $(cat "$what/cgroup.procs" | wc -l) processes in it" >&2; status=1; }
          ;;
      esac
    done < <(tac "$dir/run/made")
    rm -f "$dir/run/made"
  fi
  return $status
}

case ${1:-} in
  up) shift; [ $# -ge 1 ] || die "usage: cluster.sh up DIR [N]"; up "$@" ;;
  down) shift; [ $# -eq 1 ] || die "usage: cluster.sh down DIR"; down "$1" ;;
  node-init) shift; node_init "$@" ;;
  *) echo "usage: cluster.sh up DIR [N] | cluster.sh down DIR" >&2; exit 2 ;;
esac
