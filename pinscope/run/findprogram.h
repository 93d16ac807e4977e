// Finding PROGRAM as a shell does, and executing it.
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
