/*
 * Finds placement trouble in what was sampled while a program ran: more busy threads than CPUs,
 * memory far from the busy threads, and threads that keep moving. busy_threads_of turns sample
 * spans into time intervals, gather_candidates sweeps them to total how long each CPU set was
 * overfull, and choose_disjoint picks the sets to report. run_problems does this for each rank,
 * then across the host's ranks, and adds far memory where the topology can be relied on. Wandering
 * threads are found apart, as notes. The remaining functions word the results as lines and JSON.
 */
#include "check_run.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "check.h"
#include "check_rebound.h"
#include "lists.h"

namespace {

// What is gathered of one candidate set over the run.
struct candidate {
  // Milliseconds summed over separate stretches, which need not touch.
  long long time = 0;             // oversubscribed this long
  int busy = 0;                   // the most busy threads within it at once
  // Gathered over all overfull stretches, so it can hold more threads than busy, which is the peak
  // of a single stretch.
  std::set<thread_place> threads;
  std::set<int> ranks;
};

// The candidate sets met, by their CPUs.
using candidates = std::map<std::vector<int>, candidate>;

// The candidate sets of one stretch of time in which busy is the set of
// busy threads: each one's set and the unions of overlapping groups.
std::vector<cpuset> candidates_of(const std::vector<const busy_thread *> &busy) {
  // The threads' own sets alone can miss trouble. With two busy threads on CPUs 0-1 and two on
  // 1-2, neither set is overfull, but their union 0-2 has four threads on three CPUs.
  std::vector<cpuset> sets;
  for (const busy_thread *t : busy) sets.push_back(t->cpus);
  // The groups: merged while any two overlap.
  std::vector<cpuset> groups;
  for (const busy_thread *t : busy) {
    cpuset g = t->cpus;
    // The groups kept so far are disjoint from each other. A new set may join several: 0-1 and 2-3
    // become one group 0-3 when a thread on 1-2 arrives. The erase shifts the indices, so the scan
    // starts again after each merge.
    for (bool merged = true; merged;) {
      merged = false;
      for (std::size_t i = 0; i < groups.size(); ++i)
        if (count_cpus(groups[i] & g) > 0) {
          g |= groups[i];
          groups.erase(groups.begin() + static_cast<long>(i));
          merged = true;
          break;
        }
    }
    groups.push_back(std::move(g));
  }
  sets.insert(sets.end(), groups.begin(), groups.end());
  return sets;
}

// Adds to seen the candidate sets of one stretch of length ms in which
// busy is the set of busy threads: those of more busy threads within them
// than they have CPUs (of two or more ranks where across_ranks).
void add_stretch(candidates &seen, const std::vector<const busy_thread *> &busy, long long ms,
                 bool across_ranks) {
  // A set met twice in one stretch (two threads of one set, a group of
  // one) counts once.
  std::set<std::vector<int>> tried;
  for (const cpuset &s : candidates_of(busy)) {
    std::vector<int> members = cpu_members(s);
    // Without this, three threads on the same set would add the stretch's length three times or
    // more.
    if (!tried.insert(members).second) continue;
    const int size = static_cast<int>(members.size());
    std::vector<const busy_thread *> within;
    std::set<int> ranks;
    // A thread that could also run outside s does not count, since the scheduler may move it away.
    // Threads with an empty set are passed over, as an empty set is a subset of any.
    for (const busy_thread *t : busy)
      if (count_cpus(t->cpus) > 0 && is_subset(t->cpus, s)) {
        within.push_back(t);
        ranks.insert(t->place.rank);
      }
    // Overfull means strictly more threads than CPUs: three on CPUs 0-1 count, two do not. An
    // empty candidate set stops here as well, with 0 threads for 0 CPUs.
    if (static_cast<int>(within.size()) <= size || (across_ranks && ranks.size() < 2)) continue;
    // The entry is created only past the test above, so the map holds no set that was never
    // overfull.
    candidate &c = seen[members];
    c.time += ms;
    c.busy = std::max(c.busy, static_cast<int>(within.size()));
    for (const busy_thread *t : within) c.threads.insert(t->place);
    c.ranks.insert(ranks.begin(), ranks.end());
  }
}

// Every set oversubscribed at some time of the threads' run, with what was
// gathered of it: stretch by stretch between the times at which the set of
// busy threads changes.
candidates gather_candidates(const std::vector<busy_thread> &threads, bool across_ranks) {
  // Between two neighbouring edges no thread starts or stops being busy, so one look at the start
  // of a stretch holds for all of it. Busy times 0-100 and 50-150 give the edges 0, 50, 100 and
  // 150, and both threads are busy only from 50 to 100.
  std::vector<long long> edges;
  for (const busy_thread &t : threads)
    for (const auto &b : t.busy) {
      edges.push_back(b.first);
      edges.push_back(b.second);
    }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  candidates seen;
  // Each place only moves forward as the stretches advance, which needs a thread's intervals to be
  // in order of time and not to overlap; busy_threads_of joins those that touch.
  std::vector<std::size_t> next(threads.size(), 0);  // each thread's first interval not yet over
  for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
    const long long from = edges[e], to = edges[e + 1];
    std::vector<const busy_thread *> busy;
    for (std::size_t i = 0; i < threads.size(); ++i) {
      const auto &spans = threads[i].busy;
      while (next[i] < spans.size() && spans[next[i]].second <= from) ++next[i];
      // Intervals include their start and leave out their end: one ending at from was passed over
      // by the loop above, one starting there is busy.
      if (next[i] < spans.size() && spans[next[i]].first <= from) busy.push_back(&threads[i]);
    }
    // A single busy thread can never outnumber the CPUs of its own set.
    if (busy.size() >= 2) add_stretch(seen, busy, to - from, across_ranks);
  }
  return seen;
}

