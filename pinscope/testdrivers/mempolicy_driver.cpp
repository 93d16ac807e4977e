// Test driver: every rank reads its memory nodes and each of its OpenMP
// threads its own memory policy, as pinscope does, and prints them one rank
// after the other.
//
//   mempolicy_driver [-set THREAD MODE]
//
// With -set, thread THREAD first sets its own policy to MODE (bind,
// interleave, preferred, local or default) on the first node of the
// rank's memory nodes. Lines:
//
//   rank R mems_allowed LIST
//   rank R thread T flags FLAGS mempolicy TEXT
//
// FLAGS the mode flags joined by commas, "-" for none.

#include <mpi.h>
#include <numaif.h>
#include <omp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lists.h"
#include "memread.h"

namespace {

// Sets the calling thread's policy to mode on node; false, with a message,
// when the call fails or mode is unknown.
bool set_own_policy(const std::string &mode, int node, int max_node) {
  std::vector<unsigned long> mask(max_node / 64 + 1, 0);
  mask[node / 64] |= 1UL << (node % 64);
  // set_mempolicy counts one bit fewer than maxnode says.
  const unsigned long maxnode = max_node + 2;
  long done = -1;
  if (mode == "bind") done = set_mempolicy(MPOL_BIND, mask.data(), maxnode);
  else if (mode == "interleave") done = set_mempolicy(MPOL_INTERLEAVE, mask.data(), maxnode);
  else if (mode == "preferred") done = set_mempolicy(MPOL_PREFERRED, mask.data(), maxnode);
  else if (mode == "local") done = set_mempolicy(MPOL_LOCAL, nullptr, 0);
  else if (mode == "default") done = set_mempolicy(MPOL_DEFAULT, nullptr, 0);
  else errno = EINVAL;
  if (done != 0) std::fprintf(stderr, "set_mempolicy %s: %s\n", mode.c_str(), std::strerror(errno));
  return done == 0;
}

}  // namespace

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  int nprocs = 0, rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  int set_thread = -1;
  std::string set_mode;
  if (argc == 4 && std::strcmp(argv[1], "-set") == 0) {
    set_thread = std::atoi(argv[2]);
    set_mode = argv[3];
  }

  const int max_node = live_max_node();
  const std::vector<int> mems = read_mems_allowed();
  std::vector<mempolicy_record> policies;
  bool set_failed = false;
#pragma omp parallel
  {
#pragma omp single
    policies.resize(omp_get_num_threads());
    const int t = omp_get_thread_num();
    if (t == set_thread && (mems.empty() || !set_own_policy(set_mode, mems.front(), max_node)))
      set_failed = true;
    policies[t] = read_mempolicy(max_node);
  }

  for (int r = 0; r < nprocs; ++r) {
    MPI_Barrier(MPI_COMM_WORLD);
    if (r != rank) continue;
    std::printf("rank %d mems_allowed %s\n", rank, format_list(mems).c_str());
    for (std::size_t t = 0; t < policies.size(); ++t) {
      std::string flags;
      for (const std::string &f : policies[t].flags) flags += (flags.empty() ? "" : ",") + f;
      std::printf("rank %d thread %zu flags %s mempolicy %s\n", rank, t,
                  flags.empty() ? "-" : flags.c_str(), mempolicy_text(policies[t]).c_str());
      if (!policies[t].error.empty())
        std::fprintf(stderr, "rank %d thread %zu: %s\n", rank, t, policies[t].error.c_str());
    }
    std::fflush(stdout);
  }
  MPI_Finalize();
  return set_failed ? 1 : 0;
}
