/*
 * Resolves a program name to an executable file through a colon-separated list of folders, then
 * replaces the process with that program. try_file judges a single path, find_program combines its
 * answers over the list, and exec_program runs the path found.
 */
#include "findprogram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The kind of the file at path for execution: 0 an executable regular
// file, else the errno that execve would give.
int try_file(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOTDIR ? ENOTDIR : ENOENT;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return EACCES;
  return 0;
}

}  // namespace

found_program find_program(const std::string &name, const char *path_list) {
  if (name.empty()) return {"", ENOENT};
  if (name.find('/') != std::string::npos) {
    const int e = try_file(name);
    return e == 0 ? found_program{name, 0} : found_program{"", e};
  }
  const std::string list = path_list ? path_list : "/bin:/usr/bin";
  int error = ENOENT;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = list.find(':', from);
    std::string dir = list.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    // An empty entry, as in the middle of "a::b", becomes "./name".
    const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + name;
    const int e = try_file(path);
    if (e == 0) return {path, 0};
    // The search goes on after an unusable match but remembers it: if only a file without execute
    // permission turns up, the answer is EACCES and not ENOENT.
    if (e == EACCES || e == EISDIR) error = EACCES;
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  return {"", error};
}

int exec_program(const std::string &path, const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  if (errno != ENOEXEC) return errno;
  std::vector<char *> sh{const_cast<char *>("/bin/sh"), const_cast<char *>(path.c_str())};
  // Drops args[0], as the script's path takes its place: {"tool", "x"} becomes /bin/sh, path, "x".
  // With empty args, argv holds just the null pointer, which must stay as the terminator.
  sh.insert(sh.end(), argv.begin() + (argv.size() > 1 ? 1 : 0), argv.end());
  execv("/bin/sh", sh.data());
  // The script's own reason, should the shell be missing too.
  return ENOEXEC;
}
