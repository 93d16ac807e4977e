#include "collect.h"

#include <mpi.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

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

void send_bytes(const std::vector<std::uint8_t> &bytes, int dest, int tag) {
  std::uint64_t at = 0;
  for (;;) {
    const std::uint64_t piece = std::min<std::uint64_t>(round_limit, bytes.size() - at);
    MPI_Send(bytes.data() + at, static_cast<int>(piece), MPI_BYTE, dest, tag, MPI_COMM_WORLD);
    at += piece;
    if (piece < round_limit) return;
  }
}

received_bytes recv_bytes(int source, int tag) {
  received_bytes got;
  for (;;) {
    MPI_Status status;
    int count = 0;
    MPI_Probe(source, tag, MPI_COMM_WORLD, &status);
    MPI_Get_count(&status, MPI_BYTE, &count);
    source = got.from = status.MPI_SOURCE;
    const std::size_t at = got.bytes.size();
    got.bytes.resize(at + static_cast<std::size_t>(count));
    MPI_Recv(got.bytes.data() + at, count, MPI_BYTE, source, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (static_cast<std::uint64_t>(count) < round_limit) return got;
  }
}

host_group group_by_key(int rank, int nprocs, const std::string &key) {
  host_group g;
  if (nprocs < 2) {
    g.members = g.leaders = {0};
    return g;
  }
  if (rank != 0) {
    send_text(key, TAG_KEY);
    // [leader] for a member; [rank, n, members..., m, leaders...] for a leader.
    MPI_Status status;
    int count = 0;
    MPI_Probe(0, TAG_LEADER, MPI_COMM_WORLD, &status);
    MPI_Get_count(&status, MPI_INT, &count);
    std::vector<int> told(static_cast<std::size_t>(count));
    MPI_Recv(told.data(), count, MPI_INT, 0, TAG_LEADER, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    g.leader = told.empty() ? 0 : told[0];
    if (g.leader == rank && told.size() >= 2) {
      const std::size_t n = static_cast<std::size_t>(told[1]);
      g.members.assign(told.begin() + 2, told.begin() + 2 + static_cast<long>(n));
      g.leaders.assign(told.begin() + 3 + static_cast<long>(n), told.end());
    }
    return g;
  }
  // Rank 0: every rank's key, received as it comes; the first rank of each
  // key leads it.
  std::vector<std::string> keys(static_cast<std::size_t>(nprocs));
  keys[0] = key;
  for (int i = 1; i < nprocs; ++i) {
    MPI_Status status;
    int count = 0;
    MPI_Probe(MPI_ANY_SOURCE, TAG_KEY, MPI_COMM_WORLD, &status);
    MPI_Get_count(&status, MPI_CHAR, &count);
    std::string text(static_cast<std::size_t>(count), '\0');
    MPI_Recv(&text[0], count, MPI_CHAR, status.MPI_SOURCE, TAG_KEY, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    trim_text(text);
    keys[static_cast<std::size_t>(status.MPI_SOURCE)] = std::move(text);
  }
  std::map<std::string, int> first;
  std::vector<int> leader_of(static_cast<std::size_t>(nprocs));
  std::map<int, std::vector<int>> members;
  for (int r = 0; r < nprocs; ++r) {
    const int leader = first.emplace(keys[static_cast<std::size_t>(r)], r).first->second;
    leader_of[static_cast<std::size_t>(r)] = leader;
    members[leader].push_back(r);
  }
  std::vector<int> leaders;
  for (const auto &m : members) leaders.push_back(m.first);
  std::vector<std::vector<int>> told(static_cast<std::size_t>(nprocs));
  std::vector<MPI_Request> requests;
  requests.reserve(static_cast<std::size_t>(nprocs));
  for (int r = 1; r < nprocs; ++r) {
    std::vector<int> &t = told[static_cast<std::size_t>(r)];
    t.push_back(leader_of[static_cast<std::size_t>(r)]);
    if (t[0] == r) {
      const std::vector<int> &mine = members[r];
      t.push_back(static_cast<int>(mine.size()));
      t.insert(t.end(), mine.begin(), mine.end());
      t.push_back(static_cast<int>(leaders.size()));
      t.insert(t.end(), leaders.begin(), leaders.end());
    }
    requests.emplace_back();
    MPI_Isend(t.data(), static_cast<int>(t.size()), MPI_INT, r, TAG_LEADER, MPI_COMM_WORLD,
              &requests.back());
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  g.members = members[0];
  g.leaders = std::move(leaders);
  return g;
}

MPI_Comm leaders_comm(const host_group &g) {
  if (g.leaders.empty()) return MPI_COMM_NULL;
  MPI_Group world, group;
  MPI_Comm_group(MPI_COMM_WORLD, &world);
  MPI_Group_incl(world, static_cast<int>(g.leaders.size()), g.leaders.data(), &group);
  MPI_Comm comm = MPI_COMM_NULL;
  MPI_Comm_create_group(MPI_COMM_WORLD, group, TAG_LEADER, &comm);
  MPI_Group_free(&group);
  MPI_Group_free(&world);
  return comm;
}

