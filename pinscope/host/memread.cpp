/*
 * Reads the calling thread's NUMA memory policy and the memory nodes its process may use. The
 * highest possible node, parsed from sysfs, sizes a bit mask; a call passed in as a function fills
 * the mode and the mask, and decode_mempolicy turns both into a record. An unknown node count or a
 * failed call comes back as a record with error set, so callers look at that field first.
 */
#include "memread.h"

#include <numaif.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "lists.h"
#include "sysread.h"

namespace {

// strerror_r comes in two forms; either gives the text here.
[[maybe_unused]] const char *message_of(const char *result, const char *) { return result; }
// The int form writes its text into buffer; the pointer form may return another string and leave
// buffer untouched, so the result's type picks the overload.
[[maybe_unused]] const char *message_of(int result, const char *buffer) {
  return result == 0 ? buffer : "unknown error";
}

std::string errno_text(int error) {
  char buffer[256] = "";
  return message_of(strerror_r(error, buffer, sizeof buffer), buffer);
}

mempolicy_record failed(std::string why) {
  mempolicy_record r;
  r.error = std::move(why);
  return r;
}

}  // namespace

int max_node_from_possible(std::string_view text) {
  const std::optional<std::vector<int>> nodes = parse_list(std::string(text));
  // The emptiness test must come before back(), which is undefined on an empty vector.
  if (!nodes || nodes->empty()) return -1;
  return nodes->back();
}

int live_max_node() {
  const std::optional<std::string> text = read_sysfile("/", "sys/devices/system/node/possible");
  return text ? max_node_from_possible(*text) : -1;
}

mempolicy_record read_mempolicy_with(const get_mempolicy_call &call, int max_node) {
  if (max_node < 0)
    return failed("the possible NUMA nodes are unknown (/sys/devices/system/node/possible)");
  // The kernel takes maxnode as one more than the bits it fills.
  const unsigned long maxnode = static_cast<unsigned long>(max_node) + 2;
  constexpr unsigned long word_bits = 8 * sizeof(unsigned long);
  // Rounded up to whole words: with 64-bit longs, max_node 62 gives maxnode 64 and one word,
  // max_node 63 gives 65 and two.
  std::vector<unsigned long> mask((maxnode + word_bits - 1) / word_bits, 0);
  int mode = 0;
  errno = 0;
  if (call(&mode, mask.data(), maxnode) != 0) return failed(errno_text(errno));
  // The bits past max_node are not the kernel's to fill.
  const unsigned long keep = static_cast<unsigned long>(max_node) + 2;
  mask.resize((keep + word_bits - 1) / word_bits);
  if (keep % word_bits) mask.back() &= (1UL << keep % word_bits) - 1;
  return decode_mempolicy(mode, mask);
}

mempolicy_record read_mempolicy(int max_node) {
  return read_mempolicy_with(
      [](int *mode, unsigned long *nodemask, unsigned long maxnode) -> long {
        // A null address with flags 0 asks for the thread's own policy, not that of a mapping.
        return get_mempolicy(mode, nodemask, maxnode, nullptr, 0);
      },
      max_node);
}

mempolicy_record read_mempolicy() { return read_mempolicy(live_max_node()); }

std::vector<int> read_mems_allowed(const std::string &status_path) {
  std::ifstream in(status_path);
  const std::string key = "Mems_allowed_list:";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const std::size_t start = line.find_first_not_of(" \t", key.size());
    // With only blanks after the key start is npos, and substr would throw.
    if (start == std::string::npos) return {};
    return parse_list(line.substr(start)).value_or(std::vector<int>{});
  }
  return {};
}

