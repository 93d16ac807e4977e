/*
 * Builds small synthetic runs from short thread descriptions and checks the problems, notes,
 * printed lines and JSON that the run checks give for them. Thread specs go through sampled_run,
 * which makes a report and lays sampling data over it; most tests then pass that report to
 * find_problems or find_wandering and compare the results as whole strings. What sampled_run
 * leaves unset, such as the CPUs a thread ran on, its moves, its team and the memory by node, a
 * test sets on the report before asking for results. The far-pages rule is also tested directly on
 * plain numbers, without a report.
 */
#include "check_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "testfixtures.h"
#include "testrun.h"

namespace {

// A thread of the run: its kind and library as in testrun.h, its mask,
// and what the sampler saw: busy in samples [from, to] (none where from <
// 0), seen in samples [first, last].
struct sampled_spec {
  // "openmp" puts the thread in the rank's threads; any other value puts it in other_threads.
  std::string kind;
  std::string library;
  std::string mask;
  // Sample indexes with both ends included, so 40 to 59 is 20 samples, a fifth of a run of 100.
  int busy_from = -1, busy_to = -1;
  // The defaults cover the 100 samples a rank_spec has by default; a rank with fewer samples needs
  // these and the busy range lowered to match.
  int first = 0, last = 99;
};

// A mask has one character per CPU, CPU 0 first, so "..1." allows CPU 2 alone. Passing -1 as from
// makes an idle OpenMP thread: sampled_run then adds no busy interval and ignores to.
sampled_spec team(const std::string &mask, int from = 0, int to = 99) {
  return {"openmp", "", mask, from, to};
}
sampled_spec pool(const std::string &mask, int from = 0, int to = 99) {
  return {"other", "libpool.so", mask, from, to};
}
// Leaves busy_from at -1, so the thread is seen in all 100 samples but busy in none.
sampled_spec idle(const std::string &mask) { return {"other", "libpool.so", mask}; }

struct rank_spec {
  std::string host;
  std::vector<sampled_spec> threads;
  long long start_ms = 1000000;  // the host clock at its first sample
  int samples = 100;             // every 100 ms
};

// The report of the ranks, sampled as given.
report sampled_run(const std::vector<rank_spec> &ranks) {
  // The report is made in two passes: make_run first builds the ranks and threads from shapes,
  // then the sampling is written onto the records it returned.
  std::vector<run_rank_shape> shapes;
  for (const rank_spec &r : ranks) {
    run_rank_shape shape{r.host, {}};
    for (const sampled_spec &t : r.threads) {
      run_thread_spec s;
      s.kind = t.kind;
      s.library = t.library;
      // Both masks get the same value, so no thread's starting mask differs from its mask.
      s.mask = s.start = t.mask;
      shape.threads.push_back(s);
    }
    shapes.push_back(shape);
  }
  report rep = make_run(shapes);
  for (std::size_t r = 0; r < ranks.size(); ++r) {
    rank_sampling s;
    s.every_ms = 100;
    s.samples = ranks[r].samples;
    s.start_ms = ranks[r].start_ms;
    // Times count from the rank's own first sample: 0, 100, up to 9900 for 100 samples. Only
    // start_ms places them on the host's clock, which is what lets ranks of one host be compared.
    for (int i = 0; i < ranks[r].samples; ++i) s.times_ms.push_back(i * 100LL);
    rank_record &rank = rep.ranks[r];
    rank.sampling = s;
    // OpenMP threads and the others are kept in two lists, so each needs its own counter. This
    // relies on make_run keeping the specs' order within each kind; otherwise usage would land on
    // the wrong thread.
    std::size_t omp = 0, other = 0;
    for (const sampled_spec &t : ranks[r].threads) {
      thread_record &record = t.kind == "openmp" ? rank.threads[omp++] : rank.other_threads[other++];
      thread_usage u;
      u.first = t.first;
      // Both ends count: first 50 and last 58 give 9 samples, one short of the 10 the busy rule
      // asks for.
      u.seen = t.last - t.first + 1;
      if (t.busy_from >= 0) u.busy.push_back({t.busy_from, t.busy_to});
      // The busy share of the samples that saw the thread: busy 40 to 59 out of 100 gives 0.2, and
      // busy 50 to 58 when seen only there gives 1.0. An idle thread gets a small share rather
      // than zero.
      u.demand = t.busy_from >= 0 ? double(t.busy_to - t.busy_from + 1) / u.seen : 0.01;
      record.usage = u;
    }
  }
  return rep;
}

// Filters by kind because one setup can raise several kinds at once. The order of find_problems is
// kept, so a changed order fails a test as well.
std::vector<std::string> lines_of(const report &rep, problem::kind_t kind) {
  std::vector<std::string> lines;
  for (const problem &p : find_problems(rep))
    if (p.kind == kind) lines.push_back(problem_line(rep, p));
  return lines;
}

struct run_case {
  const char *what;
  std::vector<rank_spec> ranks;
  std::vector<std::string> lines;
};

TEST(RunCheck, OversubscribedSetsOfBusyThreads) {
  // In the case of two ranks on one host's clock, each is sampled for about 10 s and the second
  // starts 5 s later. Each has only 2 busy threads for 2 CPUs, so the set is oversubscribed just
  // in the 5 s they overlap, out of the 15 s both span: 33%. The busy phase of 5 samples in 100
  // falls below the 10% threshold, while the one of 20 passes it.
  const std::vector<run_case> cases = {
      {"a team of 4 beside a pool of 4 busy threads on 4 CPUs",
       {{"h",
         {team("1111"), team("1111"), team("1111"), team("1111"), pool("1111"), pool("1111"),
          pool("1111"), pool("1111")}}},
       {"  h: rank 0 runs 8 busy threads on 4 CPUs (0-3): threads 0-3 and 4 libpool.so threads, "
        "in 100% of the samples"}},
      {"the same on 8 CPUs: a CPU each",
       {{"h",
         {team("1......."), team(".1......"), team("..1....."), team("...1...."),
          pool("11111111"), pool("11111111"), pool("11111111"), pool("11111111")}}},
       {}},
      {"three busy threads on one CPU beside one free on eight",
       {{"h", {pool("1......."), pool("1......."), pool("1......."), team("11111111")}}},
       {"  h: rank 0 runs 3 busy threads on 1 CPU (0): 3 libpool.so threads, in 100% of the "
        "samples"}},
      {"idle threads on the CPUs take nothing",
       {{"h", {team("1."), team(".1"), idle("11"), idle("11"), idle("11")}}},
       {}},
      {"a busy phase of a fifth of the run counts",
       {{"h", {team("1."), team(".1"), pool("11", 40, 59), pool("11", 40, 59)}}},
       {"  h: rank 0 runs 4 busy threads on 2 CPUs (0-1): threads 0-1 and 2 libpool.so threads, "
        "in 20% of the samples"}},
      {"one of a twentieth does not",
       {{"h", {team("1."), team(".1"), pool("11", 40, 44), pool("11", 40, 44)}}},
       {}},
      {"threads seen in fewer than 10 samples are left out",
       {{"h", {team("1"), {"other", "libpool.so", "1", 50, 58, 50, 58}}}},
       {}},
      {"two sets apart are two problems",
       {{"h", {team("1..."), team("1..."), team("..1."), team("..1.")}}},
       {"  h: rank 0 runs 2 busy threads on 1 CPU (0): threads 0-1, in 100% of the samples",
        "  h: rank 0 runs 2 busy threads on 1 CPU (2): threads 2-3, in 100% of the samples"}},
      {"two ranks whose teams share their CPUs",
       {{"h", {team("11"), team("11")}}, {"h", {team("11"), team("11")}}},
       {"  h: ranks 0-1 run 4 busy threads on 2 CPUs (0-1), in 100% of the samples"}},
      {"ranks of one host overlap on its clock only half of the run",
       {{"h", {team("11"), team("11")}}, {"h", {team("11"), team("11")}, 1005000}},
       {"  h: ranks 0-1 run 4 busy threads on 2 CPUs (0-1), in 33% of the samples"}},
      {"ranks of two hosts never add up",
       {{"a", {team("11"), team("11")}}, {"b", {team("11"), team("11")}}},
       {}},
  };
  for (const run_case &c : cases) {
    const report rep = sampled_run(c.ranks);
    EXPECT_EQ(lines_of(rep, problem::oversubscribed), c.lines) << c.what;
  }
}

// One problem per set: an oversubscribed set that a crowded problem of
// each of its ranks names is not told again, in the lines and the count.
TEST(RunCheck, CrowdedSetsAreNotToldAgainAsOversubscribed) {
  // These compare the whole check block, count line included, so a set told twice fails on both.
  // The last case has 3 busy threads on 2 CPUs in each rank, enough for a problem per rank, yet
  // only the set across ranks with its 6 threads is expected. Where rank 1 has a single thread on
  // the CPU it is not crowded there, so the set across ranks is still told.
  const struct {
    const char *what;
    std::vector<rank_spec> ranks;
    std::vector<std::string> lines;  // the check block's, fix lines left out
  } cases[] = {
      {"a team of 3 bound to one CPU", {{"h", {team("1."), team("1."), team("1.")}}},
       {"Binding check: 1 problem found", "  h: rank 0 runs 3 threads on 1 CPU (0)"}},
      {"two ranks, each its team of 3 on a CPU of its own",
       {{"h", {team("1."), team("1."), team("1.")}}, {"h", {team(".1"), team(".1"), team(".1")}}},
       {"Binding check: 2 problems found", "  h: rank 0 runs 3 threads on 1 CPU (0)",
        "  h: rank 1 runs 3 threads on 1 CPU (1)"}},
      {"a busy pool thread on the crowded CPU: still its set",
       {{"h", {team("1."), team("1."), pool("1.")}}},
       {"Binding check: 1 problem found", "  h: rank 0 runs 2 threads on 1 CPU (0)"}},
      {"a set the crowded problem does not name is told",
       {{"h", {team("1.."), team("1.."), pool(".1."), pool(".1.")}}},
       {"Binding check: 2 problems found", "  h: rank 0 runs 2 threads on 1 CPU (0)",
        "  h: rank 0 runs 2 busy threads on 1 CPU (1): 2 libpool.so threads, in 100% of the samples"}},
      {"two ranks crowded on one CPU: their shared CPU alone besides",
       {{"h", {team("1."), team("1.")}}, {"h", {team("1."), team("1.")}}},
       {"Binding check: 3 problems found", "  h: rank 0 runs 2 threads on 1 CPU (0)",
        "  h: rank 1 runs 2 threads on 1 CPU (0)", "  h: ranks 0-1 share CPU 0"}},
      {"across ranks where one rank is not crowded there",
       {{"h", {team("1."), team("1.")}}, {"h", {team("1.")}}},
       {"Binding check: 3 problems found", "  h: rank 0 runs 2 threads on 1 CPU (0)",
        "  h: ranks 0-1 share CPU 0", "  h: ranks 0-1 run 3 busy threads on 1 CPU (0), in 100% of the samples"}},
      {"each rank's set told again across ranks: the ranks' set alone",
       {{"h", {pool("11"), pool("11"), pool("11")}}, {"h", {pool("11"), pool("11"), pool("11")}}},
       {"Binding check: 1 problem found",
        "  h: ranks 0-1 run 6 busy threads on 2 CPUs (0-1), in 100% of the samples"}},
  };
  for (const auto &c : cases) {
    const report rep = sampled_run(c.ranks);
    std::vector<std::string> lines;
    // Searching backwards from position 0 makes rfind a prefix test. Fix lines are indented by
    // four spaces and problem lines by two, so only the former are dropped.
    for (const std::string &l : check_lines(rep, find_problems(rep)))
      if (l.rfind("    fix: ", 0) != 0) lines.push_back(l);
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

TEST(RunCheck, OversubscribedJsonNamesItsThreads) {
  const report rep = sampled_run({{"h", {team("1."), team(".1"), pool("11"), idle("11"), pool("11")}}});
  const std::vector<problem> found = find_problems(rep);
  // Stops the test here if the count differs, since found[0] is read next.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rank, 0);
  EXPECT_EQ(found[0].cpus, (std::vector<int>{0, 1}));
  // std::get throws if the problem holds the detail of another kind.
  const auto &d = std::get<oversubscribed_problem>(found[0].detail);
  // The other threads as places in the rank's threads array: after the
  // two OpenMP threads, the pool's first and third.
  EXPECT_EQ(oversubscribed_json(rep, "h", d).dump(),
            R"({"kind":"oversubscribed","host":"h","ranks":[0],"busy":4,"cpus":[0,1],)"
            R"("thread_numbers":[0,1],"other_threads":[2,4],"percent":100})");

  // Across ranks, each rank's lists in the order of "ranks": rank 1's pool
  // thread after its one OpenMP thread, rank 2 with no team.
  const report ranks = sampled_run({{"h", {team("11"), team("11")}},
                                    {"h", {team("11"), idle("11"), pool("11")}},
                                    {"h", {pool("11")}}});
  const std::vector<problem> across = find_problems(ranks);
  // Looked up by kind, since ranks sharing CPUs can raise other problems too. No rank is
  // oversubscribed alone, with 2, 2 and 1 busy threads on 2 CPUs; only together do they make 5.
  const auto over = std::find_if(across.begin(), across.end(),
                                 [](const problem &p) { return p.kind == problem::oversubscribed; });
  ASSERT_NE(over, across.end());
  EXPECT_EQ(oversubscribed_json(ranks, "h", std::get<oversubscribed_problem>(over->detail)).dump(),
            R"({"kind":"oversubscribed","host":"h","ranks":[0,1,2],"busy":5,"cpus":[0,1],)"
            R"("thread_numbers":[[0,1],[0],[]],"other_threads":[[],[2],[0]],"percent":100})");
}

// Two teams at once whose threads 0 are both busy on CPU 0: two threads,
// though their numbers are alike, named by team; the JSON gives each
// number's team.
TEST(RunCheck, OversubscribedThreadsOfSeveralTeams) {
  // The fourth thread is idle, so CPU 1 has one busy thread and CPU 0 has two. The masks of the
  // two CPUs do not overlap, so they are never joined into one set and only CPU 0 is told.
  report rep = sampled_run({{"h", {team("1."), team(".1"), team("1."), team(".1", -1)}}});
  // One pair of team and number for each OpenMP thread, in the order of the specs: the third
  // thread becomes thread 0 of team 1.
  set_teams(rep, 0, {{0, 0}, {0, 1}, {1, 0}, {1, 1}});
  EXPECT_EQ(lines_of(rep, problem::oversubscribed),
            std::vector<std::string>{"  h: rank 0 runs 2 busy threads on 1 CPU (0): team 0 thread 0 "
                                     "and team 1 thread 0, in 100% of the samples"});
  const std::vector<problem> found = find_problems(rep);
  const auto at = std::find_if(found.begin(), found.end(),
                               [](const problem &p) { return p.kind == problem::oversubscribed; });
  ASSERT_NE(at, found.end());
  EXPECT_EQ(oversubscribed_json(rep, "h", std::get<oversubscribed_problem>(at->detail)).dump(),
            R"({"kind":"oversubscribed","host":"h","ranks":[0],"busy":2,"cpus":[0],)"
            R"("thread_numbers":[0,0],"thread_teams":[0,1],"other_threads":[],"percent":100})");
}

TEST(RunCheck, FarPagesWhereMostMemoryIsAwayFromTheBusyThreads) {
  // Node 0 has CPUs 0-1 and node 1 has CPUs 2-3.
  const std::vector<node_locality> nodes = {{0, cpuset_from_mask("11..")}, {1, cpuset_from_mask("..11")}};
  constexpr long long mib = 1 << 20;
  // Each case sits at an edge of the rule. 300 of 400 MiB is 75%; 1536 of 1537 MiB is 99.9%,
  // printed as 99 because the percentage is cut, not rounded. 63 of 73 MiB is well over half but
  // under the 64 MiB floor, and 100 of 200 is not more than half.
  const struct {
    const char *what;
    std::vector<node_memory> memory;
    std::vector<int> busy_cpus;
    const char *line;  // "" for none
  } cases[] = {
      {"most of it on the other node", {{0, 100 * mib}, {1, 300 * mib}}, {0, 1},
       "  h: rank 3 has 75% of its memory (300 MiB) on node 1; its busy threads ran on node 0"},
      {"a large part in GiB", {{0, 1 * mib}, {1, 1536 * mib}}, {1},
       "  h: rank 3 has 99% of its memory (1.5 GiB) on node 1; its busy threads ran on node 0"},
      {"below 64 MiB", {{0, 10 * mib}, {1, 63 * mib}}, {0}, ""},
      {"exactly half", {{0, 100 * mib}, {1, 100 * mib}}, {0}, ""},
      {"busy threads on both nodes", {{1, 400 * mib}}, {1, 2}, ""},
      {"no busy thread seen running", {{1, 400 * mib}}, {}, ""},
      {"busy CPUs no node holds", {{1, 400 * mib}}, {9}, ""},
  };
  for (const auto &c : cases) {
    const auto p = find_far_pages(3, c.memory, c.busy_cpus, nodes);
    // p is empty when the rule finds nothing, so it is read only when set; an empty line stands
    // for no problem.
    EXPECT_EQ(p ? far_pages_line("h", *p) : "", c.line) << c.what;
  }
  // Nodes 2 and 3 have memory but no CPUs, so no busy thread can be near them and both count as
  // far. The single byte on node 0 keeps the share just below 100%, hence 99.
  const auto p = find_far_pages(3, {{0, 1}, {2, 100 * mib}, {3, 100 * mib}}, {0},
                                {{0, cpuset_from_mask("1")}, {2, {}}, {3, {}}});
  ASSERT_TRUE(p);
  EXPECT_EQ(far_pages_line("h", *p),
            "  h: rank 3 has 99% of its memory (200 MiB) on nodes 2-3; its busy threads ran on node 0");
  EXPECT_EQ(far_pages_json("h", *p).dump(),
            R"({"kind":"far_pages","host":"h","rank":3,"percent":99,"bytes":209715200,)"
            R"("nodes":[2,3],"busy_nodes":[0]})");
}

TEST(RunCheck, FarPagesFromTheReplayedMachinesNodes) {
  // far-node0: node 1 holds CPUs 0-1, node 0 CPUs 2-3.
  report rep = sampled_run({{"h", {team("11.."), team("11..")}}});
  rep.hosts[0].topology = topology_fixture("far-node0");
  // sampled_run leaves ran_on empty, and without a busy thread seen running there would be no
  // far-pages problem.
  for (thread_record &t : rep.ranks[0].threads) t.usage->ran_on = {0, 1};
  // 512 of 520 MiB is 98%. The node numbers run against the CPU order here: taking CPUs 0-1 as
  // node 0 would leave only 8 MiB far and give no problem.
  rep.ranks[0].memory_by_node = std::vector<node_memory>{{0, 512LL << 20}, {1, 8LL << 20}};
  EXPECT_EQ(lines_of(rep, problem::far_pages),
            std::vector<std::string>{"  h: rank 0 has 98% of its memory (512 MiB) on node 0; its "
                                     "busy threads ran on node 1"});
  // Without a topology the nodes' CPUs are not known.
  rep.hosts[0].topology.reset();
  EXPECT_TRUE(lines_of(rep, problem::far_pages).empty());
}

TEST(RunCheck, WanderingBusyOpenMPThreads) {
  // The fifth OpenMP thread and the pool thread are idle, through a from of -1.
  report rep = sampled_run({{"h", {team("11111111"), team("11111111"), team("1......."),
                                   team("11111111"), team("11111111", -1), pool("11111111", -1)}}});
  // Overwrites the moves and the CPUs seen on a usage that sampled_run has already created;
  // t.usage must be set.
  auto set = [&](thread_record &t, int moves, std::vector<int> ran_on) {
    t.usage->moves = moves;
    t.usage->ran_on = std::move(ran_on);
  };
  std::vector<thread_record> &team_threads = rep.ranks[0].threads;
  set(team_threads[0], 30, {0, 1, 2, 3});  // more than a quarter of 100
  set(team_threads[1], 25, {0, 1});        // a quarter exactly
  set(team_threads[2], 40, {0});           // one CPU: it cannot wander
  set(team_threads[3], 0, {3});
  set(team_threads[4], 60, {0, 2});        // idle
  set(rep.ranks[0].other_threads[0], 60, {0, 2});  // not OpenMP
  const std::vector<wandering_note> notes = find_wandering(rep);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(wandering_line(rep, notes[0]), "  h: rank 0 thread 0 moved between CPUs 0-3 in 30 of 100 samples");
  EXPECT_EQ(wandering_json(rep, notes[0]).dump(),
            R"({"kind":"wandering","host":"h","rank":0,"thread":0,"cpus":[0,1,2,3],"moves":30,"samples":100})");
  // Of one of several teams: named by its team.
  set_teams(rep, 0, {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}});
  // The notes are gathered again because those taken above were made before the teams were set.
  EXPECT_EQ(wandering_line(rep, find_wandering(rep)[0]),
            "  h: rank 0 team 1 thread 0 moved between CPUs 0-3 in 30 of 100 samples");
  EXPECT_EQ(wandering_json(rep, find_wandering(rep)[0]).dump(),
            R"({"kind":"wandering","host":"h","rank":0,"thread":0,"team":1,"cpus":[0,1,2,3],"moves":30,"samples":100})");
  // A team of -1 means the process ran no several teams, so the line is again without a team, as
  // in the notes taken first.
  set_teams(rep, 0, {{-1, 0}, {-1, 1}, {-1, 2}, {-1, 3}, {-1, 4}});
  // A note, not a problem: the block counts none and shows it.
  const std::vector<std::string> lines = check_lines(rep, find_problems(rep), find_rebound(rep), notes);
  EXPECT_EQ(lines.front(), "Binding check: no problems found");
  EXPECT_EQ(lines.back(), "  h: rank 0 thread 0 moved between CPUs 0-3 in 30 of 100 samples");
}

}  // namespace
