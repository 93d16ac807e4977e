// What a run must read and derive for the outputs its switches ask for:
// the one answer both front ends go by.
#pragma once

#include "options.h"

// Which of the costlier figures to derive: each takes a pass over every
// thread's CPU set.
struct figure_needs {
  bool problems = false;  // the binding check's problems
  bool layouts = false;   // the layout classes of the hosts
  bool layouts_by_policy = false;  // the threads' memory policies part the classes too
};

// What a run reads beyond each rank's threads and masks, and what it
// derives from the finished model.
struct run_needs {
  bool host = false;       // each host's topology (once per host), and the ranks' environment documents
  bool devices = false;    // the host's PCI and OS devices with its topology
  // The devices are shown only through the GPUs the ranks may use (the
  // check's text), so a host with no GPU-class device needs no I/O walk.
  bool devices_for_gpus_only = false;
  bool mempolicy = false;  // each thread's memory policy
  figure_needs figures;    // what derive_figures derives
};

// "-check", "-strict", "-json" and "-svg" (the outputs that hold the
// check) need the host with its devices, the memory policies and the
// problems; "-topology" the host; "-gpus" the host with its devices; "-mem"
// the host, the memory policies, and layout classes parted by them;
// "-compact" the layout classes. A run of none of them reads no host. The
// devices are for the GPUs alone under "-check" or "-strict" without
// "-json", "-svg" or "-gpus".
run_needs needs_of(const options &opts);
