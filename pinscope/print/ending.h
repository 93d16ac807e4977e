// The end of a report: every output of the finished model (the text or the
// JSON document, the check, the picture and the lines on standard error
// around them) for given switches, the same for every front end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "report.h"

// Where a front end's outputs go, and what it says around them.
struct ending_plan {
  std::string program;             // the name its own messages begin with ("pinscope", "pinscope-run")
  std::FILE *report_out = stdout;  // where the report goes when report_file is ""
  std::string report_file;         // the file it goes to instead
  std::string svg_file;            // the picture's file; "" for none
  // Said before the report: on report_out in the report's own write, or on
  // standard error where the report goes to a file.
  std::string lead;
  std::vector<std::string> errors;  // lines said on standard error after the report
};

// How the outputs went.
struct ending_status {
  bool failed = false;    // errors were said, or a file could not be written
  bool problems = false;  // "-strict": the check found a problem, or ranks went unchecked
};

// Finishes rep (the masks of each host fitted to one width, the CPUs
// outside each host's topology marked), derives its figures by
// needs_of(opts), and writes, in this order: the report (under "-json" the
// JSON document, else the text report) whole in one write to report_out,
// then flushed, or to report_file by write_file ("PROGRAM: cannot write
// FILE: REASON" where that fails); plan.errors; the lines on the CPUs
// outside a host's topology (outside_messages); the picture to svg_file by
// write_file (the same line where that fails); and under "-strict" where
// rep.unobserved names ranks, "PROGRAM: -strict: RANKS, nothing of theirs
// was checked: a status 0 ends with 2". Every line on standard error ends
// with a newline.
ending_status end_report(report rep, const options &opts, const ending_plan &plan);
