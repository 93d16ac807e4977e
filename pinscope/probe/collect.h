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

// A rank's place in a gather by hosts. The ranks of one key (host name
// and host_identity) are one host; its lowest rank leads it.
struct host_group {
  int leader = 0;             // world rank of the rank's host's leader
  std::vector<int> members;   // on a leader: its host's world ranks, increasing (itself first)
  std::vector<int> leaders;   // on a leader: every host's leader, increasing (rank 0 first)
};

// Every rank above 0 sends its key to rank 0 (TAG_KEY, one text); rank 0
// takes them as they come, picks the lowest rank of each key as its
// host's leader and tells each rank above 0 its leader, and each leader
// its host's members and the leaders (TAG_LEADER, one message of ints).
// One rank is its own leader, without a message.
host_group group_by_key(int rank, int nprocs, const std::string &key);

// Collective over the leaders alone (MPI_Comm_create_group): their
// communicator, ordered by world rank, rank 0 first; MPI_COMM_NULL on a
// rank that leads no host.
MPI_Comm leaders_comm(const host_group &group);

// bytes to world rank dest under tag, in pieces of round_limit bytes
// and a last one of fewer (0 where the size is a multiple of it): one
// message for any size under 2 GiB, and no int count overflows. recv_bytes
// takes one such sending from source (or MPI_ANY_SOURCE, the next
// sender's) and gives its sender and bytes.
struct received_bytes {
  int from = 0;
  std::vector<std::uint8_t> bytes;
};
void send_bytes(const std::vector<std::uint8_t> &bytes, int dest, int tag);
received_bytes recv_bytes(int source, int tag);

// Collective over comm: every member's bytes, in member order, on the
// member of rank 0 (an empty list elsewhere). The sizes are gathered as
// 64-bit numbers and the bytes in rounds (plan_rounds) of at most limit
// bytes each, so no int count or offset overflows whatever the total.
std::vector<std::vector<std::uint8_t>> gather_bytes(MPI_Comm comm, const std::vector<std::uint8_t> &mine,
                                                    std::uint64_t limit = round_limit);
