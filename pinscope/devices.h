// A host's GPUs and network adapters: read from hwloc's PCI and OS-device
// objects, with the driver files hwloc does not read (the NVIDIA driver's
// information files, the KFD topology of AMD GPUs, each device's numa_node).
#pragma once

#include <hwloc.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cpuset.h"

// One PCI device: a GPU or a network adapter.
struct pci_device {
  std::string bus;                  // "0000:c1:00.0"
  std::string vendor;               // "nvidia", "amd", "intel", else the id as "0x1a03"
  std::string kind;                 // "gpu", "infiniband", "ethernet", "slingshot"
  int numa_node = -1;               // the kernel's node for the device; -1: unknown
  cpuset local_cpus;                // the CPUs the kernel lists as local to it
  std::optional<std::string> uuid;  // NVIDIA "GPU-..."; AMD "GPU-" and its unique id in hex
  std::string name;   // adapter "mlx5_0", "hsn0", "eth0"; a GPU's OS device ("card1") or ""
  int kfd_node = -1;  // an AMD GPU's KFD topology node; -1: none
};

// The GPUs and the network adapters of a host, each list in PCI bus order.
struct host_devices {
  std::vector<pci_device> gpus;
  std::vector<pci_device> nics;
};

// The vendor text of a PCI vendor id: "nvidia" (0x10de), "amd" (0x1002),
// "intel" (0x8086), else "0x" and the id in four lower-case hex digits.
std::string vendor_name(unsigned vendor_id);

// Whether a PCI device is a GPU: class 0x0300, 0x0302, 0x0380 or 0x1200 of
// vendor 0x10de, 0x1002 or 0x8086, or any display-class device (0x03xx)
// that has an entry under the NVIDIA driver's proc folder or a KFD node. A
// board's own VGA (ASPEED, Matrox) or a virtual machine's display is none.
bool is_gpu(unsigned vendor_id, unsigned class_id, bool nvidia_entry, bool kfd_node);

// The devices of a topology loaded with I/O discovery (load_hwloc(sysroot,
// true)), the driver files and numa_node read under sysroot ("" for "/").
// Network adapters: PCI devices with an InfiniBand device (kind
// "infiniband", named by it), else with a network interface: "slingshot"
// for an hsn* interface, else "ethernet", named by the first interface.
// local_cpus are as wide as the topology's CPUs. Files that cannot be read
// leave their fields unknown; no error.
host_devices devices_from_hwloc(hwloc_topology_t topology, const std::string &sysroot);

// The device as the report's JSON gives it: {"bus", "vendor", "kind",
// "numa_node" (null when unknown), "local_cpus" (CPU numbers), "uuid" (or
// null), "name"}, in this order (hence ordered_json, as the report's JSON).
nlohmann::ordered_json devices_json(const pci_device &device);

// The host's devices as one value for the wire: every field of every
// device, the width of the CPU sets included.
nlohmann::json devices_to_wire(const host_devices &devices);

// The devices devices_to_wire gave, or nothing when value is not of that
// form (a missing or mistyped field, a CPU outside its set's width).
std::optional<host_devices> devices_from_wire(const nlohmann::json &value);
