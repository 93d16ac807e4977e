/*
 * Prints binding tables for made-up reports and compares the text with literals, blanks and
 * newlines included, so a changed width or separator in the printer shows up here. A job builds a
 * collected report from host names and rows and captures the printed table as a string, under
 * flags set by hand or under switches run through parse_args. The tests of pinscope-run's program
 * take their report from make_run instead, then set ids, samples or teams on its records. Figures
 * are derived from the report at each print, so a report has to be complete by then but may be
 * altered between two prints.
 */
#include "table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "switches.h"
#include "testio.h"
#include "testrun.h"

namespace {

// One thread record: oncpu, ncpus and mask (thread numbers follow the index).
struct row {
  // ncpus is taken as given, not counted from mask, so a case can let the two disagree: {3, 0, ""}
  // prints "cpu  3" with an empty mask, and 99 CPUs beside a mask of 128 ones prints "99 cpus".
  int oncpu, ncpus;
  // Not owned: a mask taken from a string with c_str() needs that string alive until the job
  // constructor has turned it into a CPU set.
  const char *mask;
};

// A job as rank 0 holds it after collection: host names of every rank and
// each rank's records, masks as they arrive.
struct job {
  // Tests change this after construction to add threads, a NUMA record or policies; job keeps
  // nothing derived from it that could go stale.
  report rep;

  // names has one entry per rank and sets the number of ranks. records may be shorter: a rank
  // beyond its end stays without threads, as do those of the 10001-rank job built with {}. It must
  // not be longer than names.
  job(const std::vector<std::string> &names, const std::vector<std::vector<row>> &records)
      : rep(make_report("", names)) {
    for (size_t r = 0; r < records.size(); ++r) {
      rank_record results;
      for (size_t k = 0; k < records[r].size(); ++k) {
        const row &t = records[r][k];
        // The thread number is the row's index. Members not listed here keep their defaults, so a
        // thread has no policy until a test assigns one.
        results.threads.push_back(
            {static_cast<int>(k), t.oncpu, t.ncpus, cpuset_from_mask(t.mask)});
      }
      results.nthreads = static_cast<int>(records[r].size());
      add_rank(rep, static_cast<int>(r), std::move(results));
    }
  }

  // The table under the given switches.
  std::string table(int byrank, int show_oncpu, int split_mask) const {
    options opts;
    opts.verbose = 1;
    opts.byrank = byrank;
    opts.show_oncpu = show_oncpu;
    opts.split_mask = split_mask;
    return table(opts);
  }
  // Uses the overload that derives the figures itself, so column widths and host classes follow
  // rep as it stands at this call, whatever was printed before.
  std::string table(const options &opts) const {
    return printed([&](std::FILE *out) { print_binding_table(out, rep, opts); });
  }
};

// The made-up job of four ranks of two threads on two hosts, ranks 0 and 2
// on node001: ranks 0 and 1 pinned to CPUs 0 and 1, ranks 2 and 3 on CPUs 4-7.
const std::vector<std::vector<row>> four_ranks = {
    {{0, 1, "1......."}, {1, 1, ".1......"}},
    {{0, 1, "1......."}, {1, 1, ".1......"}},
    {{5, 4, "....1111"}, {6, 4, "....1111"}},
    {{4, 4, "....1111"}, {7, 4, "....1111"}},
};
// Neighbouring ranks sit on different hosts, so grouping by host has to print the ranks as 0, 2,
// 1, 3, while the order by rank has to name the host again at every rank.
const std::vector<std::string> alternating = {"node001", "node002", "node001", "node002"};

struct table_case {
  const char *what;
  std::vector<std::string> hosts;
  std::vector<std::vector<row>> records;
  // Flags, zero for off, in the order job::table takes them; they set the options directly and
  // bypass the switch parser.
  int byrank, show_oncpu, split_mask;
  std::string want;
};

// EXPECT_EQ lets the remaining cases run after a mismatch, and what tells which case it was.
void expect_tables(const std::vector<table_case> &cases) {
  for (const table_case &c : cases) {
    const job j(c.hosts, c.records);
    EXPECT_EQ(j.table(c.byrank, c.show_oncpu, c.split_mask), c.want) << c.what;
  }
}

}  // namespace