// The problems of the candidates oversubscribed in at least 10% of run_ms:
// the one of the largest share (then the most busy threads beyond its
// CPUs, then the fewest CPUs) first, then the next disjoint from every one
// taken, and so on.
std::vector<oversubscribed_problem> choose_disjoint(candidates seen, long long run_ms) {
  // The map's order by CPU list is kept here and by the stable sort, so candidates equal in all
  // three measures come out in the same order on each run.
  std::vector<std::pair<std::vector<int>, candidate>> held;
  for (auto &entry : seen)
    if (entry.second.time * 10 >= run_ms) held.emplace_back(entry.first, std::move(entry.second));
  // Of two sets overfull equally long, five threads on 2 CPUs (3 beyond) go before six on 4 (2
  // beyond).
  std::stable_sort(held.begin(), held.end(), [](const auto &a, const auto &b) {
    const long long excess_a = a.second.busy - static_cast<long long>(a.first.size());
    const long long excess_b = b.second.busy - static_cast<long long>(b.first.size());
    if (a.second.time != b.second.time) return a.second.time > b.second.time;
    if (excess_a != excess_b) return excess_a > excess_b;
    return a.first.size() < b.first.size();
  });
  std::vector<oversubscribed_problem> found;
  std::vector<int> taken;
  for (auto &entry : held) {
    const std::vector<int> &cpus = entry.first;
    // taken has to stay sorted for the binary search, hence the sort after each insertion. Leaving
    // out sets that share a CPU with a chosen one keeps the same crowd from being reported again
    // through a wider or narrower set.
    const bool apart = std::none_of(cpus.begin(), cpus.end(), [&](int c) {
      return std::binary_search(taken.begin(), taken.end(), c);
    });
    if (!apart) continue;
    taken.insert(taken.end(), cpus.begin(), cpus.end());
    std::sort(taken.begin(), taken.end());
    oversubscribed_problem p;
    p.ranks.assign(entry.second.ranks.begin(), entry.second.ranks.end());
    p.busy = entry.second.busy;
    p.cpus = cpus;
    p.threads.assign(entry.second.threads.begin(), entry.second.threads.end());
    // The time can exceed run_ms, because a first busy sample reaches back one sampling interval
    // before the first sample. Ten samples 100 ms apart span 900 ms but may be busy for 1000,
    // which would be 111%. The division needs run_ms above 0, which find_oversubscribed ensures.
    p.percent = static_cast<int>(std::min<long long>(100, entry.second.time * 100 / run_ms));
    found.push_back(std::move(p));
  }
  return found;
}

