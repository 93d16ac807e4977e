#include "records.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

std::vector<int> cpus_of(const cpuset &s) { return cpu_members(s); }

// INSIDE of a rank of four CPUs: the main thread (OpenMP 0), a worker
// (OpenMP 1) bound by libgomp, an MPI progress thread, a pool thread that
// libpool.so rebound, and a worker that ended. The numbers come out of
// start order.
json inside_of(int rank) {
  return json::parse(R"({"pid": 100, "mpi": "mpich", "rank": )" + std::to_string(rank) +
                     R"(, "size": 2, "omp_runtime": "libgomp", "threads": [
    {"tid": 100, "main": true, "kind": "openmp", "omp_thread": 0, "omp_level": 1, "number_from": "gomp",
     "library": "", "started_by": [], "start_cpus": null, "ended": false,
     "changes": [{"cpus": [0], "by": "libgomp.so.1", "chain": ["libgomp.so.1", "app"],
                  "call": "omp start"}]},
    {"tid": 101, "kind": "mpi", "omp_thread": null, "omp_level": 0, "number_from": "none",
     "library": "libmpi.so.12", "started_by": ["libmpi.so.12", "app"], "start_cpus": [0,1,2,3],
     "ended": false, "changes": []},
    {"tid": 103, "kind": "openmp", "omp_thread": 2, "omp_level": 1, "number_from": "gomp",
     "library": "libgomp.so.1", "started_by": ["libgomp.so.1"], "start_cpus": [0],
     "ended": true, "changes": [{"cpus": [3], "by": "libgomp.so.1", "chain": ["libgomp.so.1"],
                                 "call": "pthread_attr_setaffinity_np"}]},
    {"tid": 102, "kind": "openmp", "omp_thread": 1, "omp_level": 1, "number_from": "gomp",
     "library": "libgomp.so.1", "started_by": ["libgomp.so.1"], "start_cpus": [0],
     "ended": false, "changes": [{"cpus": [1], "by": "libgomp.so.1", "chain": ["libgomp.so.1"],
                                  "call": "pthread_attr_setaffinity_np"}]},
    {"tid": 104, "kind": "other", "omp_thread": null, "omp_level": 0, "number_from": "none",
     "library": "libpool.so", "started_by": ["libpool.so", "app"], "start_cpus": [0,1,2,3],
     "ended": false, "changes": [{"cpus": [2], "by": "libpool.so", "chain": ["libpool.so"],
                                  "call": "sched_setaffinity"}]}]})");
}

std::vector<outside_thread> readings() {
  return {{100, std::vector<int>{0}, 0, "app"},
          {101, std::vector<int>{0, 1, 2, 3}, 3, "app"},
          {102, std::vector<int>{1}, 1, "app"},
          {104, std::nullopt, -1, ""}};  // gone before it was read
}

json record_of(const std::string &host, int rank, int numcpus = 4) {
  return make_record(host, numcpus, {0, 1, 2, 3}, inside_of(rank), readings(),
                     {{"omp_num_threads", "3"}, {"omp_places", nullptr}, {"mems_allowed", {0}}},
                     nullptr);
}

TEST(RunRecords, OpenMPThreadsByNumberThenTheOthersByStart) {
  const rank_record r = rank_from_record(record_of("h", 0));
  ASSERT_EQ(r.threads.size(), 3u);
  ASSERT_EQ(r.other_threads.size(), 2u);
  EXPECT_EQ(r.nthreads, 3);
  EXPECT_EQ(r.proc_threads, 5);
  // Each with its id, whatever its place: threads 1 and 2 started the
  // other way round.
  const int tids[] = {100, 102, 103};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.threads[i].thread, i);
    ASSERT_TRUE(r.threads[i].history);
    EXPECT_EQ(r.threads[i].history->kind, "openmp");
    EXPECT_EQ(r.threads[i].history->tid, tids[i]);
  }
  EXPECT_EQ(r.other_threads[0].history->tid, 101);
  EXPECT_EQ(r.other_threads[1].history->tid, 104);
  // Read from outside where it lives: its set, size the host's, its CPU.
  EXPECT_EQ(cpus_of(r.threads[1].cpus), std::vector<int>{1});
  EXPECT_EQ(r.threads[1].cpus.size, 4);
  EXPECT_EQ(r.threads[1].oncpu, 1);
  EXPECT_EQ(r.threads[1].ncpus, 1);
  EXPECT_EQ(r.threads[1].history->name, "app");
  // Ended: its last change's set, no CPU.
  EXPECT_TRUE(r.threads[2].history->ended);
  EXPECT_EQ(cpus_of(r.threads[2].cpus), std::vector<int>{3});
  EXPECT_EQ(r.threads[2].oncpu, -1);
  // The main thread started with pinscope-run's set at the fork.
  ASSERT_TRUE(r.threads[0].history->start_cpus);
  EXPECT_EQ(cpus_of(*r.threads[0].history->start_cpus), (std::vector<int>{0, 1, 2, 3}));
  ASSERT_EQ(r.threads[0].history->changes.size(), 1u);
  const cpu_change &c = r.threads[0].history->changes[0];
  EXPECT_EQ(c.by, "libgomp.so.1");
  EXPECT_EQ(c.call, "omp start");
  EXPECT_EQ(c.chain, (std::vector<std::string>{"libgomp.so.1", "app"}));
  // The others in start order with their kind and library.
  EXPECT_EQ(r.other_threads[0].history->kind, "mpi");
  EXPECT_EQ(r.other_threads[0].oncpu, 3);
  EXPECT_EQ(r.other_threads[1].history->library, "libpool.so");
  EXPECT_EQ(r.other_threads[1].history->started_by, (std::vector<std::string>{"libpool.so", "app"}));
  // Not read from outside: the last change's set.
  EXPECT_EQ(cpus_of(r.other_threads[1].cpus), std::vector<int>{2});
  EXPECT_EQ(r.other_threads[1].oncpu, -1);
  EXPECT_EQ(r.omp_num_threads, std::optional<std::string>("3"));
  EXPECT_TRUE(r.omp_places.has_value() == false);
  EXPECT_EQ(r.mems_allowed, std::optional<std::vector<int>>(std::vector<int>{0}));
}

