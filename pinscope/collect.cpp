#include "collect.h"

#include <mpi.h>

#include <cstring>
#include <string>

namespace {

// A text with its terminating NUL, as it travels.
void send_text(const std::string &text, int tag) {
  MPI_Send(text.c_str(), static_cast<int>(text.size()) + 1, MPI_CHAR, 0, tag, MPI_COMM_WORLD);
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
  if (nprocs < 2) return;
  const int nothers = nprocs - 1;

  // Counts: every receive is posted at once, from any source. MPI matches
  // them in the order they were posted, as one receive after the other
  // would, but the senders' messages need not wait for rank 0 to get round
  // to them.
  std::vector<int> counts(2 * static_cast<size_t>(nothers));
  std::vector<MPI_Request> requests(nothers);
  std::vector<MPI_Status> statuses(nothers);
  for (int i = 0; i < nothers; ++i)
    MPI_Irecv(&counts[2 * i], 2, MPI_INT, MPI_ANY_SOURCE, TAG_COUNTS, MPI_COMM_WORLD,
              &requests[i]);
  MPI_Waitall(nothers, requests.data(), statuses.data());
  for (int i = 0; i < nothers; ++i) {
    rankinfo &r = ranks[statuses[i].MPI_SOURCE];
    r.nthreads = counts[2 * i];
    r.proc_threads = counts[2 * i + 1];
    count_rank(fig, r.nthreads, r.proc_threads);
  }

  // Texts, from any source: each is probed for its length, then its receive
  // is posted from the probed sender, which matches the probed message.
  std::vector<std::string> texts(nothers);
  requests.assign(nothers, MPI_REQUEST_NULL);
  std::vector<int> sources(nothers);
  for (int i = 0; i < nothers; ++i) {
    MPI_Status status;
    int count = 0;
    MPI_Probe(MPI_ANY_SOURCE, TAG_OMPENV, MPI_COMM_WORLD, &status);
    MPI_Get_count(&status, MPI_CHAR, &count);
    sources[i] = status.MPI_SOURCE;
    texts[i].assign(static_cast<size_t>(count), '\0');
    MPI_Irecv(&texts[i][0], count, MPI_CHAR, sources[i], TAG_OMPENV, MPI_COMM_WORLD,
              &requests[i]);
  }
  MPI_Waitall(nothers, requests.data(), MPI_STATUSES_IGNORE);
  for (int i = 0; i < nothers; ++i) ranks[sources[i]].omp_num_threads = texts[i].c_str();

  // Thread records, source by source in record order. The three integers of
  // a record are posted first; a probe from the same source then sees the
  // fourth message, the mask, whose receive is posted with its length.
  requests.clear();
  for (int j = 1; j < nprocs; ++j) {
    rankinfo &r = ranks[j];
    r.threads.assign(r.nthreads > 0 ? r.nthreads : 0, threadinfo{});
    for (threadinfo &t : r.threads) {
      for (int *field : {&t.thread, &t.oncpu, &t.ncpus}) {
        requests.emplace_back();
        MPI_Irecv(field, 1, MPI_INT, j, TAG_THREAD, MPI_COMM_WORLD, &requests.back());
      }
      MPI_Status status;
      int count = 0;
      MPI_Probe(j, TAG_THREAD, MPI_COMM_WORLD, &status);
      MPI_Get_count(&status, MPI_CHAR, &count);
      t.mask.assign(static_cast<size_t>(count), '\0');
      requests.emplace_back();
      MPI_Irecv(&t.mask[0], count, MPI_CHAR, j, TAG_THREAD, MPI_COMM_WORLD, &requests.back());
    }
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  for (int j = 1; j < nprocs; ++j)
    for (threadinfo &t : ranks[j].threads) {
      t.mask.resize(std::strlen(t.mask.c_str()));
      const int length = static_cast<int>(t.mask.size());
      if (length > maxmasklen) maxmasklen = length;
    }
}
