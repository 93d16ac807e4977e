#include "svg.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gpuenv.h"
#include "testio.h"
#include "testrun.h"
#include "testjob.h"
#include "testfixtures.h"

namespace {

// A mask of n CPUs with the given ones set.
std::string mask_of(int n, const std::vector<int> &cpus) {
  std::string m(n, '.');
  for (int c : cpus) m[c] = '1';
  return m;
}

using xml_doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// The document, or null where it is not well-formed XML. libxml2 is strict:
// it refuses a bare "<" or "&", a control character and malformed UTF-8.
xml_doc parse(const std::string &text) {
  return {xmlReadMemory(text.data(), static_cast<int>(text.size()), "pic.svg", nullptr,
                        XML_PARSE_NONET),
          &xmlFreeDoc};
}

std::optional<std::string> attr(xmlNode *node, const char *name) {
  xmlChar *v = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
  if (!v) return std::nullopt;
  std::string s(reinterpret_cast<char *>(v));
  xmlFree(v);
  return s;
}

std::string name_of(xmlNode *node) { return reinterpret_cast<const char *>(node->name); }

// Every element of the tree under node, in document order.
void elements(xmlNode *node, std::vector<xmlNode *> &found) {
  for (xmlNode *n = node; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) {
      found.push_back(n);
      elements(n->children, found);
    }
}

// What a test reads off the picture.
struct picture {
  bool parsed = false;
  std::vector<xmlNode *> all;    // every element
  std::vector<xmlNode *> cells;  // the <rect>s with data-cpu
  std::string texts;             // the content of each <text> not in a cell, one a line
  xml_doc doc{nullptr, &xmlFreeDoc};
};

picture read_picture(const std::string &svg) {
  picture p;
  p.doc = parse(svg);
  if (!p.doc) return p;
  p.parsed = true;
  elements(xmlDocGetRootElement(p.doc.get()), p.all);
  for (xmlNode *n : p.all) {
    if (name_of(n) == "rect" && attr(n, "data-cpu")) p.cells.push_back(n);
    if (name_of(n) == "text") {
      // Its own text, without that of a <title> inside.
      for (xmlNode *c = n->children; c; c = c->next)
        if (c->type == XML_TEXT_NODE) p.texts += reinterpret_cast<const char *>(c->content);
      p.texts += "\n";
    }
  }
  return p;
}

std::string svg_of(const report &rep, const options &opts = {}) {
  return printed([&](std::FILE *out) { print_svg(out, rep, opts); });
}

// host, cpu, ranks of each cell, in document order.
std::vector<std::string> cell_rows(const picture &p) {
  std::vector<std::string> rows;
  for (xmlNode *n : p.cells)
    rows.push_back(*attr(n, "data-host") + " " + *attr(n, "data-cpu") + " [" + *attr(n, "data-ranks") + "]");
  return rows;
}

xmlNode *cell_at(const picture &p, const std::string &host, int cpu) {
  for (xmlNode *n : p.cells)
    if (attr(n, "data-host") == host && attr(n, "data-cpu") == std::to_string(cpu)) return n;
  return nullptr;
}

int num(xmlNode *n, const char *name) { return std::atoi(attr(n, name).value_or("-1").c_str()); }

// The text of the <title> inside node.
std::string title_of(xmlNode *node) {
  for (xmlNode *c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && name_of(c) == "title") {
      xmlChar *text = xmlNodeGetContent(c);
      std::string s(reinterpret_cast<char *>(text));
      xmlFree(text);
      return s;
    }
  return "";
}

cpuset cpus_of(int size, const std::vector<int> &cpus) {
  cpuset set = make_cpuset(size);
  for (int c : cpus) add_cpu(set, c);
  return set;
}

// A host of n CPUs (n even), one package and node, cores of CPUs c and
// c + n/2.
host_topology paired_topology(int n) {
  host_topology t;
  t.cpus = make_cpuset(n);
  for (int c = 0; c < n; ++c) add_cpu(t.cpus, c);
  t.allowed_cpus = t.cpus;
  t.packages = {t.cpus};
  for (int c = 0; c < n / 2; ++c) t.cores.push_back(cpus_of(n, {c, c + n / 2}));
  t.numa_nodes = {{0, t.cpus, t.cpus}};
  return t;
}

}  // namespace

