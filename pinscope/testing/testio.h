// Test helper: what a printer writes, as a string.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Runs print with a memory stream and returns everything it wrote.
template <class F>
std::string printed(F print) {
  char *data = nullptr;
  size_t size = 0;
  std::FILE *out = open_memstream(&data, &size);
  print(out);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}
