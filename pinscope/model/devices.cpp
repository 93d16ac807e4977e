/*
 * Turns devices into two JSON forms: an ordered one for the report, and a wire form that can be
 * read back into the same structs. Reading back signals a bad value by throwing, and
 * devices_from_wire turns any such error into an empty result, so one bad device discards the
 * whole host's list.
 */
#include "devices.h"

#include <stdexcept>

// Leaves out kfd_node and the CPU set's width, so a device can't be rebuilt from this form;
// device_wire carries both.
nlohmann::ordered_json devices_json(const pci_device &device) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["bus"] = device.bus;
  out["vendor"] = device.vendor;
  out["kind"] = device.kind;
  if (device.numa_node >= 0)
    out["numa_node"] = device.numa_node;
  else
    out["numa_node"] = nullptr;
  out["local_cpus"] = cpu_members(device.local_cpus);
  if (device.uuid)
    out["uuid"] = *device.uuid;
  else
    out["uuid"] = nullptr;
  out["name"] = device.name;
  return out;
}

namespace {

nlohmann::json optional_json(const std::optional<std::string> &text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json device_wire(const pci_device &d) {
  return {{"bus", d.bus},
          {"vendor", d.vendor},
          {"kind", d.kind},
          {"numa_node", d.numa_node},
          {"width", d.local_cpus.size},
          {"local_cpus", cpu_members(d.local_cpus)},
          {"uuid", optional_json(d.uuid)},
          {"name", d.name},
          {"kfd_node", d.kfd_node}};
}

// Throws nlohmann's type or out-of-range errors on a value of another form.
pci_device device_of_wire(const nlohmann::json &v) {
  pci_device d;
  d.bus = v.at("bus").get<std::string>();
  d.vendor = v.at("vendor").get<std::string>();
  d.kind = v.at("kind").get<std::string>();
  d.numa_node = v.at("numa_node").get<int>();
  const int width = v.at("width").get<int>();
  // Checked here because make_cpuset would quietly turn a negative width into an empty set.
  if (width < 0) throw std::out_of_range("width");
  d.local_cpus = make_cpuset(width);
  for (const auto &cpu : v.at("local_cpus")) {
    const int c = cpu.get<int>();
    // add_cpu doesn't check its argument: with width 8, CPU 8 would set a bit above size and CPU
    // 64 would write past the only word.
    if (c < 0 || c >= width) throw std::out_of_range("cpu");
    add_cpu(d.local_cpus, c);
  }
  if (!v.at("uuid").is_null()) d.uuid = v.at("uuid").get<std::string>();
  d.name = v.at("name").get<std::string>();
  d.kfd_node = v.at("kfd_node").get<int>();
  return d;
}

}  // namespace

nlohmann::json devices_to_wire(const host_devices &devices) {
  // Made as arrays from the start, so that a host without devices sends [] and not null, which
  // devices_from_wire rejects.
  nlohmann::json gpus = nlohmann::json::array(), nics = nlohmann::json::array();
  for (const pci_device &d : devices.gpus) gpus.push_back(device_wire(d));
  for (const pci_device &d : devices.nics) nics.push_back(device_wire(d));
  return {{"gpus", gpus}, {"nics", nics}};
}

std::optional<host_devices> devices_from_wire(const nlohmann::json &value) {
  try {
    host_devices devices;
    // get_ref throws unless the value is an array, so an object or null isn't taken for a list.
    for (const auto &d : value.at("gpus").get_ref<const nlohmann::json::array_t &>())
      devices.gpus.push_back(device_of_wire(d));
    for (const auto &d : value.at("nics").get_ref<const nlohmann::json::array_t &>())
      devices.nics.push_back(device_of_wire(d));
    return devices;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}
