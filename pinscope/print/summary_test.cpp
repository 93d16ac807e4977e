/*
 * Builds small reports in memory, prints their thread summary or memory lines into a string and
 * compares that text with the wording expected. Tests on plain counts fill rank records through
 * make_job, while tests on listed threads describe each rank as a shape and let make_run build the
 * report. What a shape cannot tell, such as the absence of MPI, sampling periods, demands or
 * memory per node, is then set on the finished report before printing. Some cases compare the
 * whole output; others cut out one line by its place or first word, so they also depend on the
 * order in which the summary prints its lines.
 */
#include "summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testio.h"
#include "testrun.h"

namespace {

// A rank's counts and OMP_NUM_THREADS text, as rank 0 holds them.
struct counts {
  // The OpenMP threads of the rank; the smallest and largest of these over the ranks give the
  // numbers in the count line.
  int nthreads;
  // All threads seen in the process. The rank is in excess where this is greater than nthreads, so
  // {4, 7} is and {4, 1} is not.
  int proc_threads;
  // The text as received, "undefined" where the variable was not set; it goes through
  // omp_text_from_wire before it enters the record.
  const char *omp;
};

// A job as rank 0 holds it: rank i on host "h<i mod nhosts>".
report make_job(int nhosts, const std::vector<counts> &list) {
  // One name per rank, ranks taking the hosts in turn: nhosts 2 and four ranks give h0, h1, h0,
  // h1. nhosts must be above 0 for the remainder, and a list shorter than nhosts yields fewer
  // hosts than asked.
  std::vector<std::string> names;
  for (size_t i = 0; i < list.size(); ++i) names.push_back("h" + std::to_string(i % nhosts));
  report rep = make_report("", names);
  for (size_t i = 0; i < list.size(); ++i) {
    // A fresh record for each rank, so that whatever is not set here keeps its default and nothing
    // carries over from the rank before.
    rank_record r;
    r.nthreads = list[i].nthreads;
    r.proc_threads = list[i].proc_threads;
    r.omp_num_threads = omp_text_from_wire(list[i].omp);
    add_rank(rep, static_cast<int>(i), r);
  }
  return rep;
}

// Returns all that is printed under default options, so a comparison with it also fails on a line
// too many, such as a warning that was not due.
std::string summary(int nhosts, const std::vector<counts> &list) {
  const report rep = make_job(nhosts, list);
  return printed([&](std::FILE *out) { print_thread_summary(out, rep, options{}); });
}

// One job and the complete text wanted for it, the last newline included.
struct summary_case {
  const char *what;
  int nhosts;
  std::vector<counts> ranks;
  const char *want;
};

}  // namespace

// Minimum and maximum come from nthreads alone. The ranks {3, 3}, {3, 3}, {3, 4} therefore keep
// both at 3, and the fourth process thread of the last one shows only in the excess.
TEST(Figures, CountRanksByTheirOwnAndReceivedCounts) {
  struct fig_case {
    const char *what;
    std::vector<counts> ranks;
    // excess counts ranks, not surplus threads: {4, 7} has three threads too many and adds 1.
    int minthreads, maxthreads, excess;
  };
  const fig_case cases[] = {
      {"one rank, equal counts", {{4, 4, ""}}, 4, 4, 0},
      {"one rank in excess", {{4, 7, ""}}, 4, 4, 1},
      {"rank 0 in excess counts itself", {{2, 3, ""}, {2, 2, ""}}, 2, 2, 1},
      {"the smaller first whatever the order", {{4, 4, ""}, {2, 2, ""}, {8, 8, ""}, {3, 3, ""}}, 2, 8, 0},
      {"equal counts never count", {{3, 3, ""}, {3, 3, ""}, {3, 4, ""}}, 3, 3, 1},
      {"fewer process threads than OpenMP threads", {{4, 1, ""}, {4, 0, ""}}, 4, 4, 0},
  };
  for (const fig_case &c : cases) {
    const thread_figures fig = get_thread_figures(make_job(1, c.ranks));
    EXPECT_EQ(fig.minthreads, c.minthreads) << c.what;
    EXPECT_EQ(fig.maxthreads, c.maxthreads) << c.what;
    EXPECT_EQ(fig.excess_ranks, c.excess) << c.what;
  }
}

