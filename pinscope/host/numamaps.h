// Reading where a process's memory lies: its anonymous memory by NUMA node
// from /proc/PID/numa_maps, and its anonymous resident size from its
// status file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"

// The anonymous memory of a numa_maps text by node, nodes ascending, each
// mapping's N<node>=<pages> fields times its kernelpagesize_kB: the heap,
// the stacks, private anonymous mappings (no file=) and huge-page mappings
// (marked huge, anonymous ones among them, whatever their file name). Not
// counted: file-backed mappings (libraries, the MPI library's shared-memory
// segments every rank on the host maps), their copied-on-write pages too.
// Lines that are not of the form are passed over; a node without pages is
// left out.
std::vector<node_memory> anonymous_by_node(std::string_view numa_maps);

// RssAnon of a /proc/PID/status text in KiB; none where it has no such
// line.
std::optional<long long> anonymous_resident_kib(std::string_view status);

// The live process's anonymous memory by node, or why it could not be read
// (the errno text: a kernel without numa_maps, a process that ended or made
// itself non-dumpable).
struct node_memory_reading {
  std::vector<node_memory> nodes;
  std::string error;  // empty when read
};
node_memory_reading read_anonymous_by_node(const std::string &proc, int pid);