TEST(Svg, OneCellPerCpuWithItsRanks) {
  const std::string unbound = "1111";
  const struct {
    const char *what;
    std::vector<rank_spec> ranks;
    std::vector<std::string> want;
  } cases[] = {
      {"each rank's threads pinned", {{"vm", {"1...", ".1.."}}, {"vm", {"..1.", "...1"}}},
       {"vm 0 [0]", "vm 1 [0]", "vm 2 [1]", "vm 3 [1]"}},
      {"cells up to the highest CPU used, unused ones empty",
       {{"vm", {".1...."}}, {"vm", {".....1"}}},
       {"vm 0 []", "vm 1 [0]", "vm 2 []", "vm 3 []", "vm 4 []", "vm 5 [1]"}},
      {"unbound ranks share every cell", {{"vm", {unbound}}, {"vm", {unbound}}},
       {"vm 0 [0-1]", "vm 1 [0-1]", "vm 2 [0-1]", "vm 3 [0-1]"}},
      {"a rank's threads together, a rank list with a gap",
       {{"h", {"1.", ".1"}}, {"h", {"1."}}, {"h", {"..1"}}, {"h", {"1."}}},
       {"h 0 [0-1,3]", "h 1 [0]", "h 2 [2]"}},
      {"hosts in host-list order, each with its own ranks and width",
       {{"b", {"1.."}}, {"a", {"11"}}, {"b", {"..1"}}},
       {"b 0 [0]", "b 1 []", "b 2 [2]", "a 0 [1]", "a 1 [1]"}},
      {"a host whose threads may use no CPU still has its CPUs",
       {{"a", {"...."}}, {"b", {"1"}}},
       {"a 0 []", "a 1 []", "a 2 []", "a 3 []", "b 0 [1]"}},
      {"every CPU of the host's count, beyond the highest used",
       {{"vm", {"1..."}}},
       {"vm 0 [0]", "vm 1 []", "vm 2 []", "vm 3 []"}},
  };
  for (const auto &c : cases) {
    const picture p = read_picture(svg_of(make_job(c.ranks)));
    ASSERT_TRUE(p.parsed) << c.what;
    EXPECT_EQ(cell_rows(p), c.want) << c.what;
  }
}

TEST(Svg, FillsAndOutlines) {
  // 26 ranks on h, rank r pinned to CPU r, except that ranks 24 and 25 both
  // take CPUs 24 and 25 and rank 3 runs two threads on CPU 3; CPU 26 unused,
  // CPU 27 rank 0's second thread.
  std::vector<rank_spec> ranks;
  for (int r = 0; r < 24; ++r) ranks.push_back({"h", {mask_of(28, {r})}});
  ranks[3].masks.push_back(mask_of(28, {3}));
  ranks[0].masks.push_back(mask_of(28, {27}));
  ranks.push_back({"h", {mask_of(28, {24, 25})}});
  ranks.push_back({"h", {mask_of(28, {24, 25})}});
  const std::string svg = svg_of(make_job(ranks));
  const picture p = read_picture(svg);
  ASSERT_TRUE(p.parsed);

  // Each of 24 ranks a fill of its own: 12 colours, then the same 12 with
  // a pattern.
  std::set<std::string> fills;
  for (int r = 1; r < 24; ++r) fills.insert(*attr(cell_at(p, "h", r), "fill"));
  fills.insert(*attr(cell_at(p, "h", 27), "fill"));
  EXPECT_EQ(fills.size(), 24u);
  EXPECT_EQ(attr(cell_at(p, "h", 0), "fill"), attr(cell_at(p, "h", 27), "fill"));
  EXPECT_EQ(attr(cell_at(p, "h", 0), "fill")->at(0), '#');
  EXPECT_EQ(attr(cell_at(p, "h", 12), "fill")->rfind("url(#", 0), 0u);

  // The shared cells: one pattern of two stripes, in ranks 24's and 25's
  // colours (ranks 0 and 1's, as 24 and 25 come after two dozen others).
  const std::string shared = *attr(cell_at(p, "h", 24), "fill");
  EXPECT_EQ(shared, *attr(cell_at(p, "h", 25), "fill"));
  ASSERT_EQ(shared.rfind("url(#", 0), 0u) << shared;
  const std::string id = shared.substr(5, shared.size() - 6);
  std::vector<std::string> stripes;
  for (xmlNode *n : p.all)
    if (name_of(n) == "pattern" && attr(n, "id") == id)
      for (xmlNode *c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) stripes.push_back(*attr(c, "fill"));
  EXPECT_EQ(stripes, (std::vector<std::string>{*attr(cell_at(p, "h", 0), "fill"),
                                               *attr(cell_at(p, "h", 1), "fill")}));

  EXPECT_EQ(attr(cell_at(p, "h", 26), "fill"), "#d9d9d9");
  // Outlined: the shared cells and the crowded rank's; no other.
  for (int c = 0; c < 28; ++c)
    EXPECT_EQ(attr(cell_at(p, "h", c), "stroke").has_value(), c == 3 || c == 24 || c == 25) << c;

  // Each host's own problems: a and c share a CPU each, b has none.
  const picture q = read_picture(
      svg_of(make_job({{"a", {"1."}}, {"b", {"11"}}, {"a", {"11"}}, {"c", {".1"}}, {"c", {".1"}}})));
  ASSERT_TRUE(q.parsed);
  std::vector<std::string> outlined;
  for (xmlNode *n : q.cells)
    if (attr(n, "stroke")) outlined.push_back(*attr(n, "data-host") + " " + *attr(n, "data-cpu"));
  EXPECT_EQ(outlined, (std::vector<std::string>{"a 0", "c 1"}));
}

