#!/bin/bash
# Per-rank wrapper for job tests: gives each rank a world of its own, then
# runs the command in it.
#
#   rankenv.sh [OPTION...] -- COMMAND [ARG...]
#
# Every option takes a blank-separated list; rank r uses word r mod (length).
#   --hosts "a b"          host name of the rank (own UTS namespace)
#   --cpuinfo "f1 f2"      file shown as /proc/cpuinfo (own mount namespace)
#   --nodes "d1 d2"        folder shown as /sys/devices/system/node
#   --cpus "0 1 4-7"       CPU list the rank is bound to (taskset -c)
#   --env NAME "v0 v1"     value of NAME for the rank; "-" leaves it unset
#
# Exits 77 (skip) when namespaces can't be made here.
set -u
rank=${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-${PMIX_RANK:-0}}}

pick() { # pick LIST: the word of LIST for this rank
  local -a w
  read -r -a w <<<"$1"
  [ ${#w[@]} -gt 0 ] && printf '%s' "${w[$((rank % ${#w[@]}))]}"
}

hosts="" cpuinfo="" nodes="" cpus=""
envset=()
while [ $# -gt 0 ]; do
  case "$1" in
    --hosts) hosts=$(pick "$2"); shift 2 ;;
    --cpuinfo) cpuinfo=$(pick "$2"); shift 2 ;;
    --nodes) nodes=$(pick "$2"); shift 2 ;;
    --cpus) cpus=$(pick "$2"); shift 2 ;;
    --env) envset+=("$2=$(pick "$3")"); shift 3 ;;
    --) shift; break ;;
    *) echo "rankenv.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

for kv in "${envset[@]+"${envset[@]}"}"; do
  name=${kv%%=*} value=${kv#*=}
  if [ "$value" = "-" ]; then unset "$name"; else export "$name=$value"; fi
done

flags=()
[ -n "$hosts" ] && flags+=(--uts)
[ -n "$cpuinfo$nodes" ] && flags+=(--mount)
bind=()
[ -n "$cpus" ] && bind=(taskset -c "$cpus")

if [ ${#flags[@]} -eq 0 ]; then
  exec "${bind[@]+"${bind[@]}"}" "$@"
fi
exec unshare "${flags[@]}" /bin/bash -c '
  set -e
  [ -n "$1" ] && hostname "$1"
  [ -n "$2" ] && mount --bind "$2" /proc/cpuinfo
  [ -n "$3" ] && mount --bind "$3" /sys/devices/system/node
  shift 3
  exec "$@"' rankenv "$hosts" "$cpuinfo" "$nodes" "${bind[@]+"${bind[@]}"}" "$@"
