// A thread's memory policy: where the kernel places the memory it touches.
// Linux lets a thread read only its own policy, so every thread reads it
// for itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// The highest node number of a possible-nodes text (a node list as in
// /sys/devices/system/node/possible, "0-3\n"), or -1 when the text is not a
// node list or lists no node.
int max_node_from_possible(std::string_view text);

// The highest possible node number of this host by the live
// /sys/devices/system/node/possible, or -1 when it can't be read or parsed.
// Read it once, before the threads read their policies.
int live_max_node();

// The system call as the reader makes it: get_mempolicy(mode, nodemask,
// maxnode, NULL, 0), 0 on success, -1 with errno set on failure.
using get_mempolicy_call = std::function<long(int *mode, unsigned long *nodemask, unsigned long maxnode)>;

// The calling thread's policy through call, with a node mask that holds
// nodes 0 to max_node (one bit more is passed as maxnode, as the kernel
// asks). A failed call, or max_node below 0 (the possible nodes unknown),
// gives a record with only error set: the errno text, or the reason.
// Never throws for a failed call. Safe to call from several threads at
// once when call is.
mempolicy_record read_mempolicy_with(const get_mempolicy_call &call, int max_node);

// The calling thread's policy by the real get_mempolicy, the mask sized by
// max_node (from live_max_node()).
mempolicy_record read_mempolicy(int max_node);

// The same, reading the live possible nodes first.
mempolicy_record read_mempolicy();

// The memory nodes of the process's cpuset: the Mems_allowed_list line of
// the status file (the live /proc/self/status by default), ascending; empty
// when the file can't be read, has no such line or the line isn't a node
// list.
std::vector<int> read_mems_allowed(const std::string &status_path = "/proc/self/status");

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
