// Moving every rank's results to rank 0. Nothing here computes: rank 0
// hands on what it received.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <mpi.h>

#include "pieces.h"
#include "wire.h"

// Senders whose receives rank 0 has posted at any one time.
constexpr int receive_window = 64;

// Every rank above 0 sends its host name to rank 0 (TAG_HOST); rank 0
// receives them from ranks 1, 2, ... in turn, each whole whatever its
// length. Returns every rank's name on rank 0 (names[r] for rank r), an
// empty list elsewhere.
std::vector<std::string> gather_hosts(int rank, int nprocs, const std::string &hostname);

// Ranks above 0 send self: counts (TAG_COUNTS), OMP_NUM_THREADS text
// (TAG_OMPENV) and thread records (TAG_THREAD, four messages a record) with
// blocking sends. Rank 0 takes counts and texts from any source, then thread
// records source by source, every text whole at any length, with receives
// posted ahead for at most receive_window senders at a time; it hands each
// sender's results to deliver(sender, results) as soon as they are complete,
// senders in increasing order. One rank moves nothing.
void collect_results(int rank, int nprocs, const wire_rank &self,
                     const std::function<void(int, wire_rank &&)> &deliver);

// Rank 0 hands flags[r] to each rank r (one scatter; flags has nprocs
// entries on rank 0, is unread elsewhere). Returns the rank's own flag.
int scatter_flags(int rank, int nprocs, const std::vector<int> &flags);

// Ranks above 0 send their record of our own, self, as one message
// (TAG_EXTRA) with a blocking send. Rank 0 receives them from any source,
// one at a time, each whole at any length, and hands each to
// deliver(sender, bytes) as soon as it is in. One rank moves nothing.
void collect_extras(int rank, int nprocs, const std::vector<std::uint8_t> &self,
                    const std::function<void(int, std::vector<std::uint8_t> &&)> &deliver);

// The communicators of a gather by hosts. host: the ranks of one host
// (the ranks that share memory with this one, parted further by host
// identity key), ordered by world rank; its rank 0 is the host's leader.
// leaders: the leaders, ordered by world rank (world rank 0 first), on
// leaders only; MPI_COMM_NULL elsewhere.
struct host_comms {
  MPI_Comm host = MPI_COMM_NULL;
  MPI_Comm leaders = MPI_COMM_NULL;
};

// Collective over MPI_COMM_WORLD: parts the ranks by host. The ranks that
// share memory (MPI_Comm_split_type, else every rank together where the
// library can't split so) are parted again by key (the host name and
// host_identity), by two splits on two independent 31-bit hashes of it, so
// that ranks whose host names or host files differ never share a leader,
// whatever the library takes for one node (but where both hashes collide).
host_comms split_by_host(const std::string &key);

// The world rank of each member of comm, in member order (no message).
std::vector<int> world_ranks(MPI_Comm comm);

// Frees what split_by_host made.
void free_host_comms(host_comms &comms);

// Collective over comm: every member's bytes, in member order, on the
// member of rank 0 (an empty list elsewhere). The sizes are gathered as
// 64-bit numbers and the bytes in rounds (plan_rounds) of at most limit
// bytes each, so no int count or offset overflows whatever the total.
std::vector<std::vector<std::uint8_t>> gather_bytes(MPI_Comm comm, const std::vector<std::uint8_t> &mine,
                                                    std::uint64_t limit = round_limit);
