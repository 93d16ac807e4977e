#include "svg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "check.h"
#include "layouts.h"
#include "lists.h"

namespace {

// Geometry, in pixels.
constexpr int margin = 12;
constexpr int cell_w = 32, cell_h = 26, cell_gap = 2;
constexpr int pitch = cell_w + cell_gap;
constexpr int group_gap = 12;   // between two node groups on one line
constexpr int wrap_from = 256;  // hosts of this many cells wrap...
constexpr int wrap_cells = 64;  // ...this many cells to a line
constexpr int bar_h = 3, lane_pitch = 5;
constexpr int title_h = 24;
constexpr int heading_h = 20;      // a host's name
constexpr int group_label_h = 14;  // node names above a line of cells
constexpr int legend_h = 18;
constexpr int legend_min_width = 480;
constexpr int host_gap = 14;
constexpr int text_line_h = 16;
constexpr double char_w = 0.6;  // a monospace character's advance, per pixel of font size

// Twelve colours told apart at a glance, none of them grey.
constexpr const char *palette[12] = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
    "#e377c2", "#bcbd22", "#17becf", "#393b79", "#ffd92f", "#a6cee3",
};
constexpr int npalette = 12;
// The 12 colours plain, then with white diagonals, dots and bands.
constexpr int npaints = 4 * npalette;
constexpr const char *unused_fill = "#d9d9d9";

int text_width(std::size_t chars, int font_size) {
  return static_cast<int>(static_cast<double>(chars) * char_w * font_size + 0.5);
}

// The fills the picture uses: plain colours inline, patterns by reference to
// one definition each, made on first use.
struct paint_book {
  std::map<std::vector<int>, std::string> ids;  // paints of a pattern -> its id
  std::string defs;                             // the pattern definitions
};

// The fill for a cell of the given paints (one per rank, each below
// npaints): a colour or a pattern of one paint, stripes of several.
std::string fill_of(paint_book &book, const std::vector<int> &paints) {
  if (paints.empty()) return unused_fill;
  if (paints.size() == 1 && paints[0] < npalette) return palette[paints[0]];
  auto [at, added] = book.ids.try_emplace(paints);
  if (!added) return "url(#" + at->second + ")";
  at->second = (paints.size() == 1 ? "p" : "s") + std::to_string(book.ids.size() - 1);
  const std::string &id = at->second;
  char buf[256];
  if (paints.size() == 1) {
    const int p = paints[0];
    std::snprintf(buf, sizeof buf,
                  "<pattern id=\"%s\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\">"
                  "<rect width=\"6\" height=\"6\" fill=\"%s\"/>",
                  id.c_str(), palette[p % npalette]);
    book.defs += buf;
    switch (p / npalette) {
      case 1: book.defs += "<path d=\"M0,6L6,0\" stroke=\"#fff\" stroke-width=\"1.5\"/>"; break;
      case 2: book.defs += "<circle cx=\"3\" cy=\"3\" r=\"1.4\" fill=\"#fff\"/>"; break;
      default: book.defs += "<rect y=\"2\" width=\"6\" height=\"2\" fill=\"#fff\"/>"; break;
    }
    book.defs += "</pattern>\n";
  } else {
    // Diagonal stripes of 5 pixels, one per rank, repeating.
    std::snprintf(buf, sizeof buf,
                  "<pattern id=\"%s\" patternUnits=\"userSpaceOnUse\" width=\"%zu\" height=\"8\" "
                  "patternTransform=\"rotate(45)\">",
                  id.c_str(), 5 * paints.size());
    book.defs += buf;
    for (std::size_t i = 0; i < paints.size(); ++i) {
      std::snprintf(buf, sizeof buf, "<rect x=\"%zu\" width=\"5\" height=\"8\" fill=\"%s\"/>", 5 * i,
                    palette[paints[i] % npalette]);
      book.defs += buf;
    }
    book.defs += "</pattern>\n";
  }
  return "url(#" + id + ")";
}

struct cell {
  int cpu = 0;
  int line = 0, x = 0;
  std::vector<int> owners;  // positions in the host's rank list
  std::vector<std::string> labels;
  bool outlined = false;
};

