/*
 * Finds the collector library relative to the running program and tells whether its path fits into
 * LD_PRELOAD. The folder from own_folder is what collector_candidates builds on, and
 * find_collector picks the first readable path.
 */
#include "collectorpath.h"

#include <unistd.h>

#include <climits>

namespace {
constexpr const char file_name[] = "libpinscope_collector.so";
}

std::vector<std::string> collector_candidates(const std::string &exe_dir,
                                              const std::string &installed_dir) {
  if (exe_dir.empty()) return {};
  std::vector<std::string> out;
  if (!installed_dir.empty()) out.push_back(exe_dir + "/" + installed_dir + "/" + file_name);
  out.push_back(exe_dir + "/collector/" + file_name);
  return out;
}

std::string find_collector(const std::vector<std::string> &candidates) {
  for (const std::string &c : candidates)
    if (access(c.c_str(), R_OK) == 0) {
      char real[PATH_MAX];
      // Resolves ".." and links; should that fail, the candidate is used as it stands.
      return realpath(c.c_str(), real) ? std::string(real) : c;
    }
  return "";
}

std::string preload_problem(const std::string &path) {
  if (path.find(' ') != std::string::npos) return "holds a space";
  if (path.find(':') != std::string::npos) return "holds a colon";
  return "";
}

std::string own_folder() {
  char path[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string p(path, static_cast<std::size_t>(n));
  const std::size_t slash = p.rfind('/');
  // Keeps "/" itself for a file in the root folder; "/a/b" gives "/a".
  return slash == std::string::npos ? "" : p.substr(0, slash == 0 ? 1 : slash);
}
