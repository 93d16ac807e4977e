// A thread's memory policy: where the kernel places the memory it touches
// (memread.h reads it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One thread's policy as get_mempolicy gives it.
struct mempolicy_record {
  // "default", "preferred", "bind", "interleave", "local", "preferred_many",
  // "weighted_interleave", or the decimal number of a mode without a name;
  // empty when error is set.
  std::string mode;
  std::vector<int> nodes;          // the policy's nodes, ascending; none for default and local
  std::vector<std::string> flags;  // of "static_nodes", "relative_nodes", "numa_balancing", in that order
  std::string error;               // the errno text when the call failed, empty otherwise
};

// Equal modes, nodes, flags and errors.
bool operator==(const mempolicy_record &a, const mempolicy_record &b);
inline bool operator!=(const mempolicy_record &a, const mempolicy_record &b) { return !(a == b); }

// The policy that the mode word and node mask of a successful get_mempolicy
// stand for: the mode flags taken off the mode and named apart, the mode
// named (a number without a name as its digits), node n in nodes where bit
// n % 64 of mask[n / 64] is set. A preferred policy without a node is
// local, as kernels before 5.14 report local; default and local have no
// nodes whatever the mask holds.
mempolicy_record decode_mempolicy(int mode, const std::vector<unsigned long> &mask);

// The policy as the binding table shows it: the mode, then a blank and the
// node list where it has nodes ("default", "local", "bind 0",
// "interleave 0-3", "preferred_many 0,2"); "error" for a failed call.
// Flags are not shown.
std::string mempolicy_text(const mempolicy_record &policy);

// The policy as JSON: {"mode": "bind", "nodes": [0], "flags": []}, or
// {"error": "..."} for a failed call.
nlohmann::ordered_json mempolicy_json(const mempolicy_record &policy);

// The record a mempolicy_json document stands for, or nothing when doc is
// not of either form: a key missing or of another type, an empty error, a
// mode that is neither a name above nor a decimal number, nodes not
// ascending, negative or above list_max_number. Other keys are ignored.
std::optional<mempolicy_record> mempolicy_from_json(const nlohmann::ordered_json &doc);
