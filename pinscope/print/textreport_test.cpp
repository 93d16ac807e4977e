#include "textreport.h"

#include <gtest/gtest.h>

#include <string>

#include "testio.h"
#include "testrun.h"

namespace {

run_thread_spec thread(const std::string &kind, const std::string &library, const std::string &mask,
                       std::vector<change_spec> changes, bool ended = false) {
  run_thread_spec t;
  t.kind = kind;
  t.library = library;
  t.start = "1111";
  t.mask = mask;
  t.changes = std::move(changes);
  t.ended = ended;
  t.oncpu = mask.find('1');
  return t;
}

// Two ranks on host n1: rank 0's team of two bound by libgomp, its MPI
// progress thread and its BLAS pool (one ended) pinned by the BLAS
// library; rank 1's team stacked on CPU 3 by libxsmm.
report hybrid() {
  return make_run({
      {"n1",
       {thread("openmp", "", "1...", {{"1...", "libgomp.so.1"}}),
        thread("openmp", "", ".1..", {{".1..", "libgomp.so.1"}}), thread("mpi", "", "1111", {}),
        thread("other", "libopenblas.so.0", "..1.", {{"..1.", "libopenblas.so.0"}}),
        thread("other", "libopenblas.so.0", "...1", {{"...1", "libopenblas.so.0"}}, true)}},
      {"n1",
       {thread("openmp", "", "...1", {{"...1", "libxsmm.so.1"}}),
        thread("openmp", "", "...1", {{"...1", "libxsmm.so.1"}}), thread("mpi", "", "1111", {})}},
  });
}

}  // namespace

// The report of a program names it in the banner, counts the other
// threads, lists them after each rank's team with who bound each, and
// notes the rebinding after the problems.
TEST(RunReport, NamesTheProgramListsEveryThreadNotesTheRebinding) {
  options opts;
  opts.verbose = 1;
  opts.check = true;
  EXPECT_EQ(printed([&](std::FILE *out) { print_report(out, hybrid(), opts); }),
            "pinscope-run: ./app\n"
            "\n"
            "Built with compiler: GCC 12.2.0\n"
            "\n"
            "There are 2 MPI Processes on 1 hosts\n"
            "\n"
            " Host Ranks...\n"
            " n1 0 1\n"
            "\n"
            "Each MPI process has 2 OpenMP threads and from 1 to 3 other threads\n"
            "OMP_NUM_THREADS was set to 4\n"
            "\n"
            "                                            ---binding--\n"
            " host rank thr             bound by         pinning mask\n"
            " n1    0   0               libgomp.so.1      cpu  0 1...\n"
            "           1               libgomp.so.1      cpu  1 .1..\n"
            "         mpi               launcher          4 cpus 1111\n"
            "         libopenblas.so.0  libopenblas.so.0  cpu  2 ..1.\n"
            "         libopenblas.so.0  libopenblas.so.0  cpu  3 ...1\n"
            "       1   0               libxsmm.so.1      cpu  3 ...1\n"
            "           1               libxsmm.so.1      cpu  3 ...1\n"
            "         mpi               launcher          4 cpus 1111\n"
            "\n"
            "Binding check: 1 problem found\n"
            "  n1: rank 1 runs 2 threads on 1 CPU (3)\n"
            "  n1: rank 0 2 libopenblas.so.0 threads rebound by libopenblas.so.0: CPUs 0-3 to one "
            "CPU each of 2-3\n"
            "  n1: rank 1 threads 0-1 rebound by libxsmm.so.1: CPUs 0-3 to 3\n");
}

// A program that ran no parallel region: its main thread alone, no
// warning; without "-v" no table, without "-check" no block.
TEST(RunReport, MainOnlyProgram) {
  const report rep = make_run({{"n1", {thread("main", "", "1111", {})}}}, "/home/u/serial", {});
  EXPECT_EQ(printed([&](std::FILE *out) { print_report(out, rep, options{}); }),
            "pinscope-run: /home/u/serial\n"
            "\n"
            "Built with compiler: GCC 12.2.0\n"
            "\n"
            "There is one MPI rank running on host n1\n"
            "There are 0 OpenMP threads and 1 other thread\n"
            "OMP_NUM_THREADS was set to 4\n");
  options check;
  check.check = true;
  EXPECT_EQ(printed([&](std::FILE *out) { print_report(out, rep, check); }),
            printed([&](std::FILE *out) { print_report(out, rep, options{}); }) +
                "\nBinding check: no problems found\n");
}

TEST(RunReport, TheRanksNotUnderPinscopeRunAreNamedAfterTheHeader) {
  report rep = make_run({{"n1", {thread("main", "", "1111", {})}}}, "/home/u/serial", {});
  rep.unobserved = {1, 2, 3};
  const std::string text = printed([&](std::FILE *out) { print_report(out, rep, options{}); });
  EXPECT_EQ(text.substr(0, text.find("There is")),
            "pinscope-run: /home/u/serial\n\nBuilt with compiler: GCC 12.2.0\n\n"
            "ranks 1-3 did not run under pinscope-run\n\n");
}
