// The one reading of a thread's stat text (/proc/PID/task/TID/stat), for
// the sampler's passes and the record's last CPU alike.
#pragma once

#include <optional>
#include <string>

// What pinscope-run reads of a thread's stat.
struct thread_stat {
  char state = '?';              // field 3: R running (or runnable), S, D, ...
  unsigned long long start = 0;  // field 22: its start time in clock ticks
  int cpu = -1;                  // field 39: the CPU it last ran on
};

// The fields of a stat text, counted after the ")" that ends the name
// (field 2, which may hold blanks and parentheses); none where the text
// lacks any of them or one is not what it should be (a state of one
// character, a start and a CPU number below 2^20).
std::optional<thread_stat> parse_thread_stat(const std::string &stat);
