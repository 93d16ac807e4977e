#include "outfile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace {

std::string reason(int err) { return std::strerror(err != 0 ? err : EIO); }

// The folder part of path, with its slash ("" for a name in the current
// folder).
std::string folder_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether path names an entry of a process's fd folder (/proc/PID/fd,
// /proc/PID/task/TID/fd, reached as /proc/self/fd, /dev/fd, ...): such an
// entry is a handle on an open file, not a name to replace.
bool in_fd_folder(const std::string &path) {
  const std::string folder = folder_of(path);
  char real[PATH_MAX];
  if (folder.empty() || !realpath(folder.c_str(), real)) return false;
  static const std::regex fd_folder("/proc/[0-9]+(/task/[0-9]+)?/fd");
  return std::regex_match(real, fd_folder);
}

// Opens path as it is, for writing, and writes into it.
std::string write_into(const std::string &path, const std::function<void(std::FILE *)> &write) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return reason(errno);
  std::FILE *f = fdopen(fd, "w");
  if (!f) {
    const int err = errno;
    close(fd);
    return reason(err);
  }
  errno = 0;
  write(f);
  const bool failed = std::fflush(f) != 0 || std::ferror(f);
  const int err = errno;
  if (std::fclose(f) != 0 && !failed) return reason(errno);
  return failed ? reason(err) : "";
}

// Writes a regular file atomically through a temporary file in its folder;
// old is the file being replaced, or null for a new one.
std::string write_atomically(const std::string &path, const struct stat *old,
                             const std::function<void(std::FILE *)> &write) {
  std::string temp = folder_of(path) + ".pinscope-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return reason(errno);
  const auto fail = [&](int err, std::FILE *f) {
    if (f)
      std::fclose(f);
    else
      close(fd);
    unlink(temp.c_str());
    return reason(err);
  };

  if (old) {
    // Owner and group only where this process may give them (as root, or a
    // group of its own); the mode after, as a change of owner may clear
    // set-id bits.
    [[maybe_unused]] const bool owned = fchown(fd, old->st_uid, old->st_gid) == 0 ||
                                        fchown(fd, static_cast<uid_t>(-1), old->st_gid) == 0;
    if (fchmod(fd, old->st_mode & 07777) != 0) return fail(errno, nullptr);
  } else {
    // The mode a new file gets from open(), rather than mkstemp's 0600.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) return fail(errno, nullptr);
  }

  std::FILE *f = fdopen(fd, "w");
  if (!f) return fail(errno, nullptr);
  errno = 0;
  write(f);
  if (std::fflush(f) != 0 || std::ferror(f) || fsync(fd) != 0) return fail(errno, f);
  if (std::fclose(f) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return reason(err);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return reason(err);
  }
  return "";
}

}  // namespace

std::string write_file(const std::string &path, const std::function<void(std::FILE *)> &write) {
  // Follow the chain of links by hand, so that the file written is the last
  // one and a handle on an open file is recognised on the way.
  std::string at = path;
  bool through_link = false;
  for (int hops = 0;; ++hops) {
    if (in_fd_folder(at)) return write_into(at, write);
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT && !through_link) return write_atomically(at, nullptr, write);
      return reason(errno);
    }
    if (S_ISLNK(st.st_mode)) {
      if (hops >= 40) return reason(ELOOP);
      std::string target(PATH_MAX, '\0');
      const ssize_t n = readlink(at.c_str(), target.data(), target.size());
      if (n < 0) return reason(errno);
      target.resize(static_cast<std::size_t>(n));
      at = target[0] == '/' ? target : folder_of(at) + target;
      through_link = true;
      continue;
    }
    if (S_ISDIR(st.st_mode)) return reason(EISDIR);
    if (S_ISREG(st.st_mode)) return write_atomically(at, &st, write);
    return write_into(at, write);
  }
}
