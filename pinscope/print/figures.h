// The figures of the finished report model that the printers read: derived
// once on rank 0 after every rank has been heard, so that no printer climbs
// back over the model for them.
#pragma once

#include <optional>
#include <vector>

#include "check.h"
#include "gpuenv.h"
#include "layouts.h"
#include "needs.h"
#include "report.h"

// The figures of one report.
struct report_figures {
  host_figures hosts;                                // get_host_figures
  thread_figures threads;                            // get_thread_figures
  int maxmasklen = 0;                                // get_maxmasklen
  std::optional<std::vector<problem>> problems;      // find_problems, when needed
  std::optional<std::vector<rebound_note>> notes;    // find_rebound, with the problems
  std::optional<std::vector<wandering_note>> wandering;  // find_wandering, with the problems
  std::optional<std::vector<layout_class>> layouts;  // layout_classes, when needed
  // By rank, when any host's devices were read: the GPUs each rank may use
  // (rank_gpus); a rank of a host whose devices were not read has the empty
  // view.
  std::optional<std::vector<gpu_view>> gpu_views;
};

// The GPU views of gpu_views in report_figures: none when no host's devices
// were read.
std::optional<std::vector<gpu_view>> gpu_views_of(const report &rep);

// The figures of rep; problems and layouts are set where needs asks for them
// and left empty (none) otherwise; gpu_views whenever a host has devices.
report_figures derive_figures(const report &rep, figure_needs needs);
