#!/bin/bash
# -svg FILE: the picture of a job of four ranks on two made-up hosts of 8
# CPUs (ranks 0 and 2 on node001): ranks 0 and 1 pin two threads to CPUs 0
# and 1, ranks 2 and 3 run unbound on CPUs 4 to 7, or on CPUs 0 and 1 where
# this machine lacks CPUs 4 to 7. The file is well-formed and has a cell per
# CPU of each host (every CPU of the topology, this machine's) with its ranks, the text report stays as it is; a file that can't be
# written and -svg without a name end the job with status 1 after the
# report, leaving nothing behind. A host name of XML's special characters
# gives a valid file. Under -sysroot of a fixture machine the picture has
# every CPU of its topology, by core.
. "$(dirname "$0")/common.bash"
"$NAMESPACES" || exit 77
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY
svgread() { /usr/bin/python3 "$(dirname "$0")/svgread.py" "$@"; }
command -v xmllint >/dev/null || { echo "SKIP: xmllint is missing (tools/setup.sh installs it)" >&2; exit 77; }

cpus=$(allowed_cpus)
if [[ $cpus != *" 0 "* || $cpus != *" 1 "* ]]; then
  echo "SKIP: CPUs 0 and 1 are not both allowed here (allowed:$cpus)" >&2
  exit 77
fi
high="4-7"
for c in 4 5 6 7; do [[ $cpus == *" $c "* ]] || high="0,1"; done
echo "ranks 2 and 3 run on CPUs $high"

fixture=$FIXTURES/x86_64-8c2n
four=(--hosts "node001 node002" --cpuinfo "$fixture/proc/cpuinfo"
      --nodes "$fixture/sys/devices/system/node"
      --cpus "0,1 0,1 $high $high" --env OMP_NUM_THREADS 2
      --env OMP_PLACES "{0},{1} {0},{1} - -" --env OMP_PROC_BIND "close close false false")

# The cells the picture must have: host, CPU, ranks.
if [ "$high" = "4-7" ]; then
  want=$'node001\t0\t0\nnode001\t1\t0\nnode001\t2\t\nnode001\t3\t\n'
  want+=$'node001\t4\t2\nnode001\t5\t2\nnode001\t6\t2\nnode001\t7\t2\n'
  want+=$'node002\t0\t1\nnode002\t1\t1\nnode002\t2\t\nnode002\t3\t\n'
  want+=$'node002\t4\t3\nnode002\t5\t3\nnode002\t6\t3\nnode002\t7\t3'
else
  want=$'node001\t0\t0,2\nnode001\t1\t0,2\n'
  for c in 2 3 4 5 6 7; do want+="node001"$'\t'"$c"$'\t\n'; done
  want+=$'node002\t0\t1,3\nnode002\t1\t1,3'
  for c in 2 3 4 5 6 7; do want+=$'\n'"node002"$'\t'"$c"$'\t'; done
fi

dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT

# The text report without the warning line, which depends on the threads the
# MPI library starts.
text() { printf '%s' "$out" | grep -v '^WARNING: '; }

job 4 "${four[@]}" -- -v
expect_status "no -svg"
reference=$(text)

job 4 "${four[@]}" -- -v -svg "$dir/pic.svg"
expect_status "-svg"
[ "$(text)" = "$reference" ] || fail "-svg: the text report changed"
[ -z "$err" ] || fail "-svg: standard error: $err"
if xmllint --noout "$dir/pic.svg"; then
  # The made-up hosts' CPUs 0-7 as given, and every other CPU of this
  # machine's topology after them.
  got=$(svgread cells "$dir/pic.svg" | cut -f1-3 | awk -F'\t' '$2 < 8')
  online=$(expand "$(cat /sys/devices/system/cpu/online)" | wc -w)
  for h in node001 node002; do
    n=$(svgread cells "$dir/pic.svg" | cut -f1 | grep -cx "$h")
    [ "$n" -eq "$online" ] || fail "-svg: $h has $n cells, this machine $online CPUs"
  done
  if [ "$got" != "$want" ]; then
    fail "-svg: cells"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") >&2
  fi
else
  fail "-svg: xmllint refuses the file"
fi
[ "$(ls -A "$dir")" = "pic.svg" ] || fail "-svg: the folder holds $(ls -A "$dir")"

# Errors: the message, the whole report all the same, status 1, and no file
# left.
mkdir "$dir/locked"
chmod 555 "$dir/locked"
chmod 755 "$dir"
expect_error() {  # WHAT MESSAGE: the ending of a job whose picture failed
  [ "$status" -eq 1 ] || fail "$1: exit status $status"
  [[ $'\n'$err$'\n' == *$'\n'"$2"$'\n'* ]] || fail "$1: standard error: $err"
  echo "$1: $2"
}
while IFS="|" read -r -u 3 what args message; do
  read -r -a argv <<<"$args"
  job 4 "${four[@]}" -- -v "${argv[@]}"
  [ "$(text)" = "$reference" ] || fail "$what: the text report changed"
  expect_error "$what" "$message"
