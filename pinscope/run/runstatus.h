// How pinscope-run finds PROGRAM and how it ends: as PROGRAM ended, or as
// a shell would when PROGRAM cannot be run.
#pragma once

#include <string>
#include <vector>

// PROGRAM looked up as execvp looks it up.
struct found_program {
  std::string path;  // the file to execute; empty when none was found
  int error = 0;     // why none was found (an errno value); 0 when found
};

// A name holding "/" is the file itself; any other is searched in each
// folder of path_list (":"-separated, an empty entry the current folder;
// "/bin:/usr/bin" when path_list is null), the first executable regular
// file winning. A file that is there but cannot be executed (no execute
// permission, a folder) gives EACCES, or EISDIR for a named folder, unless
// a later folder holds an executable one; none at all gives ENOENT. An
// empty name gives ENOENT.
found_program find_program(const std::string &name, const char *path_list);

// Executes the file path (find_program's) with args (args[0] the name the
// program is given) as execvp does: a file of no format the kernel knows
// (ENOEXEC: a script without "#!") is run by /bin/sh. Returns only when
// neither could be executed, with why (an errno value).
int exec_program(const std::string &path, const std::vector<std::string> &args);

// The status a shell gives for a command it cannot run because of error:
// 127 for one that is not there (ENOENT), 126 for every other reason.
int exec_failure_status(int error);

// What kind of file PROGRAM is, by its ELF program headers.
enum class program_kind {
  dynamic,   // an ELF executable with a program interpreter: the collector can be preloaded
  static_,   // an ELF executable without one: nothing can be preloaded
  other,     // not ELF (a script: its interpreter is preloaded), or unreadable
};
program_kind kind_of_program(const std::string &path);

// How pinscope-run ends.
struct ending {
  int status = 0;  // the exit status, when signal is 0
  int signal = 0;  // the signal to end by (as PROGRAM did); 0 for an exit
};

// The ending for PROGRAM's wait status (waitpid's): its exit status, or
// its signal; under strict_problem (-strict, and the check found a
// problem) an exit status 0 becomes 2, and nothing else changes.
ending ending_of(int wait_status, bool strict_problem);

// Ends the process as e says: exits with its status, or sets RLIMIT_CORE
// to 0 (our core must never replace PROGRAM's), restores the signal's
// default action, unblocks it and raises it (128 + signal should it
// survive that).
[[noreturn]] void end_as(const ending &e);
