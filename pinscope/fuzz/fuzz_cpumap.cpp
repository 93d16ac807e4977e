// The node map parser on arbitrary text, and get_numa_map over node map
// files made of it.
//
// Input: byte 0 and 1 give numcpus (a 16-bit signed number, so negative and
// zero counts come up too); the rest is split at each 0xff byte into the
// contents of node0/cpumap, node1/cpumap, ... (at most 66 numbers, so that
// the 64-node limit is crossed); a piece that is the one byte 0xfe leaves
// that node's file out, so that node numbers come with gaps.
//
// Checked: any text gives a whole number of 32-CPU groups and parses to the
// same bitmap after being written back in the kernel's form; the map has
// max(numcpus, 0) entries, each the highest node listing the CPU, or -1;
// the node count is the number of files among node0 to node63, a missing
// number passed over.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "probes.h"

namespace {

// The bitmap in the kernel's form: groups of 8 hex digits, most significant
// first, separated by commas, and a line end.
std::string kernel_form(const std::vector<bool> &bits) {
  std::string text;
  for (std::size_t g = bits.size() / 32; g-- > 0;) {
    unsigned value = 0;
    for (int b = 0; b < 32; ++b)
      if (bits[32 * g + b]) value |= 1u << b;
    char group[16];
    std::snprintf(group, sizeof group, "%08x", value);
    if (!text.empty()) text += ',';
    text += group;
  }
  return text + "\n";
}

std::string map_path(int node) {
  return "sys/devices/system/node/node" + std::to_string(node) + "/cpumap";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const int numcpus = static_cast<std::int16_t>(data[0] | data[1] << 8);
  std::vector<std::string> files(1);
  for (std::size_t i = 2; i < size && files.size() <= 66; ++i) {
    if (data[i] == 0xff)
      files.emplace_back();
    else
      files.back() += static_cast<char>(data[i]);
  }
  if (files.size() > 66) files.pop_back();

  const auto missing = [](const std::string &text) { return text == "\xfe"; };
  std::vector<std::vector<bool>> parsed;
  for (const std::string &text : files) {
    std::vector<bool> bits = parse_cpumap(text);
    FUZZ_CHECK(bits.size() % 32 == 0);
    FUZZ_CHECK(bits.empty() == (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))));
    if (!bits.empty()) FUZZ_CHECK(parse_cpumap(kernel_form(bits)) == bits);
    parsed.push_back(std::move(bits));
  }

  // The files of this input, and no stale one from the input before.
  static int written = 0;
  for (int n = 0; n < static_cast<int>(files.size()); ++n)
    if (missing(files[n]))
      std::remove((scratch_root() + "/" + map_path(n)).c_str());
    else
      write_file(map_path(n), files[n].data(), files[n].size());
  for (int n = static_cast<int>(files.size()); n < written; ++n)
    std::remove((scratch_root() + "/" + map_path(n)).c_str());
  written = static_cast<int>(files.size());

  std::vector<int> numa_map(3, 7);  // stale entries must go
  const int nodes = get_numa_map(numa_map, numcpus, scratch_root());
  const int looked = static_cast<int>(files.size()) < 64 ? static_cast<int>(files.size()) : 64;
  int present = 0;
  for (int n = 0; n < looked; ++n) present += missing(files[n]) ? 0 : 1;
  FUZZ_CHECK(nodes == present);
  FUZZ_CHECK(static_cast<int>(numa_map.size()) == (numcpus > 0 ? numcpus : 0));
  for (int cpu = 0; cpu < static_cast<int>(numa_map.size()); ++cpu) {
    int want = -1;
    for (int n = 0; n < looked; ++n)
      if (!missing(files[n]) && cpu < static_cast<int>(parsed[n].size()) && parsed[n][cpu])
        want = n;
    FUZZ_CHECK(numa_map[cpu] == want);
  }
  return 0;
}
