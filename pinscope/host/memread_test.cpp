/*
 * Tests the policy reader against a made-up kernel and against the live one. fake_kernel and
 * failing build calls that are passed to read_mempolicy_with, so mask sizes and errno values can
 * be tried that the host would not give; each counts its calls through a pointer the test owns.
 * The live test sets policies on a thread of its own and reads them back there. read_mems_allowed
 * is fed temporary status files.
 */
#include "memread.h"

#include <numaif.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testpolicy.h"

namespace {

// A kernel with nr_node_ids possible nodes whose policy is mode on nodes:
// it answers get_mempolicy as Linux does, EINVAL for a maxnode below
// nr_node_ids, else filling ALIGN(maxnode - 1, 64) / 8 bytes of the mask,
// no more than its own node longs and zeros past them. calls counts the
// calls made.
get_mempolicy_call fake_kernel(unsigned long nr_node_ids, int mode, nodes_t nodes, int *calls) {
  // The lambda copies mode and nodes but holds calls as a pointer, so the count survives copies of
  // the std::function; the int must outlive the returned call. Each node has to be below
  // nr_node_ids rounded up to 64, or the write into own runs past its end.
  return [=](int *m, unsigned long *mask, unsigned long maxnode) -> long {
    ++*calls;
    if (maxnode < nr_node_ids) {
      errno = EINVAL;
      return -1;
    }
    std::vector<unsigned long> own((nr_node_ids + 63) / 64, 0);
    for (int n : nodes) own[n / 64] |= 1UL << (n % 64);
    // The round-up starts from maxnode - 1: maxnode 2 gives (1 + 63) / 64 * 8 = 8 bytes, while
    // maxnode 1 gives 0 and would leave the mask as it was.
    std::size_t copy = (maxnode - 1 + 63) / 64 * 8;
    const std::size_t nbytes = own.size() * 8;
    // For example maxnode 130 against 64 nodes: copy is 24 and nbytes 8, so the last 16 bytes are
    // zeroed and 8 are copied.
    if (copy > nbytes) {
      std::memset(reinterpret_cast<char *>(mask) + nbytes, 0, copy - nbytes);
      copy = nbytes;
    }
    std::memcpy(mask, own.data(), copy);
    *m = mode;
    return 0;
  };
}

// A call that fails with error.
get_mempolicy_call failing(int error, int *calls) {
  return [=](int *, unsigned long *, unsigned long) -> long {
    ++*calls;
    errno = error;
    return -1;
  };
}

// A status file of the given text, removed at the end of the test.
struct status_file {
  std::string path;
  explicit status_file(const std::string &text) {
    // mkstemp replaces the X's in place, so name is a writable array and path is taken from it
    // only after the call.
    char name[] = "/tmp/pinscope-status-XXXXXX";
    const int fd = mkstemp(name);
    path = name;
    if (fd >= 0) {
      EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(fd);
    }
  }
  ~status_file() { std::remove(path.c_str()); }
};

}  // namespace

