/*
 * Tests the switch lookup, the parser, the help and usage texts and the packing of options for a
 * broadcast. Rows of arguments pass through parse, which builds the argv that parse_args reads.
 * The tests of the display switches go on through run_args, which narrows the options to a
 * settings value that can be compared. Switch numbers and the count of usage lines are fixed here,
 * so a change to the switch table shows up in more than one test.
 */
#include "switches.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

TEST(SwitchNum, MatchesWholeSwitchesOnly) {
  // The numbers are positions in the switch table, so a row added anywhere but at its end moves
  // those after it. Many of the rows wanting 0 are near misses: another case, a trailing space, a
  // second dash or an attached value.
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

// The options that the display switches change, plus stopped, which is 1 when help ended the
// reading. The cases below fill the fields by position, so their order matters.
struct settings {
  int verbose, byrank, show_numa, split_mask, show_oncpu, stopped;
  bool operator==(const settings &o) const {
    return verbose == o.verbose && byrank == o.byrank && show_numa == o.show_numa &&
           split_mask == o.split_mask && show_oncpu == o.show_oncpu && stopped == o.stopped;
  }
};

std::ostream &operator<<(std::ostream &os, const settings &s) {
  return os << "{v=" << s.verbose << " byrank=" << s.byrank << " numa=" << s.show_numa
            << " split=" << s.split_mask << " oncpu=" << s.show_oncpu << " stopped=" << s.stopped
            << "}";
}

// Takes args by value because argv needs pointers to writable characters. The program name goes in
// first, as parsing starts at argv[1], and it must go in before data() is called: an insert moves
// the strings and would leave the pointers dangling. The closing null pointer is not counted in
// argc.
options parse(std::vector<std::string> args) {
  args.insert(args.begin(), "pinscope");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_args(static_cast<int>(args.size()), argv.data());
}

settings run_args(const std::vector<std::string> &args) {
  const options o = parse(args);
  if (o.help) do_help();
  return {o.verbose, o.byrank, o.show_numa, o.split_mask, o.show_oncpu, o.help ? 1 : 0};
}

}  // namespace

TEST(GetArgs, AppliesSwitchesInOrder) {
  // A want row reads verbose, byrank, show_numa, split_mask, show_oncpu, stopped. "-v" sets its
  // field and does not count, "-split_mask" stores 2, and "-oncpu" flips its field, so two of them
  // give 0 and three give 1.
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
  const struct {
    std::vector<std::string> args;
    settings want;
  } cases[] = {
      {{"-h"}, {0, 0, 0, 0, 0, 1}},
      {{"-v", "-h"}, {1, 0, 0, 0, 0, 1}},
      {{"-h", "-v", "-oncpu"}, {0, 0, 0, 0, 0, 1}},
  };
  for (const auto &c : cases) {
    // Capturing has to start before run_args, which does the writing. The whole text is compared,
    // so one more line on standard error fails the test.
    testing::internal::CaptureStderr();
    settings got = run_args(c.args);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), help_text);
    EXPECT_EQ(got, c.want);
  }
}

// The expected text is matched with its spellings as they stand, so changing them in help_text
// alone fails here.
TEST(Help, IsTheDocumentedText) {
  const std::string text = help_text;
  EXPECT_EQ(text.rfind("pinscope2 [-v] [-byrank]\n\nSwitches accepted\n -h            produce help informationand exit\n", 0), 0u);
  EXPECT_NE(text.find(" -byrank       oreder binding info by rank rather than host\n"), std::string::npos);
  EXPECT_NE(text.find(" -numa         encode NUMA mapping in binding mapt\n"), std::string::npos);
  const std::string tail = "on how threads are bound to cpus on each host\n\n\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find('%'), std::string::npos);
}

TEST(ParseArgs, SwitchesOfOurOwn) {
  const options o = parse({"-check", "-json", "-cpulist", "-compact", "-svg", "pic.svg", "-v"});
  EXPECT_TRUE(o.check && o.json && o.cpulist && o.compact);
  EXPECT_EQ(o.svg_file, "pic.svg");
  EXPECT_EQ(o.verbose, 1);
  EXPECT_TRUE(o.errors.empty());

  // The value is the next argument; the last -svg wins.
  EXPECT_EQ(parse({"-svg", "a", "-svg", "b"}).svg_file, "b");
  // Only a leading "-" rules a value out, so "./" in front lets a file be called "-v".
  EXPECT_EQ(parse({"-svg", "./-v"}).svg_file, "./-v");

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

  // "-h" stops reading wherever it is.
  EXPECT_TRUE(parse({"-h", "-svg"}).help);
  EXPECT_TRUE(parse({"-h", "-svg"}).errors.empty());
}

