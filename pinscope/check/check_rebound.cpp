/*
 * Replays the recorded CPU changes of a job's threads and gathers, for each rank and library, the
 * threads that library moved. rebindings folds one thread's history into a before and an after set
 * per library, and add_thread merges these into the rank's notes, matched by library name.
 * find_rebound walks hosts and ranks, then sorts the thread numbers and sets the fields that need
 * all threads seen. rebound_line and rebound_json index back into the report, so they need the one
 * the note was made from.
 */
#include "check_rebound.h"

#include <algorithm>
#include <optional>

#include "lists.h"

namespace {

bool in_mpi_init(const std::string &call) {
  return call == "MPI_Init" || call == "MPI_Init_thread" || call == "PMPI_Init" ||
         call == "PMPI_Init_thread";
}

// The names that are no library files are turned away first, so role_of_library is asked only
// about real callers.
bool rebinds(const cpu_change &c) {
  if (c.by.empty() || c.by == "launcher" || c.by == "system call") return false;
  return role_of_library(c.by) == library_role::other && !in_mpi_init(c.call);
}

// What one library did to one thread: the set before its first change and
// the set its last change left.
struct thread_rebinding {
  std::optional<cpuset> before;
  cpuset after;
};

// The libraries that rebound thread t, each with what it did, in the order
// of their first change.
std::vector<std::pair<std::string, thread_rebinding>> rebindings(const thread_record &t) {
  std::vector<std::pair<std::string, thread_rebinding>> found;
  if (!t.history) return found;
  // The set the thread had just before the change at hand. With no known start it is empty, and
  // the first change then counts as a move.
  std::optional<cpuset> set = t.history->start_cpus;
  for (const cpu_change &c : t.history->changes) {
    const bool moved = !set || !same_cpus(*set, c.cpus);
    if (moved && rebinds(c)) {
      auto at = std::find_if(found.begin(), found.end(), [&](const auto &f) { return f.first == c.by; });
      if (at == found.end()) {
        found.push_back({c.by, {set, c.cpus}});
      } else {
        // Only after moves on; before stays as the library first found it. A thread put on CPU 0
        // by libgomp, then on 1 and on 2 by libxsmm, gives libxsmm before 0 and after 2.
        at->second.after = c.cpus;
      }
    }
    // Advanced for changes that do not count too, so the next library is measured against the set
    // the thread really had.
    set = c.cpus;
  }
  return found;
}

// The notes of rank r, as they are gathered: the last sets seen as sets.
struct gathering {
  rebound_note note;
  cpuset before, after;
  // The set the first gathered thread was left with; one_set turns false at the first later thread
  // whose set differs from it.
  std::optional<cpuset> first_after;
  bool single = true;
};

// index is a place in the rank's other_threads and is read only when openmp is false, so the
// OpenMP caller passes 0.
void add_thread(std::vector<gathering> &notes, int r, int host, const thread_record &t, bool openmp,
                int index) {
  for (auto &[name, did] : rebindings(t)) {
    const std::string &library = name;  // a lambda may not capture a structured binding
    auto at = std::find_if(notes.begin(), notes.end(),
                           [&](const gathering &g) { return g.note.library == library; });
    if (at == notes.end()) {
      notes.emplace_back();
      at = notes.end() - 1;
      at->note.host = host;
      at->note.rank = r;
      at->note.library = library;
    }
    if (openmp) {
      at->note.thread_numbers.push_back(t.thread);
      at->note.thread_teams.push_back(omp_team_of(t));
    } else
      at->note.other_threads.push_back(index);
    if (did.before) at->before |= *did.before;
    at->after |= did.after;
    if (!at->first_after)
      at->first_after = did.after;
    else if (!same_cpus(*at->first_after, did.after))
      at->note.one_set = false;
    // Once one thread is left with two or more CPUs this stays false for the rest of the rank.
    at->single = at->single && count_cpus(did.after) == 1;
  }
}

// The threads of note n as its line names them.
std::string threads_text(const report &rep, const rebound_note &n) {
  std::vector<std::pair<int, int>> ids;
  // find_rebound empties thread_teams when the process ran one team; -1 then stands for no team.
  for (std::size_t i = 0; i < n.thread_numbers.size(); ++i)
    ids.emplace_back(i < n.thread_teams.size() ? n.thread_teams[i] : -1, n.thread_numbers[i]);
  std::vector<std::string> labels;
  for (int i : n.other_threads) labels.push_back(other_label(rep.ranks[n.rank].other_threads[i]));
  return threads_named(std::move(ids), labels);
}

}  // namespace

