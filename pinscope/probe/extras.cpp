/*
 * Builds a rank's extra document, turns it into CBOR and back, and stores a received one in the
 * report. own_extras has to run in the process it describes, since it reads that process's
 * environment. Bytes that do not decode become a null document, which apply_extras ignores.
 */
#include "extras.h"

#include "devices.h"
#include "documents.h"
#include "envread.h"
#include "memread.h"

#include <cstdlib>

namespace {

// A variable's text, or null when it is unset.
nlohmann::ordered_json env_text(const char *name) {
  const char *value = std::getenv(name);
  return value ? nlohmann::ordered_json(value) : nlohmann::ordered_json();
}

}  // namespace

std::vector<std::uint8_t> to_wire_document(const nlohmann::ordered_json &doc) {
  return nlohmann::ordered_json::to_cbor(doc);
}

nlohmann::ordered_json from_wire_document(const std::vector<std::uint8_t> &bytes) {
  // The two flags ask for strict parsing, so trailing bytes are an error, and for no exceptions,
  // so a failure comes back as a discarded value.
  nlohmann::ordered_json doc = nlohmann::ordered_json::from_cbor(bytes, true, false);
  if (doc.is_discarded()) return nullptr;
  return doc;
}

nlohmann::ordered_json own_extras(const rank_record &self) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["omp_places"] = env_text("OMP_PLACES");
  doc["omp_proc_bind"] = env_text("OMP_PROC_BIND");
  doc["gpu_variables"] = gpu_env_to_wire(read_gpu_env());
  doc["mems_allowed"] = read_mems_allowed();
  bool sampled = false;
  for (const thread_record &t : self.threads) sampled = sampled || t.mempolicy.has_value();
  // The key is left out unless some thread holds a policy. Once it is written, threads without one
  // get a null, so that a policy's index stays its thread's index.
  if (sampled) {
    nlohmann::ordered_json policies = nlohmann::ordered_json::array();
    for (const thread_record &t : self.threads)
      policies.push_back(t.mempolicy ? mempolicy_json(*t.mempolicy) : nlohmann::ordered_json());
    doc["mempolicies"] = std::move(policies);
  }
  return doc;
}

void apply_extras(report &rep, int r, const nlohmann::ordered_json &doc) {
  if (!doc.is_object() || r < 0 || r >= rep.nprocs) return;
  rank_record &rank = rep.ranks[r];
  apply_env_document(rank, doc);
  if (const auto p = doc.find("mempolicies"); p != doc.end() && p->is_array())
    for (std::size_t i = 0; i < p->size() && i < rank.threads.size(); ++i)
      rank.threads[i].mempolicy = mempolicy_from_json((*p)[i]);
  if (const auto host = doc.find("host"); host != doc.end()) apply_host_document(rep.hosts[rank.host], *host);
}
