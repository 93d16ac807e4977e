// Loading a host's topology with hwloc: the one place pinscope calls
// hwloc's loader. Readers of cores, NUMA nodes and PCI devices take the
// loaded topology from here.
#pragma once

#include <hwloc.h>

#include <memory>
#include <string>
#include <type_traits>

#include "topology.h"

struct hwloc_closer {
  void operator()(hwloc_topology_t t) const { hwloc_topology_destroy(t); }
};
using hwloc_ptr = std::unique_ptr<std::remove_pointer_t<hwloc_topology_t>, hwloc_closer>;

// A loaded topology, or why there is none (topology null, error not empty).
struct hwloc_load {
  hwloc_ptr topology;
  std::string error;
};

// Loads the topology of this host, or of the dump under sysroot (a tree of
// a node's /proc and /sys) when sysroot is not empty. Every online CPU is
// kept (disallowed ones too), the allowed sets being the cgroup's; GPU
// memory nodes are kept; caches are left out, groups kept only where they
// bring structure (they place NUMA nodes), PCI and OS devices unless io.
// hwloc's x86 component (CPUID on every CPU in turn) is never used, so a
// dump hwloc cannot read fails instead of quietly giving the live host; nor
// are its plugins that open libpciaccess, OpenCL, GL or a GPU runtime (the
// Linux component reads the PCI devices from sysfs itself). HWLOC_FSROOT is
// set for the load only and cleared after: call it from one thread, with no
// other thread reading the environment.
hwloc_load load_hwloc(const std::string &sysroot, bool io);

// The topology t holds: its PUs, allowed set, Package and Core objects and
// NUMA nodes. hwloc gives a NUMA node the CPUs of its parent, so the CPUs the
// kernel lists for each node come from sysroot's
// sys/devices/system/node/nodeN/cpumap (sysroot "" or "/" for the live host;
// the same sysroot t was loaded from), read by hwloc's own mask reader; a
// node whose map can't be read keeps hwloc's CPUs of it.
host_topology topology_from_hwloc(hwloc_topology_t t, const std::string &sysroot);
