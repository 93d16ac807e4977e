#include "collect.h"

#include <mpi.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>

namespace {

// A text with its terminating NUL, as it travels.
void send_text(const std::string &text, int tag) {
  MPI_Send(text.c_str(), static_cast<int>(text.size()) + 1, MPI_CHAR, 0, tag, MPI_COMM_WORLD);
}

void send_results(const wire_rank &self) {
  int counts[2] = {self.nthreads, self.proc_threads};
  MPI_Send(counts, 2, MPI_INT, 0, TAG_COUNTS, MPI_COMM_WORLD);
  send_text(self.omp_num_threads, TAG_OMPENV);
  for (int k = 0; k < self.nthreads; ++k) {
    const wire_thread &t = self.threads[k];
    MPI_Send(&t.thread, 1, MPI_INT, 0, TAG_THREAD, MPI_COMM_WORLD);
    MPI_Send(&t.oncpu, 1, MPI_INT, 0, TAG_THREAD, MPI_COMM_WORLD);
    MPI_Send(&t.ncpus, 1, MPI_INT, 0, TAG_THREAD, MPI_COMM_WORLD);
    send_text(t.mask, TAG_THREAD);
  }
}

// A received text without its terminator (and anything after a NUL).
void trim_text(std::string &text) { text.resize(std::strlen(text.c_str())); }

// Probes the next message of source and tag for its length and posts its
// receive into text, which it sizes to fit.
void post_text(int source, int tag, std::string &text, MPI_Request &request, int &from) {
  MPI_Status status;
  int count = 0;
  MPI_Probe(source, tag, MPI_COMM_WORLD, &status);
  MPI_Get_count(&status, MPI_CHAR, &count);
  from = status.MPI_SOURCE;
  text.assign(static_cast<std::size_t>(count), '\0');
  MPI_Irecv(&text[0], count, MPI_CHAR, from, tag, MPI_COMM_WORLD, &request);
}

// One sender's thread records whose receives are posted.
struct pending {
  int sender;
  std::vector<MPI_Request> requests;
};

}  // namespace

std::vector<std::string> gather_hosts(int rank, int nprocs, const std::string &hostname) {
  if (rank != 0) {
    send_text(hostname, TAG_HOST);
    return {};
  }
  std::vector<std::string> names(nprocs);
  names[0] = hostname;
  for (int i = 1; i < nprocs; ++i) {
    MPI_Request request;
    int from = 0;
    post_text(i, TAG_HOST, names[i], request, from);
    MPI_Wait(&request, MPI_STATUS_IGNORE);
    trim_text(names[i]);
  }
  return names;
}

void collect_results(int rank, int nprocs, const wire_rank &self,
                     const std::function<void(int, wire_rank &&)> &deliver) {
  if (rank != 0) {
    send_results(self);
    return;
  }
  if (nprocs < 2) return;
  std::vector<wire_rank> ranks(nprocs);

  // Counts, from any source, a window of receives at a time. MPI matches
  // posted receives in the order they were posted, as one receive after the
  // other would, but senders need not wait for rank 0 to get round to them.
  for (int first = 1; first < nprocs; first += receive_window) {
    const int n = std::min(receive_window, nprocs - first);
    std::vector<int> counts(2 * static_cast<std::size_t>(n));
    std::vector<MPI_Request> requests(n);
    std::vector<MPI_Status> statuses(n);
    for (int i = 0; i < n; ++i)
      MPI_Irecv(&counts[2 * i], 2, MPI_INT, MPI_ANY_SOURCE, TAG_COUNTS, MPI_COMM_WORLD,
                &requests[i]);
    MPI_Waitall(n, requests.data(), statuses.data());
    for (int i = 0; i < n; ++i) {
      wire_rank &r = ranks[statuses[i].MPI_SOURCE];
      r.nthreads = counts[2 * i];
      r.proc_threads = counts[2 * i + 1];
    }
  }

  // Texts, from any source: each is probed for its length, then its receive
  // is posted from the probed sender, which matches the probed message.
  for (int first = 1; first < nprocs; first += receive_window) {
    const int n = std::min(receive_window, nprocs - first);
    std::vector<std::string> texts(n);
    std::vector<MPI_Request> requests(n);
    std::vector<int> sources(n);
    for (int i = 0; i < n; ++i) post_text(MPI_ANY_SOURCE, TAG_OMPENV, texts[i], requests[i], sources[i]);
    MPI_Waitall(n, requests.data(), MPI_STATUSES_IGNORE);
    for (int i = 0; i < n; ++i) {
      trim_text(texts[i]);
      ranks[sources[i]].omp_num_threads = std::move(texts[i]);
    }
  }

  // Thread records, source by source in record order. The three integers of
  // a record are posted first; a probe from the same source then sees the
  // fourth message, the mask, whose receive is posted with its length. Once
  // receive_window senders are posted, the oldest is completed and handed
  // on before the next is posted.
  std::deque<pending> window;
  auto complete_oldest = [&] {
    pending &p = window.front();
    MPI_Waitall(static_cast<int>(p.requests.size()), p.requests.data(), MPI_STATUSES_IGNORE);
    wire_rank &r = ranks[p.sender];
    for (wire_thread &t : r.threads) trim_text(t.mask);
    deliver(p.sender, std::move(r));
    r = wire_rank{};
    window.pop_front();
  };
  for (int j = 1; j < nprocs; ++j) {
    if (static_cast<int>(window.size()) == receive_window) complete_oldest();
    wire_rank &r = ranks[j];
    r.threads.assign(r.nthreads > 0 ? r.nthreads : 0, wire_thread{});
    pending p{j, {}};
    p.requests.reserve(4 * r.threads.size());
    for (wire_thread &t : r.threads) {
      for (int *field : {&t.thread, &t.oncpu, &t.ncpus}) {
        p.requests.emplace_back();
        MPI_Irecv(field, 1, MPI_INT, j, TAG_THREAD, MPI_COMM_WORLD, &p.requests.back());
      }
      p.requests.emplace_back();
      int from = 0;
      post_text(j, TAG_THREAD, t.mask, p.requests.back(), from);
    }
    window.push_back(std::move(p));
  }
  while (!window.empty()) complete_oldest();
}

