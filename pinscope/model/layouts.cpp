#include "layouts.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace {

// The records of rank r when it belongs to the report, else nullptr.
const rank_record *rank_of(const report &rep, int r) {
  return r >= 0 && r < rep.nprocs ? &rep.ranks[r] : nullptr;
}

// One step of the hash: v mixed into h.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

// The hash of a thread's memory policy, none included: equal policies hash
// alike.
std::uint64_t policy_hash(const std::optional<mempolicy_record> &policy) {
  if (!policy) return 0;
  std::uint64_t hash = mix(1, std::hash<std::string>{}(policy->mode));
  for (int n : policy->nodes) hash = mix(hash, static_cast<std::uint64_t>(n));
  for (const std::string &f : policy->flags) hash = mix(hash, std::hash<std::string>{}(f));
  return mix(hash, std::hash<std::string>{}(policy->error));
}

// The hash of h's layout: equal layouts hash alike.
std::uint64_t layout_hash(const report &rep, const host_record &h, bool by_policy) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (int r : h.ranks) {
    const rank_record *rank = rank_of(rep, r);
    if (!rank) continue;
    hash = mix(hash, rank->threads.size());
    for (const thread_record &t : rank->threads) {
      hash = mix(hash, static_cast<std::uint64_t>(t.cpus.size));
      for (std::uint64_t w : t.cpus.words) hash = mix(hash, w);
      if (by_policy) hash = mix(hash, policy_hash(t.mempolicy));
    }
  }
  return hash;
}

// The ranks of h that belong to the report.
std::vector<const rank_record *> ranks_of(const report &rep, const host_record &h) {
  std::vector<const rank_record *> ranks;
  ranks.reserve(h.ranks.size());
  for (int r : h.ranks)
    if (const rank_record *rank = rank_of(rep, r)) ranks.push_back(rank);
  return ranks;
}

// Whether hosts a and b have the same layout.
bool same_layout(const report &rep, const host_record &a, const host_record &b, bool by_policy) {
  const std::vector<const rank_record *> ra = ranks_of(rep, a), rb = ranks_of(rep, b);
  if (ra.size() != rb.size()) return false;
  for (std::size_t i = 0; i < ra.size(); ++i) {
    const std::vector<thread_record> &ta = ra[i]->threads, &tb = rb[i]->threads;
    if (ta.size() != tb.size()) return false;
    for (std::size_t k = 0; k < ta.size(); ++k) {
      if (ta[k].cpus != tb[k].cpus) return false;
      if (by_policy && ta[k].mempolicy != tb[k].mempolicy) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<layout_class> layout_classes(const report &rep, bool by_policy) {
  std::vector<layout_class> classes;
  // Hash of a layout to the classes whose layouts have it.
  std::unordered_multimap<std::uint64_t, std::size_t> by_hash;
  by_hash.reserve(rep.hosts.size());
  for (std::size_t h = 0; h < rep.hosts.size(); ++h) {
    const host_record &host = rep.hosts[h];
    const std::uint64_t hash = layout_hash(rep, host, by_policy);
    bool found = false;
    const auto [first, last] = by_hash.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      layout_class &c = classes[it->second];
      if (same_layout(rep, rep.hosts[c.hosts[0]], host, by_policy)) {
        c.hosts.push_back(static_cast<int>(h));
        found = true;
        break;
      }
    }
    if (!found) {
      by_hash.emplace(hash, classes.size());
      classes.push_back(layout_class{{static_cast<int>(h)}});
    }
  }
  return classes;
}
