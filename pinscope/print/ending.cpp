#include "ending.h"

#include <cstdlib>
#include <functional>

#include "banner.h"
#include "figures.h"
#include "json.h"
#include "outfile.h"
#include "outside.h"
#include "svg.h"
#include "textreport.h"

namespace {

// Writes lead and then what write prints to out in one write, so that no
// other process's line on the same stream lands inside them.
void write_whole(std::FILE *out, const std::string &lead, const std::function<void(std::FILE *)> &write) {
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *buffer = open_memstream(&text, &size);
  if (buffer) {
    std::fputs(lead.c_str(), buffer);
    write(buffer);
    std::fclose(buffer);
    (void)!std::fwrite(text, 1, size, out);
    std::free(text);
  } else {
    std::fputs(lead.c_str(), out);
    write(out);
  }
  std::fflush(out);
}

// Writes the file by write_file; false, said on standard error, where that fails.
bool written(const std::string &program, const std::string &file, const std::function<void(std::FILE *)> &write) {
  const std::string why = write_file(file, write);
  if (why.empty()) return true;
  std::fprintf(stderr, "%s: cannot write %s: %s\n", program.c_str(), file.c_str(), why.c_str());
  return false;
}

}  // namespace

ending_status end_report(report rep, const options &opts, const ending_plan &plan) {
  fit_host_masks(rep);
  mark_outside_cpus(rep);
  const report_figures fig = derive_figures(rep, needs_of(opts).figures);
  ending_status status;
  auto write = [&](std::FILE *out) {
    if (opts.json)
      print_json(out, rep, fig);
    else
      print_report(out, rep, fig, opts);
  };
  if (plan.report_file.empty()) {
    write_whole(plan.report_out, plan.lead, write);
  } else {
    std::fputs(plan.lead.c_str(), stderr);
    status.failed = !written(plan.program, plan.report_file, write);
  }
  for (const std::string &e : plan.errors) std::fprintf(stderr, "%s\n", e.c_str());
  status.failed = status.failed || !plan.errors.empty();
  // A replay's CPUs beyond its topology are the user's choice, and the
  // report is whole: no failure.
  for (const std::string &m : outside_messages(rep, opts.sysroot)) std::fprintf(stderr, "%s\n", m.c_str());
  if (!plan.svg_file.empty() &&
      !written(plan.program, plan.svg_file, [&](std::FILE *out) { print_svg(out, rep, fig, opts); }))
    status.failed = true;
  if (opts.strict && !rep.unobserved.empty())
    std::fprintf(stderr, "%s: -strict: %s, nothing of theirs was checked: a status 0 ends with 2\n",
                 plan.program.c_str(), unobserved_line(rep.unobserved).c_str());
  status.problems = opts.strict && ((fig.problems && !fig.problems->empty()) || !rep.unobserved.empty());
  return status;
}
