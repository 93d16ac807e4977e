/*
 * Derives a run's needs from its switches by boolean rules alone, reading and changing nothing
 * else.
 */
#include "needs.h"

run_needs needs_of(const options &opts) {
  const bool checked = opts.check || opts.strict || opts.json || opts.svg;
  run_needs needs;
  needs.host = checked || opts.topology || opts.mem || opts.gpus;
  needs.devices = checked || opts.gpus;
  // With "-check -gpus" this is false, as the GPU table needs the devices itself.
  needs.devices_for_gpus_only = needs.devices && !opts.json && !opts.svg && !opts.gpus;
  needs.mempolicy = checked || opts.mem;
  needs.figures.problems = checked;
  needs.figures.layouts = opts.compact;
  needs.figures.layouts_by_policy = opts.mem;
  return needs;
}