// The rule over the title is "---binding" plus max(2, mask width - 2) dashes: masks of 8 give 6,
// masks of 2 give 2. Host names shorter than "host" leave the rows narrower than the title, which
// then juts out to the right. The host marker compares names, so rank 2 of the n1 job leaves its
// host blank although rank 1 printed nothing. A thread with fewer than two CPUs gets the "cpu N"
// form, even with none at all, where N is its sampled CPU, -1 included.
TEST(BindingTable, GroupsByHostOrListsByRank) {
  expect_tables({
      {"grouped by host", alternating, four_ranks, 0, 0, 0,
       "\n"
       "                   ---binding------\n"
       "    host rank thr  pinning mask\n"
       " node001    0   0   cpu  0 1.......\n"
       "                1   cpu  1 .1......\n"
       "            2   0   4 cpus ....1111\n"
       "                1   4 cpus ....1111\n"
       " node002    1   0   cpu  0 1.......\n"
       "                1   cpu  1 .1......\n"
       "            3   0   4 cpus ....1111\n"
       "                1   4 cpus ....1111\n"
       "\n"},
      {"by rank the host shows wherever it changes", alternating, four_ranks, 1, 0, 0,
       "\n"
       "                   ---binding------\n"
       "    host rank thr  pinning mask\n"
       " node001    0   0   cpu  0 1.......\n"
       "                1   cpu  1 .1......\n"
       " node002    1   0   cpu  0 1.......\n"
       "                1   cpu  1 .1......\n"
       " node001    2   0   4 cpus ....1111\n"
       "                1   4 cpus ....1111\n"
       " node002    3   0   4 cpus ....1111\n"
       "                1   4 cpus ....1111\n"
       "\n"},
      {"by rank, consecutive ranks on one host show it once; short names under a whole title",
       {"a", "a", "b", "a"},
       {{{0, 2, "11"}}, {{1, 2, "11"}}, {{0, 2, "11"}}, {{1, 2, "11"}}}, 1, 0, 0,
       "\n"
       "             ---binding--\n"
       " host rank thr  pinning mask\n"
       " a    0   0   2 cpus 11\n"
       "      1   0   2 cpus 11\n"
       " b    2   0   2 cpus 11\n"
       " a    3   0   2 cpus 11\n"
       "\n"},
      {"a rank without records gives no row and leaves the markers", {"n1", "n1", "n1"},
       {{{0, 1, "1."}}, {}, {{1, 1, ".1"}}}, 0, 0, 0,
       "\n"
       "              ---binding--\n"
       " host rank thr  pinning mask\n"
       " n1    0   0   cpu  0 1.\n"
       "       2   0   cpu  1 .1\n"
       "\n"},
      {"no CPU at all shows the CPU it ran on", {"n1"}, {{{-1, 0, ".."}, {3, 0, ""}}}, 0, 0, 0,
       "\n"
       "              ---binding--\n"
       " host rank thr  pinning mask\n"
       " n1    0   0   cpu -1 ..\n"
       "           1   cpu  3 \n"
       "\n"},
  });
}

// The first line takes half of the longest mask, rounded down, and the second line the rest of the
// row's own mask: 9 characters split as 4 and 5, 3 as 1 and 2. The second line is indented by the
// widths of the columns before the mask plus 13 for separators and the pinning cell, so node001
// under -oncpu gives 7 + 4 + 3 + 6 + 13 = 33. A mask of 2 beside one of 12 fits in the first 6
// places, which leaves its second line blank but still printed.
TEST(BindingTable, ShowsOnCpuAndSplitsMasks) {
  expect_tables({
      {"rank 0 of the four-rank job under -oncpu -split_mask", {"node001"}, {four_ranks[0]}, 0,
       1, 1,
       "\n"
       "                         ---binding--\n"
       "    host rank thr on-cpu pinning mask\n"
       " node001    0   0      0  cpu  0 1...\n"
       "                                 ....\n"
       "                1      1  cpu  1 .1..\n"
       "                                 ....\n"
       "\n"},
      {"-oncpu alone", {"node001"}, {four_ranks[2]}, 0, 1, 0,
       "\n"
       "                         ---binding------\n"
       "    host rank thr on-cpu pinning mask\n"
       " node001    0   0      5  4 cpus ....1111\n"
       "                1      6  4 cpus ....1111\n"
       "\n"},
      {"an odd maxmasklen: n characters, then n + 1", {"h1", "h1"},
       {{{0, 6, "11...1111"}}, {{3, 9, "111111111"}}}, 0, 0, 1,
       "\n"
       "              ---binding--\n"
       " host rank thr  pinning mask\n"
       " h1    0   0   6 cpus 11..\n"
       "                      .1111\n"
       "       1   0   9 cpus 1111\n"
       "                      11111\n"
       "\n"},
      {"a mask shorter than the half stays whole on the first line", {"big", "small"},
       {{{0, 12, "111111111111"}}, {{1, 2, "11"}}}, 0, 0, 1,
       "\n"
       "                 ---binding----\n"
       "  host rank thr  pinning mask\n"
       "   big    0   0  12 cpus 111111\n"
       "                         111111\n"
       " small    1   0   2 cpus 11\n"
       "                         \n"
       "\n"},
      {"under -oncpu the halves line up as well", {"n1"}, {{{1, 1, ".1."}}}, 0, 1, 1,
       "\n"
       "                    ---binding--\n"
       " host rank thr on-cpu pinning mask\n"
       " n1    0   0      1  cpu  1 .\n"
       "                            1.\n"
       "\n"},
  });
}

// The count in the pinning cell has two places and is not widened for the table as a whole. A row
// with "cpu 100" or "128 cpus" therefore pushes its own mask one place to the right, while the row
// with 99 stays in line.
TEST(BindingTable, WidensCellsForLongValues) {
  // Named strings because the rows hold bare pointers into them; temporaries would be gone before
  // expect_tables builds the job.
  const std::string full(128, '1'), one = "1" + std::string(127, '.');
  const std::string twelve = "111111111111";
  expect_tables({
      {"a mask of 12 gives 10 dashes", {"n1"}, {{{0, 12, twelve.c_str()}}}, 0, 0, 0,
       "\n"
       "              ---binding----------\n"
       " host rank thr  pinning mask\n"
       " n1    0   0  12 cpus 111111111111\n"
       "\n"},
      {"numbers of 100 or more widen the pinning cell by one", {"n1"},
       {{{100, 1, one.c_str()}, {5, 128, full.c_str()}, {99, 99, full.c_str()}}}, 0, 0, 0,
       "\n              ---binding" + std::string(126, '-') + "\n" +
           " host rank thr  pinning mask\n"
           " n1    0   0   cpu 100 " + one + "\n" +
           "           1  128 cpus " + full + "\n" +
           "           2  99 cpus " + full + "\n\n"},
  });
}