TEST(RunRecords, WithoutNumbersTheTeamIsListedByStart) {
  json inside = inside_of(0);
  for (json &t : inside["threads"])
    if (t["kind"] == "openmp") {
      t["omp_thread"] = nullptr;
      t["number_from"] = "none";
    }
  const rank_record r = rank_from_record(make_record("h", 4, {0, 1}, inside, {}, json::object(), nullptr));
  ASSERT_EQ(r.threads.size(), 3u);
  // Start order: tids 100, 103, 102.
  EXPECT_EQ(r.threads[0].history->changes[0].call, "omp start");
  EXPECT_TRUE(r.threads[1].history->ended);
  EXPECT_EQ(r.threads[2].thread, 2);
  EXPECT_EQ(cpus_of(r.threads[2].cpus), std::vector<int>{1});
  EXPECT_EQ(r.threads[2].oncpu, -1);
}

// Several teams at once: the collector's omp_team tells them apart; the
// threads go by team, then number, each with its team. A process of one
// team, or a collector that names none, keeps the numbers alone.
TEST(RunRecords, SeveralTeamsByTeamThenNumber) {
  const struct {
    const char *what;
    std::vector<std::pair<json, int>> threads;  // (omp_team, omp_thread) in INSIDE's order
    std::vector<std::pair<int, int>> want;      // (omp_team, thread) of rank.threads
  } cases[] = {
      {"two teams, their threads listed as they started",
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"one team, numbered 0", {{0, 1}, {0, 0}}, {{-1, 0}, {-1, 1}}},
      {"no teams named", {{nullptr, 1}, {nullptr, 0}}, {{-1, 0}, {-1, 1}}},
  };
  for (const auto &c : cases) {
    json inside = {{"pid", 100}, {"mpi", "openmpi"}, {"rank", 0}, {"size", 1}, {"threads", json::array()}};
    inside["threads"].push_back({{"tid", 100}, {"main", true}, {"kind", "main"}, {"omp_thread", nullptr}});
    int tid = 101;
    for (const auto &[team, number] : c.threads)
      inside["threads"].push_back({{"tid", tid++}, {"kind", "openmp"}, {"omp_thread", number},
                                   {"omp_team", team}, {"omp_level", 1}, {"number_from", "gomp"}});
    const rank_record r = rank_from_record(make_record("h", 4, {0, 1, 2, 3}, inside, {}, json::object(), nullptr));
    std::vector<std::pair<int, int>> got;
    for (const thread_record &t : r.threads) got.emplace_back(t.history->omp_team, t.thread);
    EXPECT_EQ(got, c.want) << c.what;
    ASSERT_EQ(r.other_threads.size(), 1u) << c.what;
    EXPECT_EQ(r.other_threads[0].history->omp_team, -1) << c.what;
  }
}

