/*
 * Builds made-up reports in memory and checks the JSON document printed from them. make_job turns
 * short specs into a report, with_numa and with_launch add optional parts, and printed_document
 * prints the report, compares the text with the library's own and parses it back for the tests to
 * look into. Parsed values are held in nlohmann::json, whose objects compare without regard to key
 * order, so the order of keys is checked on the text instead.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "testio.h"

using nlohmann::json;

namespace {

// A thread of a made-up rank: the CPU it ran on and its mask.
struct thread_spec {
  // Goes into the document unchanged, -1 included; it needn't lie within the mask.
  int oncpu;
  // One character per CPU, CPU 0 leftmost: '1' allows it and '.' doesn't, so "....1..." allows CPU
  // 4 alone.
  std::string mask;
};

// A made-up rank: its host, process thread count, OMP_NUM_THREADS and threads.
struct rank_spec {
  std::string host;
  // Set apart from the listed threads: a count above threads.size() makes the rank one in excess,
  // which excess_ranks and the warning depend on.
  int proc_threads;
  // nullopt becomes null in the document, while an empty text stays "".
  std::optional<std::string> omp;
  std::vector<thread_spec> threads;
};

// The position of a spec is its rank number. make_report gets one name per rank, repeats included,
// so ranks with the same host text end up on one host.
report make_job(const std::vector<rank_spec> &ranks) {
  std::vector<std::string> names;
  for (const rank_spec &r : ranks) names.push_back(r.host);
  report rep = make_report("GCC 12.2.0", names);
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    rank_record results;
    results.proc_threads = ranks[i].proc_threads;
    results.omp_num_threads = ranks[i].omp;
    for (const thread_spec &t : ranks[i].threads) {
      cpuset cpus = cpuset_from_mask(t.mask);
      const int n = count_cpus(cpus);
      // The size before the push is the thread's number, so threads count up from 0 in the order
      // of the spec. The CPU count comes from the mask and can't disagree with it.
      results.threads.push_back({static_cast<int>(results.threads.size()), t.oncpu, n, cpus});
    }
    // Taken before results is moved from on the next line.
    results.nthreads = static_cast<int>(results.threads.size());
    add_rank(rep, static_cast<int>(i), std::move(results));
  }
  return rep;
}

// Four ranks on two hosts, the first host named so that it sorts last:
// rank 2 runs three threads on one CPU, ranks 1 and 3 share CPUs 0 and 1,
// every process holds more threads than OpenMP runs.
report four_ranks() {
  // The last thread of rank 2 has oncpu -1 and is still expected among the crowded ones, as its
  // mask allows CPU 4 alone. On node10, rank 1 holds CPUs 0 and 1 through two threads of one CPU
  // each, and rank 3 through two threads allowed both, which makes one shared problem.
  return make_job({
      {"node9", 5, "2", {{0, "1......."}, {1, ".1......"}}},
      {"node10", 5, "2", {{0, "1......."}, {1, ".1......"}}},
      {"node9", 5, "2", {{4, "....1..."}, {4, "....1..."}, {-1, "....1..."}}},
      {"node10", 5, std::nullopt, {{1, "11......"}, {0, "11......"}}},
  });
}

// Takes the report by value, so a case can wrap a fresh one in place and a caller's own report
// stays as it was.
report with_numa(report rep, numa_record numa) {
  rep.numa = std::move(numa);
  return rep;
}

report with_launch(report rep, launch_record launch) {
  rep.launch = std::move(launch);
  return rep;
}

// The mask of size CPUs that allows just the given ones.
std::string mask_of(int size, const std::vector<int> &cpus) {
  // Every number in cpus must be from 0 to size - 1, as the indexing isn't checked. mask_of(4, {1,
  // 3}) gives ".1.1".
  std::string mask(size, '.');
  for (int c : cpus) mask[c] = '1';
  return mask;
}

// What print_json wrote, parsed back, after checking that it is one line,
// the library's own text of the whole document (which print_json writes
// piece by piece).
json printed_document(const report &rep) {
  const std::string text = printed([&](std::FILE *out) { print_json(out, rep); });
  // The first newline must also be the last character, so both a missing newline and one inside
  // the document fail.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "not one line: " << text;
  // report_json builds the whole tree and print_json joins the parts by hand; equal text shows
  // that the hand-written commas, colons and brackets match the library's.
  EXPECT_EQ(text, json_text(report_json(rep)) + "\n");
  return json::parse(text);
}

}  // namespace

// Each case compares one part of the printed document, picked by a JSON pointer ("" is the whole),
// with the wanted JSON. Two ranks in excess on two hosts leave the warning null, while the four of
// four_ranks on two hosts set it. In the last case threads 0 to 3 pair up on CPUs 0 and 1 and
// thread 4 has three CPUs to itself, so thread_numbers names four threads although threads gives
// the rank's five.
TEST(Json, DocumentOfTheModel) {
  const struct {
    const char *what;
    report rep;
    const char *pointer;  // the part of the document compared
    const char *want;
  } cases[] = {
      {"the whole document of four ranks on two hosts", four_ranks(), "", R"({
        "program": "pinscope", "version": "1.0", "compiler": "GCC 12.2.0", "mpi_library": "",
        "nprocs": 4, "nhosts": 2,
        "hosts": [{"name": "node9", "ranks": [0, 2]}, {"name": "node10", "ranks": [1, 3]}],
        "ranks": [
          {"rank": 0, "host": "node9", "nthreads": 2, "process_threads": 5, "omp_num_threads": "2",
           "threads": [{"thread": 0, "oncpu": 0, "ncpus": 1, "cpus": [0]},
                       {"thread": 1, "oncpu": 1, "ncpus": 1, "cpus": [1]}]},
          {"rank": 1, "host": "node10", "nthreads": 2, "process_threads": 5, "omp_num_threads": "2",
           "threads": [{"thread": 0, "oncpu": 0, "ncpus": 1, "cpus": [0]},
                       {"thread": 1, "oncpu": 1, "ncpus": 1, "cpus": [1]}]},
          {"rank": 2, "host": "node9", "nthreads": 3, "process_threads": 5, "omp_num_threads": "2",
           "threads": [{"thread": 0, "oncpu": 4, "ncpus": 1, "cpus": [4]},
                       {"thread": 1, "oncpu": 4, "ncpus": 1, "cpus": [4]},
                       {"thread": 2, "oncpu": -1, "ncpus": 1, "cpus": [4]}]},
          {"rank": 3, "host": "node10", "nthreads": 2, "process_threads": 5, "omp_num_threads": null,
           "threads": [{"thread": 0, "oncpu": 1, "ncpus": 2, "cpus": [0, 1]},
                       {"thread": 1, "oncpu": 0, "ncpus": 2, "cpus": [0, 1]}]}],
        "threads_min": 2, "threads_max": 3, "excess_ranks": 4,
        "warning": "WARNING: 4 ranks had more threads per process than OpenMP threads",
        "numa": null,
        "problems": [
          {"kind": "crowded", "host": "node9", "rank": 2, "threads": 3,
           "thread_numbers": [0, 1, 2], "cpus": [4]},
          {"kind": "shared", "host": "node10", "ranks": [1, 3], "cpus": [0, 1]}]})"},
      {"an empty job of one rank", make_job({{"solo", 1, std::nullopt, {}}}), "", R"({
        "program": "pinscope", "version": "1.0", "compiler": "GCC 12.2.0", "mpi_library": "",
        "nprocs": 1, "nhosts": 1, "hosts": [{"name": "solo", "ranks": [0]}],
        "ranks": [{"rank": 0, "host": "solo", "nthreads": 0, "process_threads": 1,
                   "omp_num_threads": null, "threads": []}],
        "threads_min": 0, "threads_max": 0, "excess_ranks": 1,
        "warning": "WARNING: There are more threads than OpenMP threads",
        "numa": null, "problems": []})"},
      {"the NUMA map, -1 for a CPU no node lists",
       with_numa(four_ranks(), {true, 2, 4, {0, 0, 1, -1}}), "/numa",
       R"({"nodes": 2, "node_of_cpu": [0, 0, 1, -1]})"},
      {"a NUMA map without node files", with_numa(four_ranks(), {false, 0, 3, {-1, -1, -1}}),
       "/numa", R"({"nodes": 0, "node_of_cpu": [-1, -1, -1]})"},
      {"cpus lists every allowed CPU over several words",
       make_job({{"h", 1, "1", {{129, mask_of(130, {0, 63, 64, 127, 128, 129})}}}}),
       "/ranks/0/threads/0",
       R"({"thread": 0, "oncpu": 129, "ncpus": 6, "cpus": [0, 63, 64, 127, 128, 129]})"},
      {"no CPU allowed", make_job({{"h", 1, "1", {{-1, "...."}}}}), "/ranks/0/threads/0",
       R"({"thread": 0, "oncpu": -1, "ncpus": 0, "cpus": []})"},
      {"no warning for as many ranks in excess as hosts",
       make_job({{"a", 2, "1", {{0, "1."}}}, {"b", 2, "1", {{0, "1."}}}}), "/warning", "null"},
      {"OMP_NUM_THREADS set to an empty text is no null",
       make_job({{"a", 1, "", {{0, "1."}}}}), "/ranks/0/omp_num_threads", R"("")"},
      {"the launch problem comes first",
       with_launch(make_job({{"a", 1, "1", {{0, "1."}, {0, "1."}}}}), {"4", false, std::nullopt, std::nullopt}), "/problems",
       R"([{"kind": "launch", "tasks": 4, "variable": "SLURM_STEP_NUM_TASKS"},
           {"kind": "crowded", "host": "a", "rank": 0, "threads": 2, "thread_numbers": [0, 1],
            "cpus": [0]}])"},
      {"no launch problem under an MPI launcher",
       with_launch(make_job({{"a", 1, "1", {{0, "1."}}}}), {"4", true, std::nullopt, std::nullopt}), "/problems", "[]"},
      {"the launcher of another MPI library names its variable",
       with_launch(make_job({{"a", 1, "1", {{0, "1."}}}}), {std::nullopt, true, "x", "3"}),
       "/problems", R"([{"kind": "launch", "tasks": 3, "variable": "PMI_SIZE"}])"},
      {"crowded threads in a rank: the threads named and their CPUs",
       make_job({{"a", 1, "4", {{0, "1...."}, {0, "1...."}, {1, ".1..."}, {1, ".1..."},
                                {2, "..111"}}}}),
       "/problems",
       R"([{"kind": "crowded", "host": "a", "rank": 0, "threads": 5,
            "thread_numbers": [0, 1, 2, 3], "cpus": [0, 1]}])"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // at throws when the pointer leads nowhere, so a key that is left out fails the test rather
    // than passing for null in the "/warning" case.
    const json got = printed_document(c.rep).at(json::json_pointer(c.pointer));
    const json want = json::parse(c.want);
    // The patch lists the changes that turn want into got, which finds a small difference in a
    // long document.
    EXPECT_EQ(got, want) << "got:  " << got.dump() << "\nwant: " << want.dump()
                         << "\npatch: " << json::diff(want, got).dump();
  }
}

// Host names and OMP_NUM_THREADS texts are whatever bytes a rank had; the
// document stays valid UTF-8 with each bad sequence replaced.
TEST(Json, AnyBytesGiveValidUtf8) {
  // Some literals are split, as "n\xff" "1", because a hex escape takes in every hex digit that
  // follows: "\xff1" would be a single escape too big for a char.
  const struct {
    const char *what;
    std::string bytes;
    // The bytes ef bf bd are U+FFFD, the replacement character. The cut-short e2 82 gives one of
    // them; c0 af gives two, as c0 can't start a sequence and af can't stand alone; the surrogate
    // ed a0 80 gives three.
    std::string want;  // the string parsed back
  } cases[] = {
      {"a lone high byte", "n\xff" "1", "n\xef\xbf\xbd" "1"},
      {"a sequence cut short at the end", "4\xe2\x82", "4\xef\xbf\xbd"},
      {"an overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"a surrogate", "\xed\xa0\x80x", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},
      {"valid UTF-8 kept", "n\xc3\xa9\xe2\x82\xac", "n\xc3\xa9\xe2\x82\xac"},
      {"quotes, backslashes and control characters", "a\"b\\c\n\x01", "a\"b\\c\n\x01"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Ranks 0 and 2 carry the same odd host name and are both allowed CPU 0 alone, so they make
    // the one shared problem, and the name is seen in hosts, ranks and problems alike. Rank 1 is
    // on another host and takes no part in it.
    const report rep = make_job({{c.bytes, 3, c.bytes, {{0, "1."}}}, {"other", 3, "2", {{1, ".1"}}},
                                 {c.bytes, 3, "2", {{0, "1."}}}});
    json doc;
    // Parsing throws on invalid UTF-8, so getting past this line shows that the text is valid. A
    // failure here ends the whole test, later cases included.
    ASSERT_NO_THROW(doc = printed_document(rep));
    EXPECT_EQ(doc["hosts"][0]["name"], c.want);
    EXPECT_EQ(doc["ranks"][0]["host"], c.want);
    EXPECT_EQ(doc["ranks"][0]["omp_num_threads"], c.want);
    // Must hold before [0] is used: on a json array that isn't const, indexing past the end adds
    // null elements instead of failing.
    ASSERT_EQ(doc["problems"].size(), 1u);
    EXPECT_EQ(doc["problems"][0]["host"], c.want);
  }
}

// The check block prints 10 lines per host; the document has every
// problem, in the check's order, over several hosts.
TEST(Json, ProblemsAreAllOfTheCheck) {
  std::vector<rank_spec> ranks;
  for (int r = 0; r < 12; ++r)  // two threads each on a CPU of its own
    ranks.push_back({"big", 2, "2", {{r, mask_of(16, {r})}, {r, mask_of(16, {r})}}});
  // Ranks number on from the loop: this one is 12, the next, back on big, is 13, and the last is
  // 14. Placing big's rank between small's two shows whether problems stay grouped by host rather
  // than by rank.
  ranks.push_back({"small", 1, "2", {{0, "11"}}});
  ranks.push_back({"big", 1, "2", {{0, mask_of(16, {0, 1, 2})}}});
  ranks.push_back({"small", 1, "2", {{0, "11"}}});
  const report rep = make_job(ranks);
  // The reference for the document: the same check run directly on the same report.
  const std::vector<problem> found = find_problems(rep);
  // big: ranks 0-11 crowded, then rank 13 shares a CPU with each of 0-2;
  // small: ranks 12 and 14 share both CPUs.
  ASSERT_EQ(found.size(), 12u + 3 + 1);
  const std::string block = printed([&](std::FILE *out) { print_check(out, rep, options{}); });
  // Proves that the job is big enough for the printed block to be cut: big alone has 12 + 3 = 15
  // problems against 10 lines. Without this the full count below would show nothing.
  ASSERT_NE(block.find("more problems"), std::string::npos) << block;

  const json problems = printed_document(rep)["problems"];
  ASSERT_EQ(problems.size(), found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE("problem " + std::to_string(i));
    const problem &p = found[i];
    const json &got = problems[i];
    EXPECT_EQ(got["host"], rep.hosts[p.host].name);
    EXPECT_EQ(got["cpus"], json(p.cpus));
    // The job gives crowded and shared problems alone, so whatever isn't crowded is held to the
    // shared form.
    if (p.kind == problem::crowded) {
      EXPECT_EQ(got["kind"], "crowded");
      EXPECT_EQ(got["rank"], p.rank);
      EXPECT_EQ(got["threads"], p.threads);
      EXPECT_EQ(got["thread_numbers"], json(p.thread_numbers));
      // With the five keys compared above, host and cpus included, and kind, that makes six, so an
      // extra key fails too.
      EXPECT_EQ(got.size(), 6u);
    } else {
      EXPECT_EQ(got["kind"], "shared");
      EXPECT_EQ(got["ranks"], json(p.ranks));
      // Here the keys are kind, host, ranks and cpus.
      EXPECT_EQ(got.size(), 4u);
    }
  }
}

// Each thread's memory policy after its other keys and each rank's memory
// nodes after its threads, where they were read; left out where not.
TEST(Json, MemoryPoliciesAndMemoryNodes) {
  report rep = make_job({{"a", 2, "2", {{0, "1."}, {1, ".1"}}}, {"a", 1, "1", {{1, ".1"}}}});
  mempolicy_record bind;
  bind.mode = "bind";
  bind.nodes = {0, 65};
  bind.flags = {"static_nodes", "numa_balancing"};
  mempolicy_record failed;
  // A record with an error is expected to give the error key alone, without mode, nodes or flags.
  failed.error = "Invalid argument";
  rep.ranks[0].threads[0].mempolicy = bind;
  rep.ranks[0].threads[1].mempolicy = failed;
  rep.ranks[0].mems_allowed = std::vector<int>{0, 1, 65};
  // An empty list is still a value and is written as []; only an unset mems_allowed leaves the key
  // out. The thread of this rank has no policy set, so its mempolicy key must be missing.
  rep.ranks[1].mems_allowed = std::vector<int>{};

  const json doc = printed_document(rep);
  const json want = json::parse(R"([
    {"rank": 0, "host": "a", "nthreads": 2, "process_threads": 2, "omp_num_threads": "2",
     "threads": [{"thread": 0, "oncpu": 0, "ncpus": 1, "cpus": [0],
                  "mempolicy": {"mode": "bind", "nodes": [0, 65],
                                "flags": ["static_nodes", "numa_balancing"]}},
                 {"thread": 1, "oncpu": 1, "ncpus": 1, "cpus": [1],
                  "mempolicy": {"error": "Invalid argument"}}],
     "mems_allowed": [0, 1, 65]},
    {"rank": 1, "host": "a", "nthreads": 1, "process_threads": 1, "omp_num_threads": "1",
     "threads": [{"thread": 0, "oncpu": 1, "ncpus": 1, "cpus": [1]}],
     "mems_allowed": []}])");
  // Compares content alone; a wrong key order would pass here.
  EXPECT_EQ(doc["ranks"], want) << "got: " << doc["ranks"].dump()
                                << "\npatch: " << json::diff(want, doc["ranks"]).dump();
  // The keys in their order, as a script reading the text sees them.
  const std::string text = json_text(report_json(rep));
  // The two closing braces end the policy and then the thread, so mempolicy must be the thread's
  // last key.
  EXPECT_NE(text.find(R"("cpus":[0],"mempolicy":{"mode":"bind","nodes":[0,65],"flags":["static_nodes","numa_balancing"]}})"),
            std::string::npos)
      << text;
  // Rank 1's thread closes right after cpus, with no mempolicy, and mems_allowed is the last key
  // of the rank.
  EXPECT_NE(text.find(R"("cpus":[1]}],"mems_allowed":[]})"), std::string::npos) << text;

  // A default policy has no nodes and no flags, as empty arrays.
  mempolicy_record plain;
  // Only mode is set; unlike in the error record, the empty lists must still appear.
  plain.mode = "default";
  rep.ranks[1].threads[0].mempolicy = plain;
  // Prints the report anew, as doc and text were made before the policy was added.
  EXPECT_EQ(printed_document(rep)["ranks"][1]["threads"][0]["mempolicy"],
            json::parse(R"({"mode": "default", "nodes": [], "flags": []})"));
}
