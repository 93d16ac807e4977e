#!/bin/bash
# The collector depends on glibc alone and takes its thread-local storage
# by the initial-exec model: readelf of the built library.
. "$(dirname "$0")/common.bash"
command -v readelf >/dev/null || { echo "SKIP: readelf is not installed" >&2; exit 77; }

needed=$(readelf -d "$COLLECTOR" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "no NEEDED entry read from $COLLECTOR"
for lib in $needed; do
  case $lib in
    libc.so.6 | ld-linux-*.so.*) ;;
    *) fail "the collector needs $lib" ;;
  esac
done
readelf -d "$COLLECTOR" | grep -q 'FLAGS.*STATIC_TLS' || fail "no STATIC_TLS flag: TLS not initial-exec"
readelf -r "$COLLECTOR" | grep -q 'R_X86_64_DTPMOD64' && fail "a general-dynamic TLS relocation"
readelf --dyn-syms -W "$COLLECTOR" | grep -q ' UND __tls_get_addr' && fail "the collector calls __tls_get_addr"
# What it exports is what it wraps and the tools interface's entry, nothing more.
extra=$(readelf --dyn-syms -W "$COLLECTOR" | awk '$7 != "UND" && $5 == "GLOBAL" && $4 == "FUNC" {print $8}' |
  grep -vxE '(P?MPI_(Init|Init_thread|Finalize|Session_init))|GOMP_parallel.*|pthread_create|pthread_setaffinity_np|sched_setaffinity|syscall|ompt_start_tool')
[ -z "$extra" ] || fail "the collector exports $extra"
finish
