// Writes the switches of one front end, one a line, in table order:
// switchlist_driver pinscope | pinscope-run | pinscope-attach. The manual pages' test and the
// usage job test read the table through it.
#include <cstdio>
#include <cstring>

#include "attachargs.h"
#include "switchtable.h"

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "pinscope-attach") == 0) {
    for (const std::string &name : attach_switch_names()) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (argc != 2 || (std::strcmp(argv[1], "pinscope") != 0 && std::strcmp(argv[1], "pinscope-run") != 0)) {
    std::fprintf(stderr, "usage: switchlist_driver pinscope|pinscope-run|pinscope-attach\n");
    return 1;
  }
  const front_end which = std::strcmp(argv[1], "pinscope") == 0 ? front_end::pinscope : front_end::run;
  for (const std::string &name : switch_names(which)) std::printf("%s\n", name.c_str());
  return 0;
}