// A run of cells next to each other that one bar spans.
struct bar_run {
  int line = 0, x = 0, width = 0;
};

// The threads of one rank that share one set of several CPUs.
struct bar {
  int owner = 0;  // position in the host's rank list
  std::vector<int> threads;
  std::vector<int> cpus;
  int lane = 0;
  std::vector<bar_run> runs;
};

struct group_label {
  int line = 0, x = 0;
  std::string text;
};

struct legend_entry {
  int row = 0, x = 0;
  int owner = 0;
};

struct line_place {
  bool labelled = false;  // a node group begins on it
  int y = 0;              // top of its cells
};

// One host's part of the picture, its places relative to the part's top.
struct host_part {
  int host = 0;         // the host whose cells these are
  std::string name;     // the row's name: the host's, or a class's host list
  std::string heading;  // the text above the row
  std::vector<cell> cells;  // in drawing order
  std::vector<bar> bars;
  std::vector<group_label> groups;
  std::vector<legend_entry> legend;
  std::vector<line_place> lines;
  int lanes = 0;
  int legend_y = 0;
  int width = 0, height = 0;
};

// The CPU sets of a rank's threads, joined.
cpuset rank_union(const rank_record &rank) {
  cpuset all;
  for (const thread_record &t : rank.threads) all |= t.cpus;
  return all;
}

// The CPUs 0..ncpus-1 split into the groups they are drawn in, each with its
// label: one unlabelled group, or one per node of the NUMA map and a last one
// of CPUs no node lists.
std::vector<std::pair<std::string, std::vector<int>>> cpu_groups(int ncpus,
                                                                 const numa_record *numa) {
  std::vector<std::pair<std::string, std::vector<int>>> groups;
  if (!numa) {
    groups.emplace_back("", std::vector<int>());
    for (int c = 0; c < ncpus; ++c) groups.back().second.push_back(c);
    return groups;
  }
  std::map<int, std::vector<int>> by_node;
  std::vector<int> none;
  for (int c = 0; c < ncpus; ++c) {
    const int node =
        c < static_cast<int>(numa->node_of_cpu.size()) ? numa->node_of_cpu[c] : -1;
    if (node >= 0)
      by_node[node].push_back(c);
    else
      none.push_back(c);
  }
  for (auto &[node, cpus] : by_node) groups.emplace_back("node " + std::to_string(node), std::move(cpus));
  if (!none.empty()) groups.emplace_back("no node", std::move(none));
  return groups;
}

