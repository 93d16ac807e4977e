/*
 * Builds small reports in memory, prints them as JSON and compares the result with expected
 * documents. Most tests start from a spec table that make_job or make_run turns into a report,
 * then set optional parts such as topology, devices, memory or sampling directly on it.
 * printed_document takes the report through print_json, checks the bytes against
 * json_text(report_json(rep)) and parses them back. The parsed type, nlohmann::json, sorts its
 * keys, so tests of key order use ordered_json or the raw text instead. The calls pass no figures,
 * so a report can be changed and printed again within one test. Topologies and devices come from
 * fixture directories loaded through hwloc.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "checkblock.h"
#include "hwdevices.h"
#include "hwtopo.h"
#include "outside.h"
#include "testio.h"
#include "testrun.h"
#include "testfixtures.h"

using nlohmann::json;

namespace {

// A thread of a made-up rank: the CPU it ran on and its mask.
struct thread_spec {
  // Stored as given, with -1 for unknown; nothing here checks it against the mask.
  int oncpu;
  // One character per CPU from CPU 0 up, '1' for an allowed CPU and '.' for one that is not:
  // "..111" allows CPUs 2 to 4.
  std::string mask;
};

// A made-up rank: its host, process thread count, OMP_NUM_THREADS and threads.
struct rank_spec {
  // Ranks with the same text here are on the same host, next to each other in the list or not.
  // Hosts come out in the order they are first named, so "node9" stays ahead of "node10".
  std::string host;
  // Weighed against the number of OpenMP threads: 5 here with two entries in threads makes the
  // rank one of excess_ranks.
  int proc_threads;
  // No value means the variable was unset and prints as null; an empty text means it was set to
  // nothing and prints as "".
  std::optional<std::string> omp;
  // A thread's place in this list becomes its number. The list may be empty, which gives a rank
  // with nthreads 0.
  std::vector<thread_spec> threads;
};

// Turns the specs into a report, each rank numbered by its place in the list. The host names go to
// make_report first, one per rank and repeats included, and the ranks are then added in ascending
// order. CPU counts are taken from the masks, so a spec can't state an ncpus that disagrees with
// its cpus.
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
      // The size is read while the argument is built, before the push, so the first thread gets
      // number 0 and the next 1.
      results.threads.push_back({static_cast<int>(results.threads.size()), t.oncpu, n, cpus});
    }
    // Has to follow the loop, when the list is complete, and precede the next line, which moves
    // the record away.
    results.nthreads = static_cast<int>(results.threads.size());
    add_rank(rep, static_cast<int>(i), std::move(results));
  }
  return rep;
}

// Four ranks on two hosts, the first host named so that it sorts last:
// rank 2 runs three threads on one CPU, ranks 1 and 3 share CPUs 0 and 1,
// every process holds more threads than OpenMP runs.
report four_ranks() {
  // Rank 2's third thread has an unknown CPU yet counts as crowded, because its mask allows CPU 4
  // alone like the other two. Rank 3's two threads may both use CPUs 0 and 1, two CPUs for two
  // threads, so that rank is not crowded but only shares with rank 1. The thread counts 2, 2, 3
  // and 2 give threads_min 2 and threads_max 3.
  return make_job({
      {"node9", 5, "2", {{0, "1......."}, {1, ".1......"}}},
      {"node10", 5, "2", {{0, "1......."}, {1, ".1......"}}},
      {"node9", 5, "2", {{4, "....1..."}, {4, "....1..."}, {-1, "....1..."}}},
      {"node10", 5, std::nullopt, {{1, "11......"}, {0, "11......"}}},
  });
}

// Takes the report by value and returns the changed copy, so that a row of a case table can add a
// NUMA map within one expression.
report with_numa(report rep, numa_record numa) {
  rep.numa = std::move(numa);
  return rep;
}

// Works like with_numa. The task counts in the record are texts, as an environment holds them, and
// come out as numbers: "4" prints as tasks 4.
report with_launch(report rep, launch_record launch) {
  rep.launch = std::move(launch);
  return rep;
}

// The mask of size CPUs that allows just the given ones.
std::string mask_of(int size, const std::vector<int> &cpus) {
  // Starts with no CPU allowed, so mask_of(4, {1, 3}) gives ".1.1". Each CPU must be from 0 to
  // size - 1, since the indexing below is not checked; naming one twice changes nothing.
  std::string mask(size, '.');
  for (int c : cpus) mask[c] = '1';
  return mask;
}

// What print_json wrote, parsed back, after checking that it is one line,
// the library's own text of the whole document (which print_json writes
// piece by piece).
json printed_document(const report &rep) {
  // Captures what print_json writes to its stream. The report is printed exactly as it stands, so
  // a caller must finish setting its fields first.
  const std::string text = printed([&](std::FILE *out) { print_json(out, rep); });
  // The first line end must be the last character: a line end inside a string has to appear
  // escaped as \n, never raw.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "not one line: " << text;
  // A comparison of bytes, so it also holds print_json to the key order of report_json, which the
  // parsed result returned below no longer shows. EXPECT is used here because ASSERT can't return
  // from a function that has a value to give back.
  EXPECT_EQ(text, json_text(report_json(rep)) + "\n");
  // Throws on text that is not valid JSON or not valid UTF-8, which is what AnyBytesGiveValidUtf8
  // relies on.
  return json::parse(text);
}

}  // namespace

// Compares whole documents for two jobs and single parts for the rest. Equality of objects covers
// their key sets too, so a key added to the document fails the first two cases. The warning cases
// show its limits: four ranks in excess on two hosts warn, two on two hosts do not, and a job of
// one rank has a text of its own. In the last case "threads" is 5, the rank's thread count, while
// thread_numbers names only the four that are crowded.
TEST(Json, DocumentOfTheModel) {
  const struct {
    const char *what;
    report rep;
    // A JSON pointer: "" is the whole document and "/ranks/0/threads/0" the first thread of the
    // first rank.
    const char *pointer;  // the part of the document compared
    // JSON text, parsed before comparing, so its spacing and key order don't matter. "null" stands
    // for a key that is present with the value null.
    const char *want;
  } cases[] = {
      {"the whole document of four ranks on two hosts", four_ranks(), "", R"({
        "program": "pinscope", "version": "1.0", "compiler": "GCC 12.2.0", "mpi_library": "",
        "launcher": "unknown", "openmp_runtime": "unknown",
        "nprocs": 4, "nhosts": 2,
        "hosts": [{"name": "node9", "ranks": [0, 2], "topology": null, "topology_error": null,
                   "outside_cpus": null, "gpus": null, "nics": null},
                  {"name": "node10", "ranks": [1, 3], "topology": null, "topology_error": null,
                   "outside_cpus": null, "gpus": null, "nics": null}],
        "ranks": [
          {"rank": 0, "host": "node9", "nthreads": 2, "process_threads": 5, "omp_num_threads": "2",
           "threads": [{"thread": 0, "oncpu": 0, "ncpus": 1, "cpus": [0]},
                       {"thread": 1, "oncpu": 1, "ncpus": 1, "cpus": [1]}],
           "omp_places": null, "omp_proc_bind": null, "gpus": null, "gpu_variable": null, "order": null, "slurm_gpus": null},
          {"rank": 1, "host": "node10", "nthreads": 2, "process_threads": 5, "omp_num_threads": "2",
           "threads": [{"thread": 0, "oncpu": 0, "ncpus": 1, "cpus": [0]},
                       {"thread": 1, "oncpu": 1, "ncpus": 1, "cpus": [1]}],
           "omp_places": null, "omp_proc_bind": null, "gpus": null, "gpu_variable": null, "order": null, "slurm_gpus": null},
          {"rank": 2, "host": "node9", "nthreads": 3, "process_threads": 5, "omp_num_threads": "2",
           "threads": [{"thread": 0, "oncpu": 4, "ncpus": 1, "cpus": [4]},
                       {"thread": 1, "oncpu": 4, "ncpus": 1, "cpus": [4]},
                       {"thread": 2, "oncpu": -1, "ncpus": 1, "cpus": [4]}],
           "omp_places": null, "omp_proc_bind": null, "gpus": null, "gpu_variable": null, "order": null, "slurm_gpus": null},
          {"rank": 3, "host": "node10", "nthreads": 2, "process_threads": 5, "omp_num_threads": null,
           "threads": [{"thread": 0, "oncpu": 1, "ncpus": 2, "cpus": [0, 1]},
                       {"thread": 1, "oncpu": 0, "ncpus": 2, "cpus": [0, 1]}],
           "omp_places": null, "omp_proc_bind": null, "gpus": null, "gpu_variable": null, "order": null, "slurm_gpus": null}],
        "threads_min": 2, "threads_max": 3, "excess_ranks": 4,
        "warning": "WARNING: 4 ranks had more threads per process than OpenMP threads",
        "numa": null,
        "problems": [
          {"kind": "crowded", "host": "node9", "rank": 2, "threads": 3,
           "thread_numbers": [0, 1, 2], "cpus": [4], "fix": null},
          {"kind": "shared", "host": "node10", "ranks": [1, 3], "cpus": [0, 1], "fix": null}]})"},
      {"an empty job of one rank", make_job({{"solo", 1, std::nullopt, {}}}), "", R"({
        "program": "pinscope", "version": "1.0", "compiler": "GCC 12.2.0", "mpi_library": "",
        "launcher": "unknown", "openmp_runtime": "unknown",
        "nprocs": 1, "nhosts": 1, "hosts": [{"name": "solo", "ranks": [0], "topology": null,
                                          "topology_error": null, "outside_cpus": null,
                                          "gpus": null, "nics": null}],
        "ranks": [{"rank": 0, "host": "solo", "nthreads": 0, "process_threads": 1,
                   "omp_num_threads": null, "threads": [], "omp_places": null,
                   "omp_proc_bind": null, "gpus": null, "gpu_variable": null, "order": null, "slurm_gpus": null}],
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
       R"([{"kind": "launch", "tasks": 4, "variable": "SLURM_STEP_NUM_TASKS", "fix": null},
           {"kind": "crowded", "host": "a", "rank": 0, "threads": 2, "thread_numbers": [0, 1],
            "cpus": [0], "fix": null}])"},
      {"no launch problem under an MPI launcher",
       with_launch(make_job({{"a", 1, "1", {{0, "1."}}}}), {"4", true, std::nullopt, std::nullopt}), "/problems", "[]"},
      {"the launcher of another MPI library names its variable",
       with_launch(make_job({{"a", 1, "1", {{0, "1."}}}}), {std::nullopt, true, "x", "3"}),
       "/problems", R"([{"kind": "launch", "tasks": 3, "variable": "PMI_SIZE", "fix": null}])"},
      {"crowded threads in a rank: the threads named and their CPUs",
       make_job({{"a", 1, "4", {{0, "1...."}, {0, "1...."}, {1, ".1..."}, {1, ".1..."},
                                {2, "..111"}}}}),
       "/problems",
       R"([{"kind": "crowded", "host": "a", "rank": 0, "threads": 5,
            "thread_numbers": [0, 1, 2, 3], "cpus": [0, 1],
            "fix": {"text": "one CPU per thread: OMP_PLACES=threads OMP_PROC_BIND=close",
                    "launcher_options": [], "launcher": null, "command": [],
                    "environment": {"OMP_PLACES": "threads", "OMP_PROC_BIND": "close"},
                    "per_rank": null}}])"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // at() throws when the path does not exist, so a missing key can't pass for a wanted null.
    const json got = printed_document(c.rep).at(json::json_pointer(c.pointer));
    const json want = json::parse(c.want);
    // The patch lists the changes that turn the wanted document into the printed one, which points
    // to the differing key where the two full dumps are too long to compare by eye.
    EXPECT_EQ(got, want) << "got:  " << got.dump() << "\nwant: " << want.dump()
                         << "\npatch: " << json::diff(want, got).dump();
  }
}

// Host names and OMP_NUM_THREADS texts are whatever bytes a rank had; the
// document stays valid UTF-8 with each bad sequence replaced.
TEST(Json, AnyBytesGiveValidUtf8) {
  // Each text serves as a host name and as OMP_NUM_THREADS, so the replacement is checked in a
  // host, in a rank and in a problem that names the host.
  const struct {
    const char *what;
    // A literal is split where a hex digit follows an escape: "\xff1" would be read as one longer
    // escape, not as a byte and a "1".
    std::string bytes;
    // The number of U+FFFD depends on how far a sequence was valid. The bytes e2 82 begin a
    // correct three-byte sequence and are replaced as one. The byte c0 can't start a sequence and
    // af can't either, which gives two. After ed the byte a0 is out of range, so the three bytes
    // of the surrogate are replaced one by one.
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
    // Ranks 0 and 2 carry the same raw bytes as host name with another host's rank between them.
    // They must still be put on one host, where both run on CPU 0.
    const report rep = make_job({{c.bytes, 3, c.bytes, {{0, "1."}}}, {"other", 3, "2", {{1, ".1"}}},
                                 {c.bytes, 3, "2", {{0, "1."}}}});
    json doc;
    // A bad byte left in the text would make the parse throw. The variable is declared beforehand
    // because the macro runs its statement in a block of its own, and a failure here leaves the
    // test before the empty document is read.
    ASSERT_NO_THROW(doc = printed_document(rep));
    EXPECT_EQ(doc["hosts"][0]["name"], c.want);
    EXPECT_EQ(doc["ranks"][0]["host"], c.want);
    EXPECT_EQ(doc["ranks"][0]["omp_num_threads"], c.want);
    // The single problem is CPU 0 shared by ranks 0 and 2. The count is asserted because the next
    // line indexes the array.
    ASSERT_EQ(doc["problems"].size(), 1u);
    EXPECT_EQ(doc["problems"][0]["host"], c.want);
  }
}

// The check block prints 10 lines per host; the document has every
// problem, in the check's order, over several hosts.
TEST(Json, ProblemsAreAllOfTheCheck) {
  // The order of the pushes sets the rank numbers: 0 to 11 from the loop, then 12, 13 and 14. Host
  // "small" gets ranks 12 and 14 around rank 13 of "big", so the problems of a host don't come
  // from one unbroken run of ranks.
  std::vector<rank_spec> ranks;
  for (int r = 0; r < 12; ++r)  // two threads each on a CPU of its own
    ranks.push_back({"big", 2, "2", {{r, mask_of(16, {r})}, {r, mask_of(16, {r})}}});
  ranks.push_back({"small", 1, "2", {{0, "11"}}});
  ranks.push_back({"big", 1, "2", {{0, mask_of(16, {0, 1, 2})}}});
  ranks.push_back({"small", 1, "2", {{0, "11"}}});
  const report rep = make_job(ranks);
  // The list the document is held to, item by item and in the same order.
  const std::vector<problem> found = find_problems(rep);
  // big: ranks 0-11 crowded, then rank 13 shares a CPU with each of 0-2;
  // small: ranks 12 and 14 share both CPUs.
  ASSERT_EQ(found.size(), 12u + 3 + 1);
  // Makes sure this report really exceeds what the text block prints: "big" alone has 15 problems.
  // Without the line about further problems, the test could not tell a full list in the document
  // from a shortened one.
  const std::string block = printed([&](std::FILE *out) { print_check(out, rep, options{}); });
  ASSERT_NE(block.find("more problems"), std::string::npos) << block;

  // A copy, not a reference: the document returned by printed_document is a temporary that is gone
  // after this statement.
  const json problems = printed_document(rep)["problems"];
  // Asserted because the loop indexes both lists with the same i.
  ASSERT_EQ(problems.size(), found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE("problem " + std::to_string(i));
    const problem &p = found[i];
    const json &got = problems[i];
    // The model holds the host as an index into rep.hosts, the document holds its name.
    EXPECT_EQ(got["host"], rep.hosts[p.host].name);
    EXPECT_EQ(got["cpus"], json(p.cpus));
    // These ranks give rise to two kinds of problem only, so whatever is not crowded has to be
    // "shared", and the other branch checks that it says so.
    if (p.kind == problem::crowded) {
      EXPECT_EQ(got["kind"], "crowded");
      EXPECT_EQ(got["rank"], p.rank);
      EXPECT_EQ(got["threads"], p.threads);
      EXPECT_EQ(got["thread_numbers"], json(p.thread_numbers));
      // kind, host, rank, threads, thread_numbers, cpus and fix make seven. The fix is counted
      // here but its content is not compared.
      EXPECT_EQ(got.size(), 7u);  // and its fix
    } else {
      EXPECT_EQ(got["kind"], "shared");
      EXPECT_EQ(got["ranks"], json(p.ranks));
      // kind, host, ranks, cpus and fix: a shared problem names several ranks and has no thread
      // keys.
      EXPECT_EQ(got.size(), 5u);
    }
  }
}

namespace {

std::string fixture(const std::string &name) {
  return fixtures_dir() + "/" + name;
}

// The keys of an object of the printed document, in their order.
std::vector<std::string> keys_of(const std::string &text, const char *pointer) {
  // Parsed as ordered_json, which keeps the order of the text; nlohmann::json would return the
  // keys sorted. The document needs a name of its own, since the loop below walks over a part of
  // it.
  const auto doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto &item : doc.at(nlohmann::ordered_json::json_pointer(pointer)).items())
    keys.push_back(item.key());
  return keys;
}

}  // namespace

// A host read from the ht-split fixture (threads c and c+4, a package and a
// node per half), another whose read failed; the ranks' placement variables
// as told, unset or empty.
TEST(Json, TopologyOfEachHostAndPlacementVariablesOfEachRank) {
  // Ranks 0 and 2 run on CPUs 0 and 4 of host a, which are the two threads of one core in the
  // fixture. Rank 1 is alone on host b, so it has no part in the problem expected below.
  report rep = make_job({{"a", 1, "1", {{0, "1......."}}},
                         {"b", 1, "1", {{0, "1......."}}},
                         {"a", 1, "1", {{4, "....1..."}}}});
  const hwloc_load load = load_hwloc(fixture("topo/ht-split"), false);
  // The topology is used on the next line, so a failed load has to end the test here, with the
  // loader's own message.
  ASSERT_TRUE(load.topology) << load.error;
  // load owns the hwloc topology and only lends the pointer, so it must stay alive during this
  // call.
  rep.hosts[0].topology = topology_from_hwloc(load.topology.get(), fixture("topo/ht-split"));
  // Host b gets an error and no topology, so its outside_cpus is null. Host a, whose topology was
  // read, has an empty list instead: nothing lies outside it.
  rep.hosts[1].topology_error = "hwloc found no Linux topology";
  rep.ranks[0].omp_places = "{0},{4}";
  rep.ranks[0].omp_proc_bind = "close";
  // Covers the third state: rank 0 has a value, rank 1 is left unset and prints null, and rank 2
  // is set to an empty text and prints "".
  rep.ranks[2].omp_places = "";
  // Printed here directly, not through printed_document, because keys_of below needs the raw text.
  const std::string text = printed([&](std::FILE *out) { print_json(out, rep); });
  const json doc = json::parse(text);
  const struct {
    const char *pointer;
    const char *want;
  } cases[] = {
      {"/hosts/0", R"({"name": "a", "ranks": [0, 2], "topology": {
         "cpus": [0, 1, 2, 3, 4, 5, 6, 7], "allowed_cpus": [0, 1, 2, 3, 4, 5, 6, 7],
         "packages": [[0, 1, 4, 5], [2, 3, 6, 7]],
         "cores": [[0, 4], [1, 5], [2, 6], [3, 7]],
         "numa_nodes": [{"node": 0, "cpus": [0, 1, 4, 5], "local_cpus": [0, 1, 4, 5]},
                        {"node": 1, "cpus": [2, 3, 6, 7], "local_cpus": [2, 3, 6, 7]}]},
         "topology_error": null, "outside_cpus": [], "gpus": null, "nics": null})"},
      {"/hosts/1", R"({"name": "b", "ranks": [1], "topology": null,
                       "topology_error": "hwloc found no Linux topology", "outside_cpus": null,
                       "gpus": null, "nics": null})"},
      {"/ranks/0/omp_places", R"("{0},{4}")"},
      {"/ranks/0/omp_proc_bind", R"("close")"},
      {"/ranks/1/omp_places", "null"},
      {"/ranks/1/omp_proc_bind", "null"},
      {"/ranks/2/omp_places", R"("")"},
      // Ranks 0 and 2 run on the two threads of core 0 while 3 cores stay idle.
      {"/problems", R"([{"kind": "core_shared", "host": "a", "ranks": [0, 2], "cpus": [0, 4],
                         "idle_cores": 3, "fix": null}])"},
  };
  // The expected problem counts cores, not CPUs: of the fixture's four cores one carries both
  // ranks, which leaves idle_cores at 3.
  for (const auto &c : cases) {
    const json got = doc.at(json::json_pointer(c.pointer));
    EXPECT_EQ(got, json::parse(c.want)) << c.pointer << ": " << got.dump();
  }
  // The new keys follow the existing ones of their objects.
  EXPECT_EQ(keys_of(text, "/hosts/1"),
            (std::vector<std::string>{"name", "ranks", "topology", "topology_error", "outside_cpus",
                                      "gpus", "nics"}));
  // The rank has no mems_allowed, so that key is absent between omp_proc_bind and gpus. The GPU
  // keys stay, as null.
  EXPECT_EQ(keys_of(text, "/ranks/0"),
            (std::vector<std::string>{"rank", "host", "nthreads", "process_threads",
                                      "omp_num_threads", "threads", "omp_places", "omp_proc_bind",
                                      "gpus", "gpu_variable", "order", "slurm_gpus"}));
}

// A dump of 8 CPUs replayed where ranks run on CPUs 9 and 11-12: the host
// tells them; the ranks' CPU lists stay as they ran.
TEST(Json, CpusOutsideTheTopology) {
  // Rank 0 stays within the dump's CPUs 0 to 7 and adds nothing to the outside list. Ranks 1 and 2
  // lie beyond it, the higher CPUs coming first, so the ascending [9, 11, 12] can't be just the
  // order of the ranks.
  report rep = make_job({{"a", 1, "1", {{0, "1........."}}},
                         {"a", 1, "1", {{11, "...........11"}}},
                         {"a", 1, "1", {{9, ".........1"}}}});
  const hwloc_load load = load_hwloc(fixture("topo/ht-split"), false);
  ASSERT_TRUE(load.topology) << load.error;
  rep.hosts[0].topology = topology_from_hwloc(load.topology.get(), fixture("topo/ht-split"));
  // Has to come after the topology is set and the ranks are added, since it needs both to tell
  // which CPUs lie outside.
  mark_outside_cpus(rep);
  const json doc = printed_document(rep);
  EXPECT_EQ(doc.at(json::json_pointer("/hosts/0/outside_cpus")), json::parse("[9, 11, 12]"));
  EXPECT_EQ(doc.at(json::json_pointer("/ranks/1/threads/0/cpus")), json::parse("[11, 12]"));
}

namespace {

std::string gpu_fixture(const std::string &name) {
  return fixtures_dir() + "/gpu/" + name;
}

}  // namespace

// nvidia-8gpu: GPUs 07, 0f, ... in PCI order; amd-8gcd: KFD order d1, d6, ...
TEST(Json, GpusOfHostsAndRanks) {
  // The hosts are numbered as they first appear: nv is 0, amd is 1 and plain is 2. The two nv
  // ranks share host 0, so rank 2 is on host 1 and rank 3 on host 2.
  report rep = make_job({{"nv", 1, "1", {{0, "1..............."}}},
                         {"nv", 1, "1", {{1, ".1.............."}}},
                         {"amd", 1, "1", {{0, "1......."}}},
                         {"plain", 1, "1", {{0, "1."}}}});
  for (const char *name : {"nvidia-8gpu", "amd-8gcd"}) {
    const std::string root = gpu_fixture(name);
    const hwloc_load load = load_hwloc(root, true);
    ASSERT_TRUE(load.topology) << load.error;
    // The first letter of the fixture name picks the host, "nvidia-8gpu" for host 0 and "amd-8gcd"
    // for host 1. Host 2 is left without devices.
    rep.hosts[name[0] == 'n' ? 0 : 1].devices = devices_from_hwloc(load.topology.get(), root);
  }
  gpu_env cuda;
  // With GPUs 0 to 7, entry 8 names none and ends the list, so two remain. The rank's own index
  // follows the list, not the host: GPU 3, bus 4e, becomes index 0 and GPU 1, bus 0f, becomes
  // index 1.
  cuda.cuda_visible_devices = "3,1,8";
  cuda.slurm_job_gpus = "3,1";
  rep.ranks[0].gpu_variables = cuda;
  gpu_env rocr;
  // An index in KFD order, where the GPUs start d1, d6, so 1 means bus d6.
  rocr.rocr_visible_devices = "1";
  // Both Slurm texts are set so that the choice shows: the step's "5" is printed and the job's
  // "0-7" is not.
  rocr.slurm_step_gpus = "5";
  rocr.slurm_job_gpus = "0-7";
  rep.ranks[2].gpu_variables = rocr;
  // The GPU list can't be worked out without the host's devices, so gpus, gpu_variable and order
  // are null although the variable is set. The Slurm text needs no devices and is still printed.
  rep.ranks[3].gpu_variables = rocr;  // a host whose devices were not read

  const json doc = printed_document(rep);
  const json &nv = doc["hosts"][0];
  ASSERT_EQ(nv["gpus"].size(), 8u);
  // Compared with devices_json of the model's own GPU, so the fields of a GPU are not spelled out
  // here. Wrapping it in json makes both sides the same type.
  EXPECT_EQ(nv["gpus"][1], json(devices_json(rep.hosts[0].devices->gpus[1])));
  std::vector<std::string> nics;
  for (const json &n : nv["nics"]) nics.push_back(n["name"]);
  EXPECT_EQ(nics, (std::vector<std::string>{"eth0", "mlx5_0", "mlx5_1"}));
  // Devices that were not read give null, not an empty array, which would say that the host has
  // none.
  EXPECT_EQ(doc["hosts"][2]["gpus"], nullptr);
  EXPECT_EQ(doc["hosts"][2]["nics"], nullptr);

  const struct {
    const char *what;
    int rank;
    // Null for the rank without a variable: it sees all eight GPUs, and the loop checks their
    // count and the last entry instead of a full text.
    const char *want;  // the rank's GPU keys
  } cases[] = {
      {"CUDA by PCI order, up to the entry naming no GPU", 0,
       R"({"gpus": [{"index": 0, "bus": "0000:4e:00.0"}, {"index": 1, "bus": "0000:0f:00.0"}],
           "gpu_variable": "CUDA_VISIBLE_DEVICES", "order": "pci", "slurm_gpus": "3,1"})"},
      {"no variable: every GPU", 1, nullptr},
      {"ROCR by KFD order; the step's GPUs before the job's", 2,
       R"({"gpus": [{"index": 0, "bus": "0000:d6:00.0"}], "gpu_variable": "ROCR_VISIBLE_DEVICES",
           "order": "kfd", "slurm_gpus": "5"})"},
      {"devices not read", 3,
       R"({"gpus": null, "gpu_variable": null, "order": null, "slurm_gpus": "5"})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const json &rank = doc["ranks"][c.rank];
    if (!c.want) {
      EXPECT_EQ(rank["gpus"].size(), 8u);
      EXPECT_EQ(rank["gpus"][7], json({{"index", 7}, {"bus", "0000:bd:00.0"}}));
      EXPECT_EQ(rank["gpu_variable"], nullptr);
      EXPECT_EQ(rank["slurm_gpus"], nullptr);
      continue;
    }
    json got;
    // Picks the four GPU keys out of the rank, so that its other keys don't enter the comparison.
    // got starts as null and becomes an object with the first key.
    for (const char *key : {"gpus", "gpu_variable", "order", "slurm_gpus"}) got[key] = rank[key];
    EXPECT_EQ(got, json::parse(c.want));
  }
  // The GPU keys come after the rank's others, in this order.
  const nlohmann::ordered_json ordered = report_json(rep);
  // Read from report_json itself, because the document parsed above has its keys sorted.
  std::vector<std::string> keys;
  for (const auto &item : ordered["ranks"][0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"rank", "host", "nthreads", "process_threads",
                                            "omp_num_threads", "threads", "omp_places",
                                            "omp_proc_bind", "gpus", "gpu_variable", "order",
                                            "slurm_gpus"}));
  // The vector is used again for the host; without this its keys would be appended to those of the
  // rank.
  keys.clear();
  for (const auto &item : ordered["hosts"][0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "ranks", "topology", "topology_error",
                                            "outside_cpus", "gpus", "nics"}));
}

// Each thread's memory policy after its other keys and each rank's memory
// nodes after its threads, where they were read; left out where not.
TEST(Json, MemoryPoliciesAndMemoryNodes) {
  report rep = make_job({{"a", 2, "2", {{0, "1."}, {1, ".1"}}}, {"a", 1, "1", {{1, ".1"}}}});
  mempolicy_record bind;
  bind.mode = "bind";
  // Node 65 lies beyond one 64-bit word of a node mask, so the list must hold node numbers past
  // 63.
  bind.nodes = {0, 65};
  bind.flags = {"static_nodes", "numa_balancing"};
  mempolicy_record failed;
  // A policy that could not be read carries an error alone, and prints as an object with that one
  // key: no mode, nodes or flags.
  failed.error = "Invalid argument";
  rep.ranks[0].threads[0].mempolicy = bind;
  rep.ranks[0].threads[1].mempolicy = failed;
  rep.ranks[0].mems_allowed = std::vector<int>{0, 1, 65};
  // Set but empty, which prints as []. That differs from a rank where it was never set, which has
  // no mems_allowed key at all.
  rep.ranks[1].mems_allowed = std::vector<int>{};

  const json doc = printed_document(rep);
  const json want = json::parse(R"([
    {"rank": 0, "host": "a", "nthreads": 2, "process_threads": 2, "omp_num_threads": "2",
     "threads": [{"thread": 0, "oncpu": 0, "ncpus": 1, "cpus": [0],
                  "mempolicy": {"mode": "bind", "nodes": [0, 65],
                                "flags": ["static_nodes", "numa_balancing"]}},
                 {"thread": 1, "oncpu": 1, "ncpus": 1, "cpus": [1],
                  "mempolicy": {"error": "Invalid argument"}}],
     "omp_places": null, "omp_proc_bind": null, "mems_allowed": [0, 1, 65],
     "gpus": null, "gpu_variable": null, "order": null, "slurm_gpus": null},
    {"rank": 1, "host": "a", "nthreads": 1, "process_threads": 1, "omp_num_threads": "1",
     "threads": [{"thread": 0, "oncpu": 1, "ncpus": 1, "cpus": [1]}],
     "omp_places": null, "omp_proc_bind": null, "mems_allowed": [],
     "gpus": null, "gpu_variable": null, "order": null, "slurm_gpus": null}])");
  // Whole ranks are compared, so a mempolicy key on rank 1's thread, whose policy was not set,
  // would fail here.
  EXPECT_EQ(doc["ranks"], want) << "got: " << doc["ranks"].dump()
                                << "\npatch: " << json::diff(want, doc["ranks"]).dump();
  // The keys in their order, as a script reading the text sees them.
  const std::string text = json_text(report_json(rep));
  // The two closing braces end the policy and then the thread, which pins mempolicy as the
  // thread's last key. A parsed document could not show that.
  EXPECT_NE(text.find(R"("cpus":[0],"mempolicy":{"mode":"bind","nodes":[0,65],"flags":["static_nodes","numa_balancing"]}})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("omp_proc_bind":null,"mems_allowed":[],"gpus":null)"), std::string::npos)
      << text;

  // A default policy has no nodes and no flags, as empty arrays.
  mempolicy_record plain;
  // Only the mode is set. The same report is then printed a second time, now with a policy for
  // rank 1's thread.
  plain.mode = "default";
  rep.ranks[1].threads[0].mempolicy = plain;
  EXPECT_EQ(printed_document(rep)["ranks"][1]["threads"][0]["mempolicy"],
            json::parse(R"({"mode": "default", "nodes": [], "flags": []})"));
}

namespace {

// Rank 0 on host n1 of pinscope-run's ./app -n 3: OpenMP threads 0 and 1
// (thread 1 ended on CPU 1, after libxsmm moved it there from the
// libgomp's CPUs 0-1), then an MPI thread of unknown start and a thread of
// libopenblas.so.0 that kept its set; every thread's id told but the MPI
// thread's.
report run_document_job() {
  // The fields are kind, library, the mask at the end, the mask at the start, the changes (mask,
  // library, call) and whether the thread ended. An empty start mask gives start_cpus null.
  run_thread_spec t0{"openmp", "", "1.", "11", {{"1.", "libgomp.so.1", "pthread_create"}}};
  // The last change names no call and comes out as pthread_setaffinity_np. It is also the one that
  // counts for bound_by, which is libxsmm.so.1 and not the libgomp that started the thread. Its
  // step from CPUs 0-1 to CPU 1 is what the rebound note reports.
  run_thread_spec t1{"openmp", "", ".1", "11",
                     {{"11", "libgomp.so.1", "pthread_create"}, {".1", "libxsmm.so.1"}}, true};
  // Without any change of its CPUs, the thread's bound_by is "launcher".
  run_thread_spec mpi{"mpi", "", "11", "", {}};
  run_thread_spec blas{"other", "libopenblas.so.0", "11", "11", {}};
  // The two OpenMP threads land in the rank's threads and the other two in other_threads, each in
  // the order given.
  report rep = make_run({{"n1", {t0, t1, mpi, blas}}}, "./app", {"-n", "3"});
  // Thread 0 gets another source for its number, while thread 1 keeps "gomp", so that the expected
  // texts show both.
  rep.ranks[0].threads[0].history->number_from = "ompt";
  rep.ranks[0].threads[0].history->tid = 4242;
  rep.ranks[0].threads[1].history->tid = 4250;
  // Entry 1 of other_threads is the OpenBLAS thread, which the document lists at place 3, after
  // the two OpenMP threads and the MPI thread. The MPI thread gets no tid and prints null.
  rep.ranks[0].other_threads[1].history->tid = 4244;
  return rep;
}

}  // namespace

// The threads are compared as dumped text from an ordered_json, so these checks hold for the order
// of the keys as well as for the values.
TEST(Json, ProgramDocumentHoldsEveryThreadAndTheNotes) {
  const report rep = run_document_job();
  const std::string text = printed([&](std::FILE *out) { print_json(out, rep); });
  // Written member by member as the whole document is.
  EXPECT_EQ(text, json_text(report_json(rep)) + "\n");
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(keys_of(text, ""),
            (std::vector<std::string>{"program", "version", "compiler", "mpi_library", "launcher",
                                      "openmp_runtime", "nprocs",
                                      "nhosts", "hosts", "ranks", "threads_min", "threads_max",
                                      "excess_ranks", "warning", "numa", "problems",
                                      "unobserved_ranks", "notes"}));
  EXPECT_EQ(doc["program"].dump(), R"({"path":"./app","args":["-n","3"]})");
  EXPECT_EQ(doc["unobserved_ranks"].dump(), "[]");
  EXPECT_EQ(doc["mpi_library"], "Open MPI v4.1.4");
  EXPECT_TRUE(doc["warning"].is_null());  // though the process holds more threads
  // The figure is kept even where the warning is null: the process has 4 threads against 2 of
  // OpenMP, so the rank counts as one in excess.
  EXPECT_EQ(doc["excess_ranks"], 1);
  const nlohmann::ordered_json &rank = doc["ranks"][0];
  EXPECT_EQ(rank["nthreads"], 2);
  EXPECT_EQ(rank["process_threads"], 4);
  // Two OpenMP threads followed by the two others. Asserted because the checks below index all
  // four places.
  ASSERT_EQ(rank["threads"].size(), 4u);
  const std::vector<std::string> thread_keys = {
      "kind",       "name",       "tid",      "omp_thread", "omp_team",   "omp_level", "library",
      "number_from", "cpus",      "start_cpus", "last_cpu", "ended",      "started_by", "changes",
      "bound_by"};
  // The keys don't depend on the kind of thread: one that does not apply, such as library for an
  // OpenMP thread, is null and not left out.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(keys_of(text, ("/ranks/0/threads/" + std::to_string(i)).c_str()), thread_keys) << i;
  EXPECT_EQ(rank["threads"][0].dump(),
            R"({"kind":"openmp","name":"app","tid":4242,"omp_thread":0,"omp_team":null,"omp_level":0,)"
            R"("library":null,)"
            R"("number_from":"ompt","cpus":[0],"start_cpus":[0,1],"last_cpu":0,"ended":false,)"
            R"("started_by":["app"],"changes":[{"cpus":[0],"by":"libgomp.so.1",)"
            R"("chain":["libgomp.so.1","app"],"call":"pthread_create"}],"bound_by":"libgomp.so.1"})");
  // The thread has ended, so last_cpu is -1, while cpus still gives the set it had last.
  EXPECT_EQ(rank["threads"][1].dump(),
            R"({"kind":"openmp","name":"app","tid":4250,"omp_thread":1,"omp_team":null,"omp_level":0,)"
            R"("library":null,)"
            R"("number_from":"gomp","cpus":[1],"start_cpus":[0,1],"last_cpu":-1,"ended":true,)"
            R"("started_by":["app"],"changes":[{"cpus":[0,1],"by":"libgomp.so.1",)"
            R"("chain":["libgomp.so.1","app"],"call":"pthread_create"},{"cpus":[1],)"
            R"("by":"libxsmm.so.1","chain":["libxsmm.so.1","app"],)"
            R"("call":"pthread_setaffinity_np"}],"bound_by":"libxsmm.so.1"})");
  EXPECT_EQ(rank["threads"][2].dump(),
            R"({"kind":"mpi","name":"mpi","tid":null,"omp_thread":null,"omp_team":null,)"
            R"("omp_level":0,"library":null,)"
            R"("number_from":"none","cpus":[0,1],"start_cpus":null,"last_cpu":0,"ended":false,)"
            R"("started_by":["app"],"changes":[],"bound_by":"launcher"})");
  EXPECT_EQ(rank["threads"][3]["library"], "libopenblas.so.0");
  EXPECT_EQ(rank["threads"][3]["tid"], 4244);
  EXPECT_TRUE(rank["threads"][3]["omp_thread"].is_null());
  // The notes in the problems' form, apart from them.
  EXPECT_EQ(doc["problems"].dump(), "[]");
  // thread_numbers holds OpenMP numbers. Only thread 1 is named: thread 0 was narrowed to CPU 0 by
  // libgomp, the library that started it, and that gives no note.
  EXPECT_EQ(doc["notes"].dump(),
            R"([{"kind":"rebound","host":"n1","rank":0,"library":"libxsmm.so.1",)"
            R"("thread_numbers":[1],"other_threads":[],"cpus_before":[0,1],"cpus_after":[1]}])");
}

TEST(Json, NoteNamesOtherThreadsByTheirPlaceInTheThreads) {
  run_thread_spec t0{"openmp", "", "11", "11", {}};
  // The pool threads are narrowed from CPUs 0-1 to CPU 0 by their own library, which is enough for
  // a note.
  run_thread_spec pool{"other", "libp.so", "1.", "11", {{"1.", "libp.so"}}};
  const report rep = make_run({{"n1", {t0, t0, pool, pool}}});
  const nlohmann::ordered_json doc = report_json(rep);
  // Places in the document's thread list, which starts with the two OpenMP threads: entries 0 and
  // 1 of other_threads are at 2 and 3.
  EXPECT_EQ(doc["notes"][0]["other_threads"].dump(), "[2,3]");
  EXPECT_EQ(doc["ranks"][0]["threads"][2]["library"], "libp.so");
}

// Two teams at once: each OpenMP thread's team beside its number, and a
// problem naming threads gives their numbers with their teams beside (in
// the line as in the JSON); a rank of one team has no teams.
TEST(Json, SeveralTeamsBesideTheNumbers) {
  run_thread_spec on0{"openmp", "", "1...", "1111", {}};
  run_thread_spec on123{"openmp", "", ".111", "1111", {}};
  run_thread_spec main{"main", "", "1111", "1111", {}};
  // Rank 0 has two threads on CPU 0, two on CPUs 1 to 3, and a main thread that belongs to no
  // team. Rank 1 also has two threads on CPU 0, but in a single team, so the same kind of problem
  // shows up without teams.
  report rep = make_run({{"n1", {on0, on0, on123, on123, main}}, {"n2", {on0, on0}}});
  // One pair per OpenMP thread, its team and then its number in that team, in the order of the
  // rank's threads.
  set_teams(rep, 0, {{0, 0}, {0, 1}, {1, 0}, {1, 1}});
  const nlohmann::ordered_json doc = report_json(rep);
  // Team first, then number, the same order as in the pairs given to set_teams.
  std::vector<std::pair<nlohmann::ordered_json, nlohmann::ordered_json>> threads;
  for (const auto &t : doc["ranks"][0]["threads"]) threads.emplace_back(t["omp_team"], t["omp_thread"]);
  EXPECT_EQ(threads, (std::vector<std::pair<nlohmann::ordered_json, nlohmann::ordered_json>>{
                         {0, 0}, {0, 1}, {1, 0}, {1, 1}, {nullptr, nullptr}}));
  EXPECT_TRUE(doc["ranks"][1]["threads"][1]["omp_team"].is_null());
  ASSERT_EQ(doc["problems"].size(), 2u);
  // Copied so that the fix, which is not looked at here, can be removed before the text is
  // compared.
  nlohmann::ordered_json crowded = doc["problems"][0];
  crowded.erase("fix");
  // Numbers 0 and 1 occur in both teams, and thread_teams tells that team 0 is meant. Team 1's two
  // threads have three CPUs and are not crowded. "threads" is 4 because the main thread is not an
  // OpenMP thread.
  EXPECT_EQ(crowded.dump(),
            R"({"kind":"crowded","host":"n1","rank":0,"threads":4,"thread_numbers":[0,1],)"
            R"("thread_teams":[0,0],"cpus":[0]})");
  EXPECT_EQ(problem_line(rep, find_problems(rep)[0]), "  n1: rank 0 runs team 0 threads 0-1 on 1 CPU (0)");
  EXPECT_FALSE(doc["problems"][1].contains("thread_teams"));
}

TEST(Json, PinscopesOwnDocumentGainsNoKey) {
  report rep = run_document_job();
  // Whether the program is set decides the shape of the document. The loop then removes what only
  // pinscope-run records, the other threads and the histories, leaving what pinscope's own report
  // would hold.
  rep.program.reset();
  for (rank_record &r : rep.ranks) {
    r.other_threads.clear();
    for (thread_record &t : r.threads) t.history.reset();
  }
  const std::string text = json_text(report_json(rep));
  // The four keys of a plain thread, with none of the history keys and no mempolicy, as none was
  // read.
  EXPECT_EQ(keys_of(text, "/ranks/0/threads/0"), (std::vector<std::string>{"thread", "oncpu", "ncpus", "cpus"}));
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(doc["program"], "pinscope");
  EXPECT_FALSE(doc.contains("notes"));
  EXPECT_EQ(doc["ranks"][0]["threads"].size(), 2u);
}

// A sampled run: each sampled thread's account after its history, each
// rank's memory by node and samples, the document's sampling, and the run
// kinds among the problems and notes.
TEST(Json, SampledRunDocument) {
  report rep = run_document_job();
  // A reference into the report, so the changes made through it further down show up in each later
  // report_json(rep).
  rank_record &rank = rep.ranks[0];
  rank_sampling s;
  // The interval used, 200 ms, is twice the 100 ms asked for, which makes the document's
  // "stretched" true.
  s.every_ms = 200;
  s.asked_ms = 100;
  s.most_ms = 400;
  s.unsampled_threads = 3;
  s.samples = 50;
  s.sampler_cpu_seconds = 0.004;
  // One time per sample, 0 to 9800 ms in steps of 200, to agree with the 50 samples and the
  // interval above.
  for (int i = 0; i < 50; ++i) s.times_ms.push_back(i * 200LL);
  rank.sampling = s;
  rank.memory_by_node = std::vector<node_memory>{{0, 1LL << 30}, {1, 4096}};
  // Threads 0 and 1 and the BLAS thread are busy on CPU 0 (thread 1 may
  // run on CPU 1 alone: two busy threads on CPU 0).
  auto busy = [](thread_record &t, std::vector<int> ran_on, int moves) {
    thread_usage u;
    u.ran_on = std::move(ran_on);
    u.moves = moves;
    u.seen = 50;
    u.cpu_seconds = 4.5;
    u.demand = 0.9876;
    u.peak_demand = 1.0;
    u.busy = {{1, 49}};
    t.usage = u;
  };
  rank.threads[0].cpus = cpuset_from_mask("1.");
  // Thread 0 and the OpenBLAS thread are the two that get an account. They are the busy 2 of the
  // expected problem.
  busy(rank.threads[0], {0}, 0);
  busy(rank.other_threads[1], {0}, 0);
  // Narrows the OpenBLAS thread from CPUs 0-1 to CPU 0, so that it and thread 0 have one CPU
  // between them.
  rank.other_threads[1].cpus = cpuset_from_mask("1.");
  const std::string text = json_text(report_json(rep));
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  const std::vector<std::string> sampled_keys = {
      "kind",       "name",       "tid",      "omp_thread",  "omp_team",   "omp_level",   "library",
      "number_from", "cpus",      "start_cpus", "last_cpu",  "ended",      "started_by",  "changes",
      "bound_by",   "ran_on",     "demand",   "peak_demand", "moves",      "cpu_seconds", "samples"};
  // The six account keys follow bound_by, the last key of a thread with a history only.
  EXPECT_EQ(keys_of(text, "/ranks/0/threads/0"), sampled_keys);
  // A thread the sampler never saw has no account.
  EXPECT_FALSE(doc["ranks"][0]["threads"][2].contains("ran_on"));
  const nlohmann::ordered_json &t0 = doc["ranks"][0]["threads"][0];
  EXPECT_EQ(t0["ran_on"].dump(), "[0]");
  EXPECT_EQ(t0["demand"], 98.8);
  EXPECT_EQ(t0["peak_demand"], 100.0);
  EXPECT_EQ(t0["cpu_seconds"], 4.5);
  EXPECT_EQ(doc["ranks"][0]["memory_by_node"].dump(),
            R"([{"node":0,"bytes":1073741824},{"node":1,"bytes":4096}])");
  EXPECT_EQ(doc["ranks"][0]["samples"], 50);
  EXPECT_EQ(doc["ranks"][0]["every_ms"], 200);
  EXPECT_EQ(doc["ranks"][0]["most_ms"], 400);
  EXPECT_EQ(doc["ranks"][0]["asked_ms"], 100);
  EXPECT_EQ(doc["ranks"][0]["unsampled_threads"], 3);
  // With one sampled rank, the figures for the whole document are equal to that rank's.
  EXPECT_EQ(doc["every_ms"], 200);
  EXPECT_EQ(doc["most_ms"], 400);
  EXPECT_EQ(doc["asked_ms"], 100);
  EXPECT_EQ(doc["stretched"], true);
  EXPECT_EQ(doc["unsampled_threads"], 3);
  EXPECT_EQ(doc["samples"], 50);
  EXPECT_EQ(doc["sampler_cpu_seconds"], 0.004);
  // The OpenMP thread is named by its number 0 and the OpenBLAS thread by its place 3 in the
  // document's thread list. The fix takes its variable from the library of that second thread.
  EXPECT_EQ(doc["problems"].dump(),
            R"([{"kind":"oversubscribed","host":"n1","ranks":[0],"busy":2,"cpus":[0],)"
            R"("thread_numbers":[0],"other_threads":[3],"percent":100,"fix":{"text":"one thread for each )"
            R"(library's pool beside the team: OPENBLAS_NUM_THREADS=1","launcher_options":[],"launcher":null,)"
            R"("command":[],"environment":{"OPENBLAS_NUM_THREADS":"1"},"per_rank":null}}])");
  // Half as long again is not stretched, as the text has it.
  rank.sampling->every_ms = rank.sampling->most_ms = 150;
  // 150 ms is exactly one and a half times the 100 ms asked for, and that limit itself still
  // counts as not stretched.
  EXPECT_EQ(report_json(rep)["stretched"], false);
  // Memory not read is null.
  rank.memory_by_node.reset();
  EXPECT_TRUE(report_json(rep)["ranks"][0]["memory_by_node"].is_null());
}

TEST(Json, TheRanksNotUnderPinscopeRunAreListed) {
  report rep = run_document_job();
  // The report holds rank 0 alone, so these numbers refer to no rank in "ranks". They are printed
  // in the order given.
  rep.unobserved = {1, 2, 5};
  EXPECT_EQ(printed_document(rep)["unobserved_ranks"], json::parse("[1, 2, 5]"));
}
