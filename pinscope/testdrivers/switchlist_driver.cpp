// Writes the switches of one front end, one a line, in table order:
// switchlist_driver pinscope | pinscope-run. The manual pages' test and the
// usage job test read the table through it.
#include <cstdio>
#include <cstring>

#include "switchtable.h"

int main(int argc, char **argv) {
  if (argc != 2 || (std::strcmp(argv[1], "pinscope") != 0 && std::strcmp(argv[1], "pinscope-run") != 0)) {
    std::fprintf(stderr, "usage: switchlist_driver pinscope|pinscope-run\n");
    return 1;
  }
  const front_end which = std::strcmp(argv[1], "pinscope") == 0 ? front_end::pinscope : front_end::run;
  for (const std::string &name : switch_names(which)) std::printf("%s\n", name.c_str());
  return 0;
}