// The part of host h, named name (with more after it in the heading).
host_part lay_out_host(const report &rep, int h, std::string name, std::string more,
                       const std::vector<problem> &problems) {
  host_part part;
  part.host = h;
  part.name = std::move(name);
  part.heading = part.name + more;
  const host_record &host = rep.hosts[h];
  const int nranks = static_cast<int>(host.ranks.size());

  // Who may run where.
  std::vector<std::vector<int>> owners;
  for (int i = 0; i < nranks; ++i)
    for (int c : cpu_members(rank_union(rep.ranks[host.ranks[i]]))) {
      if (c >= static_cast<int>(owners.size())) owners.resize(c + 1);
      owners[c].push_back(i);
    }
  const int ncpus = static_cast<int>(owners.size());

  // Where each cell goes.
  const bool grouped = !rep.ranks.empty() && rep.ranks[0].host == h && rep.numa && rep.numa->shown;
  const bool wrap = ncpus >= wrap_from;
  std::vector<int> place(ncpus);  // cell index of each CPU
  int line = 0, col = 0, x = 0;
  part.lines.emplace_back();
  for (auto &[label, cpus] : cpu_groups(ncpus, grouped ? &*rep.numa : nullptr)) {
    if (cpus.empty()) continue;
    if (col > 0) {
      if (wrap) {
        ++line, col = 0, x = 0;
        part.lines.emplace_back();
      } else {
        x += group_gap - cell_gap;
      }
    }
    if (!label.empty()) {
      part.groups.push_back({line, x, label});
      part.lines[line].labelled = true;
    }
    for (int c : cpus) {
      if (wrap && col == wrap_cells) {
        ++line, col = 0, x = 0;
        part.lines.emplace_back();
      }
      place[c] = static_cast<int>(part.cells.size());
      cell k;
      k.cpu = c, k.line = line, k.x = x;
      k.owners = std::move(owners[c]);
      part.cells.push_back(std::move(k));
      part.width = std::max(part.width, x + cell_w);
      ++col, x += pitch;
    }
  }

  // Threads: a label for each of one CPU, a bar for each set of several.
  for (int i = 0; i < nranks; ++i) {
    const int r = host.ranks[i];
    std::vector<bar> rank_bars;
    std::vector<const cpuset *> sets;
    for (const thread_record &t : rep.ranks[r].threads) {
      const int n = count_cpus(t.cpus);
      if (n == 1) {
        part.cells[place[cpu_members(t.cpus)[0]]].labels.push_back(std::to_string(r) + "." +
                                                                    std::to_string(t.thread));
      } else if (n > 1) {
        std::size_t k = 0;
        while (k < sets.size() && *sets[k] != t.cpus) ++k;
        if (k == sets.size()) {
          sets.push_back(&t.cpus);
          rank_bars.emplace_back();
          rank_bars.back().owner = i;
          rank_bars.back().cpus = cpu_members(t.cpus);
        }
        rank_bars[k].threads.push_back(t.thread);
      }
    }
    for (bar &b : rank_bars) part.bars.push_back(std::move(b));
  }

  // Each bar takes the first lane that is free over its span of cells, and
  // is drawn as runs of neighbouring cells of its set.
  std::vector<std::vector<bool>> taken;
  for (bar &b : part.bars) {
    std::vector<int> at;
    for (int c : b.cpus) at.push_back(place[c]);
    std::sort(at.begin(), at.end());
    const int lo = at.front(), hi = at.back();
    int lane = 0;
    while (lane < static_cast<int>(taken.size()) &&
           std::any_of(taken[lane].begin() + lo, taken[lane].begin() + hi + 1, [](bool t) { return t; }))
      ++lane;
    if (lane == static_cast<int>(taken.size())) taken.emplace_back(part.cells.size(), false);
    std::fill(taken[lane].begin() + lo, taken[lane].begin() + hi + 1, true);
    b.lane = lane;
    for (std::size_t j = 0; j < at.size();) {
      std::size_t end = j + 1;
      while (end < at.size() && at[end] == at[end - 1] + 1 &&
             part.cells[at[end]].line == part.cells[at[j]].line &&
             part.cells[at[end]].x == part.cells[at[end - 1]].x + pitch)
        ++end;
      const cell &first = part.cells[at[j]], &last = part.cells[at[end - 1]];
      b.runs.push_back({first.line, first.x, last.x + cell_w - first.x});
      j = end;
    }
  }
  part.lanes = static_cast<int>(taken.size());

  // The problems come host by host in host-list order.
  auto p = std::lower_bound(problems.begin(), problems.end(), h,
                            [](const problem &q, int host) { return q.host < host; });
  for (; p != problems.end() && p->host == h; ++p)
    for (int c : p->cpus)
      if (c < ncpus) part.cells[place[c]].outlined = true;

  // Heights: the name, then each line (node names, cells, bars), then the
  // legend, wrapped to the width of the cells.
  int y = heading_h;
  for (line_place &l : part.lines) {
    if (l.labelled) y += group_label_h;
    l.y = y;
    y += cell_h + 3 + part.lanes * lane_pitch + 4;
  }
  part.legend_y = y;
  const int legend_width = std::max(part.width, legend_min_width);
  int row = 0;
  x = 0;
  for (int i = 0; i < nranks; ++i) {
    const int w = 16 + text_width(5 + std::to_string(host.ranks[i]).size(), 11) + 12;
    if (x > 0 && x + w > legend_width) ++row, x = 0;
    part.legend.push_back({row, x, i});
    x += w;
    part.width = std::max(part.width, x);
  }
  part.height = y + (nranks > 0 ? (row + 1) * legend_h : 0);
  part.width = std::max(part.width, text_width(part.heading.size(), 13));
  return part;
}

