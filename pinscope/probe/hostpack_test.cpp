/*
 * These tests pack small host messages, read them back into a report and compare what arrives with
 * what was packed. record_of builds a rank's record from its rank and thread count alone, so a
 * test can rebuild the expected record instead of keeping the one it packed. extras_of and
 * topology_doc make the two optional documents. make_report has to lay out the hosts and ranks
 * before apply_host_message can fill them.
 */
#include "hostpack.h"

#include <gtest/gtest.h>

#include "extras.h"
#include "mempolicy.h"
#include "testjob.h"

namespace {

// Rank r's record of nthreads threads, thread t allowed CPUs t and
// t + 64 of 130 (three words, the last partly used), sampled on CPU t.
rank_record record_of(int r, int nthreads) {
  rank_record rec;
  rec.nthreads = nthreads;
  rec.proc_threads = nthreads + r;
  // Even ranks carry their thread count as text and odd ranks leave the variable unset, so both
  // forms travel.
  rec.omp_num_threads = r % 2 ? std::optional<std::string>() : std::to_string(nthreads);
  for (int t = 0; t < nthreads; ++t) {
    cpuset cpus = make_cpuset(130);
    add_cpu(cpus, t);
    add_cpu(cpus, t + 64);
    // The count 2 is the number of CPUs just added; thread 1, for example, holds CPUs 1 and 65.
    rec.threads.emplace_back(t, t, 2, std::move(cpus));
  }
  return rec;
}

std::vector<std::uint8_t> extras_of(const std::string &places) {
  return to_wire_document({{"omp_places", places}, {"omp_proc_bind", nullptr}});
}

std::vector<std::uint8_t> topology_doc(const std::string &reason) {
  return to_wire_document({{"topology", nullptr}, {"topology_error", reason}});
}

}  // namespace

TEST(HostPack, RecordsReachTheirRanksAcrossInterleavedHosts) {
  // Ranks 0 and 2 on a, 1 and 3 on b.
  const std::vector<std::uint8_t> a = pack_host(
      "a", topology_doc("a's reason"), {0, 2},
      {pack_rank(record_of(0, 1), extras_of("p0")), pack_rank(record_of(2, 3), extras_of("p2"))});
  // The empty host document and rank 1's empty extras take the paths of a leader and a rank that
  // had nothing to add.
  const std::vector<std::uint8_t> b = pack_host(
      "b", {}, {1, 3},
      {pack_rank(record_of(1, 2), {}), pack_rank(record_of(3, 1), extras_of("p3"))});
  for (const auto *m : {&a, &b}) ASSERT_TRUE(read_host_header(*m));
  EXPECT_EQ(read_host_header(a)->name, "a");
  EXPECT_EQ(read_host_header(b)->ranks, (std::vector<int>{1, 3}));

  report rep = make_report("", {"a", "b", "a", "b"});
  // Host b goes in before host a, so records must land by the world ranks in the message and not
  // by order of arrival.
  ASSERT_TRUE(apply_host_message(rep, b, 0));
  ASSERT_TRUE(apply_host_message(rep, a, 0));
  EXPECT_TRUE(rep.ranks[0].threads.empty());  // skipped: rank 0 keeps its own
  for (int r = 1; r < 4; ++r) {
    // The thread counts repeat those packed above: 2 for rank 1, 3 for rank 2 and 1 for rank 3.
    const rank_record want = record_of(r, r == 2 ? 3 : r == 1 ? 2 : 1);
    const rank_record &got = rep.ranks[static_cast<std::size_t>(r)];
    EXPECT_EQ(got.nthreads, want.nthreads) << r;
    EXPECT_EQ(got.proc_threads, want.proc_threads) << r;
    EXPECT_EQ(got.omp_num_threads, want.omp_num_threads) << r;
    ASSERT_EQ(got.threads.size(), want.threads.size()) << r;
    for (std::size_t t = 0; t < got.threads.size(); ++t) {
      EXPECT_EQ(got.threads[t].cpus, want.threads[t].cpus) << r;
      EXPECT_EQ(got.threads[t].oncpu, want.threads[t].oncpu) << r;
    }
  }
  EXPECT_EQ(rep.ranks[2].omp_places, std::optional<std::string>("p2"));
  EXPECT_EQ(rep.ranks[3].omp_places, std::optional<std::string>("p3"));
  EXPECT_EQ(rep.ranks[1].omp_places, std::nullopt);  // no record of our own
  EXPECT_EQ(rep.hosts[0].topology_error, "a's reason");
  EXPECT_TRUE(rep.hosts[1].topology_error.empty());
}

TEST(HostPack, FirstDocumentOfAHostNameWins) {
  // Host a's ranks 0 and 1 read different files: two leaders, two messages.
  const std::vector<std::uint8_t> first =
      pack_host("a", topology_doc("first"), {0}, {pack_rank(record_of(0, 1), {})});
  const std::vector<std::uint8_t> second =
      pack_host("a", topology_doc("second"), {1}, {pack_rank(record_of(1, 1), {})});
  report rep = make_report("", {"a", "a"});
  // The order of these two calls decides the outcome: once the first has stored its reason, the
  // host's document in the second is passed over, though rank 1's record is still read.
  ASSERT_TRUE(apply_host_message(rep, first, -1));
  ASSERT_TRUE(apply_host_message(rep, second, -1));
  EXPECT_EQ(rep.hosts[0].topology_error, "first");
  EXPECT_EQ(rep.ranks[0].threads.size(), 1u);  // no rank skipped
}

TEST(HostPack, CutOrPaddedMessagesAreRefused) {
  const std::vector<std::uint8_t> whole =
      pack_host("a", topology_doc("x"), {0, 1}, {pack_rank(record_of(0, 2), extras_of("p")),
                                                  pack_rank(record_of(1, 2), {})});
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, whole.size() / 2, whole.size() - 1}) {
    const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    EXPECT_FALSE(read_host_header(part)) << cut;
    // Each cut gets a fresh report, because a refused message may leave behind what was read
    // before the failure.
    report rep = make_report("", {"a", "a"});
    EXPECT_FALSE(apply_host_message(rep, part, -1)) << cut;
  }
  std::vector<std::uint8_t> padded = whole;
  padded.push_back(0);
  EXPECT_FALSE(read_host_header(padded));
  // A rank outside the report is passed over, the others still read.
  const std::vector<std::uint8_t> stray =
      pack_host("a", {}, {7, 1}, {pack_rank(record_of(7, 1), {}), pack_rank(record_of(1, 1), {})});
  report rep = make_report("", {"a", "a"});
  EXPECT_TRUE(apply_host_message(rep, stray, 0));
  EXPECT_EQ(rep.ranks[1].threads.size(), 1u);
}
