#include "ending.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "figures.h"
#include "json.h"
#include "outside.h"
#include "svg.h"
#include "testfiles.h"
#include "testio.h"
#include "testjob.h"
#include "textreport.h"

namespace {

// Two ranks on one host stacked on CPU 0: a problem for the check.
report stacked() { return make_job({{"a", {"1.", "1."}}, {"a", {"1.", ".1"}}}); }

// What the printers write of rep as end_report finishes it.
std::string expected(report rep, const options &opts, bool picture = false) {
  fit_host_masks(rep);
  mark_outside_cpus(rep);
  const report_figures fig = derive_figures(rep, needs_of(opts).figures);
  return printed([&](std::FILE *out) {
    if (picture)
      print_svg(out, rep, fig, opts);
    else if (opts.json)
      print_json(out, rep, fig);
    else
      print_report(out, rep, fig, opts);
  });
}

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The report after the lead, on the stream; the errors after it on
// standard error, and a status that tells them.
TEST(EndReport, ToTheStreamWithItsLeadThenTheErrors) {
  for (const bool json : {false, true}) {
    options opts;
    opts.json = json;
    opts.verbose = 1;
    ending_plan plan;
    plan.program = "prog";
    plan.lead = "prog: first\n";
    plan.errors = {"prog: -svg needs a file name"};
    ending_status status;
    testing::internal::CaptureStderr();
    const std::string out = printed([&](std::FILE *f) {
      plan.report_out = f;
      status = end_report(stacked(), opts, plan);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: -svg needs a file name\n");
    EXPECT_EQ(out, "prog: first\n" + expected(stacked(), opts)) << json;
    EXPECT_TRUE(status.failed);
    EXPECT_FALSE(status.problems);
  }
}

// -strict with a problem: the report and the picture in their files, the
// lead on standard error; a file that cannot be written is said and fails.
TEST(EndReport, FilesAndStrict) {
  scratch dir;
  options opts;
  opts.strict = true;
  opts.svg = true;
  ending_plan plan;
  plan.program = "prog";
  plan.lead = "prog: first\n";
  plan.report_file = dir.dir + "/report";
  plan.svg_file = dir.dir + "/picture.svg";
  testing::internal::CaptureStderr();
  ending_status status = end_report(stacked(), opts, plan);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: first\n");
  EXPECT_EQ(slurp(plan.report_file), expected(stacked(), opts));
  EXPECT_EQ(slurp(plan.svg_file), expected(stacked(), opts, true));
  EXPECT_FALSE(status.failed);
  EXPECT_TRUE(status.problems);

  plan.lead.clear();
  plan.svg_file = dir.dir + "/no/picture.svg";
  testing::internal::CaptureStderr();
  status = end_report(make_job({{"a", {"1."}}}), opts, plan);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prog: cannot write " + plan.svg_file + ": No such file or directory\n");
  EXPECT_TRUE(status.failed);
  EXPECT_FALSE(status.problems);
}

// Ranks that went unchecked fail -strict, said after everything else.
TEST(EndReport, UnobservedRanksUnderStrict) {
  scratch dir;
  for (const bool strict : {false, true}) {
    options opts;
    opts.strict = strict;
    report rep = make_job({{"a", {"1."}}, {"a", {".1"}}});
    rep.unobserved = {1};
    ending_plan plan;
    plan.program = "prog";
    plan.report_file = dir.dir + "/report";
    testing::internal::CaptureStderr();
    const ending_status status = end_report(rep, opts, plan);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status.problems, strict);
    EXPECT_EQ(err.find("prog: -strict: ") == 0, strict) << err;
    EXPECT_EQ(err.find("nothing of theirs was checked: a status 0 ends with 2\n") != std::string::npos, strict);
  }
}