done 3<<EOF
no such folder|-svg $dir/missing/pic.svg|pinscope: cannot write $dir/missing/pic.svg: No such file or directory
a name that is a folder|-svg $dir|pinscope: cannot write $dir: Is a directory
a folder that is a file|-svg $dir/pic.svg/x.svg|pinscope: cannot write $dir/pic.svg/x.svg: Not a directory
no file name|-svg|pinscope: -svg needs a file name
EOF

# No permission: root may write anywhere, so as root the job runs as nobody,
# without the made-up hosts (taking namespaces needs root).
as_nobody=()
[ "$(id -u)" -eq 0 ] && as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp)
if "${as_nobody[@]+"${as_nobody[@]}"}" test -x "$PINSCOPE"; then
  run "${as_nobody[@]+"${as_nobody[@]}"}" "$LAUNCH" 2 "$PINSCOPE" -svg "$dir/locked/pic.svg"
  expect_banner "no permission"
  expect_error "no permission" "pinscope: cannot write $dir/locked/pic.svg: Permission denied"
else
  echo "no permission: not tried, nobody may not run $PINSCOPE"
fi
# A full disk: the write fails part way, and the file already under the name
# stays as it was. A tmpfs of one page, mounted in a mount namespace of the
# job's own, that an older file fills.
mkdir "$dir/full"
run unshare --mount /bin/bash -c '
  mount -t tmpfs -o size=4k tmpfs "$1" && printf "an older picture\n" >"$1/pic.svg" || exit 99
  "$2" 1 "$3" -svg "$1/pic.svg"
  status=$?
  cat "$1/pic.svg" >&2
  ls -A "$1" >&2
  exit $status' full "$dir/full" "$LAUNCH" "$PINSCOPE"
if [ "$status" -eq 99 ]; then
  echo "full disk: not tried, no tmpfs could be mounted here"
else
  expect_banner "full disk"
  expect_error "full disk" "pinscope: cannot write $dir/full/pic.svg: No space left on device"
  [[ $err == *$'an older picture\npic.svg'* ]] || fail "full disk: the folder after it: $err"
fi

[ "$(ls -A "$dir")" = $'full\nlocked\npic.svg' ] || fail "errors: the folder holds $(ls -A "$dir")"
[ -z "$(ls -A "$dir/locked")" ] || fail "errors: the locked folder holds $(ls -A "$dir/locked")"

# A host name of every character XML gives meaning to, set through the
# kernel (the hostname tool refuses it).
name="a<b&c\"d'e>f"
run "$LAUNCH" 2 unshare --uts /bin/bash -c \
  'printf %s "$1" >/proc/sys/kernel/hostname && exec "$2" -svg "$3"' rank "$name" "$PINSCOPE" "$dir/odd.svg"
[ "$status" -eq 0 ] || fail "odd host name: exit status $status"
if xmllint --noout "$dir/odd.svg"; then
  hosts=$(svgread cells "$dir/odd.svg" | cut -f1 | sort -u)
  [ "$hosts" = "$name" ] || fail "odd host name: read back as '$hosts'"
else
  fail "odd host name: xmllint refuses the file"
fi

# The host's topology from a fixture machine (-sysroot): every CPU of it,
# the threads of a core side by side, whatever CPUs the ranks use. Ranks 0
# and 1 on the two hyperthreads of cores 0 and 1 (CPUs 0,4 and 1,5).
if [[ $cpus == *" 4 "* && $cpus == *" 5 "* ]]; then
  job 2 --cpus "0,4 1,5" --env OMP_NUM_THREADS 2 --env OMP_PLACES threads --env OMP_PROC_BIND close \
    -- -sysroot "$FIXTURES/topo/ht-split" -svg "$dir/topo.svg"
  expect_status "-sysroot"
  got=$(/usr/bin/python3 - "$dir/topo.svg" <<'PY'
import sys, xml.dom.minidom
for r in xml.dom.minidom.parse(sys.argv[1]).getElementsByTagName("rect"):
    if r.hasAttribute("data-cpu"):
        print(r.getAttribute("data-cpu"), r.getAttribute("data-core"), r.getAttribute("data-node"),
              "[" + r.getAttribute("data-ranks") + "]")
PY
)
  want=$'0 0 0 [0]\n4 0 0 [0]\n1 1 0 [1]\n5 1 0 [1]\n2 2 1 []\n6 2 1 []\n3 3 1 []\n7 3 1 []'
  if [ "$got" != "$want" ]; then
    fail "-sysroot: cells (CPU, core, node, ranks)"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") >&2
  else
    echo "-sysroot: the 8 CPUs of ht-split by core"
  fi
else
  echo "-sysroot: not tried, CPUs 4 and 5 are not allowed here"
fi
finish
