#include "outfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

// A folder of its own, removed with what it holds.
struct temp_folder {
  std::string path;
  temp_folder() {
    char name[] = "/tmp/outfile_test.XXXXXX";
    path = mkdtemp(name);
  }
  ~temp_folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::set<std::string> entries(const std::string &sub = "") const {
    std::set<std::string> names;
    DIR *d = opendir((path + sub).c_str());
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
    return names;
  }
};

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string picture = "<svg>a picture of more than one line\n</svg>\n";
void print_picture(std::FILE *out) { std::fputs(picture.c_str(), out); }

std::string link_text(const std::string &path) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

struct stat stat_of(const std::string &path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A user to write as: its uid and gid, and no other groups.
struct user {
  uid_t uid;
  gid_t gid;
};

// The user "nobody", who owns none of the test's files; nullopt where the
// system has none.
std::optional<user> nobody() {
  const passwd *pw = getpwnam("nobody");
  if (!pw) return std::nullopt;
  return user{pw->pw_uid, pw->pw_gid};
}

// What a child process answers instead of write_file's: it could not take
// the user, or as that user it cannot reach the folder of the test.
const std::string cannot_become = "\x01" "cannot become the user";
const std::string cannot_reach = "\x01" "cannot reach the folder";

// write_file(path) in a child process that first becomes who (when set:
// a setuid cannot be undone in the test process) and checks that it may
// reach folder; returns the child's answer.
std::string write_as(const std::optional<user> &who, const std::string &folder,
                     const std::string &path) {
  int fds[2];
  if (pipe(fds) != 0) return std::string("\x01pipe: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child < 0) return std::string("\x01fork: ") + std::strerror(errno);
  if (child == 0) {
    close(fds[0]);
    std::string why;
    if (who && (setgroups(0, nullptr) != 0 || setgid(who->gid) != 0 || setuid(who->uid) != 0))
      why = cannot_become;
    else if (access(folder.c_str(), X_OK) != 0)
      why = cannot_reach;
    else
      why = write_file(path, print_picture);
    if (write(fds[1], why.data(), why.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return got;
}

}  // namespace

TEST(WriteFile, WritesTheWholeFileUnderTheName) {
  temp_folder dir;
  const std::string path = dir.path + "/pic.svg";
  const mode_t mask = umask(022);
  EXPECT_EQ(write_file(path, print_picture), "");
  umask(mask);
  EXPECT_EQ(slurp(path), picture);
  EXPECT_EQ(dir.entries(), std::set<std::string>{"pic.svg"});
  EXPECT_EQ(stat_of(path).st_mode & 0777, 0644u);

  // A name without a folder is in the current one.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  EXPECT_EQ(write_file("plain.svg", print_picture), "");
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"pic.svg", "plain.svg"}));
}

TEST(WriteFile, AnExistingFileIsReplacedWholeAndKeepsItsMode) {
  temp_folder dir;
  const std::string path = dir.path + "/pic.svg";
  const mode_t mask = umask(022);
  const std::string older = "an older file, longer than the new one ......................";
  for (const mode_t mode : {0640u, 0600u, 0755u, 0444u}) {
    std::ofstream(path) << older;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    const ino_t before = stat_of(path).st_ino;
    // Only root may write a file of no write permission.
    const bool writable = (mode & 0200) != 0 || geteuid() == 0;
    EXPECT_EQ(write_file(path, print_picture), writable ? "" : "Permission denied")
        << std::oct << mode;
    EXPECT_EQ(slurp(path), writable ? picture : older);
    if (!writable) continue;
    const struct stat st = stat_of(path);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_NE(st.st_ino, before) << "written in place, not renamed over";
    EXPECT_EQ(dir.entries(), std::set<std::string>{"pic.svg"});
  }
  umask(mask);

  // Root may give the file back to its owner and group.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(write_file(path, print_picture), "");
    EXPECT_EQ(stat_of(path).st_uid, 65534u);
    EXPECT_EQ(stat_of(path).st_gid, 65534u);
  }
}

