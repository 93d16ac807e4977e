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

#include "testio.h"
#include "testjob.h"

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
      {"a host whose threads may use no CPU has no cells",
       {{"a", {"...."}}, {"b", {"1"}}},
       {"b 0 [1]"}},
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

TEST(Svg, ThreadLabelsAndBars) {
  // Rank 0: threads 0 and 1 on CPUs 0 and 1. Rank 1: threads 0 and 1 on
  // CPUs 2-5 (one bar), thread 2 on CPUs 2 and 6 (a bar of two runs), thread
  // 3 on CPU 6 alone.
  const report rep = make_job({{"h", {"1......", ".1....."}},
                               {"h", {"..1111.", "..1111.", "..1...1", "......1"}}});
  const picture p = read_picture(svg_of(rep));
  ASSERT_TRUE(p.parsed);
  EXPECT_NE(p.texts.find("0.0\n0.1\n"), std::string::npos) << p.texts;
  EXPECT_NE(p.texts.find("1.3\n"), std::string::npos) << p.texts;
  EXPECT_EQ(p.texts.find("1.0"), std::string::npos) << p.texts;

  // Bars: rects without data-cpu below the cells, as [left, right) spans.
  const int cells_bottom = num(p.cells[0], "y") + num(p.cells[0], "height");
  const auto left = [&](int cpu) { return num(cell_at(p, "h", cpu), "x"); };
  const auto right = [&](int cpu) { return left(cpu) + num(cell_at(p, "h", cpu), "width"); };
  std::map<int, std::vector<std::pair<int, int>>> bars;  // by y
  for (xmlNode *n : p.all)
    if (name_of(n) == "rect" && !attr(n, "data-cpu") && num(n, "y") >= cells_bottom &&
        num(n, "height") <= 4)
      bars[num(n, "y")].push_back({num(n, "x"), num(n, "x") + num(n, "width")});
  ASSERT_EQ(bars.size(), 2u);  // the two bars overlap at CPU 2: two lanes
  EXPECT_EQ(bars.begin()->second, (std::vector<std::pair<int, int>>{{left(2), right(5)}}));
  EXPECT_EQ(bars.rbegin()->second,
            (std::vector<std::pair<int, int>>{{left(2), right(2)}, {left(6), right(6)}}));
}

TEST(Svg, LargeHostsWrap) {
  // Lines of cells by their y: a host of 255 CPUs keeps one, one of 300
  // takes 64 to a line.
  for (const int n : {255, 300}) {
    const picture p = read_picture(svg_of(make_job({{"big", {std::string(n, '1')}}})));
    ASSERT_TRUE(p.parsed);
    ASSERT_EQ(p.cells.size(), static_cast<std::size_t>(n));
    std::map<int, int> per_line;
    for (xmlNode *c : p.cells) ++per_line[num(c, "y")];
    if (n < 256) {
      EXPECT_EQ(per_line.size(), 1u);
    } else {
      EXPECT_EQ(per_line.size(), 5u);
      EXPECT_EQ(per_line.begin()->second, 64);
      EXPECT_EQ(per_line.rbegin()->second, 300 - 4 * 64);
    }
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
  EXPECT_NE(p.texts.find("node 0\nnode 1\nno node\n"), std::string::npos) << p.texts;
  // Groups stand apart: more room between CPUs 3 and 0 than between 1 and 3.
  const auto x = [&](int cpu) { return num(cell_at(p, "a", cpu), "x"); };
  EXPECT_GT(x(0) - x(3), x(3) - x(1));

  rep.numa->shown = false;  // no node map was found: CPU order
  p = read_picture(svg_of(rep));
  EXPECT_EQ(cell_rows(p).front(), "a 0 [0]");
  EXPECT_EQ(p.texts.find("node 0"), std::string::npos);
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
