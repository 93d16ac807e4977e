#include "collectorpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(RunCollectorPath, InstalledTreeThenBuildTreeThenTheBuiltPath) {
  EXPECT_EQ(collector_candidates("/opt/x/bin", "lib64", "/b/c.so"),
            (std::vector<std::string>{"/opt/x/bin/../lib64/libpinscope_collector.so",
                                      "/opt/x/bin/../lib/pinscope/libpinscope_collector.so",
                                      "/opt/x/bin/../lib/libpinscope_collector.so",
                                      "/opt/x/bin/collector/libpinscope_collector.so", "/b/c.so"}));
  EXPECT_EQ(collector_candidates("", "lib", "/b/c.so"), std::vector<std::string>{"/b/c.so"});
}

TEST(RunCollectorPath, TheFirstThatIsThereWins) {
  char name[] = "/tmp/collectorpath.XXXXXX";
  const std::string dir = mkdtemp(name);
  mkdir((dir + "/bin").c_str(), 0755);
  mkdir((dir + "/lib").c_str(), 0755);
  std::fclose(std::fopen((dir + "/lib/libpinscope_collector.so").c_str(), "w"));
  const auto candidates = collector_candidates(dir + "/bin", "lib64", "");
  EXPECT_EQ(find_collector(candidates), dir + "/lib/libpinscope_collector.so");
  EXPECT_EQ(find_collector({dir + "/none.so"}), "");
  EXPECT_NE(own_folder(), "");
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