// The paints of a host's ranks at the given positions.
std::vector<int> paints_of(const std::vector<int> &positions) {
  std::vector<int> paints;
  paints.reserve(positions.size());
  for (int i : positions) paints.push_back(i % npaints);
  return paints;
}

std::string joined(const std::vector<std::string> &items, const char *sep) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? sep : "") + items[i];
  return text;
}

// Enters the fills of part's cells, bars and legend in book, as print_part
// will use them.
void enter_fills(paint_book &book, const host_part &part) {
  for (const cell &k : part.cells) fill_of(book, paints_of(k.owners));
  for (const bar &b : part.bars) fill_of(book, paints_of({b.owner}));
  for (const legend_entry &e : part.legend) fill_of(book, paints_of({e.owner}));
}

void print_part(std::FILE *out, const report &rep, const host_part &part, int top,
                paint_book &book) {
  const host_record &host = rep.hosts[part.host];
  const std::string name = xml_escape(part.name);
  std::fprintf(out, "<g>\n<text x=\"%d\" y=\"%d\" font-size=\"13\" font-weight=\"bold\">%s</text>\n",
               margin, top + 14, xml_escape(part.heading).c_str());
  for (const group_label &g : part.groups)
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"11\">%s</text>\n", margin + g.x,
                 top + part.lines[g.line].y - 3, g.text.c_str());

  std::vector<int> ranks;
  for (const cell &k : part.cells) {
    const int x = margin + k.x, y = top + part.lines[k.line].y;
    ranks.clear();
    for (int i : k.owners) ranks.push_back(host.ranks[i]);
    const std::string list = format_list(ranks);
    std::fprintf(out,
                 "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"%s "
                 "data-host=\"%s\" data-cpu=\"%d\" data-ranks=\"%s\"><title>%s CPU %d: %s%s</title></rect>\n",
                 x, y, cell_w, cell_h, fill_of(book, paints_of(k.owners)).c_str(),
                 k.outlined ? " stroke=\"#000\" stroke-width=\"2.5\"" : "", name.c_str(), k.cpu,
                 list.c_str(), name.c_str(), k.cpu,
                 ranks.empty() ? "no rank" : ranks.size() == 1 ? "rank " : "ranks ", list.c_str());
    if (!k.labels.empty()) {
      std::string label = k.labels[0];
      if (k.labels.size() > 1) label += "+" + std::to_string(k.labels.size() - 1);
      // Small enough to fit the cell; set in its upper half, clear of its centre below.
      const int size = std::min(9, static_cast<int>((cell_w - 2) / (char_w * label.size())));
      std::fprintf(out,
                   "<text x=\"%d\" y=\"%d\" font-size=\"%d\" text-anchor=\"middle\" fill=\"#000\" "
                   "stroke=\"#fff\" stroke-width=\"2\" paint-order=\"stroke\"><title>%s</title>%s</text>\n",
                   x + cell_w / 2, y + 10, size, joined(k.labels, " ").c_str(), label.c_str());
    }
  }
  for (const bar &b : part.bars) {
    const std::string fill = fill_of(book, paints_of({b.owner}));
    const std::string title = "rank " + std::to_string(host.ranks[b.owner]) +
                              (b.threads.size() == 1 ? " thread " : " threads ") +
                              format_list(b.threads) + ": CPUs " + format_list(b.cpus);
    for (const bar_run &run : b.runs)
      std::fprintf(out, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"><title>%s</title></rect>\n",
                   margin + run.x, top + part.lines[run.line].y + cell_h + 3 + b.lane * lane_pitch,
                   run.width, bar_h, fill.c_str(), title.c_str());
  }
  for (const legend_entry &e : part.legend) {
    const int x = margin + e.x, y = top + part.legend_y + e.row * legend_h;
    std::fprintf(out,
                 "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\"/>"
                 "<text x=\"%d\" y=\"%d\" font-size=\"11\">rank %d</text>\n",
                 x, y + 2, fill_of(book, paints_of({e.owner})).c_str(), x + 16, y + 12,
                 host.ranks[e.owner]);
  }
  std::fputs("</g>\n", out);
}

}  // namespace

