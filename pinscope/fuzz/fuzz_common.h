// Shared by the fuzz targets: a check that aborts (so that libFuzzer keeps
// the input) and a scratch machine root on which the probes read files.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

// A fresh folder that stands for "/" for the probes, made once per process
// (in /dev/shm when there is one, to keep file writes cheap).
inline const std::string &scratch_root() {
  static const std::string root = [] {
    char shm[] = "/dev/shm/pinscope-fuzz-XXXXXX";
    char tmp[] = "/tmp/pinscope-fuzz-XXXXXX";
    const char *made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    if (!made) std::abort();
    std::string r = made;
    // Removed again when the fuzzer ends (libFuzzer ends by exit).
    static std::string cleanup = "rm -rf '" + r + "'";
    std::atexit([] { (void)std::system(cleanup.c_str()); });
    return r;
  }();
  return root;
}

// Writes size bytes of data to root/path, making the folders on the way.
inline void write_file(const std::string &path, const void *data, std::size_t size) {
  const std::string full = scratch_root() + "/" + path;
  for (std::size_t slash = full.find('/', scratch_root().size() + 1); slash != std::string::npos;
       slash = full.find('/', slash + 1))
    (void)mkdir(full.substr(0, slash).c_str(), 0755);
  std::FILE *f = std::fopen(full.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  if (size) FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
}
