/*
 * Gathers the figures the printers share from a finished report, computing the optional ones only
 * on request.
 */
#include "figures.h"

std::optional<std::vector<gpu_view>> gpu_views_of(const report &rep) {
  bool any = false;
  for (const host_record &h : rep.hosts) any = any || h.devices.has_value();
  if (!any) return std::nullopt;
  std::vector<gpu_view> views;
  views.reserve(rep.ranks.size());
  // Every rank gets a view, even on a host without devices, so that a rank's number is its index
  // here.
  for (std::size_t r = 0; r < rep.ranks.size(); ++r) views.push_back(rank_gpus(rep, static_cast<int>(r)));
  return views;
}

report_figures derive_figures(const report &rep, figure_needs needs) {
  report_figures fig;
  fig.hosts = get_host_figures(rep);
  fig.threads = get_thread_figures(rep);
  fig.maxmasklen = get_maxmasklen(rep);
  // The three results of the check are set together or not at all.
  if (needs.problems) {
    fig.problems = find_problems(rep);
    fig.notes = find_rebound(rep);
    fig.wandering = find_wandering(rep);
  }
  if (needs.layouts) fig.layouts = layout_classes(rep, needs.layouts_by_policy);
  fig.gpu_views = gpu_views_of(rep);
  return fig;
}
