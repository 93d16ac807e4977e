#!/bin/bash
# Writes how many CPUs of the stage's one node Slurm may give jobs: the
# node's CPUs less those its CpuSpecList keeps from them (scontrol's
# CPUEfctv). For the slurm stage's job tests and srun-launch.sh.
set -u
node=$(scontrol -o show node) || exit 1
cpus=$(sed -n 's/.* CPUEfctv=\([0-9]*\) .*/\1/p' <<<"$node" | head -n 1)
[ -n "$cpus" ] || { echo "node-cpus.sh: scontrol shows no CPUEfctv: $node" >&2; exit 1; }
echo "$cpus"
