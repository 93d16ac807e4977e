/*
 * Checks the preload list and the report file name on literal inputs, running no program.
 */
#include "parent.h"

#include <gtest/gtest.h>

namespace {

TEST(RunParent, PreloadAppendsTheCollector) {
  EXPECT_EQ(preload_value(nullptr, "/c.so"), "/c.so");
  EXPECT_EQ(preload_value("", "/c.so"), "/c.so");
  EXPECT_EQ(preload_value("libasan.so.8", "/c.so"), "libasan.so.8:/c.so");
  // LD_PRELOAD also takes spaces as separators, so old ones stay.
  EXPECT_EQ(preload_value("a.so b.so", "/c.so"), "a.so b.so:/c.so");
}

TEST(RunParent, OwnReportsOfSeveralProcessesGoToFilesOfTheirRank) {
  EXPECT_EQ(report_file("r.txt", false, 3, 4), "r.txt");
  EXPECT_EQ(report_file("r.txt", true, 3, 4), "r.txt.3");
  // With size 1 no other rank could overwrite the file.
  EXPECT_EQ(report_file("r.txt", true, 0, 1), "r.txt");
}

}  // namespace