// A malformed range such as "0-" must give -1, not the 0 read before the dash.
TEST(Mempolicy, HighestPossibleNode) {
  const struct {
    const char *text;
    int want;
  } cases[] = {
      {"0\n", 0}, {"0-3\n", 3}, {"0,2\n", 2}, {"0-1023\n", 1023}, {"1-2,8", 8},
      {"", -1},   {"\n", -1},   {"x\n", -1},  {"0-\n", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(max_node_from_possible(c.text), c.want) << c.text;
}

// In the last row max_node 1 gives maxnode 3, below the fake's 4 nodes, so the EINVAL has to reach
// the record. The 128-node row has nodes in both mask words, which shows that the second one is
// read too.
TEST(Mempolicy, MaskSizedForThePossibleNodes) {
  const struct {
    const char *what;
    unsigned long nr_node_ids;
    int max_node;
    int mode;
    nodes_t nodes;
    mempolicy_record want;
  } cases[] = {
      // maxnode one bit past the nodes, or the kernel fills no byte.
      {"one node", 1, 0, 2, {0}, policy("bind", {0})},
      {"the 64th node", 64, 63, 3, {0, 63}, policy("interleave", {0, 63})},
      {"wider than 64 nodes", 128, 127, 2, {3, 70, 127}, policy("bind", {3, 70, 127})},
      {"1024 nodes", 1024, 1023, 1, {1000}, policy("preferred", {1000})},
      {"preferred without a node", 4, 3, 1, {}, policy("local")},
      {"a mask below the possible nodes", 4, 1, 2, {0}, failure(std::strerror(EINVAL))},
  };
  for (const auto &c : cases) {
    int calls = 0;
    EXPECT_EQ(read_mempolicy_with(fake_kernel(c.nr_node_ids, c.mode, c.nodes, &calls), c.max_node),
              c.want)
        << c.what;
    EXPECT_EQ(calls, 1) << c.what;
  }
}

TEST(Mempolicy, FailedCallIsRecorded) {
  for (int error : {EINVAL, ENOSYS, EPERM, EFAULT}) {
    int calls = 0;
    const mempolicy_record got = read_mempolicy_with(failing(error, &calls), 3);
    EXPECT_EQ(got, failure(std::strerror(error)));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(mempolicy_text(got), "error");
  }
  // Unknown possible nodes: no call with a guessed mask.
  int calls = 0;
  // This fake would accept a maxnode of 1 or more and report a bind policy, so a count of 0 shows
  // that the reader stopped before the call.
  const mempolicy_record got = read_mempolicy_with(fake_kernel(1, 2, {0}, &calls), -1);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(got.error.empty());
  EXPECT_TRUE(got.mode.empty());
}

TEST(Mempolicy, LiveThreadReadsItsOwnPolicy) {
  const int max_node = live_max_node();
  if (max_node < 0) GTEST_SKIP() << "no /sys/devices/system/node/possible here";
  const nodes_t mems = read_mems_allowed();
  // front() below needs a node, and a policy can only be set on nodes the process is allowed to
  // use.
  ASSERT_FALSE(mems.empty());
  const int node = mems.front();
  const mempolicy_record before = read_mempolicy();
  ASSERT_EQ(before.error, "");

  // max_node / 64 + 1 words hold bits 0 to max_node; for max_node 63 that is one word, and maxnode
  // 65 makes the kernel read just its 64 bits.
  std::vector<unsigned long> mask(max_node / 64 + 1, 0);
  mask[node / 64] |= 1UL << (node % 64);
  const unsigned long maxnode = max_node + 2;
  const struct {
    const char *what;
    int mode;
    bool with_node;
    mempolicy_record want;
  } cases[] = {
      {"bind", MPOL_BIND, true, policy("bind", {node})},
      {"interleave", MPOL_INTERLEAVE, true, policy("interleave", {node})},
      {"preferred", MPOL_PREFERRED, true, policy("preferred", {node})},
      {"preferred without a node", MPOL_PREFERRED, false, policy("local")},
      {"local", MPOL_LOCAL, false, policy("local")},
      {"bind, static nodes", MPOL_BIND | (1 << 15), true, policy("bind", {node}, {"static_nodes"})},
      {"default", MPOL_DEFAULT, false, policy("default")},
  };
  std::thread([&] {
    for (const auto &c : cases) {
      if (set_mempolicy(c.mode, c.with_node ? mask.data() : nullptr, c.with_node ? maxnode : 0) != 0) {
        ADD_FAILURE() << c.what << ": set_mempolicy: " << std::strerror(errno);
        // The policy of the row before is still in force here, so comparing it with this row's
        // want would only add a misleading second failure.
        continue;
      }
      EXPECT_EQ(read_mempolicy(max_node), c.want) << c.what;
    }
  }).join();
  // The policy is the thread's own: this thread's stays as it was.
  EXPECT_EQ(read_mempolicy(), before);
}

TEST(Mempolicy, MemsAllowedFromStatus) {
  const struct {
    const char *what;
    std::string text;
    nodes_t want;
  } cases[] = {
      {"a list", "Name:\tx\nMems_allowed:\t00000000,00000013\nMems_allowed_list:\t0-1,4\nvoluntary:\t1\n",
       {0, 1, 4}},
      {"the last line, no line end", "Mems_allowed:\t1\nMems_allowed_list:\t0", {0}},
      {"no list line", "Mems_allowed:\t1\n", {}},
      {"a malformed list", "Mems_allowed_list:\t0-\n", {}},
      {"an empty list", "Mems_allowed_list:\t\n", {}},
  };
  for (const auto &c : cases) {
    const status_file file(c.text);
    EXPECT_EQ(read_mems_allowed(file.path), c.want) << c.what;
  }
  EXPECT_EQ(read_mems_allowed("/nonexistent/status"), nodes_t{});
}
