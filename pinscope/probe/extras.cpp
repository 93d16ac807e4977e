#include "extras.h"

#include "devices.h"
#include "envread.h"
#include "memread.h"
#include "topology.h"

#include <cstdlib>
#include <unordered_set>

namespace {

// A variable's text, or null when it is unset.
nlohmann::ordered_json env_text(const char *name) {
  const char *value = std::getenv(name);
  return value ? nlohmann::ordered_json(value) : nlohmann::ordered_json();
}

std::optional<std::string> text_of(const nlohmann::ordered_json &doc, const char *key) {
  const auto at = doc.find(key);
  if (at == doc.end() || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

}  // namespace

std::vector<int> host_readers(const std::vector<std::string> &names) {
  std::vector<int> flags(names.size(), 0);
  std::unordered_set<std::string> seen;
  for (std::size_t r = 0; r < names.size(); ++r)
    if (seen.insert(names[r]).second) flags[r] = 1;
  return flags;
}

std::vector<std::uint8_t> to_wire_document(const nlohmann::ordered_json &doc) {
  return nlohmann::ordered_json::to_cbor(doc);
}

nlohmann::ordered_json from_wire_document(const std::vector<std::uint8_t> &bytes) {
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
  if (doc.contains("omp_places")) rank.omp_places = text_of(doc, "omp_places");
  if (doc.contains("omp_proc_bind")) rank.omp_proc_bind = text_of(doc, "omp_proc_bind");

  if (const auto v = doc.find("gpu_variables"); v != doc.end())
    rank.gpu_variables = gpu_env_from_wire(nlohmann::json(*v));
  if (const auto m = doc.find("mems_allowed"); m != doc.end() && m->is_array()) {
    std::vector<int> nodes;
    for (const auto &n : *m)
      if (n.is_number_integer()) nodes.push_back(n.get<int>());
    rank.mems_allowed = std::move(nodes);
  }
  if (const auto p = doc.find("mempolicies"); p != doc.end() && p->is_array())
    for (std::size_t i = 0; i < p->size() && i < rank.threads.size(); ++i)
      rank.threads[i].mempolicy = mempolicy_from_json((*p)[i]);

  const auto host = doc.find("host");
  if (host != doc.end() && host->is_object()) {
    host_record &h = rep.hosts[rank.host];
    const auto topo = host->find("topology");
    h.topology = topo != host->end() ? topology_from_json(*topo) : std::nullopt;
    h.topology_error = text_of(*host, "topology_error").value_or("");
    if (!h.topology && h.topology_error.empty()) h.topology_error = "the topology did not arrive whole";
    if (const auto d = host->find("devices"); d != host->end())
      h.devices = devices_from_wire(nlohmann::json(*d));
  }
}