TEST(ParseArgs, AValueNeverSwallowsASwitch) {
  // An argument that starts with "-" is no value: the switch has none, and
  // the argument is read as what it is.
  const std::string no_name = "pinscope: -svg needs a file name";
  // In "-svg -svg -v" the first switch meets a "-" and records an error, the second does the same
  // at "-v", and "-v" is then applied: two errors, verbose 1. In "-svg -v pic.svg" the name comes
  // too late and is ignored as a loose argument, so svg_file stays empty.
  const struct {
    std::vector<std::string> args;
    bool check, help, usage;
    int verbose;
    std::vector<std::string> errors;
  } cases[] = {
      {{"-svg", "-check"}, true, false, false, 0, {no_name}},
      {{"-svg", "-h"}, false, true, false, 0, {no_name}},
      {{"-svg", "--help"}, false, true, true, 0, {no_name}},
      {{"-svg", "-v", "pic.svg"}, false, false, false, 1, {no_name}},
      {{"-svg", "-", "-v"}, false, false, false, 1, {no_name}},
      {{"-svg", "-nosuch", "-v"}, false, false, false, 1, {no_name}},
      {{"-svg", "-svg", "-v"}, false, false, false, 1, {no_name, no_name}},
  };
  for (const auto &c : cases) {
    const options o = parse(c.args);
    std::string joined;
    for (const auto &a : c.args) joined += a + " ";
    EXPECT_EQ(o.svg_file, "") << joined;
    EXPECT_EQ(o.check, c.check) << joined;
    EXPECT_EQ(o.help, c.help) << joined;
    EXPECT_EQ(o.usage, c.usage) << joined;
    EXPECT_EQ(o.verbose, c.verbose) << joined;
    EXPECT_EQ(o.errors, c.errors) << joined;
  }
}

TEST(ParseArgs, StrictMakesUnknownSwitchesErrors) {
  // For "-chek -svg -strict --v" the line about "-chek" is held until parsing ends and strict is
  // known, yet it still comes out first.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> errors;
  } cases[] = {
      // Without -strict they are ignored, as ever.
      {{"-chek", "--v", "-", "-V"}, {}},
      {{"-strict"}, {}},
      {{"-strict", "-chek"}, {"pinscope: unknown switch -chek"}},
      // -strict counts wherever it is; errors keep the arguments' order.
      {{"-chek", "-svg", "-strict", "--v"},
       {"pinscope: unknown switch -chek", "pinscope: -svg needs a file name",
        "pinscope: unknown switch --v"}},
      {{"-strict", "-", "-svg=x", "-Check"},
       {"pinscope: unknown switch -", "pinscope: unknown switch -svg=x",
        "pinscope: unknown switch -Check"}},
      // Only an argument that starts with "-" can be a switch.
      {{"-strict", "chek", "value", ""}, {}},
      // A value is no switch, whatever it holds.
      {{"-strict", "-svg", "x-y"}, {}},
  };
  for (const auto &c : cases) {
    const options o = parse(c.args);
    std::string joined;
    for (const auto &a : c.args) joined += a + " ";
    EXPECT_EQ(o.errors, c.errors) << joined;
  }
  const options o = parse({"-strict"});
  EXPECT_TRUE(o.strict);
  // "-strict" turns check on as well, while "-check" leaves strict off.
  EXPECT_TRUE(o.check);
  EXPECT_FALSE(parse({"-check"}).strict);
  // Help wins: reading stops there, and what follows is never looked at.
  EXPECT_TRUE(parse({"-strict", "-h", "-chek"}).errors.empty());
}

