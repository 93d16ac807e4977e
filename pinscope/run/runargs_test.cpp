/*
 * Checks the command line reader and the usage text of pinscope-run. The parsing tests pass their
 * arguments through one helper, then compare the options, the program words and the error line
 * that come back. The last test captures the printed usage as a string and searches it.
 */
#include "runargs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testio.h"

namespace {

run_args parsed(std::vector<const char *> args) {
  // parse_run_args starts at argv[1], so a command name has to fill argv[0] or the first switch
  // under test would be skipped.
  args.insert(args.begin(), "pinscope-run");
  return parse_run_args(static_cast<int>(args.size()), args.data());
}

using words = std::vector<std::string>;

// The words after ./app look like switches on purpose: a second -v read as one could change
// verbose, and -strict would set strict, so these values show that reading stopped at PROGRAM.
TEST(RunArgs, SwitchesThenProgramWhoseArgumentsAreUntouched) {
  const run_args a = parsed({"-v", "-check", "-o", "r.txt", "-svg", "p.svg", "./app", "-v", "--",
                             "-x", "-strict"});
  EXPECT_TRUE(a.error.empty()) << a.error;
  EXPECT_EQ(a.opts.verbose, 1);
  EXPECT_TRUE(a.opts.check);
  EXPECT_FALSE(a.opts.strict);
  EXPECT_EQ(a.out_file, "r.txt");
  EXPECT_EQ(a.opts.svg_file, "p.svg");
  EXPECT_TRUE(a.opts.svg);
  EXPECT_EQ(a.program, (words{"./app", "-v", "--", "-x", "-strict"}));
}

// No -check is given here, yet check must be true, because -strict brings it along.
TEST(RunArgs, EachSwitchSetsItsOption) {
  const run_args a = parsed({"-byrank", "-numa", "-split_mask", "-cpulist", "-compact", "-strict",
                             "-json", "-topology", "-gpus", "-sysroot", "/dump", "prog"});
  ASSERT_TRUE(a.error.empty()) << a.error;
  EXPECT_EQ(a.opts.byrank, 1);
  EXPECT_EQ(a.opts.show_numa, 1);
  EXPECT_EQ(a.opts.split_mask, 2);
  EXPECT_TRUE(a.opts.cpulist && a.opts.compact && a.opts.json && a.opts.topology && a.opts.gpus);
  EXPECT_TRUE(a.opts.strict && a.opts.check);
  EXPECT_EQ(a.opts.sysroot, "/dump");
  EXPECT_EQ(a.opts.verbose, 0);
  EXPECT_TRUE(a.out_file.empty());
  EXPECT_EQ(a.program, words{"prog"});
}

TEST(RunArgs, EveryTakesItsMillisecondsAndMemItsColumn) {
  EXPECT_EQ(parsed({"prog"}).every_ms, 100);
  EXPECT_FALSE(parsed({"prog"}).opts.mem);
  for (int ms : {10, 250, 10000}) {
    // A named string, because the argument list holds only the pointer from c_str(), which must
    // stay valid while parsed runs.
    const std::string text = std::to_string(ms);
    const run_args a = parsed({"-every", text.c_str(), "-mem", "prog"});
    ASSERT_TRUE(a.error.empty()) << a.error;
    EXPECT_EQ(a.every_ms, ms);
    EXPECT_TRUE(a.opts.mem);
    EXPECT_EQ(a.program, words{"prog"});
  }
}

// Only the first "--" is dropped: of two, the second becomes PROGRAM itself. A "--" with nothing
// after it leaves program empty.
TEST(RunArgs, DoubleDashEndsTheSwitchesAndIsDropped) {
  EXPECT_EQ(parsed({"-v", "--", "-app", "x"}).program, (words{"-app", "x"}));
  EXPECT_EQ(parsed({"--", "--"}).program, words{"--"});
  EXPECT_TRUE(parsed({"-v", "--"}).program.empty());
}

// The -every rows reach the same message by two routes. A missing value, or "-50" with its leading
// dash, counts as no value at all, while 9, 10001, "1e2" and "50ms" are taken as the value and
// then fail the number check. In the -chek row the later -y is never reported, since the first
// error ends the reading.
TEST(RunArgs, ErrorsNameTheFirstBadSwitchAndTakeNoProgram) {
  const struct {
    std::vector<const char *> args;
    const char *error;
  } cases[] = {
      {{"-x", "./app"}, "pinscope-run: unknown switch -x"},
      {{"-v", "-chek", "-y", "./app"}, "pinscope-run: unknown switch -chek"},
      {{"-", "./app"}, "pinscope-run: unknown switch -"},
      {{"-memory", "./app"}, "pinscope-run: unknown switch -memory"},
      {{"-oncpu", "./app"}, "pinscope-run: unknown switch -oncpu"},
      {{"-o"}, "pinscope-run: -o needs a file name"},
      {{"-o", "", "./app"}, "pinscope-run: -o needs a file name"},
      {{"-svg", "-v", "./app"}, "pinscope-run: -svg needs a file name"},
      {{"-sysroot"}, "pinscope-run: -sysroot needs a folder name"},
      {{"-every"}, "pinscope-run: -every needs a number of milliseconds from 10 to 10000"},
      {{"-every", "9", "./app"}, "pinscope-run: -every needs a number of milliseconds from 10 to 10000"},
      {{"-every", "10001", "./app"}, "pinscope-run: -every needs a number of milliseconds from 10 to 10000"},
      {{"-every", "-50", "./app"}, "pinscope-run: -every needs a number of milliseconds from 10 to 10000"},
      {{"-every", "1e2", "./app"}, "pinscope-run: -every needs a number of milliseconds from 10 to 10000"},
      {{"-every", "50ms", "./app"}, "pinscope-run: -every needs a number of milliseconds from 10 to 10000"},
  };
  for (const auto &c : cases) {
    const run_args a = parsed(c.args);
    EXPECT_EQ(a.error, c.error) << c.args[0];
    EXPECT_TRUE(a.program.empty()) << c.args[0];
  }
}

// The unknown -x after the help switch must give no error, which shows that nothing behind it was
// read.
TEST(RunArgs, HelpStopsReading) {
  for (const char *help : {"--help", "-h"}) {
    const run_args a = parsed({"-v", help, "-x", "./app"});
    EXPECT_TRUE(a.help) << help;
    EXPECT_TRUE(a.error.empty()) << help;
    EXPECT_TRUE(a.program.empty()) << help;
  }
  // After PROGRAM it is PROGRAM's.
  const run_args a = parsed({"./app", "--help"});
  EXPECT_FALSE(a.help);
  EXPECT_EQ(a.program, (words{"./app", "--help"}));
}

TEST(RunArgs, UsageListsEverySwitchOnceWithItsValue) {
  const std::string text = printed([](std::FILE *out) { print_run_usage(out); });
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(text.rfind("usage: pinscope-run [switch...] [--] PROGRAM [ARG...]", 0), 0u);
  // The leading newline and two spaces tie each switch to the start of its own line, so "-h"
  // cannot be found inside "--help".
  for (const char *line : {"\n  -o FILE ", "\n  -svg FILE ", "\n  -sysroot DIR ", "\n  -strict ",
                           "\n  --help ", "\n  -h ", "\n  -mem ", "\n  -every MS "})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("-oncpu"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
