// Where pinscope-run finds the collector library it preloads.
#pragma once

#include <string>
#include <vector>

// The places to look for the collector, in order, for a pinscope-run that
// lies in the folder exe_dir: beside an installed tree (exe_dir/../LIBDIR,
// exe_dir/../lib/pinscope, exe_dir/../lib), the build tree's layout
// (exe_dir/collector), then built_path (the build's own, may be empty).
std::vector<std::string> collector_candidates(const std::string &exe_dir, const std::string &libdir,
                                              const std::string &built_path);

// The first candidate that is a readable file; empty when none is.
std::string find_collector(const std::vector<std::string> &candidates);

// The folder this program's file lies in (/proc/self/exe); empty when it
// cannot be read.
std::string own_folder();
