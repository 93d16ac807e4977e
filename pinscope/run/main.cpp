// pinscope-run: started by the launcher as every rank in place of the
// user's PROGRAM, it runs PROGRAM with the collector preloaded and reports
// how PROGRAM's threads were placed and who bound them, then ends as
// PROGRAM ended.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "banner.h"
#include "collectorpath.h"
#include "envread.h"
#include "parent.h"
#include "runargs.h"
#include "elfkind.h"
#include "findprogram.h"
#include "runstatus.h"
#include "sysread.h"

// The collector's installed folder relative to the programs' folder, and
// what "--version" names; the build gives them.
#ifndef PINSCOPE_COLLECTOR_FROM_BIN
#define PINSCOPE_COLLECTOR_FROM_BIN "../lib/pinscope"
#endif
#ifndef PINSCOPE_MPI_TEXT
#define PINSCOPE_MPI_TEXT "unknown"
#endif
#ifndef PINSCOPE_OPENMP_TEXT
#define PINSCOPE_OPENMP_TEXT "unknown"
#endif
int main(int argc, char **argv) {
  run_plan plan;
  plan.args = parse_run_args(argc, argv);
  run_args &a = plan.args;
  if (a.opts.version) {
    // Every rank of a job is started with it, but one answer is enough.
    if (launcher_rank() == 0) print_version(stdout, PINSCOPE_MPI_TEXT, PINSCOPE_OPENMP_TEXT);
    return 0;
  }
  if (a.help) {
    print_run_usage(stdout);
    return 0;
  }
  if (!a.error.empty()) {
    std::fprintf(stderr, "%s\n", a.error.c_str());
    return 1;
  }
  if (a.program.empty()) {
    print_run_usage(stderr);
    return 1;
  }
  const found_program found = find_program(a.program[0], std::getenv("PATH"));
  if (found.path.empty()) {
    std::fprintf(stderr, "pinscope-run: %s: %s\n", a.program[0].c_str(), std::strerror(found.error));
    return exec_failure_status(found.error);
  }
  plan.program_path = found.path;
  if (!a.opts.sysroot.empty()) {
    const std::string why = sysroot_problem(a.opts.sysroot);
    if (!why.empty()) {
      std::fprintf(stderr, "pinscope-run: -sysroot %s: %s\n", a.opts.sysroot.c_str(), why.c_str());
      a.opts.sysroot.clear();
    }
  }
  plan.collector = find_collector(collector_candidates(own_folder(), PINSCOPE_COLLECTOR_FROM_BIN));
  std::string unobserved;
  if (kind_of_program(found.path) == program_kind::static_)
    unobserved = "is a static executable: nothing can be preloaded into it";
  else if (plan.collector.empty())
    unobserved = "cannot be observed: the collector library libpinscope_collector.so was not found";
  else if (const std::string why = preload_problem(plan.collector); !why.empty())
    unobserved = "cannot be observed: the collector's path " + plan.collector + " " + why +
                 ", which LD_PRELOAD cannot take (install pinscope under another folder)";
  if (!unobserved.empty()) {
    // -strict cannot pass a program nothing checked: it runs as a child
    // then, so that its status 0 can become 2.
    const char *strict = a.opts.strict ? ", and -strict ends a status 0 with 2: nothing was checked" : "";
    std::fprintf(stderr, "pinscope-run: %s %s; it runs without a report%s\n", a.program[0].c_str(),
                 unobserved.c_str(), strict);
    std::fflush(stderr);
    if (a.opts.strict) {
      plan.observed = false;
      end_as(run_observed(plan));
    }
    const int error = exec_program(found.path, a.program);
    std::fprintf(stderr, "pinscope-run: %s: %s\n", a.program[0].c_str(), std::strerror(error));
    return exec_failure_status(error);
  }
  plan.compiler = build_compiler();
  // -strict judges the ending, so pinscope-run stays the program's parent
  // then; otherwise the launcher's process becomes the program itself.
  end_as(a.opts.strict ? run_observed(plan) : run_watched(plan));
}
