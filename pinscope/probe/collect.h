// Moving every rank's results to rank 0. Nothing here computes: rank 0
// hands on what it received.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