std::string nodes_text(const std::vector<int> &nodes) {
  return (nodes.size() == 1 ? "node " : "nodes ") + format_list(nodes);
}

// The named threads of one rank: "threads 0-3, main thread and 4
// libpool.so threads" ("thread 2" for one).
std::string named_threads(const report &rep, const std::vector<thread_place> &threads) {
  // Team and number are kept as pairs, as numbers repeat between teams; threads_named gets them
  // apart from the labels of the other threads.
  std::vector<std::pair<int, int>> numbers;
  std::vector<std::string> labels;
  for (const thread_place &t : threads) {
    if (t.openmp) {
      const thread_record &omp = rep.ranks[t.rank].threads[t.index];
      numbers.emplace_back(omp_team_of(omp), omp.thread);
    } else {
      labels.push_back(other_label(rep.ranks[t.rank].other_threads[t.index]));
    }
  }
  return threads_named(std::move(numbers), labels);
}

std::string cpus_text(const std::vector<int> &cpus) {
  return std::to_string(cpus.size()) + (cpus.size() == 1 ? " CPU (" : " CPUs (") + format_list(cpus) + ")";
}

}  // namespace

// The order within std::set, and so the order in which threads are listed: by rank, then OpenMP
// threads first, since !openmp is false for them and false sorts before true.
bool operator<(const thread_place &a, const thread_place &b) {
  return std::make_tuple(a.rank, !a.openmp, a.index) < std::make_tuple(b.rank, !b.openmp, b.index);
}

bool operator==(const thread_place &a, const thread_place &b) {
  return a.rank == b.rank && a.openmp == b.openmp && a.index == b.index;
}

// Times in threads and run_ms have to be in milliseconds of the same run. With across_ranks, an
// overfull set counts only while threads of two or more ranks are busy within it, so a rank's own
// crowding is not found a second time.
std::vector<oversubscribed_problem> find_oversubscribed(const std::vector<busy_thread> &threads,
                                                        long long run_ms, bool across_ranks) {
  if (run_ms <= 0) return {};
  return choose_disjoint(gather_candidates(threads, across_ranks), run_ms);
}

// A single sample spans no time; the 0 returned makes find_oversubscribed report nothing.
long long run_ms_of(const rank_record &rank) {
  if (!rank.sampling || rank.sampling->times_ms.size() < 2) return 0;
  return rank.sampling->times_ms.back() - rank.sampling->times_ms.front();
}

