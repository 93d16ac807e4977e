/*
 * Turns a raw mode word and node mask into a policy record, writes the record as table text or
 * JSON, and reads the JSON back with checks. Nodes stay strictly ascending throughout: decoding
 * collects them in bit order and the JSON reader refuses any other order, which is what
 * format_list needs to write runs. A record with an error stands for the failure alone, so both
 * writers test for it first.
 */
#include "mempolicy.h"

#include <iterator>

#include "lists.h"

namespace {

// The mode flags of the kernel's ABI (linux/mempolicy.h); numaif.h of
// older libnuma lacks the first two.
constexpr int flag_static_nodes = 1 << 15;
constexpr int flag_relative_nodes = 1 << 14;
constexpr int flag_numa_balancing = 1 << 13;
constexpr int mode_flags = flag_static_nodes | flag_relative_nodes | flag_numa_balancing;

// The kernel's mode numbers 0 to 6 by name; 6 is newer than some headers.
constexpr const char *mode_names[] = {"default", "preferred",      "bind",
                                      "interleave", "local",       "preferred_many",
                                      "weighted_interleave"};
// Also the index of "preferred" in mode_names, whose order is the mode numbers.
constexpr int mode_preferred = 1;

// A name of mode_names, or the decimal text decode_mempolicy gives a mode
// without a name.
bool is_mode_text(const std::string &mode) {
  for (const char *name : mode_names)
    if (mode == name) return true;
  // A leading '-' is skipped, as a negative mode word is written with one; the size test below
  // then refuses a lone "-". On an empty string mode[0] is the terminating null character, so the
  // read is valid and the text is refused.
  const std::size_t digits = mode[0] == '-' ? 1 : 0;
  return mode.size() > digits && mode.find_first_not_of("0123456789", digits) == std::string::npos;
}

}  // namespace

bool operator==(const mempolicy_record &a, const mempolicy_record &b) {
  return a.mode == b.mode && a.nodes == b.nodes && a.flags == b.flags && a.error == b.error;
}

mempolicy_record decode_mempolicy(int mode, const std::vector<unsigned long> &mask) {
  mempolicy_record r;
  const int flags = mode & mode_flags;
  // For 8194, which is 8192 + 2, this leaves 2, "bind", and flags holds numa_balancing.
  const int bare = mode & ~mode_flags;
  if (flags & flag_static_nodes) r.flags.push_back("static_nodes");
  if (flags & flag_relative_nodes) r.flags.push_back("relative_nodes");
  if (flags & flag_numa_balancing) r.flags.push_back("numa_balancing");
  constexpr int word_bits = 8 * sizeof(unsigned long);
  // Words and bits are taken from the lowest up, so nodes come out ascending; with 64-bit words,
  // bit 1 of mask[1] is node 65.
  for (std::size_t w = 0; w < mask.size(); ++w)
    for (int b = 0; b < word_bits; ++b)
      if ((mask[w] >> b) & 1UL) r.nodes.push_back(static_cast<int>(w) * word_bits + b);
  constexpr int named = static_cast<int>(std::size(mode_names));
  r.mode = bare >= 0 && bare < named ? mode_names[bare] : std::to_string(bare);
  // Needs the nodes collected above, and must precede the next line, which clears the nodes by the
  // final mode name. The flags are kept either way.
  if (bare == mode_preferred && r.nodes.empty()) r.mode = "local";
  if (r.mode == "default" || r.mode == "local") r.nodes.clear();
  return r;
}

std::string mempolicy_text(const mempolicy_record &policy) {
  if (!policy.error.empty()) return "error";
  if (policy.nodes.empty()) return policy.mode;
  return policy.mode + " " + format_list(policy.nodes);
}

nlohmann::ordered_json mempolicy_json(const mempolicy_record &policy) {
  if (!policy.error.empty()) return {{"error", policy.error}};
  return {{"mode", policy.mode},
          {"nodes", policy.nodes},
          {"flags", policy.flags.empty() ? nlohmann::ordered_json::array()
                                         : nlohmann::ordered_json(policy.flags)}};
}

std::optional<mempolicy_record> mempolicy_from_json(const nlohmann::ordered_json &doc) {
  if (!doc.is_object()) return std::nullopt;
  // An error key decides the form: mode, nodes and flags are not looked at when it is present.
  if (doc.contains("error")) {
    const auto &error = doc["error"];
    if (!error.is_string() || error.get<std::string>().empty()) return std::nullopt;
    return mempolicy_record{"", {}, {}, error.get<std::string>()};
  }
  const auto mode = doc.find("mode"), nodes = doc.find("nodes"), flags = doc.find("flags");
  if (mode == doc.end() || !mode->is_string() || mode->get<std::string>().empty())
    return std::nullopt;
  if (nodes == doc.end() || !nodes->is_array() || flags == doc.end() || !flags->is_array())
    return std::nullopt;
  mempolicy_record r;
  r.mode = mode->get<std::string>();
  if (!is_mode_text(r.mode)) return std::nullopt;
  for (const auto &n : *nodes) {
    // The type is tested before the value is read, and the range is tested as long long, so
    // 99999999999 is refused before the narrowing to int below.
    if (!n.is_number_integer() || n.get<long long>() < 0 || n.get<long long>() > list_max_number)
      return std::nullopt;
    const int node = n.get<int>();
    // Strictly increasing, so a repeated node as in [0,0] is refused like [1,0].
    if (!r.nodes.empty() && node <= r.nodes.back()) return std::nullopt;
    r.nodes.push_back(node);
  }
  for (const auto &f : *flags) {
    if (!f.is_string()) return std::nullopt;
    r.flags.push_back(f.get<std::string>());
  }
  return r;
}
