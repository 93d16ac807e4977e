// Reading memory policies: Linux lets a thread read only its own policy,
// so every thread reads it for itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mempolicy.h"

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
