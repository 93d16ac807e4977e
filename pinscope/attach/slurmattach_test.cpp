#include "slurmattach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

attach_args args_of(std::vector<const char *> argv) {
  argv.insert(argv.begin(), "pinscope-attach");
  return parse_attach_args(static_cast<int>(argv.size()), argv.data());
}

bool has(const std::vector<std::string> &c, const std::string &word) {
  return std::find(c.begin(), c.end(), word) != c.end();
}

// A stand-in for srun: a shell command that writes what it is given.
std::vector<std::string> fake_srun(const std::string &script) { return {"bash", "-c", script}; }

}  // namespace

// One step of its own beside the job's: overlapping, unbound, one task a
// node, never exclusive; the outputs' switches stay with the front end.
TEST(slurmattach, starts_one_part_a_node_in_a_step_that_takes_no_cpu) {
  const std::vector<std::string> c =
      part_command(args_of({"-json", "-o", "r.json", "-svg", "p.svg", "-for", "30", "-every", "50", "12.3"}),
                   "/opt/bin/pinscope-attach", 4);
  const std::vector<std::string> head = {"srun", "--overlap", "--jobid=12", "-N", "4", "--ntasks-per-node=1",
                                         "--cpu-bind=none"};
  ASSERT_GE(c.size(), head.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), c.begin()));
  EXPECT_FALSE(has(c, "--exclusive"));
  EXPECT_TRUE(has(c, "/opt/bin/pinscope-attach"));
  EXPECT_TRUE(has(c, "-part"));
  EXPECT_TRUE(has(c, "-check"));  // the document needs the host's information
  EXPECT_FALSE(has(c, "-o") || has(c, "r.json") || has(c, "-svg") || has(c, "-json"));
  const std::vector<std::string> tail = {"-for", "30", "-every", "50", "12.3"};
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), c.end() - static_cast<long>(tail.size())));
}

TEST(slurmattach, names_the_nodes_that_sent_no_record) {
  const parts_result got = run_parts(
      fake_srun("echo '@part 0 0 1 {\"host\": \"n1\", \"records\": []}'; echo 'not a document'; "
                "echo 'srun: error: n2: task 1: Exited with exit code 1' >&2; exit 1"),
      {"n1", "n2"}, 5, nullptr);
  EXPECT_EQ(got.error, "");
  ASSERT_EQ(got.docs.size(), 1u);
  EXPECT_EQ(got.notes,
            (std::vector<std::string>{"node n2 sent no record: srun: error: n2: task 1: Exited with exit code 1"}));
}

TEST(slurmattach, gives_sruns_reason_where_no_part_started) {
  const parts_result refused = run_parts(
      fake_srun("echo 'srun: error: Unable to create step for job 7: Access/permission denied' >&2; exit 1"),
      {"n1"}, 5, nullptr);
  EXPECT_EQ(refused.error, "srun: error: Unable to create step for job 7: Access/permission denied");
  EXPECT_TRUE(refused.docs.empty());
  const parts_result missing = run_parts({"/nonexistent/srun"}, {"n1"}, 5, nullptr);
  EXPECT_EQ(missing.error, "srun cannot be run: No such file or directory");
}

// Ctrl-C closes the parts' input: they end their watch and send what they saw.
TEST(slurmattach, an_interrupt_ends_the_parts_by_their_input) {
  volatile sig_atomic_t stop = 1;
  const parts_result got =
      run_parts(fake_srun("cat >/dev/null; echo '@part 0 0 1 {\"host\": \"n1\", \"records\": []}'"), {"n1"}, 5, &stop);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.docs.size(), 1u);
  EXPECT_TRUE(got.notes.empty());
}

// srun passes long lines on in pieces that may meet another task's: each
// part's document goes in short lines, joined again whatever their order.
TEST(slurmattach, parts_documents_come_whole_through_interleaved_lines) {
  const std::string a = R"({"host": "n1", "notes": ["a b  c"], "records": [1, 2, 3]})";
  const std::string b = R"({"host": "n2", "records": [ ], "x": " leading space"})";
  std::vector<std::string> la = part_lines(a, "0", 7), lb = part_lines(b, "1", 7);
  ASSERT_GT(la.size(), 3u);
  // Interleaved, each part's pieces out of order, with stray lines.
  std::string output = "srun: some line\n";
  for (std::size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
    if (i < lb.size()) output += lb[lb.size() - 1 - i] + "\n";
    if (i < la.size()) output += la[i] + "\n";
  }
  output += "@part 9 0 0 broken\n@part x\n";
  const std::vector<std::string> got = joined_parts(output);
  EXPECT_EQ(got, (std::vector<std::string>{b, a}));
  // A part with a piece missing gives nothing; an empty document is one piece.
  la.erase(la.begin() + 1);
  std::string cut;
  for (const std::string &l : la) cut += l + "\n";
  EXPECT_TRUE(joined_parts(cut).empty());
  EXPECT_EQ(joined_parts(part_lines("", "3")[0] + "\n"), std::vector<std::string>{""});
}
