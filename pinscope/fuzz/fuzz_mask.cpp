// Mask rendering from arbitrary CPU sets, fill lengths and NUMA maps, and
// the set read back from its plain mask.
//
// Input: byte 0 holds the flags (bit 0 fill, bit 1 NUMA display); bytes 1-2
// fill_len and bytes 3-4 the length of numa_map (16-bit signed and unsigned,
// so fill lengths below, at and beyond 4096 come up); then one byte per map
// entry (a node of -1 to 63, as get_numa_map makes them); the rest is the
// CPU set, bit c of byte c / 8 for CPU c, up to CPU 4095.

#include <cstdint>
#include <string>
#include <vector>

#include "affinity.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 5) return 0;
  const bool fill = data[0] & 1;
  const int show_numa = data[0] >> 1 & 1;
  const int fill_len = static_cast<std::int16_t>(data[1] | data[2] << 8);
  std::size_t maplen = static_cast<std::uint16_t>(data[3] | data[4] << 8) % (max_cpus + 64);
  std::size_t at = 5;
  if (maplen > size - at) maplen = size - at;
  std::vector<int> numa_map;
  for (std::size_t i = 0; i < maplen; ++i) numa_map.push_back(data[at++] % 65 - 1);
  cpubits set;
  for (int cpu = 0; cpu < max_cpus && at + cpu / 8 < size; ++cpu)
    set[cpu] = data[at + cpu / 8] >> (cpu % 8) & 1;

  const cpuset cpus = mask_set(set, fill, fill_len);
  const std::string mask = draw_mask(cpus, show_numa ? &numa_map : nullptr);
  const int ncpus = count_cpus(cpus);
  FUZZ_CHECK(cpuset_from_mask(draw_mask(cpus)) == cpus);

  int last = -1, count = 0;
  for (int cpu = 0; cpu < max_cpus; ++cpu)
    if (set[cpu]) last = cpu, ++count;
  FUZZ_CHECK(ncpus == count);
  const int length = fill && fill_len > last + 1 ? fill_len : last + 1;
  FUZZ_CHECK(static_cast<int>(mask.size()) == length);
  for (int c = 0; c < length; ++c) {
    char want = '.';
    if (c < max_cpus && set[c]) {
      if (!show_numa)
        want = '1';
      else if (c < static_cast<int>(numa_map.size()))
        want = static_cast<char>('0' + numa_map[c]);
      else
        want = '/';
    }
    FUZZ_CHECK(mask[c] == want);
  }
  return 0;
}
