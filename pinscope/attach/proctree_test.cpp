/*
 * Runs the proc reader and the rank search together on made-up process trees, so nothing depends
 * on what runs on the test machine. Each fake_proc is written as a numbered folder with stat and
 * environ files; read_proc_tree reads them back and find_ranks works on the result. The cases
 * therefore pass through the stat parser and the environment reader as well.
 */
#include "proctree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testfiles.h"

namespace {

// A process of the fixture tree: its stat fields, and its environment
// (none: its environ file is left out, as for another user's process).
struct fake_proc {
  int pid, ppid;
  std::string comm;
  unsigned long long start;
  std::vector<std::string> env;
  // Apart from an empty env: that one writes an empty environ file, a process without variables,
  // while false writes none at all.
  bool env_readable = true;
};

// A proc folder of the processes, in the test's own files.
struct fake_tree {
  scratch s;
  explicit fake_tree(const std::vector<fake_proc> &procs) {
    for (const fake_proc &p : procs) {
      const std::string dir = s.folder(std::to_string(p.pid));
      (void)dir;
      // The state is field 3 and the parent field 4; seventeen zeros fill 5 to 21, so the start
      // lands on field 22, where parse_stat takes it.
      std::string stat = std::to_string(p.pid) + " (" + p.comm + ") S " + std::to_string(p.ppid);
      // Fields 5 to 21, then the start time (field 22) and a few more.
      for (int f = 5; f <= 21; ++f) stat += " 0";
      stat += " " + std::to_string(p.start) + " 0 0\n";
      s.file(std::to_string(p.pid) + "/stat", 0644, stat);
      if (!p.env_readable) continue;
      std::string environ;
      // The null is added as a character; as a string literal it would add nothing and the
      // variables would run together.
      for (const std::string &e : p.env) environ += e + '\0';
      s.file(std::to_string(p.pid) + "/environ", 0644, environ);
    }
  }
  std::vector<proc_entry> read() const { return read_proc_tree(s.dir); }
};

// Keeps the order found, so the comparisons also check that ranks come out ascending.
std::vector<std::pair<int, int>> pid_ranks(const rank_finding &f) {
  std::vector<std::pair<int, int>> out;
  for (const found_rank &r : f.ranks) out.emplace_back(r.pid, r.rank);
  return out;
}

}  // namespace

TEST(proctree, reads_names_parents_starts_and_environments) {
  // The name holds parentheses and B's value an equals sign, to catch a split at the wrong one.
  // Process 11 has no environ file but must still be listed, with a reason.
  const fake_tree t({{10, 1, "my (odd) name", 500, {"A=1", "B=x=y"}}, {11, 10, "b", 600, {}, false}});
  const std::vector<proc_entry> tree = t.read();
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].comm, "my (odd) name");
  EXPECT_EQ(tree[0].ppid, 1);
  EXPECT_EQ(tree[0].start, 500u);
  ASSERT_TRUE(tree[0].env);
  EXPECT_EQ(tree[0].env->at("B"), "x=y");
  EXPECT_FALSE(tree[1].env);
  EXPECT_FALSE(tree[1].env_error.empty());
}

