/*
 * Derives a report's figures in one place: hosts, threads and mask width for every report, the
 * problems and layout classes where needs_of finds that the options call for them.
 */
#include "figures.h"

figure_needs needs_of(const options &opts) {
  figure_needs needs;
  needs.problems = opts.check || opts.strict || opts.json || !opts.svg_file.empty();
  needs.layouts = opts.compact;
  needs.layouts_by_policy = opts.mem;
  return needs;
}

report_figures derive_figures(const report &rep, figure_needs needs) {
  report_figures fig;
  fig.hosts = get_host_figures(rep);
  fig.threads = get_thread_figures(rep);
  fig.maxmasklen = get_maxmasklen(rep);
  if (needs.problems) fig.problems = find_problems(rep);
  if (needs.layouts) fig.layouts = layout_classes(rep, needs.layouts_by_policy);
  return fig;
}
