#!/bin/bash
# Host summaries of jobs spread over made-up hosts: each rank takes a host
# name of its own in a UTS namespace.
. "$(dirname "$0")/common.bash"
"$NAMESPACES" || exit 77

job 1 --hosts "solo" -- -v
expect_status "one rank"
expect_banner "one rank"
expect_prefix "one rank" $'There is one MPI rank running on host solo\n'

job 2 --hosts "same" --
expect_status "two ranks on one host"
expect_prefix "two ranks on one host" $'There are 2 MPI Processes on 1 hosts with 2 ranks per host\n'

job 4 --hosts "node001 node002" --
expect_status "alternating hosts"
expect_prefix "alternating hosts" $'There are 4 MPI Processes on 2 hosts with 2 ranks per host\n'

job 4 --hosts "node001 node002" -- -v
expect_status "alternating hosts, -v"
expect_prefix "alternating hosts, -v" $'There are 4 MPI Processes on 2 hosts\n\n    Host Ranks...\n node001 0 2\n node002 1 3\n\n'

job 3 --hosts "Node node NODE" -- -v
expect_status "names that differ in case"
expect_prefix "names that differ in case" $'There are 3 MPI Processes on 3 hosts\n\n Host Ranks...\n Node 0\n node 1\n NODE 2\n\n'

job 4 --hosts "a a a bb" --
expect_status "varying ranks per host"
expect_prefix "varying ranks per host" $'There are 4 MPI Processes on 2 hosts\n  the number of ranks per host varied between 1 and 3\n\n'

long=$(printf 'h%.0s' $(seq 63))
job 2 --hosts "$long x" -- -v
expect_status "a name of 63 characters"
expect_prefix "a name of 63 characters" "There are 2 MPI Processes on 2 hosts

 $(printf '%59s' '')Host Ranks...
 $long 0
 $(printf '%63s' x) 1

"
finish