TEST(WriteFile, LinksWriteTheirTargetInItsFolder) {
  temp_folder dir;
  ASSERT_EQ(mkdir((dir.path + "/pics").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir.path + "/links").c_str(), 0755), 0);
  const std::string target = dir.path + "/pics/pic.svg";
  { std::ofstream(target) << "old"; }
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const struct {
    std::string link, to;
  } links[] = {
      {"/links/relative", "../pics/pic.svg"},
      {"/links/absolute", target},
      {"/links/chain", "relative"},  // chain -> relative -> ../pics/pic.svg
      {"/links/longer", "chain"},
  };
  for (const auto &l : links) ASSERT_EQ(symlink(l.to.c_str(), (dir.path + l.link).c_str()), 0);
  for (const auto &l : links) {
    { std::ofstream(target) << "old"; }
    EXPECT_EQ(write_file(dir.path + l.link, print_picture), "") << l.link;
    EXPECT_EQ(slurp(target), picture) << l.link;
    EXPECT_EQ(stat_of(target).st_mode & 07777, 0640u) << l.link;
    for (const auto &k : links) {
      EXPECT_TRUE(S_ISLNK(stat_of(dir.path + k.link).st_mode)) << k.link << " after " << l.link;
      EXPECT_EQ(link_text(dir.path + k.link), k.to) << k.link << " after " << l.link;
    }
    EXPECT_EQ(dir.entries("/pics"), std::set<std::string>{"pic.svg"}) << l.link;
    EXPECT_EQ(dir.entries("/links"),
              (std::set<std::string>{"relative", "absolute", "chain", "longer"}))
        << l.link;
  }
}