// r must be a valid rank index, which run_problems checks before the call.
std::vector<busy_thread> busy_threads_of(const report &rep, int r) {
  std::vector<busy_thread> out;
  const rank_record &rank = rep.ranks[r];
  if (!rank.sampling) return out;
  const rank_sampling &s = *rank.sampling;
  const int n = static_cast<int>(s.times_ms.size());
  // Adding start_ms puts the samples of different ranks on one time line, which the check across a
  // host's ranks depends on.
  auto at = [&](int i) { return s.start_ms + s.times_ms[i]; };
  auto add = [&](const thread_record &t, bool openmp, int index) {
    // Threads seen in fewer than ten samples are left out, as too little is known of them to call
    // them busy.
    if (!t.usage || t.usage->seen < 10 || t.usage->busy.empty()) return;
    busy_thread b;
    b.place = {r, openmp, index};
    b.cpus = t.cpus;
    for (const sample_span &span : t.usage->busy) {
      if (span.from < 0 || span.to >= n || span.from > span.to) continue;
      // A sample tells of the time since the one before it. With samples at 100, 200 and 300, the
      // span from sample 1 to 2 covers 100 to 300. The first sample has none before it, so
      // every_ms stands in.
      const long long from = span.from > 0 ? at(span.from - 1) : at(0) - s.every_ms;
      // Spans of neighbouring samples touch in time: 0-1 ends at sample 1, which is where 2-3
      // begins. They are joined into one interval, as gather_candidates needs them.
      if (!b.busy.empty() && b.busy.back().second >= from)
        b.busy.back().second = at(span.to);
      else
        b.busy.emplace_back(from, at(span.to));
    }
    if (!b.busy.empty()) out.push_back(std::move(b));
  };
  for (std::size_t k = 0; k < rank.threads.size(); ++k) add(rank.threads[k], true, static_cast<int>(k));
  for (std::size_t i = 0; i < rank.other_threads.size(); ++i)
    add(rank.other_threads[i], false, static_cast<int>(i));
  return out;
}

std::optional<far_pages_problem> find_far_pages(int rank, const std::vector<node_memory> &memory,
                                                const std::vector<int> &busy_cpus,
                                                const std::vector<node_locality> &nodes) {
  // A node is near when at least one busy CPU is local to it, so threads spread over two nodes
  // make both near.
  std::set<int> near;
  for (const node_locality &n : nodes)
    for (int c : busy_cpus)
      if (has_cpu(n.local_cpus, c)) near.insert(n.node);
  // Without a near node nothing can be called far; otherwise all memory would count as far.
  if (near.empty()) return std::nullopt;
  long long all = 0, far = 0;
  std::vector<int> far_nodes;
  for (const node_memory &m : memory) {
    all += m.bytes;
    if (near.count(m.node) || m.bytes <= 0) continue;
    far += m.bytes;
    far_nodes.push_back(m.node);
  }
  // Far memory must be more than half of the total and at least 64 MiB: 60 of 100 MiB is too
  // little, 80 of 100 gives 80%. When no memory is listed this returns as well (0 <= 0), ahead of
  // the division by all.
  if (far * 2 <= all || far < 64LL << 20) return std::nullopt;
  std::sort(far_nodes.begin(), far_nodes.end());
  far_pages_problem p;
  p.rank = rank;
  p.percent = static_cast<int>(far * 100 / all);
  p.bytes = far;
  p.nodes = far_nodes;
  p.busy_nodes.assign(near.begin(), near.end());
  return p;
}

std::vector<wandering_note> find_wandering(const report &rep) {
  std::vector<wandering_note> found;
  for (int h = 0; h < static_cast<int>(rep.hosts.size()); ++h)
    for (int r : rep.hosts[h].ranks) {
      if (r < 0 || r >= static_cast<int>(rep.ranks.size())) continue;
      for (const thread_record &t : rep.ranks[r].threads) {
        // A thread bound to one CPU has nowhere to move. usage is read without a check below, so
        // busy_over_life has to be false for threads that lack it.
        if (!busy_over_life(t) || count_cpus(t.cpus) < 2) continue;
        // More than a quarter of the samples must show a move: of 20 samples, 5 moves are passed
        // over and 6 are noted.
        if (t.usage->moves * 4 <= t.usage->seen) continue;
        found.push_back({h, r, t.thread, t.usage->ran_on, t.usage->moves, t.usage->seen, omp_team_of(t)});
      }
    }
  return found;
}

std::string oversubscribed_line(const report &rep, const std::string &host,
                                const oversubscribed_problem &p) {
  const std::string share = ", in " + std::to_string(p.percent) + "% of the samples";
  // The threads are named for a single rank only; across ranks the line keeps to the rank list.
  if (p.ranks.size() == 1)
    return "  " + host + ": rank " + std::to_string(p.ranks[0]) + " runs " + std::to_string(p.busy) +
           " busy threads on " + cpus_text(p.cpus) + ": " + named_threads(rep, p.threads) + share;
  return "  " + host + ": ranks " + format_list(p.ranks) + " run " + std::to_string(p.busy) +
         " busy threads on " + cpus_text(p.cpus) + share;
}

