#include "runstatus.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
    const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + name;
    const int e = try_file(path);
    if (e == 0) return {path, 0};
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
  sh.insert(sh.end(), argv.begin() + (argv.size() > 1 ? 1 : 0), argv.end());
  execv("/bin/sh", sh.data());
  // The script's own reason, should the shell be missing too.
  return ENOEXEC;
}

int exec_failure_status(int error) { return error == ENOENT ? 127 : 126; }

program_kind kind_of_program(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return program_kind::other;
  Elf64_Ehdr eh;
  program_kind kind = program_kind::other;
  if (pread(fd, &eh, sizeof eh, 0) == static_cast<ssize_t>(sizeof eh) &&
      std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
      eh.e_phentsize == sizeof(Elf64_Phdr)) {
    kind = program_kind::static_;
    for (int i = 0; i < eh.e_phnum; ++i) {
      Elf64_Phdr ph;
      if (pread(fd, &ph, sizeof ph, static_cast<off_t>(eh.e_phoff + i * sizeof ph)) !=
          static_cast<ssize_t>(sizeof ph)) {
        kind = program_kind::other;
        break;
      }
      if (ph.p_type == PT_INTERP) {
        kind = program_kind::dynamic;
        break;
      }
    }
  }
  close(fd);
  return kind;
}

ending ending_of(int wait_status, bool strict_problem) {
  if (WIFSIGNALED(wait_status)) return {0, WTERMSIG(wait_status)};
  const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1;
  return {status == 0 && strict_problem ? 2 : status, 0};
}

void end_as(const ending &e) {
  if (e.signal == 0) std::exit(e.status);
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(e.signal, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, e.signal);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  raise(e.signal);
  _exit(128 + e.signal);
}
