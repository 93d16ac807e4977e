#include "hostlayout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "testfixtures.h"
#include "testjob.h"
#include "testtopo.h"

namespace {

// A host of n CPUs (n even), one package and node, cores of CPUs c and
// c + n/2.
host_topology paired(int n) {
  std::vector<std::vector<int>> cores;
  for (int c = 0; c < n / 2; ++c) cores.push_back({c, c + n / 2});
  return host_of(cores);
}

// The part of host h as the picture lays it out, with the check's problems.
host_part part_of(const report &rep, int h) {
  return lay_out_host(rep, h, rep.hosts[h].name, "", find_problems(rep));
}

const cell *cell_of(const host_part &part, int cpu) {
  for (const cell &k : part.cells)
    if (k.cpu == cpu) return &k;
  return nullptr;
}

// Whether a box of width w at (line, x) lies within frame f.
bool inside(const frame &f, int line, int x, int w) {
  return line == f.line && x >= f.x && x + w <= f.x + f.width;
}

}  // namespace

TEST(HostLayout, LinesOfAtMost64CpusWithinTheWidthCoresWhole) {
  // Hosts of every size, without a topology and with one whose cores hold
  // CPUs c and c + n/2: no line holds more than 64 CPUs or runs past the
  // page's width, and a core is never split between lines.
  for (const int n : {8, 64, 66, 128, 300, 1100}) {
    for (const bool cores : {false, true}) {
      report rep = make_job({{"big", {std::string(n, '1')}}});
      if (cores) rep.hosts[0].topology = paired(n);
      const host_part part = part_of(rep, 0);
      ASSERT_EQ(part.cells.size(), static_cast<std::size_t>(n));
      EXPECT_LE(part.width, max_width) << n;
      std::map<int, int> per_line;
      for (const cell &k : part.cells) {
        ++per_line[k.line];
        EXPECT_LE(k.x + part.cell_w, part.width) << n << " CPU " << k.cpu;
      }
      EXPECT_EQ(static_cast<int>(per_line.size()), part.lines) << n;
      for (const auto &[line, count] : per_line) EXPECT_LE(count, 64) << n << " on line " << line;
      if (n >= 128) {
        EXPECT_EQ(per_line.begin()->second % (cores ? 2 : 1), 0);
      }
      if (n == 64 && !cores) {
        EXPECT_EQ(per_line.size(), 1u);
      }
      if (cores) {
        // Siblings side by side on one line, c + n/2 right after c.
        for (int c = 0; c < n / 2; c += 7) {
          const cell *a = cell_of(part, c), *b = cell_of(part, c + n / 2);
          ASSERT_TRUE(a && b) << n << " " << c;
          EXPECT_EQ(a->line, b->line) << n << " " << c;
          EXPECT_EQ(a->x + part.cell_w + cell_gap, b->x) << n << " " << c;
        }
      }
    }
  }
}

TEST(HostLayout, EachCoreFrameHoldsExactlyItsCellsEachGroupItsOwn) {
  // ht-split: two packages of two cores, threads c and c+4, a node per
  // package; cgroup-part: one package and node, cores of CPUs c and c+1.
  report rep = make_job({{"n1", {"1......."}}, {"n1", {".....1.."}}, {"n2", {"1......."}}});
  rep.hosts[0].topology = topology_fixture("ht-split");
  rep.hosts[1].topology = topology_fixture("cgroup-part");
  for (int h = 0; h < 2; ++h) {
    const host_part part = part_of(rep, h);
    ASSERT_EQ(part.cells.size(), 8u) << h;
    ASSERT_EQ(part.cores.size(), 4u) << h;
    for (const frame &f : part.cores)
      for (const cell &k : part.cells)
        EXPECT_EQ(inside(f, k.line, k.x, part.cell_w), k.core == f.core)
            << h << " core " << f.core << " CPU " << k.cpu;
    // Every cell in one group's frame, the frame of its package and node.
    for (const cell &k : part.cells) {
      std::vector<std::string> holding;
      for (const frame &g : part.groups)
        if (inside(g, k.line, k.x, part.cell_w)) holding.push_back(g.label);
      const std::string want = h == 1                 ? "package 0, NUMA node 0"
                               : k.cpu % 4 < 2        ? "package 0, NUMA node 0"
                                                      : "package 1, NUMA node 1";
      EXPECT_EQ(holding, std::vector<std::string>{want}) << h << " CPU " << k.cpu;
    }
  }
}

TEST(HostLayout, DevicesInTheFrameOfTheirNodeUnderTheCells) {
  // Host g (testjob.h): a GPU on node 1, a GPU of unknown node and an
  // adapter on node 0; rank 0 sees the first GPU, rank 1 the second, rank 2
  // every GPU.
  const report rep = gpu_host_job();
  const host_part part = part_of(rep, 0);
  // By node, unknown last: each device in the frame of its node, with the
  // ranks that see it (a GPU) or run near it (an adapter), by position.
  ASSERT_EQ(part.chips.size(), 3u);
  const struct {
    const char *bus, *frame;
    std::vector<int> owners;
  } want[] = {{"0000:0c:00.0", "NUMA node 0", {0, 2}},
              {"0000:0a:00.0", "NUMA node 1", {0, 2}},
              {"0000:0b:00.0", "node unknown", {1, 2}}};
  for (std::size_t i = 0; i < part.chips.size(); ++i) {
    const chip &c = part.chips[i];
    EXPECT_EQ(c.device->bus, want[i].bus) << i;
    EXPECT_EQ(c.owners, want[i].owners) << want[i].bus;
    std::vector<std::string> holding;
    for (const frame &f : part.device_groups)
      if (inside(f, c.line, c.x, c.width)) holding.push_back(f.label);
    EXPECT_EQ(holding, std::vector<std::string>{want[i].frame}) << want[i].bus;
  }
  // The first GPU is far from rank 0: the problem names it and CPU 0.
  EXPECT_FALSE(part.chips[1].marks.empty());
  EXPECT_FALSE(cell_of(part, 0)->marks.empty());
  EXPECT_TRUE(cell_of(part, 2)->marks.empty());
  // The devices' lines below the cells', the legend below both.
  EXPECT_GE(part.devices_y, part.lines_y + part.lines * part.line_h());
  EXPECT_GE(part.legend_y, part.devices_y + part.device_lines * device_line_h);
  EXPECT_LE(part.legend_y, part.height);
}