TEST(Svg, TitlesNameEveryThread) {
  // 16 ranks of 2 threads squeezed onto CPUs 0-1 of a 4-CPU host, each
  // thread sampled on its thread number's CPU; rank 3's thread 0 pinned to
  // CPU 1.
  std::vector<rank_spec> ranks(16, rank_spec{"vm", {"11..", "11.."}});
  ranks[3].masks[0] = ".1..";
  report rep = make_job(ranks);
  for (rank_record &r : rep.ranks)
    for (thread_record &t : r.threads) t.oncpu = t.thread;
  rep.ranks[3].threads[0].oncpu = 1;
  const picture p = read_picture(svg_of(rep));
  ASSERT_TRUE(p.parsed);
  ASSERT_EQ(p.cells.size(), 4u);
  const auto title = [&](int cpu) { return title_of(cell_at(p, "vm", cpu)); };
  for (int r = 0; r < 16; ++r) {
    const std::string at0 = r == 3 ? "\nrank 3 thread 1\n" : "\nrank " + std::to_string(r) + " threads 0-1\n";
    EXPECT_NE(title(0).find(at0), std::string::npos) << r << title(0);
    EXPECT_NE(title(1).find("\nrank " + std::to_string(r) + " threads 0-1\n"), std::string::npos) << r;
    EXPECT_NE(title(r == 3 ? 1 : 0).find("sampled here: rank " + std::to_string(r) + " thread 0"),
              std::string::npos)
        << r;
    EXPECT_NE(title(1).find("sampled here: rank " + std::to_string(r) + " thread 1"), std::string::npos) << r;
  }
  EXPECT_EQ(title(0).rfind("vm CPU 0\n", 0), 0u) << title(0);
  EXPECT_EQ(title(2), "vm CPU 2\nno rank");
  // The shared CPUs are named by the check, in the title too.
  EXPECT_NE(title(0).find("\nproblem: vm: ranks 0-15 share CPUs 0-1"), std::string::npos) << title(0);
  // Every CPU's number is written in its cell.
  for (int c = 0; c < 4; ++c) EXPECT_NE(p.texts.find("\n" + std::to_string(c) + "\n"), std::string::npos) << c;
}

TEST(Svg, StripesUpToThreeRanksThenHatchingWithACount) {
  for (int n = 2; n <= 5; ++n) {
    std::vector<rank_spec> ranks(n, rank_spec{"h", {"1."}});
    const picture p = read_picture(svg_of(make_job(ranks)));
    ASSERT_TRUE(p.parsed);
    const std::string fill = *attr(cell_at(p, "h", 0), "fill");
    ASSERT_EQ(fill.rfind("url(#", 0), 0u) << n << " " << fill;
    const std::string id = fill.substr(5, fill.size() - 6);
    std::set<std::string> colours;
    for (xmlNode *e : p.all)
      if (name_of(e) == "pattern" && attr(e, "id") == id)
        for (xmlNode *c = e->children; c; c = c->next)
          if (c->type == XML_ELEMENT_NODE) colours.insert(*attr(c, "fill"));
    if (n <= 3) {
      // One stripe per rank, in each rank's colour of the legend.
      EXPECT_EQ(colours.size(), static_cast<std::size_t>(n)) << n;
      EXPECT_EQ(p.texts.find("\n" + std::to_string(n) + "\n"), std::string::npos) << n;
    } else {
      EXPECT_EQ(id, "many") << n;
      EXPECT_EQ(colours, (std::set<std::string>{"#ffffff", "#404040"})) << n;
      EXPECT_NE(p.texts.find("0\n" + std::to_string(n) + "\n"), std::string::npos) << n << p.texts;
      // Every rank was sampled on CPU 0: the count's digits (on their
      // baseline), with their white halo, stay above the dot and its stroke.
      xmlNode *count = nullptr, *dot = nullptr;
      for (xmlNode *e : p.all) {
        if (name_of(e) == "text" && attr(e, "font-weight") == std::string("bold")) count = e;
        if (name_of(e) == "circle" && !dot) dot = e;
      }
      ASSERT_TRUE(count && dot) << n;
      const double bottom = num(count, "y") + 1.5;
      EXPECT_LE(bottom, num(dot, "cy") - 2.5 - 0.5) << n;
    }
  }
}