// The main thread is the one INSIDE marks, wherever it is listed: only it
// takes pinscope-run's set at the fork for a start set it lacks.
TEST(RunRecords, TheMainThreadIsTheOneMarked) {
  json inside = {{"pid", 100}, {"mpi", "openmpi"}, {"rank", 0}, {"size", 1}, {"threads", json::array()}};
  inside["threads"].push_back({{"tid", 101}, {"main", false}, {"kind", "other"}, {"start_cpus", nullptr}});
  inside["threads"].push_back({{"tid", 100}, {"main", true}, {"kind", "main"}, {"start_cpus", nullptr}});
  const rank_record r = rank_from_record(make_record("h", 4, {1, 2}, inside, {}, json::object(), nullptr));
  std::map<int, const thread_record *> by_tid;
  for (const thread_record &t : r.threads) by_tid[t.history->tid] = &t;
  for (const thread_record &t : r.other_threads) by_tid[t.history->tid] = &t;
  ASSERT_EQ(by_tid.size(), 2u);
  ASSERT_TRUE(by_tid[100]->history->start_cpus);
  EXPECT_EQ(cpus_of(*by_tid[100]->history->start_cpus), (std::vector<int>{1, 2}));
  EXPECT_FALSE(by_tid[101]->history->start_cpus);
}

TEST(RunRecords, SetsAreWidenedToTheirHighestCpu) {
  json inside = inside_of(0);
  inside["threads"][1]["start_cpus"] = {0, 9};
  const rank_record r = rank_from_record(
      make_record("h", 4, {0}, inside, {{101, std::vector<int>{9}, 9, "x"}}, json::object(), nullptr));
  EXPECT_EQ(r.other_threads[0].cpus.size, 10);
  EXPECT_EQ(cpus_of(r.other_threads[0].cpus), std::vector<int>{9});
  EXPECT_EQ(r.other_threads[0].history->start_cpus->size, 10);
  EXPECT_EQ(r.threads[1].cpus.size, 4);
}

TEST(RunRecords, TheJobsReportFromItsRecords) {
  json info = {{"topology", nullptr}, {"topology_error", "not read here"}};
  json second = record_of("b", 1);
  second["host_info"] = info;
  const report rep =
      report_from_records({record_of("a", 0), second, json(), record_of("b", 3)}, "GCC 1",
                          {"./app", {"in.dat", "-v"}});
  ASSERT_EQ(rep.nprocs, 4);
  ASSERT_EQ(rep.hosts.size(), 3u);
  EXPECT_EQ(rep.hosts[0].name, "a");
  EXPECT_EQ(rep.hosts[1].name, "b");
  EXPECT_EQ(rep.hosts[1].ranks, (std::vector<int>{1, 3}));
  EXPECT_EQ(rep.hosts[2].name, "unknown");
  EXPECT_TRUE(rep.ranks[2].threads.empty());
  EXPECT_EQ(rep.ranks[3].nthreads, 3);
  EXPECT_EQ(rep.mpi, mpi_kind::mpich);
  EXPECT_EQ(rep.mpi_library, "MPICH");
  EXPECT_EQ(rep.compiler, "GCC 1");
  ASSERT_TRUE(rep.program);
  EXPECT_EQ(rep.program->path, "./app");
  EXPECT_EQ(rep.program->args, (std::vector<std::string>{"in.dat", "-v"}));
  EXPECT_EQ(rep.hosts[1].topology_error, "not read here");
  EXPECT_FALSE(rep.hosts[0].topology);
  EXPECT_TRUE(rep.hosts[0].topology_error.empty());
}

TEST(RunRecords, NoMpiIsNoLibraryLine) {
  json inside = inside_of(0);
  inside["mpi"] = "none";
  const report rep = report_from_records(
      {make_record("h", 4, {0}, inside, {}, json::object(), nullptr)}, "c", {"p", {}});
  EXPECT_EQ(rep.mpi, mpi_kind::none);
  EXPECT_EQ(rep.mpi_library, "");
  EXPECT_EQ(rep.nprocs, 1);
}

