#include "findprogram.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testfiles.h"

namespace {

TEST(RunFindProgram, FindsProgramsAsExecvpDoes) {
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

}  // namespace
