/*
 * Runs needs_of on default options with at most one switch set and compares six resulting flags
 * with a table row.
 */
#include "needs.h"

#include <gtest/gtest.h>

#include <functional>

// Each switch's needs, against one another: the host under every switch
// that reads or checks it, the devices and memory policies only where an
// output shows or checks them.
TEST(NeedsOf, EachSwitch) {
  struct one_case {
    const char *what;
    std::function<void(options &)> set;
    // The rows fill these by position, so a reordered field silently changes what each row
    // expects.
    bool host, devices, mempolicy, problems, layouts, by_policy;
  };
  // Under "-mem" by_policy is true while layouts stays false, since only "-compact" sets layouts.
  const one_case cases[] = {
      {"none", [](options &) {}, false, false, false, false, false, false},
      {"-v", [](options &o) { o.verbose = 1; }, false, false, false, false, false, false},
      {"-check", [](options &o) { o.check = true; }, true, true, true, true, false, false},
      {"-strict", [](options &o) { o.strict = true; }, true, true, true, true, false, false},
      {"-json", [](options &o) { o.json = true; }, true, true, true, true, false, false},
      {"-svg", [](options &o) { o.svg = true; }, true, true, true, true, false, false},
      {"-topology", [](options &o) { o.topology = true; }, true, false, false, false, false, false},
      {"-gpus", [](options &o) { o.gpus = true; }, true, true, false, false, false, false},
      {"-mem", [](options &o) { o.mem = true; }, true, false, true, false, false, true},
      {"-compact", [](options &o) { o.compact = true; }, false, false, false, false, true, false},
  };
  for (const one_case &c : cases) {
    // Fresh options for each row, so that no switch carries over into the next.
    options o;
    c.set(o);
    const run_needs n = needs_of(o);
    // EXPECT_EQ lets the remaining flags and rows run after a mismatch, and c.what names the
    // switch that failed.
    EXPECT_EQ(n.host, c.host) << c.what;
    EXPECT_EQ(n.devices, c.devices) << c.what;
    EXPECT_EQ(n.mempolicy, c.mempolicy) << c.what;
    EXPECT_EQ(n.figures.problems, c.problems) << c.what;
    EXPECT_EQ(n.figures.layouts, c.layouts) << c.what;
    EXPECT_EQ(n.figures.layouts_by_policy, c.by_policy) << c.what;
  }
}
