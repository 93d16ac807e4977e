// The record of our own: what a rank tells rank 0 beyond its threads, when
// a switch asks for more than the original messages carry. It is one
// document per rank (CBOR, inside the rank's record of the gather by hosts,
// hostpack.h); a new probe adds one key to it and one reader in
// apply_extras, never a message.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "report.h"

// The document as it travels, and back. from_wire_document gives a null
// document for bytes that are no CBOR document.
std::vector<std::uint8_t> to_wire_document(const nlohmann::ordered_json &doc);
nlohmann::ordered_json from_wire_document(const std::vector<std::uint8_t> &bytes);

// The rank's own document: the OpenMP placement variables and the GPU
// runtimes' variables as this process sees them, its cpuset's memory nodes
// (the live /proc/self/status), and each thread's memory policy where self
// holds one.
nlohmann::ordered_json own_extras(const rank_record &self);

// Stores what rank r's document says in the report (its rank record, and
// its host's record for what a host's reading rank sends); a key the
// document lacks leaves the model as it is.
void apply_extras(report &rep, int r, const nlohmann::ordered_json &doc);
