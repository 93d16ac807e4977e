// The records of a gather by hosts as they travel: each rank packs its own
// record for its host's leader, each leader packs its host's document and
// its ranks' records into one message for rank 0, and rank 0 reads the
// messages into the report model. Plain bytes, no MPI: what travels is
// decoded straight into the model's records, never kept as documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report.h"

// A rank's record as it travels: its counts, OMP_NUM_THREADS as to_wire
// gives it ("undefined" when unset), its threads' numbers, CPUs sampled on
// and counts with their CPU sets as bits, then extras, its record of our
// own (extras.h's document as CBOR; empty when the run needs none).
std::vector<std::uint8_t> pack_rank(const rank_record &self, const std::vector<std::uint8_t> &extras);

// One host's message: its host name, hostdoc (host_document's CBOR; empty
// when the leader read none), then for each member i its world rank
// ranks[i] and its packed record records[i] (as many as ranks).
std::vector<std::uint8_t> pack_host(const std::string &name, const std::vector<std::uint8_t> &hostdoc,
                                    const std::vector<int> &ranks,
                                    const std::vector<std::vector<std::uint8_t>> &records);

// The host name and the world ranks a host's message holds, or nothing
// for bytes that are no whole message of pack_host.
struct host_header {
  std::string name;
  std::vector<int> ranks;
};
std::optional<host_header> read_host_header(const std::vector<std::uint8_t> &message);

// Reads a host's message into rep, whose hosts and ranks make_report laid
// out from every message's header: its host document into the host of its
// first rank, unless that host already holds a topology or the reason it
// has none (the first message of a host name wins, as the lowest rank of
// the name read it); each rank's record (add_rank) and its record of our
// own (apply_extras), skipping rank skip (-1 for none: rank 0 keeps the
// record it sampled itself) and ranks outside rep. Returns false, leaving
// what was read so far, where the bytes are no whole message.
bool apply_host_message(report &rep, const std::vector<std::uint8_t> &message, int skip);
