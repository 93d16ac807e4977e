// The documents a rank's reading sends beside its threads, of its own
// environment and of its host, read into the report model: the one decoder
// of every front end, for either JSON type as the document arrived.
#pragma once

#include <nlohmann/json.hpp>

#include "report.h"

// Stores what an environment document says in the rank's record:
//   {"omp_num_threads", "omp_places", "omp_proc_bind": text|null,
//    "gpu_variables": gpu_env_to_wire's form|null, "mems_allowed": [NODE...]}
// A key the document lacks leaves its field as it is (a document that is
// no object, every field); a text that is null or no text is "unset", GPU
// variables null or not of that form are "not read", a memory node that is
// no number from 0 to 2^20 - 1 is left out. Other keys are not read.
void apply_env_document(rank_record &rank, const nlohmann::json &doc);
void apply_env_document(rank_record &rank, const nlohmann::ordered_json &doc);

// Stores a host document (host_document's {"topology", "topology_error",
// "devices"}) in the host's record: its topology (none where it is null,
// missing or not of topology_json's form), the reason it was not read (the
// document's, else "the topology did not arrive whole" where it has none),
// and its devices where the document has the key (none where null or not
// of devices_to_wire's form). A document that is no object leaves the
// record as it is.
void apply_host_document(host_record &host, const nlohmann::json &doc);
void apply_host_document(host_record &host, const nlohmann::ordered_json &doc);
