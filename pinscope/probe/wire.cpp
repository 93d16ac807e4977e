/*
 * Converts a rank's results between the report model and the form that travels, drawing each
 * thread's CPU set as mask text and reading it back.
 */
#include "wire.h"

wire_rank to_wire(const rank_record &self) {
  wire_rank w;
  w.nthreads = self.nthreads;
  w.proc_threads = self.proc_threads;
  w.omp_num_threads = self.omp_num_threads.value_or(unset_text);
  w.threads.reserve(self.threads.size());
  for (const thread_record &t : self.threads)
    w.threads.push_back({t.thread, t.oncpu, t.ncpus, draw_mask(t.cpus)});
  return w;
}

rank_record from_wire(wire_rank &&received) {
  rank_record r;
  r.nthreads = received.nthreads;
  r.proc_threads = received.proc_threads;
  r.omp_num_threads = omp_text_from_wire(received.omp_num_threads);
  r.threads.reserve(received.threads.size());
  for (wire_thread &t : received.threads) {
    r.threads.push_back({t.thread, t.oncpu, t.ncpus, cpuset_from_mask(t.mask)});
    // Swapping with an empty temporary gives the text's memory back now, so masks do not pile up
    // beside the sets.
    std::string().swap(t.mask);  // the text is done with
  }
  return r;
}
