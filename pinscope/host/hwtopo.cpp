#include "hwtopo.h"

#include <hwloc/linux.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string failed(const char *what) {
  const int err = errno;
  std::string text = what;
  if (err != 0) text += std::string(": ") + std::strerror(err);
  return text;
}

}  // namespace

hwloc_load load_hwloc(const std::string &sysroot, bool io) {
  hwloc_load result;
  hwloc_topology_t t = nullptr;
  errno = 0;
  if (hwloc_topology_init(&t) != 0) {
    result.error = failed("hwloc_topology_init failed");
    return result;
  }
  hwloc_ptr owned(t);
  hwloc_topology_set_flags(t, HWLOC_TOPOLOGY_FLAG_INCLUDE_DISALLOWED);
  // x86 reads CPUID by moving the thread over every CPU. The PCI devices
  // come from the Linux component's own reading of sysfs: the libpciaccess
  // plugin and the plugins that open GPU and OpenCL runtimes (which would
  // start a CUDA or ROCm context in every job) are never loaded.
  for (const char *name : {"x86", "pci", "gl", "opencl", "cuda", "nvml", "rsmi", "levelzero"})
    hwloc_topology_set_components(t, HWLOC_TOPOLOGY_COMPONENTS_FLAG_BLACKLIST, name);
  hwloc_topology_set_cache_types_filter(t, HWLOC_TYPE_FILTER_KEEP_NONE);
  hwloc_topology_set_icache_types_filter(t, HWLOC_TYPE_FILTER_KEEP_NONE);
  // Groups stay where they bring structure: a NUMA node holding part of a
  // package's CPUs hangs below one, and without it hwloc would place the
  // node beside the whole package.
  hwloc_topology_set_type_filter(t, HWLOC_OBJ_GROUP, HWLOC_TYPE_FILTER_KEEP_STRUCTURE);
  hwloc_topology_set_type_filter(t, HWLOC_OBJ_MISC, HWLOC_TYPE_FILTER_KEEP_NONE);
  // PCI devices and bridges only where they matter (GPUs, network and
  // storage, and the bridges above them), but every OS device of those,
  // the DRM cards included, which "important" would leave out.
  hwloc_topology_set_io_types_filter(t, io ? HWLOC_TYPE_FILTER_KEEP_IMPORTANT : HWLOC_TYPE_FILTER_KEEP_NONE);
  if (io) hwloc_topology_set_type_filter(t, HWLOC_OBJ_OS_DEVICE, HWLOC_TYPE_FILTER_KEEP_ALL);

  // Both variables are read by the Linux component during the load.
  const char *old_keep = std::getenv("HWLOC_KEEP_NVIDIA_GPU_NUMA_NODES");
  const std::string saved_keep = old_keep ? old_keep : "";
  setenv("HWLOC_KEEP_NVIDIA_GPU_NUMA_NODES", "1", 1);
  if (!sysroot.empty()) setenv("HWLOC_FSROOT", sysroot.c_str(), 1);
  // A dump it cannot read is told by the error above, not on standard error.
  const bool had_hide = std::getenv("HWLOC_HIDE_ERRORS") != nullptr;
  if (!had_hide) setenv("HWLOC_HIDE_ERRORS", "2", 1);
  errno = 0;
  const int status = hwloc_topology_load(t);
  const std::string why = status != 0 ? failed("hwloc could not load the topology") : "";
  if (!sysroot.empty()) unsetenv("HWLOC_FSROOT");
  if (!had_hide) unsetenv("HWLOC_HIDE_ERRORS");
  if (old_keep)
    setenv("HWLOC_KEEP_NVIDIA_GPU_NUMA_NODES", saved_keep.c_str(), 1);
  else
    unsetenv("HWLOC_KEEP_NVIDIA_GPU_NUMA_NODES");

  if (status != 0) {
    result.error = why;
    return result;
  }
  // Without its Linux component hwloc still gives a machine of as many CPUs
  // as the system reports: that is no reading of the host.
  const char *backend = hwloc_obj_get_info_by_name(hwloc_get_root_obj(t), "Backend");
  if (!backend || std::strcmp(backend, "Linux") != 0) {
    result.error = sysroot.empty() ? "hwloc found no Linux topology"
                                   : "hwloc found no Linux topology under " + sysroot;
    return result;
  }
  result.topology = std::move(owned);
  return result;
}