std::vector<rebound_note> find_rebound(const report &rep) {
  std::vector<rebound_note> found;
  for (int h = 0; h < static_cast<int>(rep.hosts.size()); ++h) {
    for (int r : rep.hosts[h].ranks) {
      if (r < 0 || r >= static_cast<int>(rep.ranks.size())) continue;
      const rank_record &rank = rep.ranks[r];
      std::vector<gathering> notes;
      for (const thread_record &t : rank.threads) add_thread(notes, r, h, t, true, 0);
      for (std::size_t i = 0; i < rank.other_threads.size(); ++i)
        add_thread(notes, r, h, rank.other_threads[i], false, static_cast<int>(i));
      for (gathering &g : notes) {
        // Numbers in order, by team where the process ran several.
        std::vector<std::pair<int, int>> ids;
        for (std::size_t i = 0; i < g.note.thread_numbers.size(); ++i)
          ids.emplace_back(g.note.thread_teams[i], g.note.thread_numbers[i]);
        std::sort(ids.begin(), ids.end());
        // After the sort the last pair has the highest team, so one look at it tells whether a
        // thread has a team number at all.
        const bool teams = !ids.empty() && ids.back().first >= 0;
        g.note.thread_numbers.clear();
        g.note.thread_teams.clear();
        for (const auto &[team, number] : ids) {
          g.note.thread_numbers.push_back(number);
          if (teams) g.note.thread_teams.push_back(team);
        }
        g.note.cpus_before = cpu_members(g.before);
        g.note.cpus_after = cpu_members(g.after);
        // Needs the final one_set: threads left on CPUs 2 and 3 give true, while threads all left
        // on CPU 0 are already told by one_set.
        g.note.one_cpu_each = !g.note.one_set && g.single;
        found.push_back(std::move(g.note));
      }
    }
  }
  return found;
}

std::string rebound_line(const report &rep, const rebound_note &n) {
  std::string line = "  " + rep.hosts[n.host].name + ": rank " + std::to_string(n.rank) + " " +
                     threads_text(rep, n) + " rebound by " + n.library + ": ";
  if (!n.cpus_before.empty())
    line += (n.cpus_before.size() == 1 ? "CPU " : "CPUs ") + format_list(n.cpus_before) + " to ";
  else
    line += "to ";
  // With no list before it, the one set needs its own "CPU" word: "to CPU 0", against "CPUs 0-3 to
  // 0" below.
  if (n.one_set && n.cpus_before.empty())
    return line + (n.cpus_after.size() == 1 ? "CPU " : "CPUs ") + format_list(n.cpus_after);
  if (n.one_set) return line + format_list(n.cpus_after);
  if (n.one_cpu_each) return line + "one CPU each of " + format_list(n.cpus_after);
  return line + "sets within " + format_list(n.cpus_after);
}

nlohmann::ordered_json rebound_json(const report &rep, const rebound_note &n) {
  // The JSON array holds the OpenMP threads first, so with four of them other thread 0 is listed
  // as 4.
  const int first_other = static_cast<int>(rep.ranks[n.rank].threads.size());
  std::vector<int> others;
  others.reserve(n.other_threads.size());
  for (int i : n.other_threads) others.push_back(first_other + i);
  nlohmann::ordered_json doc = {{"kind", "rebound"},
                                {"host", rep.hosts[n.host].name},
                                {"rank", n.rank},
                                {"library", n.library},
                                {"thread_numbers", n.thread_numbers}};
  if (!n.thread_teams.empty()) doc["thread_teams"] = n.thread_teams;
  doc["other_threads"] = others;
  doc["cpus_before"] = n.cpus_before;
  doc["cpus_after"] = n.cpus_after;
  return doc;
}