// The ranks below mpirun (Open MPI: through its daemon), below Hydra's
// proxy, a wrapper's program holding its wrapper's rank, two jobs under
// one launcher, and a tree whose environments cannot be read.
TEST(proctree, finds_the_ranks_of_a_launcher) {
  struct case_t {
    const char *what;
    std::vector<fake_proc> procs;
    int launcher;
    std::vector<std::pair<int, int>> ranks;  // pid, rank
    bool by_environment;
    std::size_t notes;
  };
  // Processes are listed out of order on purpose: 103 before 102 must still give rank 0 first. In
  // the Open MPI case 200 holds a rank but is not below 100. Hydra's proxy has PMI_RANK=7 and is
  // passed over as a launcher's process. Of two jobs j1 wins by start 1 against 2, and j2 makes
  // the one note. In the wrapper case 102 and its helper 103 both hold rank 0, and the earlier
  // start, 3 against 4, keeps it for 102.
  const std::vector<case_t> cases = {
      {"Open MPI",
       {{100, 1, "mpirun", 1, {}},
        {101, 100, "prted", 2, {}},
        {103, 101, "app", 4, {"OMPI_COMM_WORLD_RANK=1", "PMIX_NAMESPACE=j1"}},
        {102, 101, "app", 3, {"OMPI_COMM_WORLD_RANK=0", "PMIX_NAMESPACE=j1"}},
        {200, 1, "other", 3, {"OMPI_COMM_WORLD_RANK=2", "PMIX_NAMESPACE=j1"}}},
       100, {{102, 0}, {103, 1}}, true, 0},
      {"Hydra",
       {{100, 1, "mpiexec", 1, {}},
        {101, 100, "hydra_pmi_proxy", 2, {"PMI_RANK=7"}},
        {102, 101, "app", 3, {"PMI_RANK=0", "PMI_KVSNAME=kvs_1"}},
        {103, 101, "app", 4, {"PMI_RANK=1", "PMI_KVSNAME=kvs_1"}}},
       100, {{102, 0}, {103, 1}}, true, 0},
      {"two jobs: the first started",
       {{100, 1, "mpirun", 1, {}},
        {103, 100, "app", 2, {"OMPI_COMM_WORLD_RANK=0", "PMIX_NAMESPACE=j2"}},
        {102, 100, "app", 1, {"OMPI_COMM_WORLD_RANK=0", "PMIX_NAMESPACE=j1"}}},
       100, {{102, 0}}, true, 1},
      {"a wrapper's program",
       {{100, 1, "mpirun", 1, {}},
        {101, 100, "pinscope-run", 2, {"OMPI_COMM_WORLD_RANK=0"}},
        {102, 101, "app", 3, {"OMPI_COMM_WORLD_RANK=0"}},
        {103, 102, "helper", 4, {"OMPI_COMM_WORLD_RANK=0"}}},
       100, {{102, 0}}, true, 0},
      {"environments not readable",
       {{100, 1, "mpirun", 1, {}, false},
        {101, 100, "orted", 2, {}, false},
        {105, 101, "app", 9, {}, false},
        {104, 101, "app", 3, {}, false}},
       100, {{104, 0}, {105, 1}}, false, 0},
  };
  // In the last case no environment is readable, so the names and starts decide: orted is dropped,
  // and 104 (start 3) becomes rank 0 before 105 (start 9).
  for (const case_t &c : cases) {
    const fake_tree t(c.procs);
    // The tree is a temporary here; the finding holds copies of pids and strings, so it stays
    // valid afterwards.
    const rank_finding f = find_ranks(t.read(), c.launcher);
    EXPECT_EQ(f.error, "") << c.what;
    EXPECT_EQ(pid_ranks(f), c.ranks) << c.what;
    EXPECT_EQ(f.by_environment, c.by_environment) << c.what;
    EXPECT_EQ(f.notes.size(), c.notes) << c.what;
  }
}

TEST(proctree, says_why_a_process_is_no_launcher) {
  // Two ways to the same error: 100 has no descendants at all, while 101 has one whose environment
  // is readable but names no rank, which also keeps the numbering by start from being used.
  const fake_tree t({{100, 1, "sleep", 1, {}}, {101, 1, "bash", 1, {}}, {102, 101, "cat", 2, {"X=1"}}});
  const std::vector<proc_entry> tree = t.read();
  EXPECT_EQ(find_ranks(tree, 100).error, "(sleep) is no launcher: none of its descendants is a rank");
  EXPECT_EQ(find_ranks(tree, 101).error, "(bash) is no launcher: none of its descendants is a rank");
  // A pid that is not in the tree has its own text, as there is no process name to quote.
  EXPECT_EQ(find_ranks(tree, 999).error, "does not exist");
}