// A number wider than "thr" does not widen the column, since labels alone are measured for it;
// thread 1000 makes its own row one place longer. The rank column does grow, to five places for
// 10001 ranks.
TEST(BindingTable, WidensCellsForLongIndexes) {
  // Thread index 1000 against the width of "thr"; rank 10000 of a job of
  // 10001 ranks, most of them without records.
  job j(std::vector<std::string>(10001, "n"), {});
  // Goes straight into the rank's thread list, without add_rank. The row's number is the position
  // in that list, so the 1001 records end with the row numbered 1000.
  for (int k = 0; k <= 1000; ++k) j.rep.ranks[0].threads.push_back({k, 0, 2, cpuset_from_mask("11")});
  j.rep.ranks[10000].threads.push_back({0, 1, 1, cpuset_from_mask(".1")});
  const std::string text = j.table(1, 0, 0);
  // The end of the text is enough: it holds the last three-digit thread, the four-digit one and
  // the five-digit rank. The host stays blank on rank 10000 because its name equals the one shown
  // last.
  const std::string tail = "         999   2 cpus 11\n"
                           "         1000   2 cpus 11\n"
                           "   10000   0   cpu  1 .1\n"
                           "\n";
  // Must stop the test rather than merely record a failure: with a shorter text the unsigned
  // difference below would wrap around and substr would throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// In the expected masks each allowed CPU shows as a character counted from '0' by its node. CPU 0
// on node 0 is "0" and CPU 1 on node 10 is ":", ten characters later. CPU 2, mapped to -1, and CPU
// 3, beyond the three CPUs of the map, both show "/", the character before '0'. Rank 1 has the
// same "..11" as rank 0's second thread but keeps it plain.
TEST(BindingTable, RankZerosMasksShowNodesUnderTheNumaDisplay) {
  // Only rank 0's own masks: other ranks never read the switch.
  job j({"n", "n"}, {{{0, 2, "11.."}}, {{0, 2, "..11"}}});
  numa_record numa;
  numa.shown = true;
  numa.nodes = 2;
  numa.numcpus = 3;
  numa.node_of_cpu = {0, 10, -1};
  j.rep.numa = numa;
  j.rep.ranks[0].threads.push_back({1, 3, 2, cpuset_from_mask("..11")});
  EXPECT_EQ(j.table(0, 0, 0),
            "\n"
            "             ---binding--\n"
            " host rank thr  pinning mask\n"
            " n    0   0   2 cpus 0:..\n"
            "          1   2 cpus ..//\n"
            "      1   0   2 cpus ..11\n"
            "\n");
  // The node map stays in the report; clearing the flag alone has to bring the plain mask back at
  // the next print.
  j.rep.numa->shown = false;  // no node map file: plain masks
  EXPECT_NE(j.table(0, 0, 0).find(" 2 cpus 11..\n"), std::string::npos);
}

namespace {

using switches = std::vector<std::string>;

// The options of "pinscope -v" and the given switches.
options make_options(const switches &with) {
  // argv will point into these strings, so the list must be complete before the first pointer is
  // taken: a later insert could move the strings and leave the pointers dangling.
  std::vector<std::string> args = {"pinscope", "-v"};
  args.insert(args.end(), with.begin(), with.end());
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  return parse_args(static_cast<int>(argv.size()), argv.data());
}

// Like table_case, but with switches as a user types them, so these cases also depend on
// parse_args turning them into the right options.
struct option_case {
  const char *what;
  std::vector<std::string> hosts;
  std::vector<std::vector<row>> records;
  switches with;
  std::string want;
};

// The compiler picks between the two overloads by the shape of the braced cases: a list of
// switches can't initialise the int that comes fourth in table_case, and a table_case has more
// members than this struct takes.
void expect_tables(const std::vector<option_case> &cases) {
  for (const option_case &c : cases) {
    const job j(c.hosts, c.records);
    EXPECT_EQ(j.table(make_options(c.with)), c.want) << c.what;
  }
}

// Two ranks of two threads on each of five hosts: a, c and e pinned alike,
// b and d alike but otherwise; on e the threads ran elsewhere in their sets.
const std::vector<std::string> five_hosts = {"a", "a", "b1", "b1", "c", "c",
                                             "b2", "b2", "e", "e"};
const std::vector<row> low = {{0, 2, "11......"}, {1, 2, "11......"}};
const std::vector<row> high = {{4, 2, "....11.."}, {5, 2, "....11.."}};
// Different masks for the two threads, one CPU each, so its rows take the "cpu N" form where low
// and high take "2 cpus".
const std::vector<row> spread = {{0, 1, "1......."}, {4, 1, "....1..."}};
// Entry r belongs to the host at five_hosts[r]. The last pair repeats the masks of low and high
// with the sampled CPUs swapped, so host e joins the class of a and c only if layouts are compared
// without oncpu.
const std::vector<std::vector<row>> five_hosts_records = {
    low, high, spread, spread, low, high, spread, spread,
    {{1, 2, "11......"}, {0, 2, "11......"}}, {{5, 2, "....11.."}, {4, 2, "....11.."}}};

}  // namespace

// The column is as wide as the longest list, not the longest mask: "0,2,4-5" has 7 characters, so
// the rule gets 7 - 2 = 5 dashes. Lists shorter than 4 characters leave it at the minimum of 2. A
// thread without CPUs has an empty list, and its row ends in the blank that separates the columns.
TEST(BindingTable, CpuListsInTheMaskColumn) {
  const std::vector<std::vector<row>> lists = {
      {{0, 4, "1111...."}, {4, 4, "1.1.11.."}},
      {{7, 1, ".......1"}, {2, 6, "111111.."}},
  };
  // Expected twice, with and without -split_mask, which shows that the list is neither cut nor
  // followed by a second line.
  const std::string lists_table =
      "\n"
      "                   ---binding-----\n"
      "    host rank thr  pinning mask\n"
      " node001    0   0   4 cpus 0-3\n"
      "                1   4 cpus 0,2,4-5\n"
      "            1   0   cpu  7 7\n"
      "                1   6 cpus 0-5\n"
      "\n";
  // Every second CPU is set so that no two are neighbours and no range can shorten the list: 65
  // CPUs, 0 to 128.
  std::string wide_mask(130, '.');
  for (int c = 0; c < 130; c += 2) wide_mask[c] = '1';
  std::string wide_list;
  // Built by hand rather than with the printer's own list formatting, so the check stays
  // independent of it. The result has 140 digits and 64 commas, 204 characters, which calls for
  // 202 dashes.
  for (int c = 0; c < 130; c += 2) wide_list += (c ? "," : "") + std::to_string(c);
  expect_tables({
      {"lists as wide as the longest", {"node001", "node001"}, lists, {"-cpulist"},
       lists_table},
      {"-split_mask has no effect", {"node001", "node001"}, lists,
       {"-split_mask", "-cpulist"}, lists_table},
      {"-oncpu beside the lists", {"n1"}, {lists[0]}, {"-oncpu", "-cpulist"},
       "\n"
       "                    ---binding-----\n"
       " host rank thr on-cpu pinning mask\n"
       " n1    0   0      0  4 cpus 0-3\n"
       "           1      4  4 cpus 0,2,4-5\n"
       "\n"},
      {"short lists keep the dashes over the title", {"n1"}, {{{3, 1, "...1"}}},
       {"-cpulist"},
       "\n"
       "              ---binding--\n"
       " host rank thr  pinning mask\n"
       " n1    0   0   cpu  3 3\n"
       "\n"},
      {"no CPU at all: an empty list", {"n1"}, {{{-1, 0, "...."}}}, {"-cpulist"},
       "\n"
       "              ---binding--\n"
       " host rank thr  pinning mask\n"
       " n1    0   0   cpu -1 \n"
       "\n"},
      {"a long list, on a host of 130 CPUs", {"n1"}, {{{0, 65, wide_mask.c_str()}}},
       {"-cpulist"},
       "\n              ---binding" + std::string(wide_list.size() - 2, '-') + "\n" +
           " host rank thr  pinning mask\n" + " n1    0   0  65 cpus " + wide_list + "\n\n"},
  });
}

// The lists are made from the CPU sets and not from the displayed masks, so the node map must not
// reach them. Rank 0 is the one to watch, as the test of the node display shows its masks do
// change.
TEST(BindingTable, CpuListsIgnoreTheNumaDisplay) {
  job j({"n", "n"}, {{{0, 2, "11.."}}, {{2, 2, "..11"}}});
  numa_record numa;
  numa.shown = true;
  numa.nodes = 2;
  numa.numcpus = 4;
  numa.node_of_cpu = {0, 0, 1, 1};
  j.rep.numa = numa;
  EXPECT_EQ(j.table(make_options({"-cpulist"})),
            "\n"
            "             ---binding--\n"
            " host rank thr  pinning mask\n"
            " n    0   0   2 cpus 0-1\n"
            "      1   0   2 cpus 2-3\n"
            "\n");
}

// A class is printed at its first host, and the hosts folded into it are named once below, even
// where other classes lie between them: a stands for c and e although b1 comes second. A class of
// one host, like x, has no closing line. Folded names go through the host-list form, so n2, n3 and
// n5 become "n[2-3,5]".
TEST(BindingTable, CompactShowsOneHostPerLayout) {
  expect_tables({
      {"two classes interleaved, sampled CPUs aside", five_hosts, five_hosts_records,
       {"-compact"},
       "\n"
       "              ---binding------\n"
       " host rank thr  pinning mask\n"
       "  a    0   0   2 cpus 11......\n"
       "           1   2 cpus 11......\n"
       "       1   0   2 cpus ....11..\n"
       "           1   2 cpus ....11..\n"
       "  same binding on: c,e\n"
       " b1    2   0   cpu  0 1.......\n"
       "           1   cpu  4 ....1...\n"
       "       3   0   cpu  0 1.......\n"
       "           1   cpu  4 ....1...\n"
       "  same binding on: b2\n"
       "\n"},
      {"a host of its own has no line; the list in host-list form",
       {"n1", "n2", "n3", "n5", "x"}, {low, low, low, low, high}, {"-compact"},
       "\n"
       "              ---binding------\n"
       " host rank thr  pinning mask\n"
       " n1    0   0   2 cpus 11......\n"
       "           1   2 cpus 11......\n"
       "  same binding on: n[2-3,5]\n"
       "  x    4   0   2 cpus ....11..\n"
       "           1   2 cpus ....11..\n"
       "\n"},
      {"with CPU lists", five_hosts, five_hosts_records, {"-cpulist", "-compact"},
       "\n"
       "              ---binding--\n"
       " host rank thr  pinning mask\n"
       "  a    0   0   2 cpus 0-1\n"
       "           1   2 cpus 0-1\n"
       "       1   0   2 cpus 4-5\n"
       "           1   2 cpus 4-5\n"
       "  same binding on: c,e\n"
       " b1    2   0   cpu  0 0\n"
       "           1   cpu  4 4\n"
       "       3   0   cpu  0 0\n"
       "           1   cpu  4 4\n"
       "  same binding on: b2\n"
       "\n"},
  });
}

// The printer looks at byrank before compact, so with both given the rows must be the same as with
// -byrank alone, CPU lists included.
TEST(BindingTable, CompactLeavesTheTableByRankWhole) {
  const job j(five_hosts, five_hosts_records);
  for (const switches &s : {switches{"-byrank"}, switches{"-byrank", "-cpulist"}}) {
    switches folded = s;
    folded.push_back("-compact");
    // The number of switches identifies the failing list, 1 for -byrank alone and 2 with -cpulist.
    EXPECT_EQ(j.table(make_options(folded)), j.table(make_options(s))) << s.size();
  }
  EXPECT_EQ(j.table(make_options({"-byrank", "-compact"})).find("same binding"),
            std::string::npos);
}

namespace {

mempolicy_record policy(const char *mode, std::vector<int> nodes = {}) {
  mempolicy_record p;
  p.mode = mode;
  p.nodes = std::move(nodes);
  return p;
}

// A policy record whose read failed: error is filled and mode is left alone. The memory cell shows
// the word "error" and not this message.
mempolicy_record failed_policy() {
  mempolicy_record p;
  p.error = "Invalid argument";
  return p;
}

// The job with each thread's policy, rank by rank in thread order (a rank
// given fewer keeps the rest unread).
job with_policies(job j, const std::vector<std::vector<mempolicy_record>> &policies) {
  // There is no bounds check, so policies may have no more ranks than the job and no more entries
  // than a rank has threads. j is a copy, which leaves the caller's job without policies.
  for (std::size_t r = 0; r < policies.size(); ++r)
    for (std::size_t k = 0; k < policies[r].size(); ++k)
      j.rep.ranks[r].threads[k].mempolicy = policies[r][k];
  return j;
}

}  // namespace

// The memory column is padded to the widest of the mask column and the title "mask". With lists
// such as "4-7" the title wins and the width is 4. With host n1 the title line juts out by 2, so
// the rows pad to 4 + 2 = 6 to put the policies under "memory". A thread whose policy was not read
// ends its row right after the mask, without padding.
TEST(BindingTable, MemoryColumnUnderMem) {
  const job two(
      {"node001", "node001"},
      {{{0, 1, "1......."}, {1, 1, ".1......"}}, {{4, 4, "....1111"}, {6, 4, "....1111"}}});
  // Also used in the last case without -mem, where policies present in the records must not bring
  // up the column.
  const job two_policies = with_policies(
      two, {{policy("bind", {0}), policy("default")},
            {policy("interleave", {0, 1, 2, 3}), policy("preferred_many", {0, 2})}});
  const struct {
    const char *what;
    job j;
    switches with;
    std::string want;
  } cases[] = {
      {"after the mask, padded to its width", two_policies, {"-mem"},
       "\n"
       "                   ---binding------\n"
       "    host rank thr  pinning mask     memory\n"
       " node001    0   0   cpu  0 1....... bind 0\n"
       "                1   cpu  1 .1...... default\n"
       "            1   0   4 cpus ....1111 interleave 0-3\n"
       "                1   4 cpus ....1111 preferred_many 0,2\n"
       "\n"},
      {"after the CPU lists, padded to the longest", two_policies, {"-mem", "-cpulist", "-oncpu"},
       "\n"
       "                         ---binding--\n"
       "    host rank thr on-cpu pinning mask memory\n"
       " node001    0   0      0  cpu  0 0    bind 0\n"
       "                1      1  cpu  1 1    default\n"
       "            1   0      4  4 cpus 4-7  interleave 0-3\n"
       "                1      6  4 cpus 4-7  preferred_many 0,2\n"
       "\n"},
      {"on the first line of a split mask", two_policies, {"-mem", "-split_mask"},
       "\n"
       "                   ---binding--\n"
       "    host rank thr  pinning mask memory\n"
       " node001    0   0   cpu  0 1... bind 0\n"
       "                           ....\n"
       "                1   cpu  1 .1.. default\n"
       "                           ....\n"
       "            1   0   4 cpus .... interleave 0-3\n"
       "                           1111\n"
       "                1   4 cpus .... preferred_many 0,2\n"
       "                           1111\n"
       "\n"},
      {"a failed read, local, and a thread whose policy was not read; the column under its "
       "title where \"host\" juts out",
       with_policies(job({"n1"}, {{{0, 1, "1."}, {1, 1, ".1"}, {1, 1, ".1"}}}),
                     {{failed_policy(), policy("local")}}),
       {"-mem"},
       "\n"
       "              ---binding--\n"
       " host rank thr  pinning mask memory\n"
       " n1    0   0   cpu  0 1.     error\n"
       "           1   cpu  1 .1     local\n"
       "           2   cpu  1 .1\n"
       "\n"},
      {"no column without -mem", two_policies, {},
       "\n"
       "                   ---binding------\n"
       "    host rank thr  pinning mask\n"
       " node001    0   0   cpu  0 1.......\n"
       "                1   cpu  1 .1......\n"
       "            1   0   4 cpus ....1111\n"
       "                1   4 cpus ....1111\n"
       "\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.j.table(make_options(c.with)), c.want) << c.what;
}

TEST(BindingTable, CompactUnderMemFoldsOnlyEqualPolicies) {
  // Four hosts of one layout: a and c bind to node 0, b binds to node 1, d
  // binds to node 0 but with the balancing flag.
  mempolicy_record balancing = policy("bind", {0});
  // The flag does not appear in the memory cell, which reads "bind 0" for both a and d. It still
  // has to keep d out of a's class, so classes are formed from the policy record and not from the
  // printed text.
  balancing.flags = {"numa_balancing"};
  const job j = with_policies(
      job({"a", "b", "c", "d"}, {{{0, 2, "11"}}, {{0, 2, "11"}}, {{0, 2, "11"}}, {{0, 2, "11"}}}),
      {{policy("bind", {0})}, {policy("bind", {1})}, {policy("bind", {0})}, {balancing}});
  // The title juts out by 3 past a one-letter host, so the masks are padded to 4 + 3 = 7 places
  // before the policy.
  EXPECT_EQ(j.table(make_options({"-mem", "-compact"})),
            "\n"
            "             ---binding--\n"
            " host rank thr  pinning mask memory\n"
            " a    0   0   2 cpus 11      bind 0\n"
            "  same binding on: c\n"
            " b    1   0   2 cpus 11      bind 1\n"
            " d    3   0   2 cpus 11      bind 0\n"
            "\n");
  // Without -mem the policies don't part the hosts.
  EXPECT_EQ(j.table(make_options({"-compact"})),
            "\n"
            "             ---binding--\n"
            " host rank thr  pinning mask\n"
            " a    0   0   2 cpus 11\n"
            "  same binding on: b,c,d\n"
            "\n");
}

namespace {

// Describes one thread of a made-up program for make_run. The kind decides where it lands:
// "openmp" threads are numbered in the rank's threads, while "mpi", "other" and "main" become
// other threads with a label.
run_thread_spec run_row(const std::string &kind, const std::string &library, const std::string &mask,
                        std::vector<change_spec> changes, int oncpu, bool ended = false) {
  run_thread_spec t;
  t.kind = kind;
  t.library = library;
  // The thread starts with every CPU of the mask's length allowed. Without changes it should
  // therefore be given a mask of ones, as the callers do.
  t.start = std::string(mask.size(), '1');
  t.mask = mask;
  t.changes = std::move(changes);
  t.oncpu = oncpu;
  t.ended = ended;
  return t;
}

// Host node001: rank 0's team of two, unbound, and an MPI thread the system
// call moved; rank 1's thread bound by the launcher's set only and a
// thread of libio.so bound by it to CPUs 1, 3, 5 and 7, and an MPI
// thread bound to CPU 6 in MPI_Init, ended. Their ids differ in width;
// the ended thread's was not told.
report run_job() {
  // The ended thread has oncpu -1. Its row still reads "cpu  6", taken from the one CPU of its
  // last set, while the -oncpu column shows the -1 itself.
  report rep = make_run({
      {"node001",
       {run_row("openmp", "", "11111111", {}, 3), run_row("openmp", "", "11111111", {}, 5),
        run_row("mpi", "", "1.......", {{"1.......", "system call", "system call"}}, 0)}},
      {"node001",
       {run_row("openmp", "", "....1...", {{"....1...", "launcher", "launcher"}}, 4),
        run_row("other", "libio.so", ".1.1.1.1", {{".1.1.1.1", "libio.so"}}, 7),
        run_row("mpi", "", "......1.", {{"......1.", "libmpi.so.40", "MPI_Init"}}, -1, true)}},
  });
  // One line per rank, the OpenMP threads first and then the other threads. The 0 stands for an id
  // not told and prints as "-"; the rest are 3 and 5 digits wide to exercise right alignment.
  const int tids[2][3] = {{987, 988, 990}, {98765, 98770, 0}};
  for (int r = 0; r < 2; ++r) {
    int k = 0;
    // k runs on across both lists, so their order here must match the order of ids in tids. The
    // history is used unchecked, as make_run has to have given each thread one.
    for (auto *list : {&rep.ranks[r].threads, &rep.ranks[r].other_threads})
      for (thread_record &t : *list) t.history->tid = tids[r][k++];
  }
  return rep;
}

// The printer only tests split_mask for being non-zero, so the 2 some cases pass behaves like 1.
options table_opts(int show_oncpu, int split_mask, bool cpulist, int byrank = 0) {
  options opts;
  opts.verbose = 1;
  opts.show_oncpu = show_oncpu;
  opts.split_mask = split_mask;
  opts.cpulist = cpulist;
  opts.byrank = byrank;
  return opts;
}

}  // namespace

// The "tid" and "bound by" columns of pinscope-run's program under each
// switch that moves the columns after them: each as wide as its longest
// value (ids to the right, "-" for one not told), before the pinning
// column, the split mask's second half still under its first.
TEST(BindingTable, TidAndBoundByColumnsOfTheProgramsThreads) {
  // The widest values set the columns: "libio.so" 8 for the thread, 98770 5 for the id,
  // "libmpi.so.40" 12 for the binder. The second half of a split mask is then indented by 7 + 4 +
  // 8 + 13 + (5 + 1) + (12 + 1) = 51.
  const struct {
    const char *what;
    options opts;
    std::string table;
  } cases[] = {
      {"plain", table_opts(0, 0, false),
       "\n"
       "                                           ---binding------\n"
       "    host rank thr         tid bound by     pinning mask\n"
       " node001    0   0         987 launcher      8 cpus 11111111\n"
       "                1         988 launcher      8 cpus 11111111\n"
       "              mpi         990 system call   cpu  0 1.......\n"
       "            1   0       98765 launcher      cpu  4 ....1...\n"
       "              libio.so  98770 libio.so      4 cpus .1.1.1.1\n"
       "              mpi           - libmpi.so.40  cpu  6 ......1.\n"
       "\n"},
      {"-oncpu", table_opts(1, 0, false),
       "\n"
       "                                                 ---binding------\n"
       "    host rank thr      on-cpu   tid bound by     pinning mask\n"
       " node001    0   0           3   987 launcher      8 cpus 11111111\n"
       "                1           5   988 launcher      8 cpus 11111111\n"
       "              mpi           0   990 system call   cpu  0 1.......\n"
       "            1   0           4 98765 launcher      cpu  4 ....1...\n"
       "              libio.so      7 98770 libio.so      4 cpus .1.1.1.1\n"
       "              mpi          -1     - libmpi.so.40  cpu  6 ......1.\n"
       "\n"},
      {"-split_mask", table_opts(0, 2, false),
       "\n"
       "                                           ---binding--\n"
       "    host rank thr         tid bound by     pinning mask\n"
       " node001    0   0         987 launcher      8 cpus 1111\n"
       "                                                   1111\n"
       "                1         988 launcher      8 cpus 1111\n"
       "                                                   1111\n"
       "              mpi         990 system call   cpu  0 1...\n"
       "                                                   ....\n"
       "            1   0       98765 launcher      cpu  4 ....\n"
       "                                                   1...\n"
       "              libio.so  98770 libio.so      4 cpus .1.1\n"
       "                                                   .1.1\n"
       "              mpi           - libmpi.so.40  cpu  6 ....\n"
       "                                                   ..1.\n"
       "\n"},
      {"-cpulist", table_opts(0, 0, true),
       "\n"
       "                                           ---binding-----\n"
       "    host rank thr         tid bound by     pinning mask\n"
       " node001    0   0         987 launcher      8 cpus 0-7\n"
       "                1         988 launcher      8 cpus 0-7\n"
       "              mpi         990 system call   cpu  0 0\n"
       "            1   0       98765 launcher      cpu  4 4\n"
       "              libio.so  98770 libio.so      4 cpus 1,3,5,7\n"
       "              mpi           - libmpi.so.40  cpu  6 6\n"
       "\n"},
  };
  const report rep = run_job();
  for (const auto &c : cases)
    EXPECT_EQ(printed([&](std::FILE *out) { print_binding_table(out, rep, c.opts); }), c.table)
        << c.what;
}

// The sampler's columns: where each thread ran, its demand and (under -v,
// as the table always is) its moves; "-" for a thread never seen running
// or not sampled; the split mask's second half still under its first.
TEST(BindingTable, RanOnDemandAndMovesOfASampledRun) {
  report rep = run_job();
  // demand is a fraction and is printed as a rounded percent: 0.996 gives 100%, 0.002 gives 0%.
  // The usage replaces whatever the thread had.
  auto use = [](thread_record &t, std::vector<int> ran_on, double demand, int moves) {
    thread_usage u;
    u.ran_on = std::move(ran_on);
    u.demand = demand;
    u.moves = moves;
    t.usage = u;
  };
  // The sampler's columns depend on this rank-level record; the usages set below would not bring
  // them up by themselves.
  for (rank_record &r : rep.ranks) r.sampling = rank_sampling{};
  use(rep.ranks[0].threads[0], {0, 1, 2, 3, 5}, 0.996, 12);
  use(rep.ranks[0].threads[1], {3}, 0.5, 0);
  // Sampled but never seen running: "-" under "ran on", yet 0% and 0 in the other two columns. The
  // thread left without any usage shows "-" in all three.
  use(rep.ranks[0].other_threads[0], {}, 0.002, 0);
  use(rep.ranks[1].threads[0], {4}, 1.0, 0);
  use(rep.ranks[1].other_threads[0], {1, 7}, 0.25, 1);
  // rank 1's mpi thread ended before the sampler saw it.
  const struct {
    // The three columns add 7 + 7 + 6 places to the 51 of the unsampled table, so the split halves
    // start after 71.
    const char *what;
    options opts;
    std::string table;
  } cases[] = {
      {"plain", table_opts(0, 0, false),
       "\n"
       "                                                               ---binding------\n"
       "    host rank thr         tid bound by     ran on demand moves pinning mask\n"
       " node001    0   0         987 launcher     0-3,5    100%    12  8 cpus 11111111\n"
       "                1         988 launcher     3         50%     0  8 cpus 11111111\n"
       "              mpi         990 system call  -          0%     0  cpu  0 1.......\n"
       "            1   0       98765 launcher     4        100%     0  cpu  4 ....1...\n"
       "              libio.so  98770 libio.so     1,7       25%     1  4 cpus .1.1.1.1\n"
       "              mpi           - libmpi.so.40 -           -     -  cpu  6 ......1.\n"
       "\n"},
      {"-split_mask", table_opts(0, 2, false),
       "\n"
       "                                                               ---binding--\n"
       "    host rank thr         tid bound by     ran on demand moves pinning mask\n"
       " node001    0   0         987 launcher     0-3,5    100%    12  8 cpus 1111\n"
       "                                                                       1111\n"
       "                1         988 launcher     3         50%     0  8 cpus 1111\n"
       "                                                                       1111\n"
       "              mpi         990 system call  -          0%     0  cpu  0 1...\n"
       "                                                                       ....\n"
       "            1   0       98765 launcher     4        100%     0  cpu  4 ....\n"
       "                                                                       1...\n"
       "              libio.so  98770 libio.so     1,7       25%     1  4 cpus .1.1\n"
       "                                                                       .1.1\n"
       "              mpi           - libmpi.so.40 -           -     -  cpu  6 ....\n"
       "                                                                       ..1.\n"
       "\n"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(printed([&](std::FILE *out) { print_binding_table(out, rep, c.opts); }), c.table)
        << c.what;
}

// A process of several teams at once shows each OpenMP thread as
// TEAM.NUMBER where a number goes, wider ones widening the column; a rank
// of one team beside it keeps its numbers.
TEST(BindingTable, TeamsInTheThreadColumn) {
  // A label such as "0.0" fits the three places of a number; longer ones count towards the column
  // width like the labels of other threads. "main" makes it 4 in the first case, "10.12" makes it
  // 5 in the second. Rank 1's plain numbers keep their three places and are padded on the right.
  // No ids are told here, so the "tid" column is absent.
  const struct {
    const char *what;
    // The team and the thread's number in it, printed as "first.second", so {10, 12} reads
    // "10.12".
    std::vector<std::pair<int, int>> teams;  // rank 0's four OpenMP threads
    std::string table;
  } cases[] = {
      {"two teams of two", {{0, 0}, {0, 1}, {1, 0}, {1, 1}},
       "\n"
       "                              ---binding------\n"
       "    host rank thr   bound by  pinning mask\n"
       " node001    0 0.0   libfoo.so  cpu  0 1.......\n"
       "              0.1   libfoo.so  cpu  1 .1......\n"
       "              1.0   libfoo.so  cpu  2 ..1.....\n"
       "              1.1   libfoo.so  cpu  3 ...1....\n"
       "              main  launcher   8 cpus 11111111\n"
       "            1   0   launcher   8 cpus 11111111\n"
       "                1   launcher   8 cpus 11111111\n"
       "\n"},
      {"a team number of two places", {{0, 0}, {0, 1}, {10, 0}, {10, 12}},
       "\n"
       "                               ---binding------\n"
       "    host rank thr    bound by  pinning mask\n"
       " node001    0 0.0    libfoo.so  cpu  0 1.......\n"
       "              0.1    libfoo.so  cpu  1 .1......\n"
       "              10.0   libfoo.so  cpu  2 ..1.....\n"
       "              10.12  libfoo.so  cpu  3 ...1....\n"
       "              main   launcher   8 cpus 11111111\n"
       "            1   0    launcher   8 cpus 11111111\n"
       "                1    launcher   8 cpus 11111111\n"
       "\n"},
  };
  for (const auto &c : cases) {
    // Built afresh for every case, because set_teams writes into the records.
    report rep = make_run({
        {"node001",
         {run_row("openmp", "", "1.......", {{"1.......", "libfoo.so"}}, 0),
          run_row("openmp", "", ".1......", {{".1......", "libfoo.so"}}, 1),
          run_row("openmp", "", "..1.....", {{"..1.....", "libfoo.so"}}, 2),
          run_row("openmp", "", "...1....", {{"...1....", "libfoo.so"}}, 3),
          run_row("main", "", "11111111", {}, 4)}},
        {"node001",
         {run_row("openmp", "", "11111111", {}, 5), run_row("openmp", "", "11111111", {}, 6)}},
    });
    // Gives one pair to each OpenMP thread of rank 0 in order. The "main" thread is not among them
    // and keeps its label, and rank 1 is left out so that it shows plain numbers.
    set_teams(rep, 0, c.teams);
    EXPECT_EQ(printed([&](std::FILE *out) { print_binding_table(out, rep, table_opts(0, 0, false)); }),
              c.table)
        << c.what;
  }
}
