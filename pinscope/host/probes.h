// Probes of the host and of the process through the operating system. None
// prints or stops the run: a source that can't be read gives 0 (-1 for the
// current CPU). root is the folder that stands for "/": the program always
// uses "/", tests point it at a fixture machine.
#pragma once

#include <string>
#include <vector>

#include "report.h"

// The number of the last counting chunk of text, 0 when none counts. The
// text is cut into chunks of at most 99 characters, each ending after a line
// end or after 99 characters (so a long line arrives in several chunks). A
// chunk counts when it begins with word and holds a ':' followed by a number
// (blanks skipped, a fraction truncated toward zero) that fits an int; a
// chunk without ':', without a number, or whose number is out of range
// (99999999999, 1e30, nan) is passed over, so the last good value stands.
int count_chunks(const std::string &text, const char *word);

// The CPU bitmap of a node map file: entry j is true when CPU j is listed.
// text is read up to its first line end: comma-separated groups of
// hexadecimal digits of 32 CPUs each, the most significant group first (a
// group of more than 8 digits keeps its last 8). Empty when the text doesn't
// begin with a hexadecimal digit.
std::vector<bool> parse_cpumap(const std::string &text);

// The most CPUs an x86-64 Linux kernel counts (NR_CPUS is at most 8192).
constexpr int max_numcpus = 8192;

// Logical CPUs of the host by proc/cpuinfo: the last "processor" number plus
// 1 (1 for a last number of 0); 0 when the file can't be read, has no
// "processor" line or its last number is negative. A larger
// count than max_numcpus can't be a real host's and is cut to it: numcpus
// sizes the NUMA map and every mask, which a bad file must not blow up to
// gigabytes.
int getnumcpus(const std::string &root = "/");

// Threads of this process by "Threads" of proc/self/status; 0 when it can't
// be read.
int get_process_threadcount(const std::string &root = "/");

// The CPU the calling thread runs on (sched_getcpu); -1 when that fails.
int getlastcpu();

// Sets numa_map to numcpus entries (none when numcpus is 0 or less), entry c
// the node whose map file sys/devices/system/node/node<N>/cpumap lists CPU c,
// -1 when none does. Nodes 0 to 63 are read in turn, a missing file passed
// over (node numbers may have gaps); a later node overwrites, and a file that
// opens counts even when it holds no bitmap. Returns the number of files
// found.
int get_numa_map(std::vector<int> &numa_map, int numcpus, const std::string &root = "/");

// Builds the host's map (report.h) from its node map files; shown only when
// at least one file was found.
numa_record prepare_numa_map(int numcpus, const std::string &root = "/");