int scatter_flags(int rank, int nprocs, const std::vector<int> &flags) {
  int mine = 0;
  if (nprocs < 2) return rank == 0 && !flags.empty() ? flags[0] : 0;
  MPI_Scatter(rank == 0 ? flags.data() : nullptr, 1, MPI_INT, &mine, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return mine;
}

void collect_extras(int rank, int nprocs, const std::vector<std::uint8_t> &self,
                    const std::function<void(int, std::vector<std::uint8_t> &&)> &deliver) {
  if (rank != 0) {
    MPI_Send(self.data(), static_cast<int>(self.size()), MPI_BYTE, 0, TAG_EXTRA, MPI_COMM_WORLD);
    return;
  }
  for (int i = 1; i < nprocs; ++i) {
    MPI_Status status;
    int count = 0;
    MPI_Probe(MPI_ANY_SOURCE, TAG_EXTRA, MPI_COMM_WORLD, &status);
    MPI_Get_count(&status, MPI_BYTE, &count);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    MPI_Recv(bytes.data(), count, MPI_BYTE, status.MPI_SOURCE, TAG_EXTRA, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    deliver(status.MPI_SOURCE, std::move(bytes));
  }
}

std::vector<std::vector<std::uint8_t>> gather_bytes(MPI_Comm comm, const std::vector<std::uint8_t> &mine,
                                                    std::uint64_t limit) {
  int me = 0, members = 0;
  MPI_Comm_rank(comm, &me);
  MPI_Comm_size(comm, &members);
  // Every member plans the same rounds from every member's size.
  std::vector<std::uint64_t> sizes(static_cast<std::size_t>(members));
  const std::uint64_t size = mine.size();
  MPI_Allgather(&size, 1, MPI_UINT64_T, sizes.data(), 1, MPI_UINT64_T, comm);
  std::vector<std::vector<std::uint8_t>> all;
  if (me == 0) {
    all.resize(static_cast<std::size_t>(members));
    for (int i = 0; i < members; ++i) all[static_cast<std::size_t>(i)].reserve(sizes[static_cast<std::size_t>(i)]);
  }
  std::size_t sent = 0;
  std::vector<std::uint8_t> buffer;
  for (const gather_round &round : plan_rounds(sizes, limit)) {
    const int count = round.counts[static_cast<std::size_t>(me)];
    if (me == 0) buffer.resize(static_cast<std::size_t>(round.total));
    MPI_Gatherv(mine.data() + sent, count, MPI_BYTE, buffer.data(), round.counts.data(),
                round.displs.data(), MPI_BYTE, 0, comm);
    sent += static_cast<std::size_t>(count);
    if (me != 0) continue;
    for (int i = 0; i < members; ++i) {
      const auto at = buffer.begin() + round.displs[static_cast<std::size_t>(i)];
      all[static_cast<std::size_t>(i)].insert(all[static_cast<std::size_t>(i)].end(), at,
                                              at + round.counts[static_cast<std::size_t>(i)]);
    }
  }
  return all;
}

namespace {

// Two hashes of a key, each a colour for MPI_Comm_split (0 to INT_MAX).
int fnv_colour(const std::string &key) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  return static_cast<int>(h & 0x7fffffff);
}
int std_colour(const std::string &key) {
  return static_cast<int>(std::hash<std::string>{}(key) & 0x7fffffff);
}

}  // namespace

host_comms split_by_host(const std::string &key) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm node = MPI_COMM_NULL;
  if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &node) != MPI_SUCCESS ||
      node == MPI_COMM_NULL)
    MPI_Comm_dup(MPI_COMM_WORLD, &node);
  // Parted by two independent hashes of the key, one split each: ranks of
  // different keys share a part only where both hashes collide.
  MPI_Comm part = MPI_COMM_NULL;
  MPI_Comm_split(node, fnv_colour(key), rank, &part);
  MPI_Comm_free(&node);
  host_comms comms;
  MPI_Comm_split(part, std_colour(key), rank, &comms.host);
  MPI_Comm_free(&part);
  int host_rank = 0;
  MPI_Comm_rank(comms.host, &host_rank);
  MPI_Comm_split(MPI_COMM_WORLD, host_rank == 0 ? 0 : MPI_UNDEFINED, rank, &comms.leaders);
  return comms;
}

std::vector<int> world_ranks(MPI_Comm comm) {
  int size = 0;
  MPI_Comm_size(comm, &size);
  MPI_Group group, world;
  MPI_Comm_group(comm, &group);
  MPI_Comm_group(MPI_COMM_WORLD, &world);
  std::vector<int> mine(static_cast<std::size_t>(size)), ranks(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) mine[static_cast<std::size_t>(i)] = i;
  MPI_Group_translate_ranks(group, size, mine.data(), world, ranks.data());
  MPI_Group_free(&group);
  MPI_Group_free(&world);
  return ranks;
}

void free_host_comms(host_comms &comms) {
  if (comms.host != MPI_COMM_NULL) MPI_Comm_free(&comms.host);
  if (comms.leaders != MPI_COMM_NULL) MPI_Comm_free(&comms.leaders);
}
