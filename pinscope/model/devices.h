// A host's GPUs and network adapters as the report holds them, as JSON and
// as they travel to rank 0 (hwdevices.h reads them).
#pragma once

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