// The wording turns on the number of ranks: one rank gives "There are", several give "Each MPI
// process has", with a range where their counts differ. The environment line quotes rank 0's text
// and says that it varied as soon as one other rank's text is not exactly equal.
TEST(ThreadSummary, PrintsTheCountLineTheEnvironmentLineAndTheWarning) {
  // The differing text sits once on the last rank and once on rank 0, so a comparison that stops
  // early or skips the first rank would be noticed. "2" against "2 " does the same for one that
  // looks at a common prefix only. The last two cases stand on either side of the warning's limit
  // for two hosts: two ranks in excess are passed over, three are reported.
  const summary_case cases[] = {
      {"one rank of 4 threads", 1, {{4, 4, "4"}},
       "There are 4 OpenMP threads\nOMP_NUM_THREADS was set to 4\n"},
      {"one rank without OMP_NUM_THREADS", 1, {{2, 2, "undefined"}},
       "There are 2 OpenMP threads\nOMP_NUM_THREADS was set to undefined\n"},
      {"one rank in excess", 1, {{2, 5, "2"}},
       "There are 2 OpenMP threads\nOMP_NUM_THREADS was set to 2\n"
       "WARNING: There are more threads than OpenMP threads\n"},
      {"ranks of 4 and 2 threads", 1, {{4, 4, "4"}, {2, 2, "4"}},
       "Each MPI process has a number of OpenMP threads varying from 2 to 4\n"
       "OMP_NUM_THREADS was set to 4\n"},
      {"eight ranks of 4 threads", 2, std::vector<counts>(8, {4, 4, "4"}),
       "Each MPI process has 4 OpenMP threads\nOMP_NUM_THREADS was set to 4\n"},
      {"rank 5's text differs", 1,
       {{4, 4, "4"}, {4, 4, "4"}, {4, 4, "4"}, {4, 4, "4"}, {4, 4, "4"}, {4, 4, "4,2"}},
       "Each MPI process has 4 OpenMP threads\n"
       "OMP_NUM_THREADS varied per process (set to 4 on rank 0)\n"},
      {"only rank 0's text differs", 1, {{2, 2, "undefined"}, {2, 2, "2"}, {2, 2, "2"}},
       "Each MPI process has 2 OpenMP threads\n"
       "OMP_NUM_THREADS varied per process (set to undefined on rank 0)\n"},
      {"a prefix is no match", 1, {{2, 2, "2"}, {2, 2, "2 "}},
       "Each MPI process has 2 OpenMP threads\n"
       "OMP_NUM_THREADS varied per process (set to 2 on rank 0)\n"},
      {"all without the variable", 1, {{2, 2, "undefined"}, {2, 2, "undefined"}},
       "Each MPI process has 2 OpenMP threads\nOMP_NUM_THREADS was set to undefined\n"},
      {"an empty text", 1, {{1, 1, ""}, {1, 1, ""}},
       "Each MPI process has 1 OpenMP threads\nOMP_NUM_THREADS was set to \n"},
      {"a long text shown whole", 1, {{2, 2, "2,1,1,1,1,1,1,1,1,1,1,1"}},
       "There are 2 OpenMP threads\nOMP_NUM_THREADS was set to 2,1,1,1,1,1,1,1,1,1,1,1\n"},
      {"one host, one rank of two in excess", 1, {{2, 2, "2"}, {2, 3, "2"}},
       "Each MPI process has 2 OpenMP threads\nOMP_NUM_THREADS was set to 2\n"
       "WARNING: 1 ranks had more threads per process than OpenMP threads\n"},
      {"two hosts, two ranks in excess", 2, {{2, 3, "2"}, {2, 3, "2"}, {2, 2, "2"}, {2, 2, "2"}},
       "Each MPI process has 2 OpenMP threads\nOMP_NUM_THREADS was set to 2\n"},
      {"two hosts, three ranks in excess", 2, {{2, 3, "2"}, {2, 3, "2"}, {2, 3, "2"}, {2, 2, "2"}},
       "Each MPI process has 2 OpenMP threads\nOMP_NUM_THREADS was set to 2\n"
       "WARNING: 3 ranks had more threads per process than OpenMP threads\n"},
  };
  for (const summary_case &c : cases) EXPECT_EQ(summary(c.nhosts, c.ranks), c.want) << c.what;
}