std::string far_pages_line(const std::string &host, const far_pages_problem &p) {
  return "  " + host + ": rank " + std::to_string(p.rank) + " has " + std::to_string(p.percent) +
         "% of its memory (" + size_text(p.bytes) + ") on " + nodes_text(p.nodes) +
         "; its busy threads ran on " + nodes_text(p.busy_nodes);
}

std::string wandering_line(const report &rep, const wandering_note &n) {
  const std::string team = n.team >= 0 ? " team " + std::to_string(n.team) : "";
  return "  " + rep.hosts[n.host].name + ": rank " + std::to_string(n.rank) + team + " thread " +
         std::to_string(n.thread) + " moved between CPUs " + format_list(n.cpus) + " in " +
         std::to_string(n.moves) + " of " + std::to_string(n.samples) + " samples";
}

nlohmann::ordered_json oversubscribed_json(const report &rep, const std::string &host,
                                           const oversubscribed_problem &p) {
  // Each rank's OpenMP threads (team, number) and its other threads'
  // places in its threads array, in the order of p.ranks.
  const std::size_t n = p.ranks.size();
  std::vector<std::vector<std::pair<int, int>>> ids(n);
  std::vector<std::vector<int>> others(n);
  // Sorted into one list per rank, at the rank's place in p.ranks. Other threads are shifted past
  // the rank's OpenMP threads, so in a rank with four of those, other thread 1 becomes 5.
  for (const thread_place &t : p.threads) {
    const auto at = std::find(p.ranks.begin(), p.ranks.end(), t.rank);
    if (at == p.ranks.end() || t.rank < 0 || t.rank >= static_cast<int>(rep.ranks.size())) continue;
    const std::size_t i = static_cast<std::size_t>(at - p.ranks.begin());
    const rank_record &rank = rep.ranks[t.rank];
    if (!t.openmp)
      others[i].push_back(static_cast<int>(rank.threads.size()) + t.index);
    else if (t.index >= 0 && t.index < static_cast<int>(rank.threads.size()))
      ids[i].emplace_back(omp_team_of(rank.threads[t.index]), rank.threads[t.index].thread);
  }
  std::vector<std::vector<int>> numbers(n), teams(n);
  bool several = false;
  for (std::size_t i = 0; i < n; ++i) {
    // Sorting the pairs keeps each number beside its team when they are split into two lists
    // below.
    std::sort(ids[i].begin(), ids[i].end());
    std::sort(others[i].begin(), others[i].end());
    for (const auto &[team, number] : ids[i]) {
      numbers[i].push_back(number);
      teams[i].push_back(team);
      several = several || team >= 0;
    }
  }
  // For one rank the lists themselves; across ranks a list a rank.
  auto lists = [&](const std::vector<std::vector<int>> &l) {
    return n == 1 ? nlohmann::ordered_json(l[0]) : nlohmann::ordered_json(l);
  };
  nlohmann::ordered_json doc = {{"kind", "oversubscribed"}, {"host", host},   {"ranks", p.ranks},
                                {"busy", p.busy},           {"cpus", p.cpus}, {"thread_numbers", lists(numbers)}};
  // Left out unless some thread has a team number, as -1 marks a thread without one.
  if (several) doc["thread_teams"] = lists(teams);
  doc["other_threads"] = lists(others);
  doc["percent"] = p.percent;
  return doc;
}

nlohmann::ordered_json far_pages_json(const std::string &host, const far_pages_problem &p) {
  return {{"kind", "far_pages"}, {"host", host},       {"rank", p.rank},
          {"percent", p.percent}, {"bytes", p.bytes}, {"nodes", p.nodes},
          {"busy_nodes", p.busy_nodes}};
}

