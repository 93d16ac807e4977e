// A host's part of a rank's record: what the reading rank of each host (or
// each pinscope-run parent) sends of the host itself.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

// The host's topology (with its PCI and OS devices when io), read from
// sysroot ("" for the live host), as the document {"topology", "topology_error",
// "devices"} that the report's readers take: a topology hwloc could not read
// is null beside its reason; "devices" is there only when io. With
// io_for_gpus_only (the run's outputs show the devices only through the
// GPUs ranks may use) a host without a display or accelerator PCI device
// (has_gpu_class_device) is loaded without the I/O walk and sends empty
// device lists, which is what the walk would find of its GPUs.
nlohmann::ordered_json host_document(const std::string &sysroot, bool io, bool io_for_gpus_only = false);

// Whether sysroot's sys/bus/pci/devices ("" for the live host) lists a
// device of PCI class 0x03 (display) or 0x12 (processing accelerator), by
// each device's class file alone: a look far cheaper than hwloc's I/O walk.
// False where the folder can't be read.
bool has_gpu_class_device(const std::string &sysroot);

// What tells a host's files apart from another's under the same host name:
// the device and inode numbers of sysroot's ("" or "/" for the live host)
// proc/cpuinfo and sys/devices/system folders cpu and node, with sysroot
// itself, as one text. Two ranks of one host name whose identities differ
// (a fixture bound over those files for one of them, another -sysroot)
// would read different topologies.
std::string host_identity(const std::string &sysroot);
