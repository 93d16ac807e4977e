// Test helper: memory policy records, short to write and readable in a
// failed expectation.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "mempolicy.h"

using nodes_t = std::vector<int>;
using flags_t = std::vector<std::string>;

inline mempolicy_record policy(std::string mode, nodes_t nodes = {}, flags_t flags = {}) {
  return {std::move(mode), std::move(nodes), std::move(flags), ""};
}

inline mempolicy_record failure(std::string error) { return {"", {}, {}, std::move(error)}; }

// Failed expectations show the record readably.
inline void PrintTo(const mempolicy_record &r, std::ostream *os) {
  *os << "{mode \"" << r.mode << "\" nodes [";
  for (int n : r.nodes) *os << ' ' << n;
  *os << " ] flags [";
  for (const std::string &f : r.flags) *os << ' ' << f;
  *os << " ] error \"" << r.error << "\"}";
}