namespace {

struct bitmap_closer {
  void operator()(hwloc_bitmap_t b) const { hwloc_bitmap_free(b); }
};
using bitmap_ptr = std::unique_ptr<std::remove_pointer_t<hwloc_bitmap_t>, bitmap_closer>;

// The CPUs of bits that lie in within, as a set of within's size.
cpuset from_bitmap(hwloc_const_bitmap_t bits, const cpuset &within) {
  cpuset set = make_cpuset(within.size);
  if (!bits) return set;
  for (int c = hwloc_bitmap_first(bits); c >= 0 && c < within.size; c = hwloc_bitmap_next(bits, c))
    if (has_cpu(within, c)) add_cpu(set, c);
  return set;
}

int smallest(const cpuset &set) {
  const std::vector<int> members = cpu_members(set);
  return members.empty() ? -1 : members.front();
}

void sort_by_smallest(std::vector<cpuset> &sets) {
  std::sort(sets.begin(), sets.end(),
            [](const cpuset &a, const cpuset &b) { return smallest(a) < smallest(b); });
}

std::vector<cpuset> sets_of_type(hwloc_topology_t t, hwloc_obj_type_t type, const cpuset &cpus) {
  std::vector<cpuset> sets;
  for (hwloc_obj_t o = hwloc_get_next_obj_by_type(t, type, nullptr); o;
       o = hwloc_get_next_obj_by_type(t, type, o))
    sets.push_back(from_bitmap(o->cpuset, cpus));
  return sets;
}

}  // namespace

host_topology topology_from_hwloc(hwloc_topology_t t, const std::string &sysroot) {
  host_topology topo;
  hwloc_const_bitmap_t all = hwloc_topology_get_topology_cpuset(t);
  const int last = hwloc_bitmap_last(all);
  cpuset everything = make_cpuset(last + 1);
  for (int c = 0; c <= last; ++c) add_cpu(everything, c);
  topo.cpus = from_bitmap(all, everything);
  topo.allowed_cpus = from_bitmap(hwloc_topology_get_allowed_cpuset(t), topo.cpus);

  topo.packages = sets_of_type(t, HWLOC_OBJ_PACKAGE, topo.cpus);
  sort_by_smallest(topo.packages);

  topo.cores = sets_of_type(t, HWLOC_OBJ_CORE, topo.cpus);
  cpuset in_core = make_cpuset(topo.cpus.size);
  for (const cpuset &core : topo.cores)
    for (int c : cpu_members(core)) add_cpu(in_core, c);
  for (int c : cpu_members(topo.cpus))
    if (!has_cpu(in_core, c)) {
      cpuset own = make_cpuset(topo.cpus.size);
      add_cpu(own, c);
      topo.cores.push_back(std::move(own));
    }
  sort_by_smallest(topo.cores);

  const std::string root = sysroot.empty() || sysroot == "/" ? "" : sysroot;
  bitmap_ptr map(hwloc_bitmap_alloc());
  for (hwloc_obj_t o = hwloc_get_next_obj_by_type(t, HWLOC_OBJ_NUMANODE, nullptr); o;
       o = hwloc_get_next_obj_by_type(t, HWLOC_OBJ_NUMANODE, o)) {
    numa_node_topology node;
    node.node = static_cast<int>(o->os_index);
    const std::string path =
        root + "/sys/devices/system/node/node" + std::to_string(o->os_index) + "/cpumap";
    const bool read = map && hwloc_linux_read_path_as_cpumask(path.c_str(), map.get()) == 0;
    node.cpus = from_bitmap(read ? map.get() : o->cpuset, topo.cpus);
    node.local_cpus = from_bitmap(o->parent ? o->parent->cpuset : o->cpuset, topo.cpus);
    topo.numa_nodes.push_back(std::move(node));
  }
  std::sort(topo.numa_nodes.begin(), topo.numa_nodes.end(),
            [](const numa_node_topology &a, const numa_node_topology &b) { return a.node < b.node; });
  return topo;
}