TEST(Svg, EveryCellWithinThePage) {
  // Hosts of every size, without a topology and with one whose cores hold
  // CPUs c and c + n/2: the page is at most 1400 pixels wide and every cell
  // stands within it and its margin (hostlayout_test.cpp: where each lands).
  for (const int n : {8, 64, 66, 128, 300, 1100}) {
    for (const bool cores : {false, true}) {
      report rep = make_job({{"big", {std::string(n, '1')}}});
      if (cores) rep.hosts[0].topology = paired_topology(n);
      const picture p = read_picture(svg_of(rep));
      ASSERT_TRUE(p.parsed);
      ASSERT_EQ(p.cells.size(), static_cast<std::size_t>(n));
      xmlNode *root = xmlDocGetRootElement(p.doc.get());
      const int width = num(root, "width");
      EXPECT_LE(width, 1400) << n;
      for (xmlNode *c : p.cells)
        EXPECT_LE(num(c, "x") + num(c, "width"), width - 12) << n << " CPU " << *attr(c, "data-cpu");
    }
  }
}

TEST(Svg, TextsAtLeastElevenPixels) {
  report rep = make_job({{"h", {"11", "1."}}, {"h", {"11"}}, {"h", {"1."}}, {"h", {"1."}}});
  rep.hosts[0].topology = paired_topology(2);
  const picture p = read_picture(svg_of(rep));
  ASSERT_TRUE(p.parsed);
  int texts = 0;
  for (xmlNode *n : p.all)
    if (name_of(n) == "text") {
      ++texts;
      EXPECT_GE(num(n, "font-size"), 11);
    }
  EXPECT_GT(texts, 10);
}

TEST(Svg, EveryCpuOfTheTopologyInItsCoreFrame) {
  // ht-split: two packages of two cores, threads c and c+4, a node per
  // package; ranks on CPUs 0 and 5 only.
  report rep = make_job({{"n1", {"1......."}}, {"n1", {".....1.."}}, {"n2", {"1......."}}});
  rep.hosts[0].topology = topology_fixture("ht-split");
  rep.hosts[1].topology = topology_fixture("cgroup-part");
  const picture p = read_picture(svg_of(rep));
  ASSERT_TRUE(p.parsed);
  std::vector<std::string> rows;
  for (xmlNode *n : p.cells)
    rows.push_back(*attr(n, "data-host") + " " + *attr(n, "data-cpu") + " core " + *attr(n, "data-core") +
                   " node " + *attr(n, "data-node") + " [" + *attr(n, "data-ranks") + "]");
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "n1 0 core 0 node 0 [0]", "n1 4 core 0 node 0 []", "n1 1 core 1 node 0 []",
                      "n1 5 core 1 node 0 [1]", "n1 2 core 2 node 1 []", "n1 6 core 2 node 1 []",
                      "n1 3 core 3 node 1 []", "n1 7 core 3 node 1 []",
                      "n2 0 core 0 node 0 [2]", "n2 1 core 0 node 0 []", "n2 2 core 2 node 0 []",
                      "n2 3 core 2 node 0 []", "n2 4 core 4 node 0 []", "n2 5 core 4 node 0 []",
                      "n2 6 core 6 node 0 []", "n2 7 core 6 node 0 []"}));
  EXPECT_NE(p.texts.find("package 0, NUMA node 0\n"), std::string::npos) << p.texts;
  EXPECT_NE(p.texts.find("package 1, NUMA node 1\n"), std::string::npos) << p.texts;

  // One frame per core (hostlayout_test.cpp: around exactly its cells),
  // named by its host and smallest CPU as its cells are.
  std::map<std::string, int> frames;
  for (xmlNode *f : p.all)
    if (name_of(f) == "rect" && attr(f, "data-core") && !attr(f, "data-cpu"))
      ++frames[*attr(f, "data-host") + " " + *attr(f, "data-core")];
  EXPECT_EQ(frames.size(), 8u);
  for (const auto &[core, count] : frames) EXPECT_EQ(count, 1) << core;

  // The cgroup allows CPUs 1-4 of n2: the others are drawn as not allowed.
  for (int c = 0; c < 8; ++c) {
    const bool allowed = c >= 1 && c <= 4;
    EXPECT_EQ(attr(cell_at(p, "n2", c), "fill") == std::string("#595959"), !allowed) << c;
    EXPECT_EQ(title_of(cell_at(p, "n2", c)).find("not allowed") != std::string::npos, !allowed) << c;
  }
  EXPECT_NE(title_of(cell_at(p, "n1", 4)).find("core of CPUs 0,4, NUMA node 0"), std::string::npos)
      << title_of(cell_at(p, "n1", 4));
  EXPECT_NE(p.texts.find("2 packages, 4 cores, 8 CPUs (2 per core)"), std::string::npos) << p.texts;

  // CPU-less nodes are named under the host's heading.
  rep.hosts[0].topology = topology_fixture("cpuless-nodes");
  rep.hosts[1].topology.reset();
  rep.hosts[1].topology_error = "no such file";
  const picture q = read_picture(svg_of(rep));
  EXPECT_NE(q.texts.find("NUMA nodes 4, 250 without CPUs\n"), std::string::npos) << q.texts;
  EXPECT_NE(q.texts.find("topology not read: no such file\n"), std::string::npos) << q.texts;
}

