/*
 * Builds the JSON record of a host from its hwloc topology, with two cheap looks at the file
 * system beside it. has_gpu_class_device can spare host_document the costly I/O walk, and
 * host_identity gives a text by which hosts are compared without loading a topology.
 */
#include "hostdoc.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "devices.h"
#include "hwdevices.h"
#include "hwtopo.h"
#include "topology.h"

namespace {

// path under sysroot ("" or "/" for the live host).
std::string under(const std::string &sysroot, const char *path) {
  std::string root = sysroot.empty() ? "/" : sysroot;
  if (root.back() != '/') root += '/';
  return root + path;
}

}  // namespace

nlohmann::ordered_json host_document(const std::string &sysroot, bool io, bool io_for_gpus_only) {
  nlohmann::ordered_json host = nlohmann::ordered_json::object();
  // The PCI folder is looked at only when io and io_for_gpus_only are both set.
  const bool walk = io && (!io_for_gpus_only || has_gpu_class_device(sysroot));
  const hwloc_load load = load_hwloc(sysroot, walk);
  if (!load.topology) {
    host["topology"] = nullptr;
    host["topology_error"] = load.error;
    return host;
  }
  host["topology"] = topology_json(topology_from_hwloc(load.topology.get(), sysroot));
  host["topology_error"] = nullptr;
  // walk implies io, so there are three outcomes: devices found, empty lists when the walk was
  // skipped, and no "devices" key without io.
  if (walk)
    host["devices"] = devices_to_wire(devices_from_hwloc(load.topology.get(), sysroot));
  else if (io)
    host["devices"] = devices_to_wire(host_devices{});
  return host;
}

bool has_gpu_class_device(const std::string &sysroot) {
  const std::string folder = under(sysroot, "sys/bus/pci/devices");
  std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return false;
  while (const dirent *e = readdir(dir.get())) {
    if (e->d_name[0] == '.') continue;
    const std::string file = folder + "/" + e->d_name + "/class";
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(file.c_str(), "r"), std::fclose);
    unsigned long value = 0;
    if (!f || std::fscanf(f.get(), "%lx", &value) != 1) continue;
    // 0x030200 shifted right by 16 leaves 0x03, a display device; subclass and interface don't
    // matter.
    const unsigned long base = value >> 16;  // the class file holds 0xCCSSPP
    if (base == 0x03 || base == 0x12) return true;
  }
  return false;
}

std::string host_identity(const std::string &sysroot) {
  std::string id = sysroot.empty() ? "/" : sysroot;
  for (const char *path : {"proc/cpuinfo", "sys/devices/system/cpu", "sys/devices/system/node"}) {
    struct stat st {};
    // The newline is added even when stat fails, so a missing path leaves an empty line and the
    // later numbers keep their places.
    id += '\n';
    if (stat(under(sysroot, path).c_str(), &st) == 0)
      id += std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  return id;
}
