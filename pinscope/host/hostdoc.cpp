#include "hostdoc.h"

#include "devices.h"
#include "hwdevices.h"
#include "hwtopo.h"
#include "topology.h"

nlohmann::ordered_json host_document(const std::string &sysroot, bool io) {
  nlohmann::ordered_json host = nlohmann::ordered_json::object();
  const hwloc_load load = load_hwloc(sysroot, io);
  if (!load.topology) {
    host["topology"] = nullptr;
    host["topology_error"] = load.error;
    return host;
  }
  host["topology"] = topology_json(topology_from_hwloc(load.topology.get(), sysroot));
  host["topology_error"] = nullptr;
  if (io) host["devices"] = devices_to_wire(devices_from_hwloc(load.topology.get(), sysroot));
  return host;
}