// On one host a single rank in excess is enough. On several hosts the excess has to be greater
// than the number of hosts, so 2 hosts accept 2 and warn at 3, and 3 hosts accept 3 and warn at 4.
TEST(ThreadSummary, WarnsOnOneHostForAnyExcessOnSeveralBeyondTheHostCount) {
  struct warn_case {
    int nhosts, excess;
    bool warns;
  };
  // The last case has no host at all: even 5 ranks in excess give no warning there.
  const warn_case cases[] = {
      {1, 0, false}, {1, 1, true},  {2, 0, false}, {2, 1, false}, {2, 2, false},
      {2, 3, true},  {3, 3, false}, {3, 4, true},  {0, 5, false},
  };
  for (const warn_case &c : cases)
    EXPECT_EQ(excess_warning(c.nhosts, c.excess), c.warns)
        << c.nhosts << " hosts, " << c.excess << " in excess";
}

// pinscope-run's summary counts each rank's OpenMP threads and its other
// threads, and never warns of the threads it lists.
TEST(ThreadSummary, ProgramCountsTheOtherThreads) {
  // A rank of n OpenMP threads and m other threads, on hosts h0 and h1 in turn.
  const auto job = [](const std::vector<std::pair<int, int>> &ranks) {
    std::vector<run_rank_shape> shapes;
    for (std::size_t r = 0; r < ranks.size(); ++r) {
      // The remainder puts even ranks on h0 and odd ones on h1, so jobs of two or more ranks span
      // two hosts.
      run_rank_shape rank{"h" + std::to_string(r % 2), {}};
      // The kind decides how a thread is counted: "openmp" goes into the first number of the count
      // line, "mpi" below into the number of other threads.
      for (int i = 0; i < ranks[r].first; ++i) rank.threads.push_back({"openmp", "", "1", "1", {}});
      for (int i = 0; i < ranks[r].second; ++i) rank.threads.push_back({"mpi", "", "1", "1", {}});
      shapes.push_back(rank);
    }
    return make_run(shapes);
  };
  // Each number is worded by itself: a count shared by all ranks is given plainly, a differing one
  // as a range. The noun follows the number too, hence "1 other thread" beside "0 other threads".
  const struct {
    const char *what;
    std::vector<std::pair<int, int>> ranks;
    const char *want;
  } cases[] = {
      {"one rank", {{4, 2}}, "There are 4 OpenMP threads and 2 other threads\n"},
      {"one other thread", {{2, 1}}, "There are 2 OpenMP threads and 1 other thread\n"},
      {"main thread alone", {{0, 1}}, "There are 0 OpenMP threads and 1 other thread\n"},
      {"no other thread", {{3, 0}}, "There are 3 OpenMP threads and 0 other threads\n"},
      {"equal ranks", {{2, 3}, {2, 3}, {2, 3}}, "Each MPI process has 2 OpenMP threads and 3 other threads\n"},
      {"other threads vary", {{2, 1}, {2, 4}},
       "Each MPI process has 2 OpenMP threads and from 1 to 4 other threads\n"},
      {"both vary", {{2, 1}, {8, 1}},
       "Each MPI process has a number of OpenMP threads varying from 2 to 8 and 1 other thread\n"},
  };
  for (const auto &c : cases) {
    const report rep = job(c.ranks);
    EXPECT_EQ(printed([&](std::FILE *out) { print_thread_summary(out, rep, options{}); }),
              std::string(c.want) + "OMP_NUM_THREADS was set to 4\n")
        << c.what;
  }
}

// A process that never called MPI_Init counts its main thread as such
// where no OpenMP team holds it; a rank of an MPI job does not.
TEST(ThreadSummary, ProcessWithoutMpiCountsItsMainThread) {
  // The main thread is named only where the process has no MPI and its kind "main" is among the
  // other threads; it is then taken out of their number, so main and three others read "the main
  // thread and 3 other threads". In the MPI case the same kind is one of "3 other threads".
  const struct {
    const char *what;
    bool mpi;
    int openmp;                      // OpenMP threads, the main thread first
    std::vector<std::string> kinds;  // the other threads' kinds
    const char *want;
  } cases[] = {
      {"the main thread alone", false, 0, {"main"}, "There are no OpenMP threads: the main thread alone"},
      {"and a pool", false, 0, {"main", "other", "other", "other"},
       "There are no OpenMP threads: the main thread and 3 other threads"},
      {"and one thread", false, 0, {"main", "other"}, "There are no OpenMP threads: the main thread and 1 other thread"},
      {"a team holds the main thread", false, 2, {"other"}, "There are 2 OpenMP threads and 1 other thread"},
      {"a team beside the main thread", false, 2, {"main", "other"},
       "There are 2 OpenMP threads, the main thread and 1 other thread"},
      {"an MPI rank's main thread", true, 0, {"main", "mpi", "other"}, "There are 0 OpenMP threads and 3 other threads"},
  };
  for (const auto &c : cases) {
    run_rank_shape rank{"h0", {}};
    // The team's threads are entered first. Where kinds then holds no "main", the main thread
    // belongs to the team and the line does not mention it.
    for (int i = 0; i < c.openmp; ++i) rank.threads.push_back({"openmp", "", "1", "1", {}});
    for (const std::string &kind : c.kinds) rank.threads.push_back({kind, "", "1", "1", {}});
    report rep = make_run({rank});
    // make_run gives an MPI job, so both the library text and the kind have to be taken away to
    // make a process without MPI.
    if (!c.mpi) {
      rep.mpi_library.clear();
      rep.mpi = mpi_kind::none;
    }
    EXPECT_EQ(printed([&](std::FILE *out) { print_thread_summary(out, rep, options{}); }),
              std::string(c.want) + "\nOMP_NUM_THREADS was set to 4\n")
        << c.what;
  }
}

