/*
 * Checks the order of the candidate paths, the choice among files that exist, and the paths that
 * LD_PRELOAD would split. The choice is tested on a scratch tree laid out like an installation,
 * with bin and lib side by side.
 */
#include "collectorpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(RunCollectorPath, InstalledTreeThenBuildTreeBothBesideTheProgram) {
  EXPECT_EQ(collector_candidates("/opt/x/bin", "../lib64/pinscope"),
            (std::vector<std::string>{"/opt/x/bin/../lib64/pinscope/libpinscope_collector.so",
                                      "/opt/x/bin/collector/libpinscope_collector.so"}));
  EXPECT_EQ(collector_candidates("/opt/x/bin", ""),
            std::vector<std::string>{"/opt/x/bin/collector/libpinscope_collector.so"});
  // Without its own folder pinscope-run finds none: no fixed path stands in.
  EXPECT_EQ(collector_candidates("", "../lib/pinscope"), std::vector<std::string>{});
}

TEST(RunCollectorPath, TheFirstThatIsThereWins) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a string
  // literal.
  char name[] = "/tmp/collectorpath.XXXXXX";
  const std::string dir = mkdtemp(name);
  mkdir((dir + "/bin").c_str(), 0755);
  mkdir((dir + "/bin/collector").c_str(), 0755);
  mkdir((dir + "/lib").c_str(), 0755);
  mkdir((dir + "/lib/pinscope").c_str(), 0755);
  // An empty file is enough, as the search asks only for read permission and never loads the
  // library.
  std::fclose(std::fopen((dir + "/bin/collector/libpinscope_collector.so").c_str(), "w"));
  const auto candidates = collector_candidates(dir + "/bin", "../lib/pinscope");
  // The installed folder exists at this point but holds no file, so the search moves on to the
  // build tree's candidate.
  EXPECT_EQ(find_collector(candidates), dir + "/bin/collector/libpinscope_collector.so");
  // The installed one comes first, and is named without the "..".
  std::fclose(std::fopen((dir + "/lib/pinscope/libpinscope_collector.so").c_str(), "w"));
  EXPECT_EQ(find_collector(candidates), dir + "/lib/pinscope/libpinscope_collector.so");
  EXPECT_EQ(find_collector({dir + "/none.so"}), "");
  EXPECT_NE(own_folder(), "");
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(RunCollectorPath, WhatLdPreloadCannotTake) {
  struct row {
    const char *path, *problem;
  };
  // The path "/x y:z/..." holds both characters and reports the space, which is tested first.
  for (const row &r : {row{"/opt/pinscope/lib/pinscope/libpinscope_collector.so", ""},
                       row{"/home/a b/lib/pinscope/libpinscope_collector.so", "holds a space"},
                       row{"/srv/v1:2/lib/libpinscope_collector.so", "holds a colon"},
                       row{"/x y:z/libpinscope_collector.so", "holds a space"},
                       row{"/opt/ä-tools,v2/lib/libpinscope_collector.so", ""}})
    EXPECT_EQ(preload_problem(r.path), r.problem) << r.path;
}

}  // namespace