TEST(Svg, CoreProblemsOutlined) {
  // Two cores of two threads (0,2 and 1,3): ranks 0 and 1 on the two
  // threads of core 0 while core 1 stays idle.
  report rep = make_job({{"h", {"1..."}}, {"h", {"..1."}}});
  host_topology t;
  t.cpus = cpus_of(4, {0, 1, 2, 3});
  t.allowed_cpus = t.cpus;
  t.packages = {t.cpus};
  t.cores = {cpus_of(4, {0, 2}), cpus_of(4, {1, 3})};
  t.numa_nodes = {{0, t.cpus, t.cpus}};
  rep.hosts[0].topology = t;
  const picture p = read_picture(svg_of(rep));
  ASSERT_TRUE(p.parsed);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(attr(cell_at(p, "h", c), "stroke").has_value(), c == 0 || c == 2) << c;
  EXPECT_NE(title_of(cell_at(p, "h", 2)).find("\nproblem: h: ranks 0-1 share 1 core (CPUs 0,2) while 1 core stay"),
            std::string::npos)
      << title_of(cell_at(p, "h", 2));
}

TEST(Svg, DevicesUnderTheirNodeWithTheirRanks) {
  // Host g (testjob.h): rank 0 (CPU 0) sees GPU 0 (0a: across the host:
  // far), rank 1 (CPU 2) GPU 1, rank 2 every GPU.
  const report rep = gpu_host_job();
  const picture p = read_picture(svg_of(rep));
  ASSERT_TRUE(p.parsed);
  std::vector<std::string> devices;
  for (xmlNode *n : p.all)
    if (attr(n, "data-bus"))
      devices.push_back(*attr(n, "data-bus") + " " + *attr(n, "data-kind") + " node " + *attr(n, "data-node") +
                        " [" + *attr(n, "data-ranks") + "]" + (attr(n, "stroke") == "#d00000" ? " outlined" : ""));
  // By node, unknown last; a GPU with the ranks that see it, an adapter
  // with the ranks near it.
  EXPECT_EQ(devices, (std::vector<std::string>{"0000:0c:00.0 infiniband node 0 [0,2]",
                                               "0000:0a:00.0 gpu node 1 [0,2] outlined",
                                               "0000:0b:00.0 gpu node  [1-2]"}));
  EXPECT_NE(p.texts.find("NUMA node 0\nNUMA node 1\nnode unknown\n"), std::string::npos) << p.texts;
  // The far rank's CPU is outlined with the GPU, and both titles say why.
  EXPECT_EQ(attr(cell_at(p, "g", 0), "stroke"), "#d00000");
  EXPECT_FALSE(attr(cell_at(p, "g", 2), "stroke"));
  const std::string why = "problem: g: rank 0 uses GPU 0000:0a:00.0 from CPUs 0; its local CPUs are 2-3";
  EXPECT_NE(title_of(cell_at(p, "g", 0)).find(why), std::string::npos) << title_of(cell_at(p, "g", 0));
  for (xmlNode *n : p.all)
    if (attr(n, "data-bus") == "0000:0a:00.0") {
      EXPECT_NE(title_of(n).find(why), std::string::npos) << title_of(n);
      EXPECT_NE(title_of(n).find("rank 0 sees it as GPU 0\nrank 2 sees it as GPU 0"), std::string::npos)
          << title_of(n);
    }
}

