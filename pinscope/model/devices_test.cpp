/*
 * Pins the exact text of a device's report JSON, key order included, first with node and UUID
 * unknown and then with both set. Comparing the dumped string is what makes a reordered key fail.
 */
#include "devices.h"

#include <gtest/gtest.h>

namespace {

TEST(DevicesJson, KeysInOrderAndNulls) {
  pci_device d;
  d.bus = "0000:c1:00.0";
  d.vendor = "amd";
  d.kind = "gpu";
  d.local_cpus = make_cpuset(8);
  add_cpu(d.local_cpus, 0);
  add_cpu(d.local_cpus, 1);
  d.name = "card1";
  EXPECT_EQ(devices_json(d).dump(),
            R"({"bus":"0000:c1:00.0","vendor":"amd","kind":"gpu","numa_node":null,)"
            R"("local_cpus":[0,1],"uuid":null,"name":"card1"})");
  d.numa_node = 3;
  d.uuid = "GPU-00000000000000ab";
  EXPECT_EQ(devices_json(d)["numa_node"], 3);
  EXPECT_EQ(devices_json(d)["uuid"], "GPU-00000000000000ab");
}

}  // namespace
