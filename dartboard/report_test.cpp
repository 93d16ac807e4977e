/*
 * Pins the program's output byte for byte and checks that threads can share stdout. Two
 * parameterized suites compare built lines and printed estimates with literal text, so a changed
 * space or last digit fails. The last test points descriptor 1 at a temporary file, lets eight
 * threads write, restores stdout and counts what arrived.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct line_case {
  const char* name;
  std::string line;
  const char* expected;
};

void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

class report_lines : public testing::TestWithParam<line_case> {};

TEST_P(report_lines, text_is_exact) { EXPECT_EQ(GetParam().line, GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    all, report_lines,
    testing::Values(
        line_case{"refusal", refusal_line(100, 101), "dart1: too many procs (max 100; actual 101)\n"},
        line_case{"task", task_line(0, 1), "dart1: task 0 of 1\n"},
        line_case{"share", share_line(2, 666666), "2 666666\n"},
        line_case{"thread", thread_line(4, 2, 300003),
                  "dart1: Executed with 4 OpenMP threads:  thread number = 2 iseed = 300003\n"},
        line_case{"result", result_line(1, 524036), "dart1: task 1 got 524036 hits.\n"},
        line_case{"count", count_line(1, 1569776), "dart1: i 1 count 1569776\n"},
        line_case{"estimate", estimate_line(3.1395519999999997),
                  "dart1: pi is 3.1395519999999997\n"},
        line_case{"negative_seed", negative_seed_line(),
                  "dart1: qrandom:  iseed is negative!!!!\n"}),
    [](const testing::TestParamInfo<line_case>& info) { return std::string(info.param.name); });

struct estimate_case {
  int allhits;
  const char* text;
};

void PrintTo(const estimate_case& c, std::ostream* os) { *os << c.allhits; }

class estimates : public testing::TestWithParam<estimate_case> {};

// The product by the stored factor, printed in shortest round-trip form.
TEST_P(estimates, multiplies_by_stored_factor) {
  EXPECT_EQ(format_double(estimate_pi(GetParam().allhits)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(known, estimates,
                         testing::Values(estimate_case{1569776, "3.1395519999999997"},
                                         estimate_case{1570597, "3.141194"},
                                         estimate_case{1570534, "3.1410679999999997"},
                                         estimate_case{1571289, "3.142578"},
                                         estimate_case{0, "0"}),
                         [](const testing::TestParamInfo<estimate_case>& info) {
                           return "hits_" + std::to_string(info.param.allhits);
                         });

TEST(estimate, is_not_a_division) {
  // The factor is itself rounded, so multiplying by it can land one double away from the quotient;
  // replacing the product by a division would change the printed digits.
  EXPECT_NE(estimate_pi(1569776), 1569776 / 2000000.0 * 4);
  EXPECT_EQ(1569776 / 500000.0, 3.139552);
}

// Lines written by many threads at once come out whole.
TEST(write_line, lines_of_concurrent_threads_never_mix) {
  // mkstemp overwrites the X's in place, so this must be a writable array; the same name later
  // serves to read and unlink the file.
  char path[] = "/tmp/dartboard_lines_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Text still buffered from before must leave now, or it would end up in the file and spoil the
  // counts.
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(fd, 1);

  const int nthreads = 8, nlines = 3000;
  std::vector<std::thread> team;
  for (int t = 0; t < nthreads; ++t)
    team.emplace_back([=] {
      for (int i = 0; i < nlines; ++i) write_line(thread_line(nthreads, t, i));
    });
  for (auto& th : team) th.join();
  // The threads' last lines may still sit in stdio's buffer; they must reach the file before
  // descriptor 1 goes back to the saved stdout.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(fd);

  std::ifstream in(path);
  std::map<std::string, int> seen;
  std::string line;
  int total = 0;
  while (std::getline(in, line)) {
    // getline drops the newline, so it is put back to match the keys thread_line makes.
    ++seen[line + "\n"];
    ++total;
  }
  unlink(path);
  EXPECT_EQ(total, nthreads * nlines);
  for (int t = 0; t < nthreads; ++t)
    for (int i = 0; i < nlines; i += 499) EXPECT_EQ(seen[thread_line(nthreads, t, i)], 1);
  // With 24000 lines read, 24000 different ones means no duplicates; the loop above looks up only
  // seven per thread, i = 0, 499 and so on to 2994.
  EXPECT_EQ(static_cast<int>(seen.size()), nthreads * nlines);
}

}  // namespace