std::string xml_escape(const std::string &text) {
  static const char replacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
          if (c < 0x20)
            out += replacement;
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A multibyte sequence: its length by the lead byte, then the smallest
    // and largest code point of that length that are allowed.
    std::size_t len = 0;
    std::uint32_t cp = 0, least = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, least = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, least = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, least = 0x10000;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (s[i + k] & 0xC0) == 0x80;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    ok = ok && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE &&
         cp != 0xFFFF;
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += replacement;
      ++i;
    }
  }
  return out;
}

void print_svg(std::FILE *out, const report &rep, const options &opts) {
  print_svg(out, rep, derive_figures(rep, {true, opts.compact}), opts);
}

void print_svg(std::FILE *out, const report &rep, const report_figures &fig, const options &opts) {
  const std::vector<problem> &problems = fig.problems.value();

  // The rows: a host, its name, and more for the heading.
  struct row {
    int host;
    std::string name, more;
  };
  std::vector<row> rows;
  if (opts.compact) {
    for (const layout_class &c : fig.layouts.value()) {
      const int first = c.hosts[0];
      if (c.hosts.size() == 1) {
        rows.push_back({first, rep.hosts[first].name, ""});
        continue;
      }
      std::vector<std::string> names;
      names.reserve(c.hosts.size());
      for (int h : c.hosts) names.push_back(rep.hosts[h].name);
      rows.push_back({first, format_hostlist(names),
                      " (" + std::to_string(c.hosts.size()) + " hosts, ranks of " +
                          rep.hosts[first].name + ")"});
    }
  } else {
    for (int h = 0; h < static_cast<int>(rep.hosts.size()); ++h)
      rows.push_back({h, rep.hosts[h].name, ""});
  }
  const std::vector<std::string> lines = check_lines(rep, problems);

  const std::string title = std::to_string(rep.nprocs) + (rep.nprocs == 1 ? " rank" : " ranks") +
                            " on " + std::to_string(rep.hosts.size()) +
                            (rep.hosts.size() == 1 ? " host" : " hosts");

  // Two passes over the rows, each laying out one host at a time: the first
  // finds the picture's size and the patterns to define ahead of their use,
  // the second writes; so only one host's layout is held at once.
  paint_book book;
  int width = text_width(title.size(), 14);
  int height = title_h;
  for (const row &w : rows) {
    const host_part p = lay_out_host(rep, w.host, w.name, w.more, problems);
    enter_fills(book, p);
    width = std::max(width, p.width);
    height += p.height + host_gap;
  }
  for (const std::string &l : lines) width = std::max(width, text_width(l.size(), 12));
  height += static_cast<int>(lines.size()) * text_line_h;
  width += 2 * margin;
  height += 2 * margin;

  std::fprintf(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
               "viewBox=\"0 0 %d %d\" font-family=\"monospace\">\n"
               "<title>pinscope: %s</title>\n"
               "<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n",
               width, height, width, height, title.c_str());
  if (!book.defs.empty()) std::fprintf(out, "<defs>\n%s</defs>\n", book.defs.c_str());
  std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"14\">%s</text>\n", margin, margin + 15,
               title.c_str());
  int top = margin + title_h;
  for (const row &w : rows) {
    const host_part p = lay_out_host(rep, w.host, w.name, w.more, problems);
    print_part(out, rep, p, top, book);
    top += p.height + host_gap;
  }
  for (const std::string &l : lines) {
    const std::size_t indent = l.find_first_not_of(' ');
    const std::string shown = indent == std::string::npos ? "" : l.substr(indent);
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"12\">%s</text>\n",
                 margin + text_width(indent == std::string::npos ? 0 : indent, 12), top + 12,
                 xml_escape(shown).c_str());
    top += text_line_h;
  }
  std::fputs("</svg>\n", out);
}
