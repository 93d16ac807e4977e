/*
 * Copies environment and host documents into the report's records, field by field. Each reader is
 * one template behind two public overloads, so both JSON types follow the same rules, and as_json
 * bridges to the decoders that accept only the plain type.
 */
#include "documents.h"

#include "devices.h"
#include "gpuenv.h"
#include "topology.h"

namespace {

// The readers of GPU variables and devices take nlohmann::json: the
// record's own type is passed as it is, the other converted.
const nlohmann::json &as_json(const nlohmann::json &j) { return j; }
// The converted copy is a temporary that lives until the end of the calling expression, long
// enough for the decoder it is passed to.
nlohmann::json as_json(const nlohmann::ordered_json &j) { return nlohmann::json(j); }

template <class Json>
std::optional<std::string> text_at(const Json &doc, const char *key) {
  const auto at = doc.find(key);
  // A missing key and a value that is no text look the same to the caller, so apply_env tests
  // contains first to keep a field whose key is missing.
  if (at == doc.end() || !at->is_string()) return std::nullopt;
  return at->template get<std::string>();
}

template <class Json>
void apply_env(rank_record &rank, const Json &doc) {
  if (!doc.is_object()) return;
  for (const auto &[key, field] : {std::pair{"omp_num_threads", &rank_record::omp_num_threads},
                                   std::pair{"omp_places", &rank_record::omp_places},
                                   std::pair{"omp_proc_bind", &rank_record::omp_proc_bind}})
    if (doc.contains(key)) rank.*field = text_at(doc, key);
  if (const auto v = doc.find("gpu_variables"); v != doc.end())
    rank.gpu_variables = v->is_null() ? std::nullopt : gpu_env_from_wire(as_json(*v));
  if (const auto m = doc.find("mems_allowed"); m != doc.end() && m->is_array()) {
    std::vector<int> nodes;
    // The range is tested as long long before narrowing to int: 1048575 is kept, 1048576 is
    // dropped.
    for (const auto &n : *m)
      if (n.is_number_integer() && n.template get<long long>() >= 0 && n.template get<long long>() < 1 << 20)
        nodes.push_back(n.template get<int>());
    rank.mems_allowed = std::move(nodes);
  }
}

template <class Json>
void apply_host(host_record &host, const Json &doc) {
  if (!doc.is_object()) return;
  const auto topology = doc.find("topology");
  host.topology = topology != doc.end() && !topology->is_null() ? topology_from_json(*topology) : std::nullopt;
  host.topology_error = text_at(doc, "topology_error").value_or("");
  // Has to follow both assignments above, as it fills in a reason only when there is neither a
  // topology nor a reason from the document.
  if (!host.topology && host.topology_error.empty()) host.topology_error = "the topology did not arrive whole";
  if (const auto d = doc.find("devices"); d != doc.end())
    host.devices = d->is_null() ? std::nullopt : devices_from_wire(as_json(*d));
}

}  // namespace

void apply_env_document(rank_record &rank, const nlohmann::json &doc) { apply_env(rank, doc); }
void apply_env_document(rank_record &rank, const nlohmann::ordered_json &doc) { apply_env(rank, doc); }
void apply_host_document(host_record &host, const nlohmann::json &doc) { apply_host(host, doc); }
void apply_host_document(host_record &host, const nlohmann::ordered_json &doc) { apply_host(host, doc); }
