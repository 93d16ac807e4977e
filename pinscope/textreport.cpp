#include "textreport.h"

#include "check.h"
#include "hosts.h"
#include "startup.h"
#include "summary.h"
#include "table.h"

void print_report(std::FILE *out, const report &rep, const options &opts) {
  print_banner(out, rep.compiler.c_str());
  print_host_summary(out, rep, opts);
  if (rep.numa) print_numa_map(out, *rep.numa);
  print_thread_summary(out, rep, opts);
  if (opts.verbose) print_binding_table(out, rep, opts);
  if (opts.check) {
    // One empty line before the block; the table ends with one already.
    if (!opts.verbose) std::fputs("\n", out);
    print_check(out, rep, opts);
  }
}
