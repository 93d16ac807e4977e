#!/bin/bash
# Exits 0 when this machine lets a process take UTS and mount namespaces of
# its own (needed by rankenv.sh), else prints why and exits 77 (skip).
if unshare --uts --mount /bin/true 2>/dev/null; then exit 0; fi
echo "SKIP: namespaces (unshare --uts --mount) are not available here" >&2
exit 77
