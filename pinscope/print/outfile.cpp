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

// The process whose fd folder (/proc/PID/fd or /proc/PID/task/TID/fd,
// reached as /proc/self/fd, /dev/fd, ...) holds the entry path, or -1 when
// path is no such entry: an entry there is a handle on an open file, not a
// name to replace.
long fd_folder_owner(const std::string &path) {
  const std::string folder = folder_of(path);
  char resolved[PATH_MAX];
  if (folder.empty() || !realpath(folder.c_str(), resolved)) return -1;
  static const std::regex fd_folder("/proc/([0-9]+)(/task/[0-9]+)?/fd");
  std::cmatch m;
  if (!std::regex_match(resolved, m, fd_folder)) return -1;
  return std::strtol(m[1].first, nullptr, 10);
}

// Writes into the open file through a stream of its own on fd, which it
// closes.
std::string write_through(int fd, const std::function<void(std::FILE *)> &write) {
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

// Opens path as it is, for writing, and writes into it. One of this
// process's own open files (/dev/stdout, /proc/self/fd/N) is written at its
// current offset, after what the process wrote there already, rather than
// opened anew from its start.
std::string write_into(const std::string &path, const std::function<void(std::FILE *)> &write) {
  const std::string name = path.substr(path.rfind('/') + 1);
  if (fd_folder_owner(path) == static_cast<long>(getpid()) && !name.empty() &&
      name.find_first_not_of("0123456789") == std::string::npos)
    return write_through(fcntl(std::atoi(name.c_str()), F_DUPFD_CLOEXEC, 0), write);
  return write_through(open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC), write);
}

// What became of a regular file's atomic writing: done (why is "" or the
// reason it failed), or not begun because the new file could not take the
// old one's group, and the file is to be written in place instead.
struct atomic_result {
  bool done;
  std::string why;
};

// A temporary file in the folder of path: unnamed where the file system
// allows (O_TMPFILE), so that a process killed while it writes leaves
// nothing behind, and named only just before its rename; else made by
// mkstemp. name is "" while it has none.
struct temp_file {
  int fd = -1;
  std::string name;
};

temp_file make_temp(const std::string &path) {
  const std::string folder = folder_of(path);
  temp_file t;
  t.fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (t.fd >= 0) return t;
  t.name = folder + ".pinscope-XXXXXX";
  t.fd = mkstemp(t.name.data());
  if (t.fd < 0) t.name.clear();
  return t;
}

// Gives an unnamed temporary file a name of its own in the folder of
// path, for its rename; 0, or the errno of why it cannot.
int name_temp(temp_file &t, const std::string &path) {
  if (!t.name.empty()) return 0;
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string self = "/proc/self/fd/" + std::to_string(t.fd);
  unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(t.fd);
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = folder_of(path) + ".pinscope-";
    for (int i = 0; i < 6; ++i) {
      seed = seed * 1103515245u + 12345u;
      name += letters[(seed >> 16) % (sizeof letters - 1)];
    }
    if (linkat(t.fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST && linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
      t.name = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Writes a regular file atomically through a temporary file in its folder;
// old is the file being replaced (one this process owns), or null for a new
// one.
atomic_result write_atomically(const std::string &path, const struct stat *old,
                               const std::function<void(std::FILE *)> &write) {
  temp_file temp = make_temp(path);
  const int fd = temp.fd;
  if (fd < 0) return {true, reason(errno)};
  const auto drop = [&] {
    if (!temp.name.empty()) unlink(temp.name.c_str());
  };
  const auto fail = [&](int err, std::FILE *f) {
    if (f)
      std::fclose(f);
    else
      close(fd);
    drop();
    return atomic_result{true, reason(err)};
  };

  if (old) {
    // The old file's group, where this process may give it (as root, or a
    // group of its own); else the new one would take a group the old file
    // did not have, so it is not made. The mode after, as a change of
    // group may clear set-id bits.
    if (fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
      close(fd);
      drop();
      return {false, ""};
    }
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
  if (const int err = name_temp(temp, path); err != 0) return fail(err, f);
  if (std::fclose(f) != 0) {
    const int err = errno;
    drop();
    return {true, reason(err)};
  }
  if (std::rename(temp.name.c_str(), path.c_str()) != 0) {
    const int err = errno;
    drop();
    return {true, reason(err)};
  }
  return {true, ""};
}

// Whether this process may make and remove names in the folder of path, as
// its effective user (not access()'s real one).
bool folder_writable(const std::string &path) {
  const std::string folder = folder_of(path);
  return faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Writes an existing regular file. It is opened for writing first, without
// truncating it, so that a file this process may not write is refused by
// the kernel as a shell redirection would be (effective user, ACLs,
// read-only mounts), and left as it was. A file of this process's own, of
// one name, in a folder it may write, is then replaced atomically; any
// other (another owner, hard links, a folder it may not write, a group it
// may not give) is truncated and written through that descriptor, so that
// it keeps its owner, group, inode and every name.
std::string write_existing(const std::string &path, const std::function<void(std::FILE *)> &write) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return reason(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return reason(err);
  }
  if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 && folder_writable(path)) {
    const atomic_result r = write_atomically(path, &st, write);
    if (r.done) {
      close(fd);
      return r.why;
    }
  }
  if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    const int err = errno;
    close(fd);
    return reason(err);
  }
  return write_through(fd, write);
}

}  // namespace

std::string write_file(const std::string &path, const std::function<void(std::FILE *)> &write) {
  // Follow the chain of links by hand, so that the file written is the last
  // one and a handle on an open file is recognised on the way.
  std::string at = path;
  bool through_link = false;
  for (int hops = 0;; ++hops) {
    if (fd_folder_owner(at) >= 0) return write_into(at, write);
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT && !through_link) return write_atomically(at, nullptr, write).why;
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
    if (S_ISREG(st.st_mode)) return write_existing(at, write);
    return write_into(at, write);
  }
}
