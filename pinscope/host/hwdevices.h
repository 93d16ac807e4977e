// A host's GPUs and network adapters: read from hwloc's PCI and OS-device
// objects, with the driver files hwloc does not read (the NVIDIA driver's
// information files, the KFD topology of AMD GPUs, each device's numa_node).
#pragma once

#include <hwloc.h>

#include <string>

#include "devices.h"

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
