#include "collect.h"

#include <mpi.h>

#include <string>

namespace {

// A text with its terminating NUL, as it travels.
void send_text(const std::string &text, int tag) {
  MPI_Send(text.c_str(), static_cast<int>(text.size()) + 1, MPI_CHAR, 0, tag, MPI_COMM_WORLD);
}

// Receives the next text of tag from source whole, whatever its length: the
// probe gives its element count, and the copy holds the characters before
// the first NUL of what arrived. Sets *from to the sender.
std::string receive_text(int source, int tag, int *from) {
  MPI_Status status;
  MPI_Probe(source, tag, MPI_COMM_WORLD, &status);
  int count = 0;
  MPI_Get_count(&status, MPI_CHAR, &count);
  std::string buffer(static_cast<size_t>(count), '\0');
  MPI_Recv(&buffer[0], count, MPI_CHAR, status.MPI_SOURCE, tag, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
  if (from != nullptr) *from = status.MPI_SOURCE;
  return std::string(buffer.c_str());
}

void send_results(const rankinfo &self) {
  int counts[2] = {self.nthreads, self.proc_threads};
  MPI_Send(counts, 2, MPI_INT, 0, TAG_COUNTS, MPI_COMM_WORLD);
  send_text(self.omp_num_threads, TAG_OMPENV);
  for (int k = 0; k < self.nthreads; ++k) {
    const threadinfo &t = self.threads[k];
    MPI_Send(&t.thread, 1, MPI_INT, 0, TAG_THREAD, MPI_COMM_WORLD);
    MPI_Send(&t.oncpu, 1, MPI_INT, 0, TAG_THREAD, MPI_COMM_WORLD);
    MPI_Send(&t.ncpus, 1, MPI_INT, 0, TAG_THREAD, MPI_COMM_WORLD);
    send_text(t.mask, TAG_THREAD);
  }
}

}  // namespace

threadfigures own_figures(const rankinfo &self) {
  threadfigures fig;
  fig.minthreads = fig.maxthreads = self.nthreads;
  fig.excess_ranks = self.proc_threads > self.nthreads ? 1 : 0;
  return fig;
}

void count_rank(threadfigures &fig, int nthreads, int proc_threads) {
  if (nthreads < fig.minthreads) fig.minthreads = nthreads;
  if (nthreads > fig.maxthreads) fig.maxthreads = nthreads;
  if (proc_threads > nthreads) ++fig.excess_ranks;
}

void collect_results(int rank, int nprocs, std::vector<rankinfo> &ranks, int &maxmasklen,
                     threadfigures &fig) {
  if (rank != 0) {
    send_results(ranks[rank]);
    return;
  }
  fig = own_figures(ranks[0]);

  for (int i = 1; i < nprocs; ++i) {
    int counts[2] = {0, 0};
    MPI_Status status;
    MPI_Recv(counts, 2, MPI_INT, MPI_ANY_SOURCE, TAG_COUNTS, MPI_COMM_WORLD, &status);
    rankinfo &r = ranks[status.MPI_SOURCE];
    r.nthreads = counts[0];
    r.proc_threads = counts[1];
    count_rank(fig, r.nthreads, r.proc_threads);
  }

  for (int i = 1; i < nprocs; ++i) {
    int source = 0;
    std::string text = receive_text(MPI_ANY_SOURCE, TAG_OMPENV, &source);
    ranks[source].omp_num_threads = std::move(text);
  }

  for (int j = 1; j < nprocs; ++j) {
    rankinfo &r = ranks[j];
    r.threads.assign(r.nthreads > 0 ? r.nthreads : 0, threadinfo{});
    for (threadinfo &t : r.threads) {
      MPI_Recv(&t.thread, 1, MPI_INT, j, TAG_THREAD, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      MPI_Recv(&t.oncpu, 1, MPI_INT, j, TAG_THREAD, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      MPI_Recv(&t.ncpus, 1, MPI_INT, j, TAG_THREAD, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      t.mask = receive_text(j, TAG_THREAD, nullptr);
      const int length = static_cast<int>(t.mask.size());
      if (length > maxmasklen) maxmasklen = length;
    }
  }
}
