// pinscope: started as every rank of an MPI job, it reports how the ranks
// are spread over hosts and where each rank's OpenMP threads may run.

#include <mpi.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "args.h"
#include "collect.h"
#include "gather.h"
#include "hosts.h"
#include "records.h"
#include "sampling.h"
#include "startup.h"
#include "summary.h"
#include "table.h"

int main(int argc, char **argv) {
  int byrank = 0, show_numa = 0, split_mask = 0, show_oncpu = 0;
  int maxmasklen = 0;

  char compiler[100];
  get_compiler_info(compiler, sizeof compiler);

  char hostname[100] = {};
  gethostname(hostname, sizeof hostname - 1);

  MPI_Init(&argc, &argv);
  int nprocs = 0, rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  const int rankwidth = get_rankwidth(nprocs);

  // Under "-h" rank 0 has written the help text; every rank then ends the
  // job cleanly, told by this one broadcast.
  int stop = 0;
  if (rank == 0) stop = get_args(argc, argv, byrank, show_numa, split_mask, show_oncpu);
  MPI_Bcast(&stop, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (stop) {
    MPI_Finalize();
    return 0;
  }

  if (rank == 0) print_banner(stdout, compiler);

  std::vector<rankinfo> ranks(nprocs);

  hostfigures hosts;
  static hostinfo *hostlist;  // kept until the process ends
  hostlist = gather_hosts(rank, nprocs, hostname, ranks, hosts);
  if (rank == 0)
    print_host_summary(stdout, nprocs, nhosts, verbose, hostlist, rankwidth, hosts.hostwidth,
                       hosts.minranks, hosts.maxranks);
  std::fflush(stdout);

  std::vector<int> numa_map;
  int numcpus = 0;
  sample_threads(rank, ranks, show_numa, numa_map, numcpus, maxmasklen);

  threadfigures threads;
  collect_results(rank, nprocs, ranks, maxmasklen, threads);

  if (rank == 0) print_thread_summary(stdout, nprocs, nhosts, threads, ranks);

  if (rank == 0 && verbose)
    print_binding_table(stdout, {byrank, show_oncpu, split_mask, hosts.hostwidth, rankwidth, maxmasklen},
                        hostlist, ranks);

  std::fflush(stdout);
  MPI_Finalize();
  return 0;
}