// Where a collector counted threads it did not list (a churn beyond the
// 4096 kept), a line for each such rank follows the count line; a run
// where every thread was listed prints none.
TEST(ThreadSummary, ThreadsCountedNotListed) {
  // A process without MPI gets the line without its "rank N:" prefix, and a count of one takes
  // "thread is" instead of "threads are".
  const struct {
    const char *what;
    bool mpi;
    std::vector<int> not_kept;  // per rank
    const char *lines;
  } cases[] = {
      {"none left out", true, {0, 0}, ""},
      {"one rank", true, {0, 95904}, "rank 1: 95904 threads are counted, not listed (at most 4096 of a process are kept)\n"},
      {"both ranks, one thread", true, {1, 7},
       "rank 0: 1 thread is counted, not listed (at most 4096 of a process are kept)\n"
       "rank 1: 7 threads are counted, not listed (at most 4096 of a process are kept)\n"},
      {"a process without MPI", false, {300}, "300 threads are counted, not listed (at most 4096 of a process are kept)\n"},
  };
  for (const auto &c : cases) {
    std::vector<run_rank_shape> shapes;
    // Each rank lists one thread, whatever number is set as not kept below: the two are
    // independent in the record.
    for (std::size_t r = 0; r < c.not_kept.size(); ++r) shapes.push_back({"h0", {{"mpi", "", "1", "1", {}}}});
    report rep = make_run(shapes);
    if (!c.mpi) {
      rep.mpi_library.clear();
      rep.mpi = mpi_kind::none;
    }
    // Set on the finished report, as the shapes have no place for it.
    for (std::size_t r = 0; r < c.not_kept.size(); ++r) rep.ranks[r].threads_not_kept = c.not_kept[r];
    const std::string text = printed([&](std::FILE *out) { print_thread_summary(out, rep, options{}); });
    // Start of the text behind the count line. What lies between here and the environment line,
    // which has to come last, is compared, so the expected text is empty where no thread was left
    // out. The environment line is cut off by its length alone.
    const std::size_t count_end = text.find('\n') + 1;
    EXPECT_EQ(text.substr(count_end, text.size() - count_end - std::string("OMP_NUM_THREADS was set to 4\n").size()),
              c.lines)
        << c.what << ": " << text;
  }
}

