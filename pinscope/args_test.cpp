/*
 * Checks the lookup of switches, their effect on the settings and the help text. The cases for
 * get_args go through run_args, which starts from zeroed settings and returns the whole outcome as
 * one value to compare. verbose is shared by the process, so the tests that change it directly or
 * by a switch have to keep it from reaching the next case.
 */
#include "args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Near misses give 0: another case, a prefix, a trailing space or a missing dash. The empty text
// is also the table's end mark, and must not be found as a switch.
TEST(SwitchNum, MatchesWholeSwitchesOnly) {
  const struct { const char *text; int num; } cases[] = {
      {"-v", 1},      {"-byrank", 2}, {"-numa", 3},  {"-split_mask", 4}, {"-oncpu", 5},
      {"-h", 6},      {"", 0},        {"-V", 0},     {"-byRank", 0},     {"-split", 0},
      {"--v", 0},     {"-x", 0},      {"v", 0},      {"-v ", 0},         {"-hh", 0},
  };
  for (auto c : cases) EXPECT_EQ(get_switch_num(c.text), c.num) << '"' << c.text << '"';
}

namespace {

// Holds all that get_args can change plus its return value in stopped. Comparing the whole record
// also catches a switch that changes a setting it has no business with.
struct settings {
  int verbose, byrank, show_numa, split_mask, show_oncpu, stopped;
  bool operator==(const settings &o) const {
    return verbose == o.verbose && byrank == o.byrank && show_numa == o.show_numa &&
           split_mask == o.split_mask && show_oncpu == o.show_oncpu && stopped == o.stopped;
  }
};

// GoogleTest prints a failed comparison through this operator; without it the values would show as
// raw bytes.
std::ostream &operator<<(std::ostream &os, const settings &s) {
  return os << "{v=" << s.verbose << " byrank=" << s.byrank << " numa=" << s.show_numa
            << " split=" << s.split_mask << " oncpu=" << s.show_oncpu << " stopped=" << s.stopped
            << "}";
}

// args is taken by value because argv points into its strings, which have to live, unmoved, until
// get_args returns. The program name goes in first since get_args starts reading at index 1.
settings run_args(std::vector<std::string> args) {
  args.insert(args.begin(), "pinscope");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Clears what an earlier case left in the global.
  verbose = 0;
  settings s{};
  s.stopped = get_args(static_cast<int>(args.size()), argv.data(), s.byrank, s.show_numa,
                       s.split_mask, s.show_oncpu);
  s.verbose = verbose;
  return s;
}

}  // namespace

TEST(GetArgs, AppliesSwitchesInOrder) {
  const struct {
    std::vector<std::string> args;
    settings want;
  } cases[] = {
      {{}, {0, 0, 0, 0, 0, 0}},
      {{"-v"}, {1, 0, 0, 0, 0, 0}},
      {{"-v", "-v", "-v"}, {1, 0, 0, 0, 0, 0}},
      {{"-byrank"}, {0, 1, 0, 0, 0, 0}},
      {{"-numa"}, {0, 0, 1, 0, 0, 0}},
      {{"-split_mask"}, {0, 0, 0, 2, 0, 0}},
      {{"-oncpu"}, {0, 0, 0, 0, 1, 0}},
      {{"-oncpu", "-oncpu"}, {0, 0, 0, 0, 0, 0}},
      {{"-oncpu", "-oncpu", "-oncpu"}, {0, 0, 0, 0, 1, 0}},
      {{"-V", "-Byrank", "-split", "--numa", "-q", "value", "", "-oncpu=1"}, {0, 0, 0, 0, 0, 0}},
      {{"-v", "-byrank", "-numa", "-split_mask", "-oncpu"}, {1, 1, 1, 2, 1, 0}},
  };
  for (const auto &c : cases) {
    std::string joined;
    for (const auto &a : c.args) joined += a + " ";
    EXPECT_EQ(run_args(c.args), c.want) << joined;
  }
}

// run_args clears verbose, so this test builds argv by hand to start from 3.
TEST(GetArgs, KeepsAVerboseAboveOne) {
  verbose = 3;
  char prog[] = "pinscope", v[] = "-v";
  char *argv[] = {prog, v, nullptr};
  int b = 0, n = 0, s = 0, o = 0;
  get_args(2, argv, b, n, s, o);
  EXPECT_EQ(verbose, 3);
  verbose = 0;
}

TEST(GetArgs, HelpStopsReadingAndWritesOnlyTheHelpText) {
  const struct {
    std::vector<std::string> args;
    settings want;
  } cases[] = {
      {{"-h"}, {0, 0, 0, 0, 0, 1}},
      {{"-v", "-h"}, {1, 0, 0, 0, 0, 1}},
      {{"-h", "-v", "-oncpu"}, {0, 0, 0, 0, 0, 1}},
  };
  for (const auto &c : cases) {
    // The capture has to start before run_args, which is where the help text is written.
    testing::internal::CaptureStderr();
    settings got = run_args(c.args);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), help_text);
    EXPECT_EQ(got, c.want);
  }
  verbose = 0;
}

TEST(Help, IsTheDocumentedText) {
  const std::string text = help_text;
  EXPECT_EQ(text.rfind("pinscope2 [-v] [-byrank]\n\nSwitches accepted\n -h            produce help informationand exit\n", 0), 0u);
  EXPECT_NE(text.find(" -byrank       oreder binding info by rank rather than host\n"), std::string::npos);
  EXPECT_NE(text.find(" -numa         encode NUMA mapping in binding mapt\n"), std::string::npos);
  const std::string tail = "on how threads are bound to cpus on each host\n\n\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // With no percent sign the text would print the same even as a printf format.
  EXPECT_EQ(text.find('%'), std::string::npos);
}
