#include "numamaps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A captured numa_maps of a rank of a two-node host (addresses shortened):
// the program's own file, libraries, a copied-on-write page of a library,
// the heap, a thread's stack, a private mapping spread over both nodes
// under an interleave policy, the MPI library's shared-memory segment, a
// huge-page mapping and a mapping with no pages yet.
constexpr const char *captured =
    "55d8804e0000 default file=/home/u/app mapped=2 N0=2 kernelpagesize_kB=4\n"
    "55d8804ea000 default file=/home/u/app anon=1 dirty=1 active=0 N0=1 kernelpagesize_kB=4\n"
    "55d8b9d7d000 default heap anon=300 dirty=300 active=0 N0=100 N1=200 kernelpagesize_kB=4\n"
    "7efd4c000000 default anon=16 dirty=16 N1=16 kernelpagesize_kB=4\n"
    "7efd50000000 interleave:0-1 anon=2048 dirty=2048 N0=1024 N1=1024 kernelpagesize_kB=4\n"
    "7efd60000000 default file=/dev/shm/mpich_shar_tmpR2x1 dirty=512 mapmax=4 N0=512 kernelpagesize_kB=4\n"
    "7efd64851000 default file=/usr/lib/x86_64-linux-gnu/libc.so.6 mapped=40 mapmax=30 N0=40 kernelpagesize_kB=4\n"
    "7efd64900000 default file=/usr/lib/x86_64-linux-gnu/libc.so.6 anon=2 dirty=2 N0=2 kernelpagesize_kB=4\n"
    "7f0000000000 bind:1 file=/anon_hugepage\\040(deleted) huge anon=3 dirty=3 N1=3 kernelpagesize_kB=2048\n"
    "7f0010000000 default\n"
    "7ffd9e5c1000 default stack anon=8 dirty=8 N0=8 kernelpagesize_kB=4\n";

TEST(NumaMaps, AnonymousMemoryByNodeFromACapturedText) {
  const std::vector<node_memory> nodes = anonymous_by_node(captured);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].node, 0);
  EXPECT_EQ(nodes[1].node, 1);
  // Heap 100, interleaved 1024, stack 8 pages on node 0.
  EXPECT_EQ(nodes[0].bytes, (100 + 1024 + 8) * 4096LL);
  // Heap 200, private 16, interleaved 1024 pages, three huge pages.
  EXPECT_EQ(nodes[1].bytes, (200 + 16 + 1024) * 4096LL + 3 * (2LL << 20));
}

TEST(NumaMaps, WhatIsNotAnonymousOrNotOfTheFormCountsNothing) {
  const struct {
    const char *what, *text;
  } cases[] = {
      {"empty", ""},
      {"shared memory of the MPI library", "7efd60000000 default file=/dev/shm/seg dirty=512 N0=512 kernelpagesize_kB=4\n"},
      {"copied-on-write pages of a library", "7efd64900000 default file=/lib/libm.so anon=2 dirty=2 N0=2 kernelpagesize_kB=4\n"},
      {"no page size", "55d8b9d7d000 default heap anon=3 N0=3\n"},
      {"a broken node field", "55d8b9d7d000 default heap anon=3 Nx=3 N=3 N0=x kernelpagesize_kB=4\n"},
      {"no newline and no pages", "55d8b9d7d000 default heap"},
  };
  for (const auto &c : cases) EXPECT_TRUE(anonymous_by_node(c.text).empty()) << c.what;
}

TEST(NumaMaps, AnonymousResidentSizeOfAStatusText) {
  EXPECT_EQ(anonymous_resident_kib("Name:\tapp\nVmRSS:\t  9000 kB\nRssAnon:\t    1234 kB\nRssFile:\t 7 kB\n"), 1234);
  EXPECT_FALSE(anonymous_resident_kib("Name:\tapp\nVmRSS:\t  9000 kB\n"));
  EXPECT_FALSE(anonymous_resident_kib("Name:\tapp\nRssAnon:\tnone\n"));
}

TEST(NumaMaps, ThisProcessHasAnonymousMemoryOrSaysWhyNot) {
  const node_memory_reading r = read_anonymous_by_node("/proc", getpid());
  if (!r.error.empty()) GTEST_SKIP() << "numa_maps of this process: " << r.error;
  long long all = 0;
  for (const node_memory &n : r.nodes) all += n.bytes;
  EXPECT_GT(all, 0);
  EXPECT_FALSE(read_anonymous_by_node("/proc", 0x3fffffff).error.empty());
}

}  // namespace
