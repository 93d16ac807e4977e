/*
 * Carries a rank's OpenMP placement variables to the report: own_extras reads them from the
 * environment into a JSON document, the wire functions turn it into CBOR and back, and
 * apply_extras stores it in the rank's record. host_readers separately flags one rank per host
 * name.
 */
#include "extras.h"

#include <cstdlib>
#include <unordered_set>

namespace {

// A variable's text, or null when it is unset.
nlohmann::json env_text(const char *name) {
  const char *value = std::getenv(name);
  return value ? nlohmann::json(value) : nlohmann::json();
}

std::optional<std::string> text_of(const nlohmann::json &doc, const char *key) {
  const auto at = doc.find(key);
  if (at == doc.end() || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

}  // namespace

std::vector<int> host_readers(const std::vector<std::string> &names) {
  std::vector<int> flags(names.size(), 0);
  std::unordered_set<std::string> seen;
  // insert reports true for a name's first appearance, hence the lowest rank has the flag.
  for (std::size_t r = 0; r < names.size(); ++r)
    if (seen.insert(names[r]).second) flags[r] = 1;
  return flags;
}

std::vector<std::uint8_t> to_wire_document(const nlohmann::json &doc) {
  return nlohmann::json::to_cbor(doc);
}

nlohmann::json from_wire_document(const std::vector<std::uint8_t> &bytes) {
  // The flags refuse bytes left over after the document and turn a parse error into a discarded
  // value instead of an exception; the caller then gets null.
  nlohmann::json doc = nlohmann::json::from_cbor(bytes, true, false);
  if (doc.is_discarded()) return nullptr;
  return doc;
}

nlohmann::json own_extras() {
  nlohmann::json doc = nlohmann::json::object();
  doc["omp_places"] = env_text("OMP_PLACES");
  doc["omp_proc_bind"] = env_text("OMP_PROC_BIND");
  return doc;
}

void apply_extras(report &rep, int r, const nlohmann::json &doc) {
  if (!doc.is_object() || r < 0 || r >= rep.nprocs) return;
  rank_record &rank = rep.ranks[r];
  // A key that is missing leaves the field as it was, while a null or any other non-string clears
  // it.
  if (doc.contains("omp_places")) rank.omp_places = text_of(doc, "omp_places");
  if (doc.contains("omp_proc_bind")) rank.omp_proc_bind = text_of(doc, "omp_proc_bind");
}
