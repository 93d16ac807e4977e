// Where pinscope-run finds the collector library it preloads.
#pragma once

#include <string>
#include <vector>

// The places to look for the collector, in order, for a pinscope-run that
// lies in the folder exe_dir: the installed tree's (exe_dir/installed_dir,
// installed_dir relative to the programs' folder, such as
// "../lib/pinscope"), then the build tree's (exe_dir/collector). Both
// follow pinscope-run wherever its tree is moved; empty for an empty
// exe_dir.
std::vector<std::string> collector_candidates(const std::string &exe_dir,
                                              const std::string &installed_dir);

// The first candidate that is a readable file; empty when none is.
std::string find_collector(const std::vector<std::string> &candidates);

// Why path cannot be put into LD_PRELOAD, which splits its value at every
// space and colon: "holds a space" or "holds a colon"; empty when it can.
std::string preload_problem(const std::string &path);

// The folder this program's file lies in (/proc/self/exe); empty when it
// cannot be read.
std::string own_folder();
