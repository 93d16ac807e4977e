/*
 * Prints the report section by section to one stream; the options and the optional parts of the
 * report decide which sections appear. The shorter overload derives the figures first and hands
 * them to the longer one, whose sections share them.
 */
#include "textreport.h"

#include "banner.h"
#include "check.h"
#include "checkblock.h"
#include "gpurows.h"
#include "hosts.h"
#include "summary.h"
#include "table.h"
#include "text.h"
#include "topolines.h"

void print_report(std::FILE *out, const report &rep, const report_figures &fig,
                  const options &opts) {
  // Tested before rep.program, so an attached report takes this banner even when both are set.
  if (rep.attached) {
    print_attach_banner(out, rep);
  } else if (rep.program) {
    print_run_banner(out, *rep.program, rep.compiler.c_str(), without_mpi(rep));
    if (!rep.unobserved.empty()) std::fprintf(out, "%s\n\n", unobserved_line(rep.unobserved).c_str());
  } else
    print_banner(out, rep.compiler.c_str());
  print_host_summary(out, rep, fig, opts);
  if (opts.topology) print_topology(out, rep, opts);
  if (rep.numa) print_numa_map(out, *rep.numa);
  print_thread_summary(out, rep, fig, opts);
  // pinscope-run's -mem is where each rank's memory lies, not the threads'
  // policies of pinscope's table.
  if (opts.mem && rep.program) print_rank_memory(out, rep);
  if (opts.gpus) print_gpus(out, rep, fig, opts);
  if (opts.verbose && rep.program && opts.mem) {
    // Memory was already printed per rank above, so the table gets a copy of the options with mem
    // off.
    options table = opts;
    table.mem = false;
    print_binding_table(out, rep, fig, table);
  } else if (opts.verbose) {
    print_binding_table(out, rep, fig, opts);
  }
  if (opts.check) {
    // One empty line before the block; the table ends with one already.
    if (!opts.verbose) std::fputs("\n", out);
    print_check(out, rep, fig, opts);
  }
}

void print_report(std::FILE *out, const report &rep, const options &opts) {
  print_report(out, rep, derive_figures(rep, needs_of(opts).figures), opts);
}