TEST(WriteFile, ErrorsLeaveNothingBehind) {
  temp_folder dir;
  ASSERT_EQ(mkdir((dir.path + "/folder").c_str(), 0755), 0);
  { std::ofstream(dir.path + "/file") << "x"; }
  ASSERT_EQ(symlink("nothing-here", (dir.path + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("dangling", (dir.path + "/to-dangling").c_str()), 0);
  ASSERT_EQ(symlink("missing/pic.svg", (dir.path + "/to-missing").c_str()), 0);
  ASSERT_EQ(symlink("loop", (dir.path + "/loop").c_str()), 0);
  ASSERT_EQ(symlink("folder", (dir.path + "/to-folder").c_str()), 0);
  const std::set<std::string> all = {"file",       "folder", "dangling", "to-dangling",
                                     "to-missing", "loop",   "to-folder"};
  const struct {
    const char *what;
    std::string path, want;
  } cases[] = {
      {"no such folder", dir.path + "/missing/pic.svg", "No such file or directory"},
      {"a name that is a folder", dir.path + "/folder", "Is a directory"},
      {"a name that is a folder, with a slash", dir.path + "/folder/", "Is a directory"},
      {"a folder that is a file", dir.path + "/file/pic.svg", "Not a directory"},
      {"a dangling link", dir.path + "/dangling", "No such file or directory"},
      {"a link to a dangling link", dir.path + "/to-dangling", "No such file or directory"},
      {"a link into a missing folder", dir.path + "/to-missing", "No such file or directory"},
      {"a link to itself", dir.path + "/loop", "Too many levels of symbolic links"},
      {"a link to a folder", dir.path + "/to-folder", "Is a directory"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(write_file(c.path, print_picture), c.want) << c.what;
    EXPECT_EQ(dir.entries(), all) << c.what;
    EXPECT_TRUE(dir.entries("/folder").empty()) << c.what;
    EXPECT_EQ(slurp(dir.path + "/file"), "x");
    EXPECT_EQ(link_text(dir.path + "/dangling"), "nothing-here") << c.what;
  }
  EXPECT_TRUE(S_ISDIR(stat_of(dir.path + "/folder").st_mode));
}

// A process killed while it writes (SIGKILL: nothing of its own runs
// after) leaves no temporary file in the folder, neither for a new file
// nor for one it replaces, which stays as it was.
TEST(WriteFile, AKilledWriterLeavesNothingBehind) {
  temp_folder dir;
  { std::ofstream(dir.path + "/old.txt") << "old"; }
  for (const char *name : {"new.txt", "old.txt"}) {
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      write_file(dir.path + "/" + name, [](std::FILE *f) {
        std::fputs("part of it", f);
        std::fflush(f);
        raise(SIGKILL);
      });
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << name;
    EXPECT_EQ(dir.entries(), std::set<std::string>{"old.txt"}) << name;
    EXPECT_EQ(slurp(dir.path + "/old.txt"), "old") << name;
  }
}

TEST(WriteFile, NoPermission) {
  // A folder its writer may not write in. Root may write anywhere, so as
  // root a child process becomes nobody (uid 65534) first.
  temp_folder dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
  const std::string path = dir.path + "/pic.svg";
  const std::optional<user> who = geteuid() == 0 ? nobody() : std::nullopt;
  if (geteuid() == 0 && !who) GTEST_SKIP() << "no user nobody to take here";
  const std::string got = write_as(who, dir.path, path);
  if (got == cannot_become) GTEST_SKIP() << "cannot become nobody here";
  if (got == cannot_reach) GTEST_SKIP() << "nobody cannot reach " << dir.path;
  EXPECT_EQ(got, "Permission denied");
  EXPECT_TRUE(dir.entries().empty());
  chmod(dir.path.c_str(), 0755);
}

// An existing file, written by a user who is not root (nobody, when the
// test runs as root): refused where that user may not write it, though its
// folder lets anyone replace it; replaced atomically only where the user
// owns it, it has one name and the folder may be written; else written in
// place, keeping its owner, group, inode and every name.
TEST(WriteFile, AnExistingFileIsWrittenOnlyAsTheUserMayAndInPlaceWhereItIsNotTheirs) {
  const bool root = geteuid() == 0;
  const std::optional<user> who = root ? nobody() : std::nullopt;
  if (root && !who) GTEST_SKIP() << "no user nobody to take here";
  const user me = who ? *who : user{getuid(), getgid()};
  // Another owner and group than the user's: root's, which only a test as
  // root can give.
  const user other = {0, 0};
  temp_folder dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  enum how { refused, atomic, in_place };
  const struct {
    const char *what;
    mode_t folder_mode;
    bool folder_mine, file_mine, group_mine;
    mode_t mode;
    bool second_name;
    how want;
  } cases[] = {
      {"another's file the user may not write, in a folder anyone may write", 0777, false, false,
       false, 0644, false, refused},
      {"the user's own read-only file", 0755, true, true, true, 0444, false, refused},
      {"the user's own file of a second name", 0755, true, true, true, 0644, true, in_place},
      {"another's file the user may write", 0777, false, false, false, 0666, false, in_place},
      {"the user's own file in a group not the user's", 0777, false, true, false, 0664, false,
       in_place},
      {"the user's own file in a folder the user may not write", 0755, false, true, true, 0644,
       false, in_place},
      {"the user's own file in the user's own folder", 0755, true, true, true, 0644, false,
       atomic},
      {"the user's own file in a folder anyone may write", 0777, false, true, true, 0600, false,
       atomic},
  };
  const std::string older = "an older picture, longer than the new one ......................\n";
  int n = 0;
  for (const auto &c : cases) {
    if (!root && (!c.file_mine || !c.group_mine)) {
      std::printf("not tried, as only root may give files away: %s\n", c.what);
      continue;
    }
    const std::string folder = dir.path + "/" + std::to_string(++n);
    const std::string path = folder + "/pic.svg", second = folder + "/also.svg";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::ofstream(path) << older;
    if (c.second_name) {
      ASSERT_EQ(link(path.c_str(), second.c_str()), 0);
    }
    const user owner = c.file_mine ? me : other, folder_owner = c.folder_mine ? me : other;
    const gid_t group = c.group_mine ? me.gid : other.gid;
    if (root) {
      ASSERT_EQ(chown(path.c_str(), owner.uid, group), 0) << c.what;
      ASSERT_EQ(chown(folder.c_str(), folder_owner.uid, folder_owner.gid), 0) << c.what;
    }
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0) << c.what;
    // A test not run as root cannot give the folder away: the user's own
    // stands for another's, of no write permission where only its owner
    // may write another's.
    const mode_t folder_mode =
        root || c.folder_mine || (c.folder_mode & 0002) ? c.folder_mode : 0555;
    ASSERT_EQ(chmod(folder.c_str(), folder_mode), 0) << c.what;
    const struct stat before = stat_of(path);
    const std::set<std::string> names = dir.entries("/" + std::to_string(n));

    const std::string got = write_as(who, folder, path);
    if (got == cannot_become) GTEST_SKIP() << "cannot become nobody here";
    if (got == cannot_reach) GTEST_SKIP() << "nobody cannot reach " << folder;
    EXPECT_EQ(got, c.want == refused ? "Permission denied" : "") << c.what;
    EXPECT_EQ(slurp(path), c.want == refused ? older : picture) << c.what;
    const struct stat after = stat_of(path);
    if (c.want == atomic) {
      EXPECT_NE(after.st_ino, before.st_ino) << c.what << ": written in place, not renamed over";
    } else {
      EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": replaced, not written in place";
    }
    EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_EQ(after.st_nlink, before.st_nlink) << c.what;
    if (c.second_name) {
      EXPECT_EQ(slurp(second), slurp(path)) << c.what;
    }
    EXPECT_EQ(dir.entries("/" + std::to_string(n)), names) << c.what;
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  }
}

TEST(WriteFile, AFifoWithAReaderGetsTheBytes) {
  temp_folder dir;
  const std::string path = dir.path + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", (dir.path + "/to-fifo").c_str()), 0);
  for (const std::string name : {"/fifo", "/to-fifo"}) {
    std::string got;
    std::thread reader([&] { got = slurp(path); });
    EXPECT_EQ(write_file(dir.path + name, print_picture), "") << name;
    reader.join();
    EXPECT_EQ(got, picture) << name;
    EXPECT_TRUE(S_ISFIFO(stat_of(path).st_mode)) << name;
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"fifo", "to-fifo"})) << name;
  }
}

