/*
 * Tests the host probes on three kinds of input: plain strings for the parsers, fixture machines
 * kept on disk, and machines made up in temporary folders. fakehost stands for "/": a test writes
 * files below its root and passes that root to the probe, so the host's own /proc and /sys play no
 * part. A few tests read the live system instead and check only what must hold on any host. The
 * tables name each case, and the name is printed when the case fails.
 */
#include "probes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "sysread.h"
#include "testio.h"
#include "text.h"
#include "testfixtures.h"

namespace {

// The fixture machines kept beside this file.
std::string fixture(const std::string &name) {
  return fixtures_dir() + "/" + name;
}

// A made-up machine in a fresh temporary folder, for shapes no fixture has.
struct fakehost {
  std::string root;
  fakehost() {
    // mkdtemp writes the unique part into name itself, so it has to be a writable array.
    char name[] = "/tmp/pinscope-probes-XXXXXX";
    root = mkdtemp(name);
  }
  ~fakehost() { std::system(("rm -rf '" + root + "'").c_str()); }
  // path is relative to the root. Missing parent folders are made first, since fopen creates only
  // the file; mode "w" replaces an earlier file, which the thread count test uses to change the
  // status of one host.
  void file(const std::string &path, const std::string &text) const {
    std::system(("mkdir -p \"$(dirname '" + root + "/" + path + "')\"").c_str());
    std::FILE *f = std::fopen((root + "/" + path).c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  // map comes without its line end, which is added here as the kernel's file has one.
  void node(int n, const std::string &map) const {
    file("sys/devices/system/node/node" + std::to_string(n) + "/cpumap", map + "\n");
  }
};

// Lists the set bits as CPU numbers, which are easier to compare and to read in a failure than a
// row of flags. The size of the bitmap is lost, so the bitmap test checks it separately.
std::vector<int> cpus_of(const std::vector<bool> &bits) {
  std::vector<int> cpus;
  for (std::size_t j = 0; j < bits.size(); ++j)
    if (bits[j]) cpus.push_back(static_cast<int>(j));
  return cpus;
}

std::vector<int> range(int from, int to) {  // from .. to - 1
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

std::vector<int> concat(std::vector<int> a, const std::vector<int> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Puts a line that must not count after each number: {"0", "5"} gives four lines, of which the
// first and third begin with word. The last line of the text is therefore not the one that
// decides.
std::string lines(const char *word, const std::vector<std::string> &numbers) {
  std::string text;
  for (const auto &n : numbers) text += std::string(word) + "\t: " + n + "\nother\t: 1\n";
  return text;
}

}  // namespace

// The root works with and without a slash at its end, and a missing file gives nullopt, which
// differs from the empty string of an empty file.
TEST(SysRead, ReadsUnderTheRootAndTellsAMissingFile) {
  fakehost host;
  host.file("proc/cpuinfo", "processor\t: 0\n");
  EXPECT_EQ(read_sysfile(host.root, "proc/cpuinfo"), "processor\t: 0\n");
  EXPECT_EQ(read_sysfile(host.root + "/", "proc/cpuinfo"), "processor\t: 0\n");
  EXPECT_EQ(read_sysfile(host.root, "proc/self/status"), std::nullopt);
  // The live system: a file that tells no size is read whole.
  const auto live = read_sysfile("/", "proc/self/status");
  ASSERT_TRUE(live);
  EXPECT_NE(live->find("Threads:"), std::string::npos);
}

// Either proc/cpuinfo or the CPU folder is enough for a root to pass, and an empty string means no
// problem. The /proc folder of a good root fails, as the paths are looked up below the given
// folder. A file or a missing folder gives the errno text instead of the message about the
// content.
TEST(SysRead, SysrootMustHoldANode) {
  const std::string none = "holds no /proc/cpuinfo or /sys/devices/system/cpu";
  fakehost empty, cpuinfo, cpus, halfway;
  cpuinfo.file("proc/cpuinfo", "processor\t: 0\n");
  cpus.file("sys/devices/system/cpu/online", "0\n");
  // A /proc of its own and a /sys without the CPU folder are no node.
  halfway.file("proc/self/status", "Threads:\t1\n");
  halfway.file("sys/devices/system/node/online", "0\n");
  struct row {
    std::string dir, want;
  } rows[] = {
      {empty.root, none},
      {empty.root + "/", none},
      {halfway.root, none},
      {cpuinfo.root, ""},
      {cpuinfo.root + "/", ""},
      {cpus.root, ""},
      {cpuinfo.root + "/proc", none},
      {cpuinfo.root + "/proc/cpuinfo", "Not a directory"},
      {empty.root + "/missing", "No such file or directory"},
  };
  for (const row &r : rows) EXPECT_EQ(sysroot_problem(r.dir), r.want) << r.dir;
}

TEST(CountChunks, LastCountingChunkGivesTheNumber) {
  // Exactly one full chunk, so whatever follows it begins a chunk of its own and can match the
  // word.
  const std::string x99(99, 'x');
  // For the number cut by the chunk end, "processor :" takes 11 characters and the blanks 86, so
  // only "12" of 12345 fits into the 99; the rest starts a chunk without the word. With 98 x's the
  // first chunk also takes the "p", so the next begins with "rocessor" and doesn't count.
  const struct {
    const char *what;
    std::string text;
    const char *word;
    int want;
  } cases[] = {
      {"nothing", "", "processor", 0},
      {"no counting chunk", "model\t: 85\n", "processor", 0},
      {"processors 0 to 7", lines("processor", {"0", "1", "2", "3", "4", "5", "6", "7"}),
       "processor", 7},
      {"the last line decides", lines("processor", {"0", "1", "2", "5"}), "processor", 5},
      {"last, not largest", lines("processor", {"9", "2"}), "processor", 2},
      {"a fraction is truncated", "processor\t: 3.9\n", "processor", 3},
      {"toward zero", "processor\t: -2.7\n", "processor", -2},
      {"a longer word counts", "processors : 4\n", "processor", 4},
      {"only at the chunk's start", " processor : 4\nmy processor : 5\n", "processor", 0},
      {"the word is matched by case", "Processor : 4\n", "processor", 0},
      {"the first ':' of the chunk", "processor : 4 : 7\n", "processor", 4},
      {"blanks after ':' skipped", "Threads:\t  \t5\n", "Threads", 5},
      {"status form", "Name:\tx\nThreads:\t5\nSigQ:\t0/1\n", "Threads", 5},
      {"no line end at the end", "Threads:\t12", "Threads", 12},
      // A chunk holds at most 99 characters; the rest of the line arrives as
      // chunks that may begin with the word.
      {"a continuation chunk counts", x99 + "processor : 9\n", "processor", 9},
      {"100 characters are two chunks", std::string(98, 'x') + "processor : 9\n", "processor",
       0},
      {"a number cut by the chunk end",
       "processor :" + std::string(86, ' ') + "12345\n", "processor", 12},
      // Chunks passed over: the last good value stands.
      {"no ':'", "processor : 3\nprocessor 4\n", "processor", 3},
      {"no ':' within the chunk", "processor : 3\nprocessor" + std::string(95, ' ') + ": 4\n",
       "processor", 3},
      {"no number", "processor : 3\nprocessor :\n", "processor", 3},
      {"no number, text", "processor : 3\nprocessor : abc\n", "processor", 3},
      {"too large", "processor : 3\nprocessor : 99999999999\n", "processor", 3},
      {"too small", "processor : 3\nprocessor : -99999999999\n", "processor", 3},
      {"exponent too large", "processor : 3\nprocessor : 1e30\n", "processor", 3},
      {"nan", "processor : 3\nprocessor : nan\n", "processor", 3},
      {"inf", "processor : 3\nprocessor : inf\n", "processor", 3},
      {"largest int", "processor : 3\nprocessor : 2147483647.9\n", "processor", INT_MAX},
      {"smallest int", "processor : 3\nprocessor : -2147483648\n", "processor", INT_MIN},
      {"a good chunk after a bad one", "processor : 1e30\nprocessor : 6\n", "processor", 6},
  };
  for (const auto &c : cases) EXPECT_EQ(count_chunks(c.text, c.word), c.want) << c.what;
}

// The last group holds CPUs 0 to 31, so "1,0,0" sets bit 0 of the third group from the right, CPU
// 64. Of "123456789" the last 8 digits stay, 0x23456789: its 9 gives CPUs 0 and 3, its 8 gives CPU
// 7, and so on up to CPU 29 from the 2.
TEST(ParseCpumap, GroupsOf32CpusMostSignificantFirst) {
  const struct {
    const char *text;
    std::vector<int> cpus;
    // The size expected is 32 for each group read, whether its bits are set or not; 0 means that
    // the text was refused at its first character.
    std::size_t bits;
  } cases[] = {
      {"ff\n", range(0, 8), 32},
      {"ff00\n", range(8, 16), 32},
      {"00,ffffffff\n", range(0, 32), 64},
      {"ff,00000000\n", range(32, 40), 64},
      {"0,ffffffff\n", range(0, 32), 64},
      {"00000000,00000000,ffffffff,ffffffff\n", range(0, 64), 128},
      {"ffffffff,ffffffff,00000000,00000000\n", range(64, 128), 128},
      {"1,0,0\n", {64}, 96},
      {"8000\n", {15}, 32},
      {"00000000\n", {}, 32},
      {"0A\n", {1, 3}, 32},
      {"f0 and more\n", range(4, 8), 32},
      {"3\nff,ff\n", {0, 1}, 32},            // the first line only
      {"123456789\n", {0, 3, 7, 8, 9, 10, 13, 14, 16, 18, 22, 24, 25, 29}, 32},  // last 8 digits
      {"", {}, 0},
      {"\n", {}, 0},
      {"zz\n", {}, 0},
      {" ff\n", {}, 0},
      {",ff\n", {}, 0},
  };
  for (const auto &c : cases) {
    const auto bits = parse_cpumap(c.text);
    EXPECT_EQ(cpus_of(bits), c.cpus) << c.text;
    EXPECT_EQ(bits.size(), c.bits) << c.text;
  }
}

// The count comes from the last good number, not from the number of lines: 0, 1, 2, 5 gives 6. In
// the last row 99999999999 doesn't fit an int, so the 3 before it stands and gives 4. Number 8191
// reaches max_numcpus exactly, and 8192 would give 8193 and is cut.
TEST(GetNumcpus, LastProcessorNumberPlusOne) {
  const struct {
    const char *what;
    std::string cpuinfo;
    int want;
  } cases[] = {
      {"processors 0 to 7", lines("processor", {"0", "1", "2", "3", "4", "5", "6", "7"}), 8},
      {"processors 0, 1, 2, 5", lines("processor", {"0", "1", "2", "5"}), 6},
      {"only processor 0", lines("processor", {"0"}), 1},
      {"processor 0 written as 0.0", lines("processor", {"0.0"}), 1},
      {"no processor line", "model name\t: x\n", 0},
      {"an empty file", "", 0},
      {"processor lines without a number", lines("processor", {"", "x"}), 0},
      {"a number, then a line without one", lines("processor", {"0", "x"}), 1},
      {"3.9", lines("processor", {"3.9"}), 4},
      {"a negative number", lines("processor", {"-4"}), 0},
      {"the most CPUs a kernel counts", lines("processor", {"8191"}), max_numcpus},
      {"one beyond that", lines("processor", {"8192"}), max_numcpus},
      {"the largest int", lines("processor", {"2147483647"}), max_numcpus},
      {"a number too large", lines("processor", {"3", "99999999999"}), 4},
  };
  for (const auto &c : cases) {
    // A new host for each row, so no cpuinfo of an earlier row is left.
    fakehost host;
    host.file("proc/cpuinfo", c.cpuinfo);
    EXPECT_EQ(getnumcpus(host.root), c.want) << c.what;
  }
  // A missing file is a path of its own, apart from the empty file in the table.
  fakehost empty;
  EXPECT_EQ(getnumcpus(empty.root), 0) << "no cpuinfo";
}

TEST(GetProcessThreadcount, ThreadsOfTheStatusFile) {
  EXPECT_EQ(get_process_threadcount(fixture("x86_64-8c2n")), 5);
  fakehost host;
  EXPECT_EQ(get_process_threadcount(host.root), 0) << "no status file";
  // The file can be read here but has no line to count, which must give the same 0 as no file.
  host.file("proc/self/status", "Name:\tx\nPid:\t7\n");
  EXPECT_EQ(get_process_threadcount(host.root), 0) << "no Threads line";
  // Two Threads lines show that the last one decides, and that the number is taken as it is, where
  // getnumcpus adds 1.
  host.file("proc/self/status", "Threads:\t1\nThreads:\t3\n");
  EXPECT_EQ(get_process_threadcount(host.root), 3) << "unchanged, no + 1";
  // This process: the test runner's own thread at least.
  EXPECT_GE(get_process_threadcount(), 1);
}

// The thread may move to another CPU right after the call, so the test asks only whether the CPU
// is in the thread's affinity set, not whether it is still the current one.
TEST(GetLastcpu, IsACpuThisThreadMayRunOn) {
  const int cpu = getlastcpu();
  ASSERT_GE(cpu, 0);
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_TRUE(CPU_ISSET(cpu, &set)) << cpu;
}

// Each fixture goes through getnumcpus first, and its result sizes the map, as in
// prepare_numa_map's use below. Node numbers land in the map as they are, not renumbered: a
// machine with nodes 0 and 8 gives entries of 8 and a count of 2. Where no node file is found the
// entries stay -1.
TEST(GetNumaMap, FixtureMachines) {
  const struct {
    const char *name;
    int numcpus, nodes;
    std::vector<int> map;
  } cases[] = {
      {"x86_64-8c2n", 8, 2, {0, 0, 0, 0, 1, 1, 1, 1}},
      {"x86_64-40c2n", 40, 2, concat(std::vector<int>(32, 0), std::vector<int>(8, 1))},
      {"x86_64-128c2n", 128, 2, concat(std::vector<int>(64, 0), std::vector<int>(64, 1))},
      // Node numbers with gaps: each node after a gap is still read.
      {"x86_64-8c3n-gap", 8, 3, {0, 0, 1, 1, 3, 3, 3, 3}},
      {"ppc64le-8c2n-0-8", 8, 2, {0, 0, 0, 0, 8, 8, 8, 8}},
      {"ppc64le-16c8n-gaps", 16, 8, {0, 0, 1, 1, 4, 4, 5, 5, 8, 8, 9, 9, 12, 12, 13, 13}},
      {"x86_64-4c1n-node1", 4, 1, {1, 1, 1, 1}},
      // node64 lies beyond the nodes looked for: beside node0, and alone.
      {"x86_64-4c1n-node64", 4, 1, {0, 0, 0, 0}},
      {"x86_64-4c0n", 4, 0, {-1, -1, -1, -1}},
      {"x86_64-1c1n", 1, 1, {0}},
  };
  for (const auto &c : cases) {
    const std::string root = fixture(c.name);
    const int numcpus = getnumcpus(root);
    EXPECT_EQ(numcpus, c.numcpus) << c.name;
    // No expected map contains a 7 or has three entries, so anything left from before would show.
    std::vector<int> map(3, 7);  // whatever it held before
    EXPECT_EQ(get_numa_map(map, numcpus, root), c.nodes) << c.name;
    EXPECT_EQ(map, c.map) << c.name;
  }
}

TEST(GetNumaMap, BitsBeyondNumcpusAndAFewerCpusHost) {
  // The 128-CPU maps on a host that counts 70 CPUs: bits at 70 and above
  // name no entry.
  std::vector<int> map;
  // Node 1 lists CPUs 64 to 127, of which 64 to 69 have an entry: 64 entries of 0 and 6 of 1. Both
  // files count although one is used only in part.
  EXPECT_EQ(get_numa_map(map, 70, fixture("x86_64-128c2n")), 2);
  EXPECT_EQ(map, concat(std::vector<int>(64, 0), std::vector<int>(6, 1)));
}

// Node 1 takes CPUs 0 to 3 by 0f, then node 2 takes 2 and 3 by 0c. Node 3 has a bitmap with no bit
// set, so it counts as found and changes nothing; CPUs 4 and 5 are on no list and keep -1.
TEST(GetNumaMap, LaterNodesOverwriteAndUnreadableMapsCount) {
  fakehost host;
  host.node(0, "zz");  // opens, no bitmap: counts, claims nothing
  host.node(1, "0f");
  host.node(2, "0c");  // CPUs 2 and 3 also on node 1
  host.node(3, "0");
  std::vector<int> map;
  EXPECT_EQ(get_numa_map(map, 6, host.root), 4);
  EXPECT_EQ(map, (std::vector<int>{1, 1, 2, 2, -1, -1}));
}

// Nodes 0, 1, 3 and 4 have no file, and the search goes on past them. 03 gives CPUs 0 and 1 to
// node 5; 0e then gives CPUs 1 to 3 to node 63, so only CPU 0 stays on node 5.
TEST(GetNumaMap, MissingNumbersArePassedOver) {
  fakehost host;
  host.node(2, "zz");  // the first file found opens with no bitmap: it counts
  host.node(5, "03");
  host.node(63, "0e");  // the last node looked for, after a long gap; overwrites CPU 1
  std::vector<int> map;
  EXPECT_EQ(get_numa_map(map, 5, host.root), 3);
  EXPECT_EQ(map, (std::vector<int>{5, 63, 63, 63, -1}));
}

// All 65 maps list CPU 0, so its entry tells the last node read: 63, with 64 files counted. An
// entry of 64 would mean that the search went one too far.
TEST(GetNumaMap, AtMost64Nodes) {
  fakehost host;
  for (int n = 0; n <= 64; ++n) host.node(n, "1");  // node64 is never looked for
  std::vector<int> map;
  EXPECT_EQ(get_numa_map(map, 2, host.root), 64);
  EXPECT_EQ(map, (std::vector<int>{63, -1}));
}

// Checks the map as it is printed, then the record itself. Fixtures with a node file must print
// show_numa =1, and the one without must print 0 but still list its CPUs with node -1.
TEST(PrepareNumaMap, BuildsTheMapAndShowsItOnlyWithNodes) {
  // Follows the order the probes need: the CPU count is read first, because it sizes the map that
  // prepare_numa_map fills.
  auto run = [](const char *name) {
    const std::string root = fixture(name);
    const numa_record numa = prepare_numa_map(getnumcpus(root), root);
    return printed([&](std::FILE *out) { print_numa_map(out, numa); });
  };
  EXPECT_EQ(run("x86_64-8c2n"),
            "cpu 0, node 0\ncpu 1, node 0\ncpu 2, node 0\ncpu 3, node 0\n"
            "cpu 4, node 1\ncpu 5, node 1\ncpu 6, node 1\ncpu 7, node 1\n"
            "show_numa =1, numa_nodes 2\n");
  EXPECT_EQ(run("x86_64-4c0n"),
            "cpu 0, node -1\ncpu 1, node -1\ncpu 2, node -1\ncpu 3, node -1\n"
            "show_numa =0, numa_nodes 0\n");
  EXPECT_EQ(run("x86_64-1c1n"), "cpu 0, node 0\nshow_numa =1, numa_nodes 1\n");
  // node0 missing, node1 present: shown.
  EXPECT_EQ(run("x86_64-4c1n-node1"),
            "cpu 0, node 1\ncpu 1, node 1\ncpu 2, node 1\ncpu 3, node 1\n"
            "show_numa =1, numa_nodes 1\n");

  const std::string root = fixture("x86_64-4c0n");
  const numa_record none = prepare_numa_map(4, root);
  EXPECT_FALSE(none.shown);
  EXPECT_EQ(none.node_of_cpu, (std::vector<int>{-1, -1, -1, -1}));
  // With 0 CPUs the map stays empty although this machine has a node file, since the bits are cut
  // to the size of the map.
  EXPECT_TRUE(prepare_numa_map(0, fixture("x86_64-1c1n")).node_of_cpu.empty());
}