// A sampled run says its busy threads (demand of half a CPU or more,
// OpenMP or not) after the counts: for several ranks their total, then
// each rank's count, ranks of one count listed together while they
// neighbour.
TEST(ThreadSummary, BusyThreadsOfASampledRun) {
  // Each rank: the demands of its threads (OpenMP first, then one other).
  const auto job = [](const std::vector<std::vector<double>> &ranks) {
    std::vector<run_rank_shape> shapes;
    for (const auto &demands : ranks) {
      run_rank_shape rank{"h", {}};
      // The last demand of a rank goes to a thread of kind "other", those before it to OpenMP
      // threads; a rank with a single demand would have no OpenMP thread.
      for (std::size_t i = 0; i < demands.size(); ++i)
        rank.threads.push_back({i + 1 < demands.size() ? "openmp" : "other", "libpool.so", "1", "1", {}});
      shapes.push_back(rank);
    }
    report rep = make_run(shapes);
    for (std::size_t r = 0; r < ranks.size(); ++r) {
      // This marks the rank as sampled, without which no busy line is printed.
      rep.ranks[r].sampling = rank_sampling{};
      // One index runs on through both lists, so demands reach the threads in the order given: for
      // {1.0, 0.5, 0.49, 0.9} the first three go to OpenMP threads and 0.9 to the other one. This
      // needs make_run to keep the OpenMP threads in threads and the rest in other_threads.
      std::size_t k = 0;
      auto sampled = [&](thread_record &t) {
        t.usage = thread_usage{};
        t.usage->demand = ranks[r][k++];
      };
      for (thread_record &t : rep.ranks[r].threads) sampled(t);
      for (thread_record &t : rep.ranks[r].other_threads) sampled(t);
    }
    return rep;
  };
  // The limit itself counts as busy: of 1.0, 0.5, 0.49 and 0.9 three are. In "ranks differ" rank 2
  // has one busy OpenMP thread and one busy other thread, which makes 2 as on ranks 0 and 1, so
  // the three are joined; the total is 2 + 2 + 2 + 0 = 6.
  const struct {
    const char *what;
    std::vector<std::vector<double>> ranks;
    const char *busy;
  } cases[] = {
      {"one rank", {{1.0, 0.5, 0.49, 0.9}}, "Busy threads (demand of 50% or more): 3\n"},
      {"none busy", {{0.1, 0.0}}, "Busy threads (demand of 50% or more): 0\n"},
      {"equal ranks", {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}},
       "Busy threads (demand of 50% or more): 6: 2 on each of ranks 0-2\n"},
      {"ranks differ", {{1, 1, 0}, {1, 1, 0}, {1, 0, 1}, {0, 0, 0}},
       "Busy threads (demand of 50% or more): 6: 2 on each of ranks 0-2, 0 on rank 3\n"},
      {"each rank its own count", {{1, 1, 1}, {0, 1, 0}, {1, 1, 0}},
       "Busy threads (demand of 50% or more): 6: 3 on rank 0, 1 on rank 1, 2 on rank 2\n"},
      {"none busy on two ranks", {{0, 0}, {0, 0}}, "Busy threads (demand of 50% or more): 0: 0 on each of ranks 0-1\n"},
  };
  for (const auto &c : cases) {
    const report rep = job(c.ranks);
    const std::string text = printed([&](std::FILE *out) { print_thread_summary(out, rep, options{}); });
    // The busy line is expected as the second one: the text from behind the first newline up to
    // and including the next.
    const std::size_t line = text.find('\n') + 1;
    EXPECT_EQ(text.substr(line, text.find('\n', line) + 1 - line), c.busy) << c.what;
  }
  // Without sampling there is no such line.
  report plain = job({{1, 1}});
  // The threads keep their usage records and only the rank's sampling goes, so this shows that the
  // line depends on the latter.
  plain.ranks[0].sampling.reset();
  EXPECT_EQ(printed([&](std::FILE *out) { print_thread_summary(out, plain, options{}); }).find("Busy"),
            std::string::npos);
}

