#include "parent.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

TEST(RunParent, ForwardsOnlySignalsOfOtherSenders) {
  const pid_t parent = 10, child = 20;
  EXPECT_TRUE(forwards_signal(SI_USER, 30, parent, child));
  EXPECT_TRUE(forwards_signal(SI_QUEUE, 30, parent, child));
  EXPECT_FALSE(forwards_signal(SI_USER, parent, parent, child));   // the launcher: the child has it too
  EXPECT_FALSE(forwards_signal(SI_USER, child, parent, child));    // the child's own kill(0, ...)
  EXPECT_FALSE(forwards_signal(SI_KERNEL, 30, parent, child));     // a terminal's keys
  EXPECT_FALSE(forwards_signal(SI_USER, 0, parent, child));        // no sender
}

TEST(RunParent, PreloadAppendsTheCollector) {
  EXPECT_EQ(preload_value(nullptr, "/c.so"), "/c.so");
  EXPECT_EQ(preload_value("", "/c.so"), "/c.so");
  EXPECT_EQ(preload_value("libasan.so.8", "/c.so"), "libasan.so.8:/c.so");
  EXPECT_EQ(preload_value("a.so b.so", "/c.so"), "a.so b.so:/c.so");
}

TEST(RunParent, OwnReportsOfSeveralProcessesGoToFilesOfTheirRank) {
  EXPECT_EQ(report_file("r.txt", false, 3, 4), "r.txt");
  EXPECT_EQ(report_file("r.txt", true, 3, 4), "r.txt.3");
  EXPECT_EQ(report_file("r.txt", true, 0, 1), "r.txt");
}

}  // namespace
