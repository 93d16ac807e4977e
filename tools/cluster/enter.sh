#!/bin/bash
# Runs a command on a node of a cluster of tools/cluster/cluster.sh, as
# ssh would run it on a host of its own:
#
#   enter.sh DIR [-OPTION...] NODE COMMAND...
#   enter.sh DIR NODE
#
# COMMAND's words are joined by spaces and run by sh -c on NODE, in the
# node's network, UTS, mount and PID namespaces and its cpuset cgroup,
# with a login's environment (PATH, HOME, USER, LOGNAME, SHELL) and none
# of the caller's, in the caller's folder where the node has it (else /),
# and its status is COMMAND's. Leading options (ssh's -x and the like,
# which launchers give their agent) are passed over. Without COMMAND, an
# interactive shell on NODE with the caller's environment. So it serves as
# Open MPI's plm_rsh_agent and Hydra's -launcher-exec: DIR/bin/enter is
# this script for the cluster of DIR.
set -u
dir=$1; shift
while [ $# -gt 0 ] && [[ $1 == -* ]]; do shift; done
[ $# -ge 1 ] || { echo "usage: enter.sh DIR [-OPTION...] NODE [COMMAND...]" >&2; exit 2; }
node=$1; shift
. "$(dirname "$0")/../slurm/cluster.bash"
pid=$(cluster_ours "$dir" "$dir/run/init-$node.pid") || {
  echo "enter.sh: no node $node of the cluster in $dir is up" >&2
  exit 255
}
cg=$(cat "$dir/run/cgroup-$node") && echo $$ >"$cg/cgroup.procs" || {
  echo "enter.sh: can't join $node's cgroup" >&2
  exit 255
}
# shellcheck disable=SC2016
in_folder='cd "$0" 2>/dev/null || cd /; '
if [ $# -eq 0 ]; then
  exec nsenter --target "$pid" --net --uts --ipc --mount --pid -- bash -c "$in_folder"'exec bash -i' "$PWD"
fi
exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME="${HOME:-/root}" \
  USER="$(id -un)" LOGNAME="$(id -un)" SHELL=/bin/sh \
  nsenter --target "$pid" --net --uts --ipc --mount --pid -- sh -c "$in_folder$*" "$PWD"
