/*
 * Builds records as a node would send them, from made-up threads, and checks the report, its JSON
 * and its text, and the merging of documents. record_of puts a rank's record together from the
 * account that sampling_of makes, and attached_to supplies the facts about the attach. No running
 * job is needed, as every process id, host and demand is invented.
 */
#include "attachreport.h"

#include <gtest/gtest.h>

#include "banner.h"
#include "figures.h"
#include "needs.h"
#include "json.h"
#include "nodewatch.h"
#include "records.h"
#include "testio.h"
#include "textreport.h"

namespace {

using json = nlohmann::json;

// A sampler's account of threads (tid, start, demand), the first the
// process's own.
json sampling_of(const std::vector<std::tuple<int, int, double>> &threads) {
  // The CPU is derived from the thread id, 102 giving 2, so it stays within 0 to 3.
  json list = json::array();
  for (const auto &[tid, start, demand] : threads)
    list.push_back({{"tid", tid}, {"start", start}, {"demand", demand}, {"ended", false}, {"seen", 20},
                    {"ran_on", json::array({tid % 4})}});
  return {{"every_ms", 100}, {"samples", 20}, {"threads", list}, {"times", json::array()}};
}

// The record of rank r of process pid on host, its threads as given.
json record_of(const std::string &host, int pid, int r, const std::vector<std::tuple<int, int, double>> &threads) {
  // The same account goes into outside_inside and into the record's "sampling", so the two agree.
  const json sampling = sampling_of(threads);
  std::vector<outside_thread> outside;
  for (const auto &[tid, start, demand] : threads) outside.push_back({tid, std::vector<int>{r}, r, "app"});
  json record = make_record(host, 4, {}, outside_inside(pid, r, "openmpi", sampling), outside,
                            env_from_vars(nullptr, "/nonexistent"), json());
  // These three fields are added on top of what make_record returns. attach_report reads the
  // program from "command" and the launcher from "launch_vars".
  record["sampling"] = sampling;
  record["command"] = {"./app", "-n", "3"};
  record["launch_vars"] = {{"OMPI_COMM_WORLD_SIZE", "2"}};
  return record;
}

// Holds one note of a node's own. attach_report appends the general ones after it, so it stays at
// index 0, where the JSON test looks for it.
attach_record attached_to(std::string target) {
  attach_record a;
  a.target = std::move(target);
  a.seconds = 30;
  a.user = "alice";
  a.notes = {"rank 1: environment and memory not readable: Permission denied"};
  return a;
}

}  // namespace

// Busy threads are the rank's threads by start (the process's own marked
// main), the idle ones its other threads; the program and launcher come
// from rank 0's record.
TEST(attachreport, orders_threads_by_start_and_business) {
  // Rank 0's threads are listed out of start order on purpose: 101 started before 102 but comes
  // last. 100 and 101 are busy and stay in threads, while 102 with demand 0 goes to other_threads.
  // Rank 1's own thread is the idle one.
  const std::vector<json> records = {
      record_of("n1", 100, 0, {{100, 5, 0.9}, {102, 7, 0.0}, {101, 6, 0.95}}),
      record_of("n2", 200, 1, {{200, 5, 0.0}, {201, 6, 0.8}}),
  };
  const report rep = attach_report(records, attached_to("12.0"));
  ASSERT_EQ(rep.ranks.size(), 2u);
  const rank_record &r0 = rep.ranks[0];
  ASSERT_EQ(r0.threads.size(), 2u);
  EXPECT_EQ(r0.threads[0].history->tid, 100);
  EXPECT_EQ(r0.threads[0].history->kind, "main");
  EXPECT_EQ(r0.threads[1].history->kind, "busy");
  ASSERT_EQ(r0.other_threads.size(), 1u);
  EXPECT_EQ(r0.other_threads[0].history->kind, "idle");
  // An idle main thread is still called main, though it lies among the other threads.
  EXPECT_EQ(rep.ranks[1].other_threads.at(0).history->kind, "main");
  EXPECT_EQ(rep.program->path, "./app");
  // Follows from the OMPI variable in rank 0's launch_vars.
  EXPECT_EQ(launcher_of(rep.launch), launcher_kind::openmpi);
  EXPECT_EQ(attach_header(rep), "pinscope-attach: job 12.0 (2 ranks on 2 hosts), watched 30 s");
}

TEST(attachreport, header_and_json_say_what_was_attached_to) {
  // One rank on one host also tests the singular words of the header.
  const report rep = attach_report({record_of("n1", 100, 0, {{100, 5, 0.9}})}, attached_to("pid 77"));
  EXPECT_EQ(attach_header(rep), "pinscope-attach: job pid 77 (1 rank on 1 host), watched 30 s");
  const auto doc = report_json(rep);
  EXPECT_EQ(doc["attached"]["target"], "pid 77");
  EXPECT_EQ(doc["attached"]["seconds"], 30);
  EXPECT_EQ(doc["attached"]["user"], "alice");
  EXPECT_EQ(doc["attached"]["notes"][0], "rank 1: environment and memory not readable: Permission denied");
  const auto &t = doc["ranks"][0]["threads"][0];
  // What can't be known from outside has to be null in the JSON, not a guess.
  EXPECT_TRUE(t["omp_thread"].is_null());
  EXPECT_TRUE(t["bound_by"].is_null());
  EXPECT_TRUE(t["start_cpus"].is_null());
  options o;
  o.verbose = 1;
  const std::string text = printed([&](std::FILE *out) { print_report(out, rep, derive_figures(rep, needs_of(o).figures), o); });
  // rfind from position 0 matches only at the start, so the header must be the first line and the
  // note the second.
  EXPECT_EQ(text.rfind("pinscope-attach: job pid 77 (1 rank on 1 host), watched 30 s\n"
                       "rank 1: environment and memory not readable: Permission denied\n",
                       0),
            0u)
      << text;
  // Nobody is known to have bound the thread, so the text must not speak of it.
  EXPECT_EQ(text.find("bound by"), std::string::npos) << text;
  EXPECT_NE(text.find("The process has 1 busy thread and 0 idle threads\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" tid "), std::string::npos) << text;
}

// -merge: the nodes' documents by rank, a rank told twice kept once, the
// longest watch, each note once.
TEST(attachreport, merges_the_documents_of_nodes) {
  // This document has the form of a report, with its data under "attached"; the next has the form
  // of a node's part. Both claim rank 1.
  const json a = {{"attached",
                   {{"seconds", 30}, {"notes", {"node a note"}}, {"records", {record_of("n2", 200, 1, {{200, 1, 1.0}})}}}}};
  const json b = {{"host", "n1"},
                  {"seconds", 31.2},
                  {"notes", {"node a note", outside_notes()[0]}},
                  {"records", {record_of("n1", 100, 0, {{100, 1, 1.0}}), record_of("n1", 101, 1, {{101, 1, 1.0}})}}};
  // a comes first, so its rank 1 on n2 wins over the one on n1.
  const merged_records m = merge_records({a, b});
  ASSERT_EQ(m.records.size(), 2u);
  EXPECT_EQ(m.records[0]["host"], "n1");
  EXPECT_EQ(m.records[1]["host"], "n2");
  // 31.2 seconds round to 31, which is longer than the 30 of a.
  EXPECT_EQ(m.seconds, 31);
  // The note both documents share appears once, and the general note in b is dropped because
  // attach_report adds it again.
  EXPECT_EQ(m.notes, (std::vector<std::string>{"node a note", "rank 1 was told twice: its first record is shown"}));
}