TEST(Usage, OneLinePerSwitchOfTheTable) {
  const options o = parse({"--help", "-v"});
  EXPECT_TRUE(o.help && o.usage);
  EXPECT_EQ(o.verbose, 0);
  EXPECT_FALSE(parse({"-h"}).usage);

  char *data = nullptr;
  size_t size = 0;
  // The stream writes into memory it allocates itself. data and size are settled only once it is
  // flushed or closed, so text is copied after fclose, and the buffer is the caller's to free.
  std::FILE *out = open_memstream(&data, &size);
  print_usage(out);
  std::fclose(out);
  const std::string text(data, size);
  std::free(data);
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("usage: pinscope", 0), 0u);
  // Every switch, and nothing else, starts a line of its own, in table
  // order (the switch numbers).
  std::vector<int> numbers;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    ASSERT_EQ(l.rfind("  -", 0), 0u) << l;
    // Skips the two leading spaces and ends at the next one: for "  -svg FILE " that space is at
    // index 6, so the 4 characters "-svg" are taken.
    const std::string name = l.substr(2, l.find(' ', 2) - 2);
    numbers.push_back(get_switch_num(name.c_str()));
    EXPECT_GT(l.size(), 17u) << "no description: " << l;
  }
  std::vector<int> want;
  // A name that is no switch gives 0 and a line out of order gives a wrong number, so equality
  // with 1, 2, 3 and so on checks both the names and their order.
  for (int n = 1; n <= static_cast<int>(lines.size()) - 1; ++n) want.push_back(n);
  EXPECT_EQ(numbers, want);
  EXPECT_NE(text.find("  -svg FILE "), std::string::npos);
  EXPECT_EQ(get_switch_num("--help"), 13);
  EXPECT_EQ(get_switch_num("-strict"), 12);
  EXPECT_NE(text.find("  -sysroot DIR "), std::string::npos);
  EXPECT_EQ(static_cast<int>(lines.size()) - 1, 18);  // through --version
}

TEST(PackOptions, EveryRankLearnsTheSwitches) {
  const options o = parse({"-v", "-byrank", "-numa", "-split_mask", "-oncpu", "-check", "-json",
                           "-cpulist", "-compact", "-svg", "f", "-strict"});
  const options back = unpack_options(pack_options(o));
  // Comparing the packed arrays checks all the integers that travel at once. It works because no
  // "-sysroot" is given here: unpacking puts the length into sysroot_size, while packing measures
  // the text in sysroot.
  EXPECT_EQ(pack_options(back), pack_options(o));
  EXPECT_EQ(back.verbose, 1);
  EXPECT_EQ(back.split_mask, 2);
  EXPECT_TRUE(back.check && back.json && back.cpulist && back.compact && back.strict);
  EXPECT_FALSE(back.help);
  EXPECT_FALSE(unpack_options(pack_options(parse({"-check"}))).strict);
  const options usage = unpack_options(pack_options(parse({"--help"})));
  EXPECT_TRUE(usage.help && usage.usage);
  EXPECT_TRUE(unpack_options(pack_options(parse({"-h"}))).help);
  EXPECT_EQ(back.svg_file, "");  // only rank 0 writes the picture
  EXPECT_TRUE(back.svg);         // but every rank knows there is one

  const options more = unpack_options(
      pack_options(parse({"-topology", "-mem", "-gpus", "-sysroot", "/tmp/node7"})));
  EXPECT_TRUE(more.topology && more.mem && more.gpus);
  EXPECT_FALSE(more.svg);
  EXPECT_EQ(more.sysroot, "");  // it travels in a broadcast of its own, of this length:
  EXPECT_EQ(more.sysroot_size, 10);
}

TEST(ParseArgs, SysrootTakesAFolderButNeverASwitch) {
  EXPECT_EQ(parse({"-sysroot", "dump/n01"}).sysroot, "dump/n01");
  EXPECT_EQ(parse({"-sysroot", "dump/n01", "-sysroot", "dump/n02"}).sysroot, "dump/n02");  // the last wins
  // The argument after "-sysroot" is still applied as a switch, so check is set beside the one
  // error.
  const options o = parse({"-sysroot", "-check"});
  EXPECT_EQ(o.sysroot, "");
  EXPECT_TRUE(o.check);
  EXPECT_EQ(o.errors, std::vector<std::string>{"pinscope: -sysroot needs a folder name"});
}
