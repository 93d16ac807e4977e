/*
 * Builds the report of an attach from the JSON records of the ranks, and joins the documents of
 * several nodes into one list of records. In both functions the index in records is the rank, and
 * null stands for a rank without a record. merge_records makes such a list, with notes and the
 * length of the watch, and attach_report takes one. outside_notes ties them together: one removes
 * its lines and the other adds them.
 */
#include "attachreport.h"

#include <algorithm>
#include <cmath>

#include "banner.h"
#include "envread.h"
#include "records.h"

namespace {

using json = nlohmann::json;

// Gives -1 for whatever isn't a record with a usable rank. The upper bound matters because
// merge_records grows its vector to the rank returned here.
int rank_of(const json &record) {
  if (!record.is_object() || !record.contains("inside") || !record["inside"].is_object()) return -1;
  const json &r = record["inside"].value("rank", json());
  return r.is_number_integer() && r.get<int>() >= 0 && r.get<int>() < 1 << 20 ? r.get<int>() : -1;
}

}  // namespace

// merge_records finds these lines by exact text, so a document holding another wording would keep
// its line beside the new one.
std::vector<std::string> outside_notes() {
  return {"threads seen from outside: numbered by start, busy threads first; OpenMP numbers, who bound "
          "a thread and threads that ended before the attach are not known"};
}

report attach_report(const std::vector<json> &records, attach_record attached) {
  // The lowest rank that sent a record; its command and launch variables stand for the whole job.
  const json *first = nullptr;
  for (const json &r : records)
    if (r.is_object()) {
      first = &r;
      break;
    }
  program_record program;
  if (first && first->contains("command") && (*first)["command"].is_array() && !(*first)["command"].empty()) {
    const json &c = (*first)["command"];
    // Element 0 is the path and each later string an argument: ./app -n 3 gives path ./app and
    // arguments -n and 3.
    for (std::size_t i = 0; i < c.size(); ++i)
      if (c[i].is_string()) (i == 0 ? program.path : program.args.emplace_back()) = c[i].get<std::string>();
  }
  report rep = report_from_records(records, build_compiler(), program);
  // Only threads is relabelled here; other_threads keep the kinds they came with.
  for (rank_record &rank : rep.ranks) {
    for (thread_record &t : rank.threads)
      if (t.history) t.history->kind = t.history->kind == "main" ? "main" : "busy";
  }
  // The busy main thread: the one whose id is its process's.
  for (std::size_t r = 0; r < records.size() && r < rep.ranks.size(); ++r) {
    if (!records[r].is_object()) continue;
    const int pid = records[r]["inside"].value("pid", 0);
    for (thread_record &t : rep.ranks[r].threads)
      if (t.history && t.history->tid == pid) t.history->kind = "main";
  }
  if (first && first->contains("launch_vars") && (*first)["launch_vars"].is_object()) {
    const json &vars = (*first)["launch_vars"];
    // Owns the strings whose pointers the lookup below hands to launch_of, so it must outlive that
    // call.
    std::map<std::string, std::string> held;
    for (auto it = vars.begin(); it != vars.end(); ++it)
      if (it->is_string()) held[it.key()] = it->get<std::string>();
    rep.launch = launch_of([&](const char *name) -> const char * {
      const auto at = held.find(name);
      return at == held.end() ? nullptr : at->second.c_str();
    });
  }
  for (const std::string &n : outside_notes()) attached.notes.push_back(n);
  rep.attached = std::move(attached);
  return rep;
}

merged_records merge_records(const std::vector<json> &docs) {
  merged_records m;
  for (const json &doc : docs) {
    if (!doc.is_object()) continue;
    // A report document keeps its data under "attached", a node's part at the top level.
    const json &part = doc.contains("attached") && doc["attached"].is_object() ? doc["attached"] : doc;
    if (part.contains("seconds") && part["seconds"].is_number())
      m.seconds = std::max(m.seconds, static_cast<int>(std::lround(part["seconds"].get<double>())));
    if (part.contains("notes") && part["notes"].is_array())
      for (const json &n : part["notes"])
        if (n.is_string() && std::find(m.notes.begin(), m.notes.end(), n.get<std::string>()) == m.notes.end())
          m.notes.push_back(n.get<std::string>());
    if (!part.contains("records") || !part["records"].is_array()) continue;
    for (const json &r : part["records"]) {
      const int rank = rank_of(r);
      if (rank < 0) continue;
      // Ranks skipped over become null: if rank 3 comes first, entries 0 to 2 are null until their
      // records arrive.
      if (static_cast<int>(m.records.size()) <= rank) m.records.resize(rank + 1);
      // The order of docs decides which of two records for a rank is kept.
      if (m.records[rank].is_null())
        m.records[rank] = r;
      else
        m.notes.push_back("rank " + std::to_string(rank) + " was told twice: its first record is shown");
    }
  }
  // The notes every attach adds come once, from the report.
  for (const std::string &n : outside_notes()) m.notes.erase(std::remove(m.notes.begin(), m.notes.end(), n), m.notes.end());
  return m;
}
