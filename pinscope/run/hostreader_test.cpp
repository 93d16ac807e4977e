/*
 * Checks the three steps by which a job's host reader is chosen: the key from the environment, the
 * name from the key, and the holding of that name. The first two are pure functions fed with
 * made-up values; the last binds real sockets, so its names carry this process's pid to keep test
 * runs side by side apart.
 */
#include "hostreader.h"

#include <gtest/gtest.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <string>

TEST(HostReader, TheJobIsTheLaunchersNameForItElseTheRanksParent) {
  struct row {
    std::map<std::string, std::string> env;
    std::string want;
  };
  // The first two rows set variables of two launchers at once to pin the order of preference; the
  // last has an empty job id, which must fall through to the parent.
  const row rows[] = {
      {{{"SLURM_JOB_ID", "71"}, {"SLURM_STEP_ID", "2"}, {"PMIX_NAMESPACE", "ns"}}, "slurm:71.2"},
      {{{"PMIX_NAMESPACE", "prterun-h-123@1"}, {"OMPI_MCA_ess_base_jobid", "9"}}, "pmix:prterun-h-123@1"},
      {{{"OMPI_MCA_ess_base_jobid", "4242"}}, "ompi:4242"},
      {{{"PMI_RANK", "1"}}, "parent:777"},
      {{{"SLURM_JOB_ID", ""}}, "parent:777"},
  };
  for (const row &r : rows) {
    const auto variable = [&](const char *name) -> const char * {
      const auto at = r.env.find(name);
      return at == r.env.end() ? nullptr : at->second.c_str();
    };
    EXPECT_EQ(job_key(variable, 777), r.want);
  }
}

TEST(HostReader, NamesDifferByJobHostAndRootAndFitASocketName) {
  const std::string long_part(300, 'x');
  // Each name differs from the first in one part, save the pair that moves "1x" from the host to
  // the root: joined without a separator, both would read "node1x/".
  const std::string names[] = {
      host_reader_name("pmix:a", "node1", "/"), host_reader_name("pmix:b", "node1", "/"),
      host_reader_name("pmix:a", "node2", "/"), host_reader_name("pmix:a", "node1", "/fixture"),
      // The parts cannot run into each other.
      host_reader_name("pmix:a", "node1x", "/"), host_reader_name("pmix:a", "node", "1x/"),
      host_reader_name(long_part, long_part, long_part)};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // The added one is the leading nul that makes the name abstract.
    EXPECT_LT(names[i].size() + 1, sizeof(sockaddr_un{}.sun_path)) << names[i];
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(names[i], names[j]);
  }
  EXPECT_EQ(host_reader_name("pmix:a", "node1", "/"), host_reader_name("pmix:a", "node1", "/"));
}

TEST(HostReader, ANameIsTakenByOneHolderAtATime) {
  const std::string name = host_reader_name("test:" + std::to_string(getpid()), "h", "/");
  const int first = take_name(name);
  ASSERT_GE(first, 0);
  EXPECT_EQ(take_name(name), -1);
  const int other = take_name(host_reader_name("test:" + std::to_string(getpid()), "h2", "/"));
  EXPECT_GE(other, 0);
  // The name goes with its only descriptor and leaves no file behind, so it can be taken again at
  // once.
  close(first);
  const int again = take_name(name);
  EXPECT_GE(again, 0);
  close(again);
  close(other);
}