TEST(Svg, NumaGroupsRankZerosHost) {
  report rep = make_job({{"a", {"1111.1"}}, {"b", {"111111"}}});
  numa_record numa;
  numa.shown = true;
  numa.nodes = 2;
  numa.numcpus = 5;
  numa.node_of_cpu = {1, 0, 1, 0, -1};  // CPU 4 of no node, CPU 5 beyond the map
  rep.numa = numa;
  const std::vector<std::string> grouped = {"a 1 [0]", "a 3 [0]", "a 0 [0]", "a 2 [0]", "a 4 []", "a 5 [0]",
                                            "b 0 [1]", "b 1 [1]", "b 2 [1]", "b 3 [1]", "b 4 [1]",
                                            "b 5 [1]"};
  picture p = read_picture(svg_of(rep));
  ASSERT_TRUE(p.parsed);
  EXPECT_EQ(cell_rows(p), grouped);
  EXPECT_NE(p.texts.find("NUMA node 0\nNUMA node 1\nno node\n"), std::string::npos) << p.texts;
  // Each group's frame holds its label with the padding on both sides:
  // "NUMA node 0" is 74.8 pixels wide in DejaVu Sans at 11 (Chromium), wider
  // than the two cells of node 0.
  int labelled = 0;
  for (std::size_t i = 0; i + 1 < p.all.size(); ++i) {
    xmlNode *frame = p.all[i], *label = p.all[i + 1];
    if (name_of(frame) != "rect" || attr(frame, "fill") != std::string("#f7f7f7") || name_of(label) != "text")
      continue;
    xmlChar *text = xmlNodeGetContent(label);
    const std::string words(reinterpret_cast<char *>(text));
    xmlFree(text);
    if (words.rfind("NUMA node ", 0) != 0) continue;
    ++labelled;
    EXPECT_GE(num(frame, "width"), 5 + 75 + 5) << words;
  }
  EXPECT_EQ(labelled, 2);
  // Groups stand apart: more room between CPUs 3 and 0 than between 1 and 3.
  const auto x = [&](int cpu) { return num(cell_at(p, "a", cpu), "x"); };
  EXPECT_GT(x(0) - x(3), x(3) - x(1));

  rep.numa->shown = false;  // no node map was found: CPU order
  p = read_picture(svg_of(rep));
  EXPECT_EQ(cell_rows(p).front(), "a 0 [0]");
  EXPECT_EQ(p.texts.find("node 0"), std::string::npos);
  EXPECT_NE(p.texts.find("CPUs 0-5\n"), std::string::npos) << p.texts;
}

TEST(Svg, CompactDrawsEachLayoutOnce) {
  // n1 and n3 bound alike (other rank numbers, the same sets), n2 not.
  const report rep = make_job({{"n1", {"1.", ".1"}}, {"n2", {"11"}}, {"n3", {"1.", ".1"}}});
  options compact;
  compact.compact = true;
  picture p = read_picture(svg_of(rep, compact));
  ASSERT_TRUE(p.parsed);
  EXPECT_EQ(cell_rows(p), (std::vector<std::string>{"n[1,3] 0 [0]", "n[1,3] 1 [0]", "n2 0 [1]", "n2 1 [1]"}));
  EXPECT_NE(p.texts.find("n[1,3] (2 hosts, ranks of n1)\n"), std::string::npos) << p.texts;
  EXPECT_NE(p.texts.find("n2\n"), std::string::npos) << p.texts;

  p = read_picture(svg_of(rep));
  EXPECT_EQ(cell_rows(p), (std::vector<std::string>{"n1 0 [0]", "n1 1 [0]", "n2 0 [1]", "n2 1 [1]",
                                                    "n3 0 [2]", "n3 1 [2]"}));

  // Hosts of one layout fold only where their topologies are equal too.
  report topo = make_job({{"n1", {"1.", ".1"}}, {"n2", {"1.", ".1"}}, {"n3", {"1.", ".1"}}});
  topo.hosts[0].topology = paired_topology(2);
  topo.hosts[2].topology = paired_topology(2);
  p = read_picture(svg_of(topo, compact));
  ASSERT_TRUE(p.parsed);
  EXPECT_EQ(cell_rows(p), (std::vector<std::string>{"n[1,3] 0 [0]", "n[1,3] 1 [0]", "n2 0 [1]", "n2 1 [1]"}));
  topo.hosts[2].topology->allowed_cpus = cpus_of(2, {0});
  p = read_picture(svg_of(topo, compact));
  EXPECT_EQ(p.cells.size(), 6u);
}

TEST(Svg, CheckLinesUnderThePicture) {
  const report rep = make_job({{"vm", {"..1."}}, {"vm", {"..1."}}, {"vm", {"1...", "1..."}}});
  const picture p = read_picture(svg_of(rep));
  ASSERT_TRUE(p.parsed);
  EXPECT_NE(p.texts.find("Binding check: 2 problems found\nvm: rank 2 runs 2 threads on 1 CPU (0)\n"
                         "vm: ranks 0-1 share CPU 2\n"),
            std::string::npos)
      << p.texts;
  EXPECT_NE(read_picture(svg_of(make_job({{"vm", {"1"}}}))).texts.find("Binding check: no problems found\n"),
            std::string::npos);
}

TEST(Svg, SelfContained) {
  // No scripts, nothing to fetch: no element that runs or embeds, no link,
  // every url() a reference within the file.
  std::vector<rank_spec> ranks;
  for (int r = 0; r < 14; ++r) ranks.push_back({"h", {"1111", mask_of(4, {r % 4})}});
  const std::string svg = svg_of(make_job(ranks));
  const picture p = read_picture(svg);
  ASSERT_TRUE(p.parsed);
  for (xmlNode *n : p.all) {
    const std::string name = name_of(n);
    for (const char *banned : {"script", "foreignObject", "image", "a", "use", "style", "iframe"})
      EXPECT_NE(name, banned);
    for (xmlAttr *a = n->properties; a; a = a->next) {
      const std::string aname = reinterpret_cast<const char *>(a->name);
      EXPECT_EQ(aname.find("href"), std::string::npos) << aname;
      EXPECT_NE(aname.rfind("on", 0), 0u) << aname;  // event handlers
      const std::string value = *attr(n, aname.c_str());
      for (std::size_t at = value.find("url("); at != std::string::npos; at = value.find("url(", at + 1))
        EXPECT_EQ(value.compare(at, 5, "url(#"), 0) << value;
    }
  }
  EXPECT_EQ(svg.find("@import"), std::string::npos);
}

