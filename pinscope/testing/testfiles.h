// Test helper: a scratch folder of files.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// A folder of the test's own (under /tmp, removed at its end) with files
// of given modes and texts.
struct scratch {
  std::string dir;
  scratch() {
    char name[] = "/tmp/scratch.XXXXXX";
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
