/*
 * Tests the device rules on bare ids first, then on whole fixture machines, and last through the
 * wire format. load takes the two steps in the order they need: load_hwloc with I/O on, then
 * devices_from_hwloc on the same folder. The machine tests mostly compare one-line texts made by
 * brief, so a failure shows the whole device and a wrong order fails as well. The wire test sends
 * the same machines there and back, then spoils one part of a good record at a time.
 */
#include "hwdevices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hwtopo.h"
#include "lists.h"
#include "testfixtures.h"

namespace {

std::string gpu_fixture(const std::string &name) {
  return fixtures_dir() + "/gpu/" + name;
}

// EXPECT is used because gtest's ASSERT macros need a function returning void. A failed load gives
// empty lists, which leaves the caller's own checks to run. loaded owns the topology and frees it
// on return, after the devices have been read.
host_devices load(const std::string &name) {
  const hwloc_load loaded = load_hwloc(gpu_fixture(name), true);
  EXPECT_EQ(loaded.error, "") << name;
  if (!loaded.topology) return {};
  return devices_from_hwloc(loaded.topology.get(), gpu_fixture(name));
}

// A device in one line: bus vendor kind node cpus uuid name kfd.
std::string brief(const pci_device &d) {
  // "-" stands for a missing UUID or an empty name, so each line keeps its eight fields. A NUMA or
  // KFD node that isn't known shows as -1.
  return d.bus + " " + d.vendor + " " + d.kind + " " + std::to_string(d.numa_node) + " " +
         format_list(cpu_members(d.local_cpus)) + " " + d.uuid.value_or("-") + " " +
         (d.name.empty() ? "-" : d.name) + " " + std::to_string(d.kfd_node);
}

std::vector<std::string> briefs(const std::vector<pci_device> &devices) {
  std::vector<std::string> lines;
  for (const pci_device &d : devices) lines.push_back(brief(d));
  return lines;
}

TEST(IsGpu, ClassesVendorsAndDriverEntries) {
  struct row {
    unsigned vendor, cls;
    bool nvidia, kfd, gpu;
  };
  // The first five rows are GPUs by vendor and class alone; the next five fail on one of the two
  // and have no driver entry to help. The last three have a vendor that is not on the list, so
  // only the entry or node can decide, and the final row shows that even both don't help outside
  // class 0x03.
  const row rows[] = {
      {0x10de, 0x0302, false, false, true},   // NVIDIA 3D controller
      {0x10de, 0x0300, false, false, true},   // NVIDIA VGA
      {0x1002, 0x0380, false, false, true},   // AMD display controller
      {0x1002, 0x1200, false, false, true},   // AMD processing accelerator
      {0x8086, 0x0380, false, false, true},   // Intel data-centre GPU
      {0x8086, 0x0200, false, false, false},  // Intel Ethernet
      {0x10de, 0x0403, false, false, false},  // NVIDIA audio function
      {0x1a03, 0x0300, false, false, false},  // ASPEED board VGA
      {0x102b, 0x0300, false, false, false},  // Matrox board VGA
      {0x1af4, 0x0300, false, false, false},  // a virtual machine's display
      {0x1234, 0x0380, true, false, true},    // display class, NVIDIA driver entry
      {0x1234, 0x0302, false, true, true},    // display class, KFD node
      {0x1234, 0x1200, true, true, false},    // no display class
  };
  // Vendor and class are printed in hex on a failure, to find the row by.
  for (const row &r : rows)
    EXPECT_EQ(is_gpu(r.vendor, r.cls, r.nvidia, r.kfd), r.gpu)
        << std::hex << r.vendor << " " << r.cls;
}

TEST(VendorName, KnownAndOthers) {
  EXPECT_EQ(vendor_name(0x10de), "nvidia");
  EXPECT_EQ(vendor_name(0x1002), "amd");
  EXPECT_EQ(vendor_name(0x8086), "intel");
  // Other vendors keep their id as text, so an adapter's maker can still be told.
  EXPECT_EQ(vendor_name(0x15b3), "0x15b3");
  EXPECT_EQ(vendor_name(0x102b), "0x102b");
}

TEST(DevicesFromHwloc, AmdGcdsWithKfdNodesAndSlingshot) {
  // The last digit of each UUID follows the KFD node: node 4 ends in 0, node 8 in 4. Pairing
  // devices with nodes by position instead of by PCI address would therefore give wrong UUIDs
  // here.
  const host_devices d = load("amd-8gcd");
  // PCI order; the KFD nodes (4 to 11) number them in another order, and
  // the ASPEED VGA is left out.
  EXPECT_EQ(briefs(d.gpus), (std::vector<std::string>{
                                "0000:c1:00.0 amd gpu 0 0-1 GPU-123456789abcdef4 card5 8",
                                "0000:c6:00.0 amd gpu 0 0-1 GPU-123456789abcdef5 card6 9",
                                "0000:c9:00.0 amd gpu 1 2-3 GPU-123456789abcdef2 card3 6",
                                "0000:ce:00.0 amd gpu 1 2-3 GPU-123456789abcdef3 card4 7",
                                "0000:d1:00.0 amd gpu 3 6-7 GPU-123456789abcdef0 card1 4",
                                "0000:d6:00.0 amd gpu 3 6-7 GPU-123456789abcdef1 card2 5",
                                "0000:d9:00.0 amd gpu 2 4-5 GPU-123456789abcdef6 card7 10",
                                "0000:de:00.0 amd gpu 2 4-5 GPU-123456789abcdef7 card8 11",
                            }));
  // UUID and KFD node are filled in for GPUs only, so adapters show "-" and -1.
  EXPECT_EQ(briefs(d.nics), (std::vector<std::string>{
                                "0000:c5:00.0 0x17db slingshot 0 0-1 - hsn0 -1",
                                "0000:d5:00.0 0x17db slingshot 3 6-7 - hsn1 -1",
                            }));
  // The width is that of the host's eight CPUs, though each mask holds just two.
  for (const pci_device &g : d.gpus) EXPECT_EQ(g.local_cpus.size, 8);
}

TEST(DevicesFromHwloc, NvidiaGpusWithDriverFilesAndInfiniband) {
  const host_devices d = load("nvidia-8gpu");
  const std::vector<std::string> buses = {"07", "0f", "47", "4e", "87", "90", "b7", "bd"};
  // The NUMA node of each GPU in bus order. Node n holds CPUs 2n and 2n+1, so node 7 means CPUs
  // 14-15.
  const int nodes[] = {7, 7, 5, 5, 3, 3, 1, 1};
  // ASSERT, since the loop below indexes eight GPUs.
  ASSERT_EQ(d.gpus.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const pci_device &g = d.gpus[i];
    EXPECT_EQ(g.bus, "0000:" + buses[i] + ":00.0");
    EXPECT_EQ(g.vendor, "nvidia");
    EXPECT_EQ(g.numa_node, nodes[i]);
    EXPECT_EQ(cpu_members(g.local_cpus), (std::vector<int>{2 * nodes[i], 2 * nodes[i] + 1}));
    // The index stands at both ends of the UUID, so files swapped between GPUs are noticed: GPU 3
    // has "GPU-3a3c9b1e-1111-2222-3333-444455556663".
    EXPECT_EQ(g.uuid, "GPU-" + std::to_string(i) + "a3c9b1e-1111-2222-3333-44445555666" +
                          std::to_string(i));
    // With no GPU OS device below the PCI device the name stays empty, and the device is still
    // listed.
    EXPECT_EQ(g.name, "");
    EXPECT_EQ(g.kfd_node, -1);
  }
  // The InfiniBand devices keep their adapter names, not their ib0, ib1;
  // the Matrox VGA is neither GPU nor adapter.
  EXPECT_EQ(briefs(d.nics), (std::vector<std::string>{
                                "0000:01:00.0 intel ethernet 0 0-1 - eth0 -1",
                                "0000:0c:00.0 0x15b3 infiniband 7 14-15 - mlx5_0 -1",
                                "0000:8d:00.0 0x15b3 infiniband 3 6-7 - mlx5_1 -1",
                            }));
}

TEST(DevicesFromHwloc, UnknownNodesAndBoardVgaOnly) {
  // The NUMA node is -1 for these devices, yet their local CPUs are known: the two are read apart
  // from each other.
  const host_devices intel = load("intel-nonuma");
  EXPECT_EQ(briefs(intel.gpus), (std::vector<std::string>{
                                    "0000:29:00.0 intel gpu -1 0-3 - card0 -1",
                                    "0000:9a:00.0 intel gpu -1 0-3 - card1 -1",
                                }));
  EXPECT_EQ(briefs(intel.nics),
            (std::vector<std::string>{"0000:31:00.0 intel ethernet -1 0-3 - eth0 -1"}));

  // The board's VGA alone must not make a GPU, while the adapter beside it is still found.
  const host_devices vga = load("board-vga");
  EXPECT_TRUE(vga.gpus.empty());
  EXPECT_EQ(briefs(vga.nics),
            (std::vector<std::string>{"0000:03:00.0 intel ethernet 0 0-3 - eth0 -1"}));
}

// Compares field by field, so a field added to pci_device has to be added here too, or the round
// trip would not notice its loss.
bool same(const pci_device &a, const pci_device &b) {
  return a.bus == b.bus && a.vendor == b.vendor && a.kind == b.kind && a.numa_node == b.numa_node &&
         a.local_cpus == b.local_cpus && a.uuid == b.uuid && a.name == b.name &&
         a.kfd_node == b.kfd_node;
}

TEST(DevicesWire, RoundTripAndMalformed) {
  for (const char *name : {"amd-8gcd", "nvidia-8gpu", "intel-nonuma", "board-vga"}) {
    const host_devices d = load(name);
    // Through CBOR, as the wire record travels.
    const auto back =
        devices_from_wire(nlohmann::json::from_cbor(nlohmann::json::to_cbor(devices_to_wire(d))));
    // Both this and the sizes are ASSERTs: back is dereferenced and its lists are indexed next.
    ASSERT_TRUE(back.has_value()) << name;
    ASSERT_EQ(back->gpus.size(), d.gpus.size());
    ASSERT_EQ(back->nics.size(), d.nics.size());
    for (std::size_t i = 0; i < d.gpus.size(); ++i)
      EXPECT_TRUE(same(back->gpus[i], d.gpus[i])) << name << i;
    for (std::size_t i = 0; i < d.nics.size(); ++i)
      EXPECT_TRUE(same(back->nics[i], d.nics[i])) << name << i;
  }
  // This machine has GPUs and adapters, so the changes below find a gpus[0] to spoil.
  const nlohmann::json good = devices_to_wire(load("amd-8gcd"));
  // Each call changes a fresh copy, so damage doesn't add up. The result is true when the record
  // is still accepted; a refused one gives false.
  auto broken = [&](auto change) {
    nlohmann::json v = good;
    change(v);
    return devices_from_wire(v).has_value();
  };
  // The unchanged record must pass, or the refusals below would prove nothing.
  EXPECT_TRUE(broken([](nlohmann::json &) {}));
  EXPECT_FALSE(broken([](nlohmann::json &v) { v.erase("nics"); }));
  EXPECT_FALSE(broken([](nlohmann::json &v) { v["gpus"][0].erase("kfd_node"); }));
  EXPECT_FALSE(broken([](nlohmann::json &v) { v["gpus"][0]["bus"] = 7; }));
  // The host's CPUs are 0 to 7, so 8 is the first number past the end.
  EXPECT_FALSE(broken([](nlohmann::json &v) { v["gpus"][0]["local_cpus"].push_back(8); }));
  EXPECT_FALSE(broken([](nlohmann::json &v) { v["gpus"][0]["local_cpus"].push_back(-1); }));
  EXPECT_FALSE(broken([](nlohmann::json &v) { v["nics"] = "none"; }));
  // A value that is no object at all is refused, not thrown on.
  EXPECT_FALSE(devices_from_wire(nlohmann::json(3)).has_value());
}

}  // namespace
