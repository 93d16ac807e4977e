/*
 * Tests the switch numbers, the parsing, the help text and the packing round trip. Cases go
 * through parse, which builds an argv from strings; run_args adds the help output and reduces the
 * result to the six integers of settings, so a table row compares in one step. The later tests
 * read options directly, because settings leaves out the file name, the error lines and the
 * switches from "-check" on.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SwitchNum, MatchesWholeSwitchesOnly) {
  // The numbers are the positions in the switch table, so inserting a switch anywhere but at its
  // end breaks these rows. The rows with 0 are near misses: other case, a shortened switch, an
  // extra dash or letter, a trailing space.
  const struct { const char *text; int num; } cases[] = {
      {"-v", 1},      {"-byrank", 2}, {"-numa", 3},  {"-split_mask", 4}, {"-oncpu", 5},
      {"-h", 6},      {"", 0},        {"-V", 0},     {"-byRank", 0},     {"-split", 0},
      {"--v", 0},     {"-x", 0},      {"v", 0},      {"-v ", 0},         {"-hh", 0},
      {"-check", 7},  {"-json", 8},   {"-cpulist", 9}, {"-compact", 10},  {"-svg", 11},
      {"-Check", 0},  {"-svg=x", 0},
  };
  for (auto c : cases) EXPECT_EQ(get_switch_num(c.text), c.num) << '"' << c.text << '"';
}

namespace {

// The fields follow the order of the braces in the tables below; stopped is 1 when help was set.
struct settings {
  int verbose, byrank, show_numa, split_mask, show_oncpu, stopped;
  bool operator==(const settings &o) const {
    return verbose == o.verbose && byrank == o.byrank && show_numa == o.show_numa &&
           split_mask == o.split_mask && show_oncpu == o.show_oncpu && stopped == o.stopped;
  }
};

// Lets GoogleTest print readable values when a comparison of settings fails.
std::ostream &operator<<(std::ostream &os, const settings &s) {
  return os << "{v=" << s.verbose << " byrank=" << s.byrank << " numa=" << s.show_numa
            << " split=" << s.split_mask << " oncpu=" << s.show_oncpu << " stopped=" << s.stopped
            << "}";
}

options parse(std::vector<std::string> args) {
  // parse_args starts at index 1, so a program name has to fill index 0. Inserting it moves the
  // strings, so it must happen before their addresses are taken.
  args.insert(args.begin(), "pinscope");
  std::vector<char *> argv;
  // By reference, since the pointers must lead into args itself, which lives until parse_args has
  // returned.
  for (auto &a : args) argv.push_back(a.data());
  // Ends the array as main's argv ends; it is not counted, as argc comes from args.
  argv.push_back(nullptr);
  return parse_args(static_cast<int>(args.size()), argv.data());
}

settings run_args(const std::vector<std::string> &args) {
  const options o = parse(args);
  // parse_args only sets the flag, so the text has to be written here for the stderr capture to
  // see it.
  if (o.help) do_help();
  return {o.verbose, o.byrank, o.show_numa, o.split_mask, o.show_oncpu, o.help ? 1 : 0};
}

}  // namespace

TEST(GetArgs, AppliesSwitchesInOrder) {
  // Toggling shows in the "-oncpu" rows: two cancel out and three leave the column on. The row of
  // unknown arguments must leave every field at its default.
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

TEST(GetArgs, HelpStopsReadingAndWritesOnlyTheHelpText) {
  // Switches before "-h" keep their effect and later ones have none: "-v -h" ends with verbose 1,
  // "-h -v" with 0.
  const struct {
    std::vector<std::string> args;
    settings want;
  } cases[] = {
      {{"-h"}, {0, 0, 0, 0, 0, 1}},
      {{"-v", "-h"}, {1, 0, 0, 0, 0, 1}},
      {{"-h", "-v", "-oncpu"}, {0, 0, 0, 0, 0, 1}},
  };
  for (const auto &c : cases) {
    // Started anew for each case, as GetCapturedStderr ends the capture. Equality with the whole
    // help text means nothing else reached standard error.
    testing::internal::CaptureStderr();
    settings got = run_args(c.args);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), help_text);
    EXPECT_EQ(got, c.want);
  }
}

TEST(Help, IsTheDocumentedText) {
  const std::string text = help_text;
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(text.rfind("pinscope2 [-v] [-byrank]\n\nSwitches accepted\n -h            produce help informationand exit\n", 0), 0u);
  EXPECT_NE(text.find(" -byrank       oreder binding info by rank rather than host\n"), std::string::npos);
  EXPECT_NE(text.find(" -numa         encode NUMA mapping in binding mapt\n"), std::string::npos);
  const std::string tail = "on how threads are bound to cpus on each host\n\n\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find('%'), std::string::npos);
}

TEST(ParseArgs, SwitchesOfOurOwn) {
  // The closing "-v" shows that parsing resumes after the file name.
  const options o = parse({"-check", "-json", "-cpulist", "-compact", "-svg", "pic.svg", "-v"});
  EXPECT_TRUE(o.check && o.json && o.cpulist && o.compact);
  EXPECT_EQ(o.svg_file, "pic.svg");
  EXPECT_EQ(o.verbose, 1);
  EXPECT_TRUE(o.errors.empty());

  // The value is the next argument, whatever it holds; the last -svg wins.
  EXPECT_EQ(parse({"-svg", "-v"}).svg_file, "-v");
  // The same "-v" must not count a second time as a switch.
  EXPECT_EQ(parse({"-svg", "-v"}).verbose, 0);
  EXPECT_EQ(parse({"-svg", "a", "-svg", "b"}).svg_file, "b");

  // Without a value: an error line, and the switches before it still count.
  const options missing = parse({"-v", "-svg"});
  EXPECT_EQ(missing.verbose, 1);
  EXPECT_EQ(missing.svg_file, "");
  EXPECT_EQ(missing.errors, std::vector<std::string>{"pinscope: -svg needs a file name"});
  // An empty argument is no file name, and is not read as a switch either.
  const options empty = parse({"-svg", "", "-v"});
  EXPECT_EQ(empty.svg_file, "");
  EXPECT_EQ(empty.verbose, 1);
  EXPECT_EQ(empty.errors, std::vector<std::string>{"pinscope: -svg needs a file name"});

  // "-h" after a switch that takes a value is that value; before it, it stops.
  EXPECT_FALSE(parse({"-svg", "-h"}).help);
  EXPECT_TRUE(parse({"-h", "-svg"}).help);
  // "-svg" comes after the stop, so its missing value is never noticed.
  EXPECT_TRUE(parse({"-h", "-svg"}).errors.empty());
}

TEST(PackOptions, EveryRankLearnsTheSwitches) {
  // "-h" is left out because it would end parsing; it gets its own round trip below. "-svg" is
  // given so that the empty name at the end shows it was dropped in packing.
  const options o = parse({"-v", "-byrank", "-numa", "-split_mask", "-oncpu", "-check", "-json",
                           "-cpulist", "-compact", "-svg", "f"});
  const options back = unpack_options(pack_options(o));
  // Compares the ten packed integers at once; the checks below confirm that values landed in the
  // right fields.
  EXPECT_EQ(pack_options(back), pack_options(o));
  EXPECT_EQ(back.verbose, 1);
  EXPECT_EQ(back.split_mask, 2);
  EXPECT_TRUE(back.check && back.json && back.cpulist && back.compact);
  EXPECT_FALSE(back.help);
  EXPECT_TRUE(unpack_options(pack_options(parse({"-h"}))).help);
  EXPECT_EQ(back.svg_file, "");  // only rank 0 writes the picture
}