// The runtime is the one a collector found loaded: the first record that
// names one, whatever the threads show.
TEST(RunRecords, TheOpenMpRuntimeTheCollectorFound) {
  const auto with = [](const char *runtime) {
    json inside = inside_of(0);
    inside["omp_runtime"] = runtime;
    return make_record("h", 4, {0}, inside, {}, json::object(), nullptr);
  };
  const struct {
    std::vector<json> records;
    const char *want;
  } cases[] = {
      {{with("libgomp")}, "libgomp"},
      {{with("libomp")}, "libomp"},
      {{with("")}, "unknown"},
      {{json(), with(""), with("libomp"), with("libgomp")}, "libomp"},
      {{json()}, "unknown"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(report_from_records(c.records, "c", {"p", {}}).openmp_runtime, c.want) << c.want;
}

TEST(RunRecords, ARecordOfAnotherFormGivesAnEmptyRank) {
  for (const char *text : {"null", "[]", R"({"inside": 3})", R"({"inside": {"threads": [1, null]}})"}) {
    const rank_record r = rank_from_record(json::parse(text));
    EXPECT_TRUE(r.threads.empty()) << text;
    EXPECT_EQ(r.proc_threads, 0) << text;
  }
}

}  // namespace

namespace {

// The sampler's account: the live threads 100 and 102 (busy, on CPU 1),
// then two ended threads under the id 103 (its id was used twice), and a
// thread the collector never heard of.
json sampling_of() {
  return json::parse(R"({"every_ms": 100, "asked_ms": 50, "samples": 20, "sampler_cpu_seconds": 0.002,
    "start_ms": 5000, "times": [0, 100, 200], "ended_beyond": 1, "most_ms": 300,
    "unsampled_threads": 7, "all_threads": 12, "threads": [
    {"tid": 100, "start": 1, "ran_on": [0], "moves": 0, "seen": 20, "first": 0,
     "cpu_ns": 1500000000, "demand": 0.75, "peak_demand": 1.0, "busy": [[1, 2]], "ended": false},
    {"tid": 102, "start": 2, "ran_on": [1], "moves": 3, "seen": 20, "first": 0,
     "cpu_ns": 2000000000, "demand": 1.0, "peak_demand": 1.0, "busy": [[1, 19], [5, 2]], "ended": false},
    {"tid": 103, "start": 3, "ran_on": [3], "moves": 1, "seen": 4, "first": 0,
     "cpu_ns": 1000, "demand": 0.1, "peak_demand": 0.2, "busy": [], "ended": true},
    {"tid": 103, "start": 9, "ran_on": [2], "moves": 2, "seen": 5, "first": 6,
     "cpu_ns": 2000, "demand": 0.2, "peak_demand": 0.3, "busy": [], "ended": true},
    {"tid": 999, "start": 9, "ran_on": [2], "moves": 0, "seen": 5, "first": 6,
     "cpu_ns": 2000, "demand": 0.9, "peak_demand": 0.9, "busy": [], "ended": false}]})");
}

}  // namespace

TEST(RunRecords, EachThreadTakesItsSamplersAccount) {
  json record = record_of("h", 0);
  record["sampling"] = sampling_of();
  const rank_record r = rank_from_record(record);
  ASSERT_TRUE(r.sampling);
  EXPECT_EQ(r.sampling->every_ms, 100);
  EXPECT_EQ(r.sampling->asked_ms, 50);
  EXPECT_EQ(r.sampling->samples, 20);
  EXPECT_EQ(r.sampling->start_ms, 5000);
  EXPECT_EQ(r.sampling->times_ms, (std::vector<long long>{0, 100, 200}));
  EXPECT_EQ(r.sampling->ended_beyond, 1);
  EXPECT_EQ(r.sampling->most_ms, 300);
  EXPECT_EQ(r.sampling->unsampled_threads, 7);
  EXPECT_EQ(r.sampling->all_threads, 12);
  ASSERT_EQ(r.threads.size(), 3u);
  ASSERT_TRUE(r.threads[0].usage && r.threads[1].usage && r.threads[2].usage);
  EXPECT_EQ(r.threads[0].usage->demand, 0.75);
  EXPECT_EQ(r.threads[0].usage->cpu_seconds, 1.5);
  EXPECT_EQ(r.threads[1].usage->ran_on, std::vector<int>{1});
  EXPECT_EQ(r.threads[1].usage->moves, 3);
  // A span that runs backwards is dropped.
  ASSERT_EQ(r.threads[1].usage->busy.size(), 1u);
  EXPECT_EQ(r.threads[1].usage->busy[0].to, 19);
  // The ended thread 2 (tid 103) takes the first ended account of its id.
  EXPECT_EQ(r.threads[2].usage->ran_on, std::vector<int>{3});
  // The MPI thread and the pool thread were not sampled.
  EXPECT_FALSE(r.other_threads[0].usage);
  EXPECT_FALSE(r.other_threads[1].usage);
  // A record without sampling gives no account at all.
  const rank_record plain = rank_from_record(record_of("h", 0));
  EXPECT_FALSE(plain.sampling);
  EXPECT_FALSE(plain.threads[0].usage);
}

TEST(RunRecords, RecordFramesTellAnUnobservedRankFromOneWithNothing) {
  const record_frame unobserved = decode_record_frame("unobserved");
  EXPECT_TRUE(unobserved.unobserved);
  EXPECT_TRUE(unobserved.record.is_null());
  for (const std::string frame : {"", "not json", "{\"host\""}) {
    const record_frame none = decode_record_frame(frame);
    EXPECT_FALSE(none.unobserved) << frame;
    EXPECT_TRUE(none.record.is_null()) << frame;
  }
  const record_frame one = decode_record_frame(R"({"host": "n1"})");
  EXPECT_FALSE(one.unobserved);
  EXPECT_EQ(one.record["host"], "n1");
}
