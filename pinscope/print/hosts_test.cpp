/*
 * Checks the host summary and the host map as exact text. Each case is a list of host names whose
 * positions are the ranks, so the list alone decides the hosts, the column widths and where lines
 * wrap. The job is printed into a string through the overload that derives its own figures, so a
 * wrong count or width there fails these tests too.
 */
#include "hosts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testio.h"

namespace {

// The host summary of a job whose rank r runs on names[r].
std::string summary(const std::vector<std::string> &names, int verbose, bool compact = false) {
  const report rep = make_report("", names);
  options opts;
  opts.verbose = verbose;
  opts.compact = compact;
  return printed([&](std::FILE *out) { print_host_summary(out, rep, opts); });
}

// names[i] = a when i is below n, else b
std::vector<std::string> split(int n, int total, const std::string &a, const std::string &b) {
  // With n equal to total every rank lands on a and b is never used, which gives a job on one
  // host.
  std::vector<std::string> names;
  for (int i = 0; i < total; ++i) names.push_back(i < n ? a : b);
  return names;
}

}  // namespace

// The cases pair up around the branches: one rank prints the same line with and without -v, and
// the varying counts come in both host orders, so the minimum can't simply be the first host's.
// The two long maps fix the wrapping: a 7-character name leaves 63 / 3 = 21 numbers per line,
// while a and bb are widened to the 4 characters of the title and leave 66 / 3 = 22.
TEST(HostSummary, PrintsTheDocumentedForms) {
  std::vector<std::string> alternating = {"node001", "node002", "node001", "node002"};
  const struct {
    const char *what;
    std::vector<std::string> names;
    int verbose;
    std::string want;
  } cases[] = {
      {"one rank", {"node001"}, 0, "There is one MPI rank running on host node001\n"},
      {"one rank, -v", {"node001"}, 1, "There is one MPI rank running on host node001\n"},
      {"two ranks on one host", {"n", "n"}, 0, "There are 2 MPI Processes on 1 hosts with 2 ranks per host\n"},
      {"alternating, short", alternating, 0,
       "There are 4 MPI Processes on 2 hosts with 2 ranks per host\n"},
      {"alternating, -v", alternating, 1,
       "There are 4 MPI Processes on 2 hosts\n"
       "\n"
       "    Host Ranks...\n"
       " node001 0 2\n"
       " node002 1 3\n"
       "\n"},
      {"varying", {"node001", "node001", "node001", "node002"}, 0,
       "There are 4 MPI Processes on 2 hosts\n"
       "  the number of ranks per host varied between 1 and 3\n"
       "\n"},
      {"varying, smaller first", {"node001", "node002", "node002", "node002"}, 0,
       "There are 4 MPI Processes on 2 hosts\n"
       "  the number of ranks per host varied between 1 and 3\n"
       "\n"},
      {"case differs", {"Node", "node"}, 0,
       "There are 2 MPI Processes on 2 hosts with 1 ranks per host\n"},
      {"48 ranks, -v", split(24, 48, "node001", "node002"), 1,
       "There are 48 MPI Processes on 2 hosts\n"
       "\n"
       "    Host Ranks...\n"
       " node001  0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20\n"
       "         21 22 23\n"
       " node002 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39 40 41 42 43 44\n"
       "         45 46 47\n"
       "\n"},
      {"80 ranks on a and bb, -v", split(40, 80, "a", "bb"), 1,
       "There are 80 MPI Processes on 2 hosts\n"
       "\n"
       " Host Ranks...\n"
       "  a  0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21\n"
       "    22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39\n"
       " bb 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60 61\n"
       "    62 63 64 65 66 67 68 69 70 71 72 73 74 75 76 77 78 79\n"
       "\n"},
      {"names shorter than the title", {"ab", "c"}, 1,
       "There are 2 MPI Processes on 2 hosts\n"
       "\n"
       " Host Ranks...\n"
       " ab 0\n"
       "  c 1\n"
       "\n"},
  };
  // EXPECT_EQ goes on after a mismatch, so one run reports each failing case by its label.
  for (const auto &c : cases) EXPECT_EQ(summary(c.names, c.verbose), c.want) << c.what;
}

