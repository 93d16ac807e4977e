#include "runstatus.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A wait status as the kernel makes it.
int exited(int code) { return code << 8; }
int killed(int sig) { return sig; }

TEST(RunStatus, EndsAsTheProgramEnded) {
  const struct {
    int wait_status;
    bool strict_problem;
    int status, signal;
  } cases[] = {
      {exited(0), false, 0, 0},         {exited(3), false, 3, 0},
      {exited(0), true, 2, 0},          {exited(3), true, 3, 0},
      {exited(2), true, 2, 0},          {exited(255), false, 255, 0},
      {killed(SIGSEGV), false, 0, SIGSEGV}, {killed(SIGTERM), true, 0, SIGTERM},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(WIFEXITED(c.wait_status) || WIFSIGNALED(c.wait_status));
    const ending e = ending_of(c.wait_status, c.strict_problem);
    EXPECT_EQ(e.status, c.status) << c.wait_status << " " << c.strict_problem;
    EXPECT_EQ(e.signal, c.signal) << c.wait_status << " " << c.strict_problem;
  }
}

TEST(RunStatus, EndingBySignalRaisesItWithoutACore) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGQUIT, SIG_IGN);  // a handler or an ignore of its own is replaced
    end_as({0, SIGQUIT});
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  EXPECT_FALSE(WCOREDUMP(status));
}

TEST(RunStatus, ExecFailuresAsAShellGives) {
  EXPECT_EQ(exec_failure_status(ENOENT), 127);
  EXPECT_EQ(exec_failure_status(EACCES), 126);
  EXPECT_EQ(exec_failure_status(EISDIR), 126);
  EXPECT_EQ(exec_failure_status(ENOEXEC), 126);
  EXPECT_EQ(exec_failure_status(ENOTDIR), 126);
}

// A folder of its own with files of given modes.
struct scratch {
  std::string dir;
  scratch() {
    char name[] = "/tmp/runstatus.XXXXXX";
    dir = mkdtemp(name);
  }
  ~scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string file(const std::string &name, mode_t mode, const std::string &text = "#!/bin/sh\n") {
    const std::string path = dir + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    chmod(path.c_str(), mode);
    return path;
  }
  std::string folder(const std::string &name) {
    const std::string path = dir + "/" + name;
    mkdir(path.c_str(), 0755);
    return path;
  }
};

TEST(RunStatus, FindsProgramsAsExecvpDoes) {
  // root too executes only files with an execute bit (access X_OK).
  scratch s;
  const std::string a = s.folder("a"), b = s.folder("b"), c = s.folder("c");
  s.file("a/tool", 0644);        // not executable
  s.file("b/tool", 0755);        // the one found
  s.folder("a/dir");             // a folder of the name
  s.file("c/only", 0644);
  const std::string path = a + ":" + b;
  EXPECT_EQ(find_program("tool", path.c_str()).path, b + "/tool");
  EXPECT_EQ(find_program("tool", path.c_str()).error, 0);
  // Found but not executable, and nothing later: EACCES, as execvp says.
  EXPECT_EQ(find_program("only", (a + ":" + c).c_str()).error, EACCES);
  EXPECT_EQ(find_program("dir", path.c_str()).error, EACCES);
  EXPECT_EQ(find_program("none", path.c_str()).error, ENOENT);
  EXPECT_EQ(find_program("", path.c_str()).error, ENOENT);
  // A name with a slash is the file itself, never searched.
  EXPECT_EQ(find_program(b + "/tool", a.c_str()).path, b + "/tool");
  EXPECT_EQ(find_program(a + "/tool", b.c_str()).error, EACCES);
  EXPECT_EQ(find_program(a + "/dir", "").error, EISDIR);
  EXPECT_EQ(find_program(a + "/none", "").error, ENOENT);
  EXPECT_EQ(find_program(b + "/tool/x", "").error, ENOTDIR);
  // An unset PATH is execvp's default.
  EXPECT_EQ(find_program("sh", nullptr).path.substr(0, 5), "/bin/");
}

// The bytes of a small ELF file: its header and, with interp, one
// PT_INTERP program header.
std::string elf_bytes(bool interp) {
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_type = ET_EXEC;
  eh.e_phoff = sizeof eh;
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_phnum = 2;
  Elf64_Phdr load{}, second{};
  load.p_type = PT_LOAD;
  second.p_type = interp ? PT_INTERP : PT_NOTE;
  std::string bytes(reinterpret_cast<const char *>(&eh), sizeof eh);
  bytes.append(reinterpret_cast<const char *>(&load), sizeof load);
  bytes.append(reinterpret_cast<const char *>(&second), sizeof second);
  return bytes;
}

TEST(RunStatus, KnowsStaticExecutablesByTheirProgramHeaders) {
  scratch s;
  EXPECT_EQ(kind_of_program(s.file("dynamic", 0755, elf_bytes(true))), program_kind::dynamic);
  EXPECT_EQ(kind_of_program(s.file("static", 0755, elf_bytes(false))), program_kind::static_);
  EXPECT_EQ(kind_of_program(s.file("script", 0755)), program_kind::other);
  EXPECT_EQ(kind_of_program(s.file("short", 0755, elf_bytes(true).substr(0, 70))), program_kind::other);
  EXPECT_EQ(kind_of_program(s.dir + "/none"), program_kind::other);
  EXPECT_EQ(kind_of_program("/proc/self/exe"), program_kind::dynamic);
}

}  // namespace
