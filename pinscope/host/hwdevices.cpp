/*
 * Sorts the PCI devices of a loaded hwloc topology into GPUs and network adapters.
 * devices_from_hwloc reads the KFD nodes into a map once, then takes each PCI device in turn: its
 * bus text names its folders under /proc and /sys, is_gpu and adapter_of settle its kind, and the
 * driver files add UUID, NUMA node and local CPUs. The sysroot must be the one the topology was
 * loaded from, or the devices would be paired with another host's files. A file that can't be
 * opened leaves its field at the default or at hwloc's answer. Both lists come out in order of PCI
 * address.
 */
#include "hwdevices.h"

#include <dirent.h>
#include <hwloc/linux.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace {

constexpr unsigned nvidia_id = 0x10de, amd_id = 0x1002, intel_id = 0x8086;

// Joins as plain text, so path has to start with a slash: "/dump" and "/sys/x" give "/dump/sys/x".
std::string under(const std::string &sysroot, const std::string &path) {
  return sysroot.empty() ? path : sysroot + path;
}

// Reads to the end of the stream, not by file size, which proc and sysfs files don't report truly.
// No value means the file did not open; an empty file gives an empty string.
std::optional<std::string> read_text(const std::string &path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder that can't be opened gives no names, so a host without KFD just has no KFD GPUs.
// readdir has no fixed order, hence the sort; it is by text, so "10" comes before "4".
std::vector<std::string> folder_names(const std::string &path) {
  std::vector<std::string> names;
  DIR *dir = opendir(path.c_str());
  if (!dir) return names;
  while (const dirent *e = readdir(dir))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string trimmed(const std::string &text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The UUID line of an NVIDIA driver's information file, if any.
std::optional<std::string> nvidia_uuid(const std::string &information) {
  std::istringstream lines(information);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("GPU UUID:", 0) == 0) {
      // "GPU UUID:" is nine characters long. A line with nothing after it is passed over and the
      // search goes on.
      std::string uuid = trimmed(line.substr(9));
      if (!uuid.empty()) return uuid;
    }
  return std::nullopt;
}

// An AMD GPU of the KFD topology: its node number and unique id.
struct kfd_gpu {
  int node = -1;
  // 0 means no id is known; the device's UUID is then not set from it.
  std::uint64_t unique_id = 0;
};

// The KFD topology's GPU nodes (gpu_id not 0) by (domain, location_id).
std::map<std::pair<unsigned long, unsigned long>, kfd_gpu> kfd_gpus(const std::string &sysroot) {
  std::map<std::pair<unsigned long, unsigned long>, kfd_gpu> gpus;
  const std::string nodes = under(sysroot, "/sys/class/kfd/kfd/topology/nodes");
  for (const std::string &n : folder_names(nodes)) {
    // Only all-digit names are nodes, so std::stoi below is given digits alone.
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto gpu_id = read_text(nodes + "/" + n + "/gpu_id");
    // An unreadable or empty gpu_id counts like 0: the node is no GPU.
    if (!gpu_id || trimmed(*gpu_id).empty() || trimmed(*gpu_id) == "0") continue;
    const auto properties = read_text(nodes + "/" + n + "/properties");
    if (!properties) continue;
    std::istringstream lines(*properties);
    std::string key;
    std::uint64_t value = 0;
    unsigned long domain = 0, location = 0;
    kfd_gpu gpu;
    gpu.node = std::stoi(n);
    // Stops at the first pair that isn't a word and an unsigned number; keys after it keep their
    // defaults.
    while (lines >> key >> value) {
      if (key == "domain") domain = value;
      if (key == "location_id") location = value;
      if (key == "unique_id") gpu.unique_id = value;
    }
    gpus[{domain, location}] = gpu;
  }
  return gpus;
}

cpuset cpuset_of(hwloc_const_bitmap_t bitmap, int size) {
  cpuset set = make_cpuset(size);
  // hwloc_bitmap_next gives -1 after the last bit. The test against size drops CPUs the set has no
  // room for, and also ends the loop on an infinite bitmap.
  for (int cpu = hwloc_bitmap_first(bitmap); cpu >= 0 && cpu < size;
       cpu = hwloc_bitmap_next(bitmap, cpu))
    add_cpu(set, cpu);
  return set;
}

// The padding and lower-case hex must match the kernel's folder names, as paths are built from
// this text: bus 0xc1, device 0, function 0 in domain 0 is "0000:c1:00.0".
std::string bus_text(const hwloc_obj_attr_u::hwloc_pcidev_attr_s &pci) {
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%02x:%02x.%01x", pci.domain, pci.bus, pci.dev, pci.func);
  return text;
}

// A GPU's OS device name: its first "card*", else its first GPU device.
std::string gpu_os_name(hwloc_obj_t pci) {
  std::string first;
  for (hwloc_obj_t c = pci->io_first_child; c; c = c->next_sibling) {
    if (c->type != HWLOC_OBJ_OS_DEVICE || c->attr->osdev.type != HWLOC_OBJ_OSDEV_GPU || !c->name)
      continue;
    if (std::string(c->name).rfind("card", 0) == 0) return c->name;
    if (first.empty()) first = c->name;
  }
  return first;
}

// A network adapter's kind and name from its OS devices, or no kind.
std::pair<std::string, std::string> adapter_of(hwloc_obj_t pci) {
  std::pair<std::string, std::string> net;
  for (hwloc_obj_t c = pci->io_first_child; c; c = c->next_sibling) {
    if (c->type != HWLOC_OBJ_OS_DEVICE || !c->name) continue;
    // Returns at once, so an InfiniBand device wins over a network interface seen before it.
    if (c->attr->osdev.type == HWLOC_OBJ_OSDEV_OPENFABRICS) return {"infiniband", c->name};
    if (c->attr->osdev.type == HWLOC_OBJ_OSDEV_NETWORK && net.first.empty())
      net = {std::string(c->name).rfind("hsn", 0) == 0 ? "slingshot" : "ethernet", c->name};
  }
  return net;
}

}  // namespace

std::string vendor_name(unsigned vendor_id) {
  if (vendor_id == nvidia_id) return "nvidia";
  if (vendor_id == amd_id) return "amd";
  if (vendor_id == intel_id) return "intel";
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", vendor_id & 0xffffu);
  return text;
}

// Vendor and class settle the first case without any driver file. In the second, the shift leaves
// the base class: 0x0302 gives 0x03, while 0x1200 gives 0x12, so a driver entry does not make a
// GPU of another vendor's accelerator.
bool is_gpu(unsigned vendor_id, unsigned class_id, bool nvidia_entry, bool kfd_node) {
  const bool gpu_vendor = vendor_id == nvidia_id || vendor_id == amd_id || vendor_id == intel_id;
  const bool gpu_class =
      class_id == 0x0300 || class_id == 0x0302 || class_id == 0x0380 || class_id == 0x1200;
  if (gpu_vendor && gpu_class) return true;
  return (class_id >> 8) == 0x03 && (nvidia_entry || kfd_node);
}

host_devices devices_from_hwloc(hwloc_topology_t topology, const std::string &sysroot) {
  host_devices found;
  // One more than the highest CPU number: with CPUs 0-7 each set is 8 wide.
  const int width = hwloc_bitmap_last(hwloc_topology_get_complete_cpuset(topology)) + 1;
  const auto kfd = kfd_gpus(sysroot);
  std::vector<std::pair<std::tuple<unsigned, unsigned, unsigned, unsigned>, pci_device>> gpus, nics;
  for (hwloc_obj_t obj = hwloc_get_next_pcidev(topology, nullptr); obj;
       obj = hwloc_get_next_pcidev(topology, obj)) {
    const hwloc_obj_attr_u::hwloc_pcidev_attr_s &pci = obj->attr->pcidev;
    pci_device d;
    d.bus = bus_text(pci);
    d.vendor = vendor_name(pci.vendor_id);
    const auto information =
        read_text(under(sysroot, "/proc/driver/nvidia/gpus/" + d.bus + "/information"));
    // Packs the address as the KFD's location_id does: bus 0xc1, device 3, function 1 is 0xc100 |
    // 0x18 | 1 = 0xc119.
    const auto k = kfd.find({static_cast<unsigned long>(pci.domain),
                             static_cast<unsigned long>(pci.bus << 8 | pci.dev << 3 | pci.func)});
    const bool in_kfd = k != kfd.end();
    // The information file counts by being there, even if it holds no UUID line.
    if (is_gpu(pci.vendor_id, pci.class_id, information.has_value(), in_kfd)) {
      d.kind = "gpu";
      d.name = gpu_os_name(obj);
      if (information) d.uuid = nvidia_uuid(*information);
      if (in_kfd) {
        d.kfd_node = k->second.node;
        if (k->second.unique_id != 0) {
          char text[32];
          std::snprintf(text, sizeof text, "GPU-%016" PRIx64, k->second.unique_id);
          d.uuid = text;
        }
      }
    } else {
      std::tie(d.kind, d.name) = adapter_of(obj);
      // Neither GPU nor adapter, such as a board's own VGA: left out before its other files are
      // read.
      if (d.kind.empty()) continue;
    }
    const auto node = read_text(under(sysroot, "/sys/bus/pci/devices/" + d.bus + "/numa_node"));
    if (node) {
      try {
        // std::stoi ignores the trailing newline, and values below -1 become -1. Text without a
        // number throws, and the field then keeps its default.
        d.numa_node = std::max(-1, std::stoi(*node));
      } catch (const std::exception &) {
      }
    }
    // hwloc places a device below the smallest object holding its local
    // CPUs, which without groups may be a whole package: the kernel's mask
    // is the finer answer.
    const std::string mask = under(sysroot, "/sys/bus/pci/devices/" + d.bus + "/local_cpus");
    hwloc_bitmap_t local = hwloc_bitmap_alloc();
    // An empty mask is treated like an unreadable one. I/O objects have no cpuset in hwloc, so the
    // nearest ancestor that is not I/O lends its own.
    if (hwloc_linux_read_path_as_cpumask(mask.c_str(), local) != 0 || hwloc_bitmap_iszero(local))
      hwloc_bitmap_copy(local, hwloc_get_non_io_ancestor_obj(topology, obj)->cpuset);
    d.local_cpus = cpuset_of(local, width);
    hwloc_bitmap_free(local);
    // Taken from the numbers, not from d, which is moved away in the next statement.
    auto key =
        std::make_tuple(pci.domain, unsigned{pci.bus}, unsigned{pci.dev}, unsigned{pci.func});
    (d.kind == "gpu" ? gpus : nics).emplace_back(key, std::move(d));
  }
  // Compares addresses as numbers, field by field from the domain down.
  auto by_bus = [](const auto &a, const auto &b) { return a.first < b.first; };
  std::sort(gpus.begin(), gpus.end(), by_bus);
  std::sort(nics.begin(), nics.end(), by_bus);
  for (auto &g : gpus) found.gpus.push_back(std::move(g.second));
  for (auto &n : nics) found.nics.push_back(std::move(n.second));
  return found;
}
