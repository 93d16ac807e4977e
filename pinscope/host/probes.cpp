#include "probes.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "sysread.h"

namespace {

// Longest chunk: what one fgets with a buffer of 100 bytes takes.
constexpr std::size_t chunk_len = 99;

// Highest node whose map file is looked for.
constexpr int max_node = 63;

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// The value of count_chunks, or none when no chunk gave one.
std::optional<int> last_value(const std::string &text, const char *word) {
  const std::size_t wordlen = std::strlen(word);
  std::optional<int> value;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - start > chunk_len) end = start + chunk_len;
    // As C text: a NUL byte ends the chunk's useful part.
    const std::string chunk = text.substr(start, end - start);
    start = end;
    const char *s = chunk.c_str();
    if (std::strncmp(s, word, wordlen) != 0) continue;
    const char *colon = std::strchr(s, ':');
    if (!colon) continue;
    char *after = nullptr;
    const double number = std::strtod(colon + 1, &after);
    if (after == colon + 1) continue;
    // Out of range, infinite or nan: converting would be undefined, so the
    // chunk is passed over and the last good value stands.
    const double whole = std::trunc(number);
    if (!(whole >= INT_MIN && whole <= INT_MAX)) continue;
    value = static_cast<int>(whole);
  }
  return value;
}

}  // namespace

int count_chunks(const std::string &text, const char *word) {
  return last_value(text, word).value_or(0);
}

std::vector<bool> parse_cpumap(const std::string &text) {
  std::vector<unsigned> groups;  // most significant first
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (n == 0 || !std::isxdigit(static_cast<unsigned char>(text[0]))) return {};
  for (;;) {
    unsigned value = 0;
    for (; i < n && std::isxdigit(static_cast<unsigned char>(text[i])); ++i)
      value = (value << 4 | hexval(text[i])) & 0xffffffffu;
    groups.push_back(value);
    if (i < n && text[i] == ',') {
      ++i;
      continue;
    }
    break;
  }
  std::vector<bool> bits(32 * groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const unsigned value = groups[groups.size() - 1 - g];
    for (int b = 0; b < 32; ++b) bits[32 * g + b] = (value >> b) & 1u;
  }
  return bits;
}

int getnumcpus(const std::string &root) {
  const auto text = read_sysfile(root, "proc/cpuinfo");
  if (!text) return 0;
  const std::optional<int> found = last_value(*text, "processor");
  if (!found) return 0;
  const int last = *found;
  // Mended: a last number of 0 gave 0 CPUs, so a host of one CPU lost its
  // NUMA lines. A negative one would make a negative CPU count, which sizes
  // arrays: it counts as no CPU.
  if (last < 0) return 0;
  return last < max_numcpus ? last + 1 : max_numcpus;
}

int get_process_threadcount(const std::string &root) {
  const auto text = read_sysfile(root, "proc/self/status");
  return text ? count_chunks(*text, "Threads") : 0;
}

int getlastcpu() { return sched_getcpu(); }

int get_numa_map(std::vector<int> &numa_map, int numcpus, const std::string &root) {
  numa_map.assign(numcpus > 0 ? numcpus : 0, -1);
  // Mended: the reading used to stop at the first missing node number, so a
  // machine whose nodes have gaps (sockets numbered 0 and 8, or 0, 1, 4, 5,
  // ...; node 0 offline) lost every node after the gap, or all of them. Each
  // number from 0 to max_node is now looked for, and a missing one skipped.
  int found = 0;
  for (int node = 0; node <= max_node; ++node) {
    const auto text =
        read_sysfile(root, "sys/devices/system/node/node" + std::to_string(node) + "/cpumap");
    if (!text) continue;
    ++found;
    // Bits at numcpus and above name no entry.
    const std::vector<bool> bits = parse_cpumap(*text);
    const std::size_t count = std::min(bits.size(), numa_map.size());
    for (std::size_t cpu = 0; cpu < count; ++cpu)
      if (bits[cpu]) numa_map[cpu] = node;
  }
  return found;
}

numa_record prepare_numa_map(int numcpus, const std::string &root) {
  numa_record numa;
  numa.numcpus = numcpus;
  numa.nodes = get_numa_map(numa.node_of_cpu, numcpus, root);
  numa.shown = numa.nodes > 0;
  return numa;
}
