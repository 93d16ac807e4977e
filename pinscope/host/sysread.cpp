#include "sysread.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

#include <cstdio>

std::optional<std::string> read_sysfile(const std::string &root, const std::string &path) {
  std::string full = root;
  if (full.empty() || full.back() != '/') full += '/';
  full += path;
  std::FILE *file = std::fopen(full.c_str(), "r");
  if (!file) return std::nullopt;
  // Files under /proc and /sys tell no size: read until the end.
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(file);
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

std::string folder_problem(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (!d) return std::strerror(errno);
  closedir(d);
  return "";
}