TEST(WriteFile, OpenFilesAreWrittenIntoThroughTheirFdPaths) {
  // A file of our own and a pipe of our own, each named through the fd
  // folder as /dev/stdout would name standard output.
  temp_folder dir;
  const std::string path = dir.path + "/out";
  // What the process wrote to the open file before stays, as the report
  // stays before the picture on standard output.
  for (const std::string folder : {"/proc/self/fd/", "/dev/fd/"}) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "report\n", 7), 7);
    const ino_t before = stat_of(path).st_ino;
    EXPECT_EQ(write_file(folder + std::to_string(fd), print_picture), "") << folder;
    ASSERT_EQ(write(fd, "end\n", 4), 4) << "the file's own descriptor stays open";
    close(fd);
    EXPECT_EQ(slurp(path), "report\n" + picture + "end\n") << folder;
    EXPECT_EQ(stat_of(path).st_ino, before) << folder;
    EXPECT_EQ(dir.entries(), std::set<std::string>{"out"}) << folder;

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(write_file(folder + std::to_string(fds[1]), print_picture), "") << folder;
    close(fds[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, n);
    close(fds[0]);
    EXPECT_EQ(got, picture) << folder;
  }
  // A descriptor that is not open is an error.
  EXPECT_EQ(write_file("/proc/self/fd/987654", print_picture), "Bad file descriptor");
}

// A character device stays one. Made with mknod on a tmpfs of the test's
// own, mounted in a mount namespace of its own: the test runs itself again
// under unshare --mount, and that run (OUTFILE_TEST_DEVICES set) does the
// work.
TEST(WriteFile, ACharacterDeviceStaysADevice) {
  if (const char *where = std::getenv("OUTFILE_TEST_DEVICES")) {
    const std::string dir = where;
    if (mount("outfile_test", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs in the namespace: " << std::strerror(errno);
    const std::string null_dev = dir + "/null", full_dev = dir + "/full";
    if (mknod(null_dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(full_dev.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
      GTEST_SKIP() << "cannot make a device with mknod: " << std::strerror(errno);
    ASSERT_EQ(symlink("null", (dir + "/to-null").c_str()), 0);
    const struct {
      std::string path, want;
      dev_t device;
    } cases[] = {
        {null_dev, "", makedev(1, 3)},
        {dir + "/to-null", "", makedev(1, 3)},
        {full_dev, "No space left on device", makedev(1, 7)},
    };
    for (const auto &c : cases) {
      EXPECT_EQ(write_file(c.path, print_picture), c.want) << c.path;
      DIR *d = opendir(dir.c_str());
      int n = 0;
      while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
      EXPECT_EQ(n, 3) << "the folder after " << c.path;
    }
    EXPECT_TRUE(S_ISCHR(stat_of(null_dev).st_mode));
    EXPECT_EQ(stat_of(null_dev).st_rdev, makedev(1, 3));
    EXPECT_TRUE(S_ISCHR(stat_of(full_dev).st_mode));
    EXPECT_EQ(stat_of(full_dev).st_rdev, makedev(1, 7));
    EXPECT_TRUE(S_ISLNK(stat_of(dir + "/to-null").st_mode));
    umount(dir.c_str());
    return;
  }
  if (std::system("unshare --mount /bin/true 2>/dev/null") != 0)
    GTEST_SKIP() << "unshare --mount is not permitted here: no private tmpfs for a device";
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  temp_folder dir;
  setenv("OUTFILE_TEST_DEVICES", dir.path.c_str(), 1);
  const std::string command = std::string("unshare --mount '") + self +
                              "' --gtest_filter=WriteFile.ACharacterDeviceStaysADevice 2>&1";
  std::FILE *run = popen(command.c_str(), "r");
  unsetenv("OUTFILE_TEST_DEVICES");
  ASSERT_NE(run, nullptr);
  std::string output;
  char buf[512];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, run)) > 0) output.append(buf, got);
  const int status = pclose(run);
  if (output.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_TRUE(dir.entries().empty()) << "the tmpfs was mounted outside the namespace";
}
