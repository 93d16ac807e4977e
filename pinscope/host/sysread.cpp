/*
 * Reads files of a system tree whole into memory and explains why a folder can't serve as that
 * tree's root. sysroot_problem asks folder_problem first, then accepts the folder once either of
 * two known entries exists.
 */
#include "sysread.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <cstdio>

std::optional<std::string> read_sysfile(const std::string &root, const std::string &path) {
  std::string full = root;
  // An empty root turns into "/", so both read the live system.
  if (full.empty() || full.back() != '/') full += '/';
  full += path;
  std::FILE *file = std::fopen(full.c_str(), "r");
  if (!file) return std::nullopt;
  // Files under /proc and /sys tell no size: read until the end.
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  // Asked before fclose, which ends the stream: fread returns 0 on an error just as at the end.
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

std::string sysroot_problem(const std::string &dir) {
  const std::string why = folder_problem(dir);
  if (!why.empty()) return why;
  const std::string base = dir.empty() || dir.back() != '/' ? dir + "/" : dir;
  struct stat st;
  for (const char *path : {"proc/cpuinfo", "sys/devices/system/cpu"})
    if (stat((base + path).c_str(), &st) == 0) return "";
  return "holds no /proc/cpuinfo or /sys/devices/system/cpu";
}