// The period the samplers used is said where it is more than half as long
// again as the one asked for (the sampler stretches it to keep within its
// budget), under -v wherever it differs; a record that did not tell the
// period asked says nothing.
TEST(ThreadSummary, PeriodUsedWhereItDiffersFromTheOneAsked) {
  // Periods in milliseconds as asked, as used at the end, and the longest used. Where the longest
  // is not told, the used one stands for it.
  struct shape {
    int asked, used, most;  // {0, 0, 0}: not sampled; most 0: not told
  };
  // Without -v the longest period must exceed one and a half times the one asked: 150 for 100 is
  // still silent, 27 for 10 is not. The longest decides even if the sampler came back to 100 by
  // the end, as the 1500 case shows. With -v 140 for 100 is enough, and ranks that differ are
  // given as a range from the shortest to the longest, whether stretched or not.
  const struct {
    const char *what;
    std::vector<shape> ranks;
    int verbose;
    const char *line;  // "" for none
  } cases[] = {
      {"as asked", {{10, 10, 10}, {10, 10, 0}}, 1, ""},
      {"stretched", {{10, 27, 27}}, 1, "Sampled every 27 ms (asked 10 ms: stretched to keep the sampler within 0.5% of a CPU)\n"},
      {"stretched apart", {{10, 12, 12}, {10, 27, 0}, {0, 0, 0}},
       1, "Sampled every 12 to 27 ms (asked 10 ms: stretched to keep the sampler within 0.5% of a CPU)\n"},
      {"one rank stretched", {{100, 100, 100}, {100, 140, 140}},
       1, "Sampled every 100 to 140 ms (asked 100 ms: stretched to keep the sampler within 0.5% of a CPU)\n"},
      {"without -v, stretched far", {{10, 27, 27}}, 0,
       "Sampled every 27 ms (asked 10 ms: stretched to keep the sampler within 0.5% of a CPU)\n"},
      {"without -v, half as long again", {{100, 150, 150}}, 0, ""},
      {"without -v, a little", {{100, 140, 140}}, 0, ""},
      {"stretched for a while, as asked at the end", {{100, 100, 1500}}, 0,
       "Sampled every 1500 ms (asked 100 ms: stretched to keep the sampler within 0.5% of a CPU)\n"},
      {"asked not told", {{0, 27, 27}}, 1, ""},
  };
  for (const auto &c : cases) {
    std::vector<run_rank_shape> shapes(c.ranks.size(), run_rank_shape{"h", {}});
    report rep = make_run(shapes);
    for (std::size_t r = 0; r < c.ranks.size(); ++r) {
      // A rank without a used period stays without a sampling record, and must not pull the range
      // down to 0.
      if (c.ranks[r].used == 0) continue;
      rep.ranks[r].sampling = rank_sampling{};
      rep.ranks[r].sampling->asked_ms = c.ranks[r].asked;
      rep.ranks[r].sampling->every_ms = c.ranks[r].used;
      rep.ranks[r].sampling->most_ms = c.ranks[r].most;
    }
    options opts;
    opts.verbose = c.verbose;
    const std::string text = printed([&](std::FILE *out) { print_thread_summary(out, rep, opts); });
    const std::size_t at = text.find("Sampled");
    // Cuts the line out with its newline, or gives an empty text where there is none, which is
    // what "" in the table expects.
    const std::string line = at == std::string::npos ? "" : text.substr(at, text.find('\n', at) + 1 - at);
    EXPECT_EQ(line, c.line) << c.what;
    // It follows the busy line.
    if (at != std::string::npos) {
      EXPECT_LT(text.find("Busy threads"), at) << c.what;
    }
  }
}

// A rank whose threads could not all be read for want of descriptors says
// how many; the others say nothing.
TEST(ThreadSummary, ThreadsNotSampledForWantOfDescriptors) {
  report rep = make_run({{"h", {}}, {"h", {}}, {"h", {}}});
  // All three ranks are sampled, so the silence of ranks 0 and 2 is not due to a missing record:
  // rank 0 has no counts, and rank 2 has a total but nothing unsampled.
  for (rank_record &r : rep.ranks) r.sampling = rank_sampling{};
  rep.ranks[1].sampling->unsampled_threads = 500;
  rep.ranks[1].sampling->all_threads = 2000;
  rep.ranks[2].sampling->all_threads = 2000;
  const std::string text = printed([&](std::FILE *out) { print_thread_summary(out, rep, options{}); });
  // The newline in front makes sure that the message starts a line of its own.
  EXPECT_NE(text.find("\nRank 1: 500 of 2000 threads were not sampled (no descriptors left)\n"), std::string::npos)
      << text;
  // The search is case-sensitive, so the "ranks 0-2" of the busy line does not match.
  EXPECT_EQ(text.find("Rank 0"), std::string::npos) << text;
  EXPECT_EQ(text.find("Rank 2"), std::string::npos) << text;
}

TEST(ThreadSummary, MemoryLinesOfEachRank) {
  // Rank 2 is given no memory record. That prints "not read", whereas the empty list of rank 1 was
  // read and held nothing, and prints "none".
  report rep = make_run({{"n1", {}}, {"n1", {}}, {"n2", {}}});
  // The product is formed before the division, so whole-number arithmetic still gives 1.2 GiB; 12
  // / 10 on its own would be 1.
  rep.ranks[0].memory_by_node = std::vector<node_memory>{{0, (1LL << 30) * 12 / 10}, {1, 40LL << 20}};
  rep.ranks[1].memory_by_node = std::vector<node_memory>{};
  EXPECT_EQ(printed([&](std::FILE *out) { print_rank_memory(out, rep); }),
            "  n1: rank 0 memory: node 0 1.2 GiB, node 1 40 MiB\n"
            "  n1: rank 1 memory: none\n"
            "  n2: rank 2 memory: not read\n");
}