// A 69-character name leaves (70 - 69) / 2 = 0 numbers per line, so the break comes before the
// first rank as well and the name stands alone. The indent is hostwidth + 1 = 70 blanks, and the
// title is padded by 69 - 4 = 65.
TEST(HostMap, PutsEveryRankOnItsOwnLineWhenNoneFitsBesideTheName) {
  const std::string a(69, 'a'), b(69, 'b');
  const std::string indent(70, ' ');
  EXPECT_EQ(summary({a, b, a}, 1),
            "There are 3 MPI Processes on 2 hosts\n"
            "\n"
            " " + std::string(65, ' ') + "Host Ranks...\n"
            " " + a + "\n" + indent + " 0\n" + indent + " 2\n"
            " " + b + "\n" + indent + " 1\n"
            "\n");
}

TEST(HostMap, WrapsAfterPerlineNumbers) {
  // 100 ranks on one host of 7 characters: rankwidth 3, perline 15.
  std::string out = summary(split(100, 100, "node001", ""), 1);
  // The width leaves out the newline, and only lines ended by one are counted; text after the last
  // newline would go unseen.
  size_t widest = 0, lines = 0;
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    widest = std::max(widest, end - start);
    ++lines;
  }
  EXPECT_EQ(widest, 68u);  // 1 + 7 + 15 numbers of 1 + 3
  EXPECT_NE(out.find("\n node001   0   1"), std::string::npos);
  // The ten blanks are the indent of 8, the separator before the number and one blank of padding,
  // as 15 is set in 3 columns.
  EXPECT_NE(out.find("\n          15  16"), std::string::npos);
  // 100 ranks at 15 per line fill six lines and leave 10 for the seventh.
  EXPECT_EQ(lines, 11u);  // summary, empty, title, 7 lines of ranks, empty
}

// A compact line is never wrapped and its ranks are not padded, so the wanted text depends only on
// the name's width and the rank list. Runs are joined with a dash even when just two long, as in
// 2-3.
TEST(HostMap, CompactListsEachHostsRanksOnOneLine) {
  std::vector<std::string> cyclic;  // 130 ranks dealt out over three hosts
  for (int r = 0; r < 130; ++r) cyclic.push_back(r % 3 == 0 ? "node001" : r % 3 == 1 ? "n2" : "gpu03");
  std::string cyclic_want = "There are 130 MPI Processes on 3 hosts\n\n    Host Ranks...\n";
  // The names are padded here by hand to the 7 characters of node001, the longest, and first is
  // the lowest rank each host gets.
  for (const auto &[name, first] :
       {std::pair<std::string, int>{"node001", 0}, {"     n2", 1}, {"  gpu03", 2}}) {
    cyclic_want += " " + name + " ";
    // A host's ranks lie 3 apart, so none join into a run and the list is plain commas: 0,3,6 and
    // so on up to 129 for node001.
    for (int r = first; r < 130; r += 3) cyclic_want += (r == first ? "" : ",") + std::to_string(r);
    cyclic_want += "\n";
  }
  cyclic_want += "\n";
  const struct {
    const char *what;
    std::vector<std::string> names;
    int verbose;
    std::string want;
  } cases[] = {
      {"blocks of ranks", split(64, 128, "node001", "node002"), 1,
       "There are 128 MPI Processes on 2 hosts\n"
       "\n"
       "    Host Ranks...\n"
       " node001 0-63\n"
       " node002 64-127\n"
       "\n"},
      {"runs and single ranks; names padded to the longest",
       {"a", "bbbbbbbbb", "a", "a", "bbbbbbbbb", "a"}, 1,
       "There are 6 MPI Processes on 2 hosts\n"
       "\n"
       "      Host Ranks...\n"
       "         a 0,2-3,5\n"
       " bbbbbbbbb 1,4\n"
       "\n"},
      {"ranks dealt out one by one: one line however long", cyclic, 1, cyclic_want},
      {"without -v nothing changes", split(64, 128, "node001", "node002"), 0,
       "There are 128 MPI Processes on 2 hosts with 64 ranks per host\n"},
      {"one rank", {"node001"}, 1, "There is one MPI rank running on host node001\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(summary(c.names, c.verbose, true), c.want) << c.what;
}
