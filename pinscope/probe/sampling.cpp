#include "sampling.h"

#include <mpi.h>
#include <omp.h>

#include <cstdlib>

#include "affinity.h"
#include "memread.h"

int count_team() {
  int counter = 0;
#pragma omp parallel
  {
#pragma omp atomic
    ++counter;
  }
  return counter;
}

std::string omp_num_threads_text() {
  const char *value = std::getenv("OMP_NUM_THREADS");
  return value ? value : unset_text;
}

std::vector<thread_record> sample_team(int nrecords, int numcpus, bool mem) {
  // The node mask is sized once, from the live possible nodes.
  const int max_node = mem ? live_max_node() : 0;
  std::vector<thread_record> threads(nrecords > 0 ? nrecords : 0);
  // What a record holds when the second team is smaller than the first.
  for (int t = 0; t < nrecords; ++t) threads[t] = {t, -1, 0, make_cpuset(numcpus)};

#pragma omp parallel
  {
    const int t = omp_get_thread_num();
    int oncpu;
#pragma omp critical
    oncpu = getlastcpu();
    cpuset cpus = getaffinity(numcpus != 0, numcpus);
    // A thread of a larger second team has no record to write.
    if (t < nrecords) {
      threads[t] = {t, oncpu, count_cpus(cpus), std::move(cpus)};
      if (mem) threads[t].mempolicy = read_mempolicy(max_node);
    }
  }
  return threads;
}

own_sample sample_threads(bool show_numa, const std::string &root, bool mem) {
  MPI_Barrier(MPI_COMM_WORLD);

  own_sample s;
  s.self.nthreads = count_team();
  s.self.proc_threads = get_process_threadcount();
  s.self.omp_num_threads = omp_text_from_wire(omp_num_threads_text());

  s.numcpus = getnumcpus(root);
  if (show_numa) s.numa = prepare_numa_map(s.numcpus, root);

  s.self.threads = sample_team(s.self.nthreads, s.numcpus, mem);

  MPI_Barrier(MPI_COMM_WORLD);
  return s;
}