nlohmann::ordered_json wandering_json(const report &rep, const wandering_note &n) {
  nlohmann::ordered_json doc = {{"kind", "wandering"}, {"host", rep.hosts[n.host].name},
                                {"rank", n.rank}, {"thread", n.thread}};
  if (n.team >= 0) doc["team"] = n.team;
  doc["cpus"] = n.cpus;
  doc["moves"] = n.moves;
  doc["samples"] = n.samples;
  return doc;
}

// The order of the result is fixed: each rank's own crowding in the host's rank order, then
// crowding across ranks, then far memory.
std::vector<problem> run_problems(const report &rep, int h) {
  std::vector<problem> found;
  const host_record &host = rep.hosts[h];
  // rank is filled in only for a problem of one rank; across ranks it keeps its default and ranks
  // tells which.
  auto add = [&](problem::kind_t kind, auto detail, std::vector<int> ranks, std::vector<int> cpus) {
    problem p;
    p.kind = kind;
    p.host = h;
    if (ranks.size() == 1) p.rank = ranks[0];
    p.ranks = std::move(ranks);
    p.cpus = std::move(cpus);
    p.detail = std::move(detail);
    found.push_back(std::move(p));
  };
  std::vector<busy_thread> all;
  long long from = 0, to = 0;
  bool any = false;
  for (int r : host.ranks) {
    if (r < 0 || r >= static_cast<int>(rep.ranks.size())) continue;
    std::vector<busy_thread> mine = busy_threads_of(rep, r);
    for (oversubscribed_problem &p : find_oversubscribed(mine, run_ms_of(rep.ranks[r]), false))
      add(problem::oversubscribed, p, p.ranks, p.cpus);
    const rank_record &rank = rep.ranks[r];
    if (run_ms_of(rank) > 0) {
      const long long a = rank.sampling->start_ms + rank.sampling->times_ms.front();
      const long long b = rank.sampling->start_ms + rank.sampling->times_ms.back();
      // Widens the window to cover all sampled ranks. One sampled from 0 to 1000 and one from 500
      // to 2000 give 2000 ms, so a set shared by both must be overfull for 200 ms to be reported.
      from = any ? std::min(from, a) : a;
      to = any ? std::max(to, b) : b;
      any = true;
    }
    // mine is emptied here, so the rank's own check has to come before.
    all.insert(all.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
  }
  if (host.ranks.size() > 1 && any)
    for (oversubscribed_problem &p : find_oversubscribed(all, to - from, true))
      add(problem::oversubscribed, p, p.ranks, p.cpus);
  // Crowding needs only CPU sets and is already found. Nodes need a topology that holds the CPUs
  // the ranks ran on, so without one the far memory check is skipped.
  if (!host.topology || !host.outside_cpus.empty()) return found;
  std::vector<node_locality> nodes;
  for (const numa_node_topology &n : host.topology->numa_nodes) nodes.push_back({n.node, n.cpus});
  for (int r : host.ranks) {
    if (r < 0 || r >= static_cast<int>(rep.ranks.size())) continue;
    const rank_record &rank = rep.ranks[r];
    if (!rank.memory_by_node) continue;
    // Uses the CPUs the busy threads were seen on, not those they are allowed: a thread free to
    // run on all nodes but seen on one makes only that node near.
    std::set<int> ran;
    auto note = [&](const thread_record &t) {
      if (busy_over_life(t)) ran.insert(t.usage->ran_on.begin(), t.usage->ran_on.end());
    };
    for (const thread_record &t : rank.threads) note(t);
    for (const thread_record &t : rank.other_threads) note(t);
    const std::vector<int> busy(ran.begin(), ran.end());
    if (std::optional<far_pages_problem> p = find_far_pages(r, *rank.memory_by_node, busy, nodes))
      add(problem::far_pages, *p, {r}, busy);
  }
  return found;
}
