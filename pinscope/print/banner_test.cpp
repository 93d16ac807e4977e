/*
 * Checks the banners and the unobserved-ranks line against their exact text, passing a fixed
 * compiler name so that the results hold whichever compiler builds the test.
 */
#include "banner.h"

#include <gtest/gtest.h>

#include "testio.h"

TEST(Banner, NamesTheCompiler) {
  EXPECT_EQ(printed([](std::FILE *out) { print_banner(out, "GCC 12.2.0"); }),
            "MPI and OpenMP Corewatch v1.0\n\nBuilt with compiler: GCC 12.2.0\n\n");
}

TEST(Banner, PinscopeRunNamesTheProgramAsGiven) {
  EXPECT_EQ(printed([](std::FILE *out) {
              print_run_banner(out, {"../bin/app", {"-n", "3"}}, "GCC 12.2.0", false);
            }),
            "pinscope-run: ../bin/app\n\nBuilt with compiler: GCC 12.2.0\n\n");
  EXPECT_EQ(printed([](std::FILE *out) { print_run_banner(out, {"python3", {"run.py"}}, "GCC 12.2.0", true); }),
            "pinscope-run: python3 (no MPI)\n\nBuilt with compiler: GCC 12.2.0\n\n");
}

TEST(Banner, UnobservedRanksAsAList) {
  EXPECT_EQ(unobserved_line({1}), "rank 1 did not run under pinscope-run");
  // Consecutive ranks 1, 2, 3 shrink to a range while 5 stays alone, and two or more ranks take
  // the plural.
  EXPECT_EQ(unobserved_line({1, 2, 3, 5}), "ranks 1-3,5 did not run under pinscope-run");
}
