/*
 * Runs parse_attach_args on whole command lines, through parse, which adds the program name at
 * index 0. One test checks the fields that good lines fill, the other the exact error text of bad
 * ones.
 */
#include "attachargs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

attach_args parse(std::vector<const char *> args) {
  args.insert(args.begin(), "pinscope-attach");
  return parse_attach_args(static_cast<int>(args.size()), args.data());
}

}  // namespace

TEST(attachargs, reads_targets_and_switches) {
  const attach_args job = parse({"-v", "-check", "-for", "30", "-every", "50", "-o", "r.txt", "123.4"});
  EXPECT_EQ(job.error, "");
  EXPECT_EQ(job.job, "123");
  EXPECT_EQ(job.step, "4");
  EXPECT_EQ(job.seconds, 30);
  EXPECT_EQ(job.every_ms, 50);
  EXPECT_EQ(job.out_file, "r.txt");
  EXPECT_EQ(job.opts.verbose, 1);
  EXPECT_TRUE(job.opts.check);
  const attach_args pid = parse({"-pid", "4242", "-json"});
  EXPECT_EQ(pid.error, "");
  EXPECT_EQ(pid.pid, 4242);
  // No -for was given, so the default stays.
  EXPECT_EQ(pid.seconds, 5);
  EXPECT_TRUE(pid.job.empty());
  // -v is still read as a switch since it stands before -merge, while -b.json after it is a file
  // despite its dash.
  const attach_args merge = parse({"-v", "-merge", "a.json", "-b.json"});
  EXPECT_EQ(merge.error, "");
  EXPECT_EQ(merge.merge, (std::vector<std::string>{"a.json", "-b.json"}));
  EXPECT_TRUE(parse({"-h"}).help);
}

TEST(attachargs, says_the_first_thing_it_cannot_do) {
  // Each line fails for one reason. 0 and 3601 lie just outside the range of -for, "-for -v" has
  // no value, "-pid 3 12" names two kinds of target, and in "12.batch" the step isn't made of
  // digits.
  const std::vector<std::pair<std::vector<const char *>, std::string>> cases = {
      {{"-for", "0", "12"}, "pinscope-attach: -for needs a number of seconds from 1 to 3600"},
      {{"-for", "3601", "12"}, "pinscope-attach: -for needs a number of seconds from 1 to 3600"},
      {{"-for", "-v", "12"}, "pinscope-attach: -for needs a number of seconds from 1 to 3600"},
      {{"-pid", "x"}, "pinscope-attach: -pid needs a process id"},
      {{"-every", "5", "12"}, "pinscope-attach: -every needs a number of milliseconds from 10 to 10000"},
      {{"-chek", "12"}, "pinscope-attach: unknown switch -chek"},
      {{"-o"}, "pinscope-attach: -o needs a file name"},
      {{}, "pinscope-attach: no target: give JOBID, JOBID.STEP, -pid PID or -merge FILE..."},
      {{"-pid", "3", "12"}, "pinscope-attach: give one of JOBID[.STEP], -pid PID and -merge FILE..."},
      {{"12", "13"}, "pinscope-attach: one target only: 12 and 13"},
      {{"12.batch"}, "pinscope-attach: 12.batch is no Slurm job: give JOBID or JOBID.STEP"},
      {{"x12"}, "pinscope-attach: x12 is no Slurm job: give JOBID or JOBID.STEP"},
      {{"-merge"}, "pinscope-attach: -merge needs the files of -json -o FILE"},
  };
  // The number of arguments is printed to help find the failing case.
  for (const auto &[args, error] : cases) EXPECT_EQ(parse(args).error, error) << args.size();
}