TEST(XmlEscape, Table) {
  const struct {
    const char *what;
    std::string text, want;
  } cases[] = {
      {"plain", "node001.example", "node001.example"},
      {"the five", "<a href=\"x\">&'", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;"},
      {"entities stay text", "&amp;", "&amp;amp;"},
      {"blanks kept as references", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"other control characters", std::string("a\x01", 2) + std::string(1, '\0') + "\x1f",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"DEL is allowed", "\x7f", "\x7f"},
      {"UTF-8 of each length", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x96\xA5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x96\xA5"},
      {"a lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
      {"a cut sequence at the end", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an overlong three-byte form", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"U+FFFE is no character", "\xEF\xBF\xBE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"U+10FFFF is the last", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"the empty text", "", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(xml_escape(c.text), c.want) << c.what;
}

TEST(Svg, HostNamesOfEveryKindGiveAValidFile) {
  // Each name is read back as it was, or with U+FFFD where XML can't hold it.
  const struct {
    std::string name, read_back;
  } cases[] = {
      {"<node>&\"1\"'", "<node>&\"1\"'"},
      {"a&amp;b", "a&amp;b"},
      {"tab\there", "tab\there"},
      {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"]]>", "]]>"},
  };
  for (const auto &c : cases) {
    const picture p = read_picture(svg_of(make_job({{c.name, {"1"}}})));
    ASSERT_TRUE(p.parsed) << c.read_back;
    ASSERT_EQ(p.cells.size(), 1u);
    EXPECT_EQ(attr(p.cells[0], "data-host"), c.read_back);
    EXPECT_NE(p.texts.find(c.read_back + "\n"), std::string::npos) << c.read_back;
  }
}

// pinscope-run's program is drawn by its OpenMP threads, as pinscope's own
// runs are: its other threads change no cell. Its rebound notes follow the
// problems under the picture.
TEST(Svg, ProgramsOpenMPThreadsDrawnNotesUnderThePicture) {
  const run_thread_spec t0{"openmp", "", "1...", "1111", {{"1...", "libgomp.so.1"}}};
  const run_thread_spec t1{"openmp", "", ".1..", "1111", {{".1..", "libgomp.so.1"}}};
  const run_thread_spec progress{"mpi", "", "..11", "1111", {{"..11", "libmpi.so.40"}}};
  const run_thread_spec pool{"other", "libp.so", "...1", "1111", {{"...1", "libp.so"}}};
  const report rep = make_run({{"vm", {t0, t1, progress, pool}}, {"vm", {t0, t1}}});
  report openmp_only = rep;
  for (rank_record &r : openmp_only.ranks) r.other_threads.clear();
  const picture drawn = read_picture(svg_of(rep));
  const picture alone = read_picture(svg_of(openmp_only));
  ASSERT_TRUE(drawn.parsed);
  ASSERT_TRUE(alone.parsed);
  EXPECT_EQ(cell_rows(drawn), cell_rows(alone));
  EXPECT_EQ(*attr(cell_at(drawn, "vm", 3), "data-ranks"), "");
  EXPECT_NE(drawn.texts.find("Binding check: 1 problem found\nvm: ranks 0-1 share CPUs 0-1\n"
                             "vm: rank 0 libp.so thread rebound by libp.so: CPUs 0-3 to 3\n"),
            std::string::npos)
      << drawn.texts;
}

// A rank of pinscope-run's program without a team is drawn by its main
// thread, in its rank's colour; a rank with a team by its team alone.
TEST(Svg, RankWithoutATeamDrawnByItsMainThread) {
  const run_thread_spec main01{"main", "", "11..", "1111", {}};
  const run_thread_spec pool{"other", "libopenblas.so.0", "1111", "1111", {}};
  const run_thread_spec t2{"openmp", "", "..1.", "1111", {}};
  const run_thread_spec main3{"main", "", "...1", "1111", {}};
  const report rep = make_run({{"vm", {main01, pool, pool}}, {"vm", {t2, main3}}});
  const picture p = read_picture(svg_of(rep));
  ASSERT_TRUE(p.parsed);
  EXPECT_EQ(cell_rows(p), (std::vector<std::string>{"vm 0 [0]", "vm 1 [0]", "vm 2 [1]", "vm 3 []"}));
  EXPECT_EQ(attr(cell_at(p, "vm", 0), "fill"), "#1f77b4");  // rank 0's colour, as in the legend
  EXPECT_EQ(attr(cell_at(p, "vm", 2), "fill"), "#ff7f0e");
  EXPECT_NE(title_of(cell_at(p, "vm", 1)).find("\nrank 0 main thread"), std::string::npos)
      << title_of(cell_at(p, "vm", 1));

  // Two ranks without teams on the same CPUs: both ranks' stripes, and the
  // main thread where the report found it.
  report two = make_run({{"vm", {main01, pool}}, {"vm", {main01, pool}}});
  two.ranks[1].other_threads[0].oncpu = 1;
  const picture both = read_picture(svg_of(two));
  ASSERT_TRUE(both.parsed);
  EXPECT_EQ(cell_rows(both), (std::vector<std::string>{"vm 0 [0-1]", "vm 1 [0-1]", "vm 2 []", "vm 3 []"}));
  EXPECT_EQ(attr(cell_at(both, "vm", 0), "fill")->rfind("url(#s", 0), 0u);
  EXPECT_NE(title_of(cell_at(both, "vm", 1)).find("\nsampled here: rank 1 main thread"), std::string::npos)
      << title_of(cell_at(both, "vm", 1));
}

// A sampled run's cells mark where each thread ran over the run (a ring,
// its demand in the title), the pool's threads too, not the CPU the report
// found it on.
TEST(Svg, SampledThreadsMarkedWhereTheyRan) {
  const run_thread_spec t0{"openmp", "", "1111", "1111", {}};
  const run_thread_spec pool{"other", "libp.so", "1111", "1111", {}};
  report rep = make_run({{"vm", {t0, t0, pool}}});
  rank_record &rank = rep.ranks[0];
  rank.sampling = rank_sampling{};
  auto ran = [](thread_record &t, std::vector<int> cpus, double demand) {
    t.usage = thread_usage{};
    t.usage->ran_on = std::move(cpus);
    t.usage->demand = demand;
    t.oncpu = 3;
  };
  ran(rank.threads[0], {0, 1}, 0.99);
  ran(rank.threads[1], {1}, 0.5);
  ran(rank.other_threads[0], {2}, 1.0);
  const std::string svg = svg_of(rep);
  const picture p = read_picture(svg);
  ASSERT_TRUE(p.parsed);
  const auto title = [&](int cpu) { return title_of(cell_at(p, "vm", cpu)); };
  EXPECT_NE(title(0).find("\nran here: rank 0 thread 0, demand 99%"), std::string::npos) << title(0);
  EXPECT_NE(title(1).find("\nran here: rank 0 thread 0, demand 99%\nran here: rank 0 thread 1, demand 50%"),
            std::string::npos)
      << title(1);
  EXPECT_NE(title(2).find("\nran here: rank 0 libp.so thread, demand 100%"), std::string::npos) << title(2);
  EXPECT_EQ(title(3).find("ran here"), std::string::npos) << title(3);
  // Not where the report found them.
  EXPECT_EQ(title(3).find("sampled here"), std::string::npos) << title(3);
  EXPECT_NE(p.texts.find("a thread ran here during the run"), std::string::npos);
}

// Two teams at once: a cell's title names the threads that may run there,
// those found there and those that ran there by team, as the lines do.
TEST(Svg, TitlesNameTheThreadsOfSeveralTeamsByTeam) {
  const run_thread_spec on0{"openmp", "", "11..", "1111", {}, false, 0};
  const run_thread_spec on1{"openmp", "", "11..", "1111", {}, false, 1};
  report rep = make_run({{"vm", {on0, on1, on0, on1}}});
  set_teams(rep, 0, {{0, 0}, {0, 1}, {1, 0}, {1, 1}});
  picture p = read_picture(svg_of(rep));
  ASSERT_TRUE(p.parsed);
  const std::string cpu1 = title_of(cell_at(p, "vm", 1));
  EXPECT_NE(cpu1.find("\nrank 0 team 0 threads 0-1, team 1 threads 0-1\n"), std::string::npos) << cpu1;
  EXPECT_NE(cpu1.find("\nsampled here: rank 0 team 0 thread 1\nsampled here: rank 0 team 1 thread 1"),
            std::string::npos)
      << cpu1;
  rep.ranks[0].sampling = rank_sampling{};
  thread_usage used;
  used.ran_on = {1};
  used.demand = 0.99;
  rep.ranks[0].threads[2].usage = used;
  p = read_picture(svg_of(rep));
  EXPECT_NE(title_of(cell_at(p, "vm", 1)).find("\nran here: rank 0 team 1 thread 0, demand 99%"), std::string::npos)
      << title_of(cell_at(p, "vm", 1));
}
