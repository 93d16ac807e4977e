#include "svg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "check.h"
#include "check_gpus.h"
#include "gpuenv.h"
#include "layouts.h"
#include "lists.h"

namespace {

// Geometry, in pixels. Every line of the picture stays within max_width, so
// that with its margins the picture is at most 1400 pixels wide.
constexpr int margin = 12;
constexpr int max_width = 1400 - 2 * margin;
constexpr int most_line_cpus = 64;  // CPUs on one line of cells at most
constexpr int font = 11;            // the size of every small text
constexpr double digit_w = 0.636;   // a digit's advance per pixel of font size (DejaVu Sans, Verdana)
constexpr double char_w = 0.58;     // a character's advance per pixel of font size, about
constexpr int cell_h_small = 34, cell_h_large = 40;
constexpr int large_most = 32;  // hosts of at most this many CPUs get large cells
constexpr int cell_gap = 1;       // between the CPUs of one core
constexpr int core_gap = 4;       // between two cores
constexpr int group_pad = 5;      // inside a group's frame
constexpr int group_gap = 10;     // between two groups on one line
constexpr int group_label_h = 14;
constexpr int line_gap = 8;
constexpr int chip_h = 34;  // a device
constexpr int device_line_h = group_label_h + group_pad + chip_h + group_pad + line_gap;
constexpr int title_h = 26;
constexpr int heading_h = 20;
constexpr int info_h = 15;
constexpr int legend_h = 18;
constexpr int host_gap = 16;
constexpr int text_line_h = 16;
constexpr int striped_most = 3;  // ranks of a striped cell at most; more are hatched

// Twelve colours told apart at a glance, none of them grey.
constexpr const char *palette[12] = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
    "#e377c2", "#bcbd22", "#17becf", "#393b79", "#ffd92f", "#a6cee3",
};
constexpr int npalette = 12;
// The 12 colours plain, then with white diagonals, dots and bands.
constexpr int npaints = 4 * npalette;
constexpr const char *unused_fill = "#d9d9d9";
constexpr const char *disallowed_fill = "#595959";
constexpr const char *many_id = "many";
constexpr const char *problem_stroke = "#d00000";

int text_width(std::size_t chars, int font_size) {
  return static_cast<int>(static_cast<double>(chars) * char_w * font_size + 0.5);
}

// The advance of text at font_size in DejaVu Sans, from its glyphs'
// widths by class, rounded up (upper case and m, w wide; f, i, j, l, r, t
// and punctuation narrow): frames and devices are sized to hold their text.
int text_span(const std::string &text, int font_size) {
  double em = 0;
  for (const char c : text)
    em += c >= 'A' && c <= 'Z' ? 0.79 : c >= '0' && c <= '9' ? 0.64 : c == 'm' || c == 'w' ? 0.98
        : std::strchr("fijlrt", c) ? 0.42 : c >= 'a' && c <= 'z' ? 0.64 : std::strchr(" ,.:;'", c) ? 0.34 : 0.7;
  return static_cast<int>(em * font_size + 0.999);
}

int digits(int n) { return n >= 10 ? 1 + digits(n / 10) : 1; }

std::vector<int> sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The fills the picture uses: plain colours inline, patterns by reference to
// one definition each, made on first use.
struct paint_book {
  std::map<std::vector<int>, std::string> ids;  // paints of a pattern -> its id
  std::string defs;                             // the pattern definitions
};

// The fill for a cell of the given paints (one per rank, each below
// npaints): a colour or a pattern of one paint, stripes of up to
// striped_most, hatching beyond.
std::string fill_of(paint_book &book, const std::vector<int> &paints) {
  if (paints.empty()) return unused_fill;
  if (paints.size() == 1 && paints[0] < npalette) return palette[paints[0]];
  const bool many = paints.size() > static_cast<std::size_t>(striped_most);
  auto [at, added] = book.ids.try_emplace(many ? std::vector<int>{-1} : paints);
  if (!added) return "url(#" + at->second + ")";
  at->second = many ? many_id : (paints.size() == 1 ? "p" : "s") + std::to_string(book.ids.size() - 1);
  const std::string &id = at->second;
  char buf[256];
  if (many) {
    // Dark diagonals on white: no rank's colour.
    book.defs += "<pattern id=\"many\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\" "
                 "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#ffffff\"/>"
                 "<rect width=\"2\" height=\"6\" fill=\"#404040\"/></pattern>\n";
  } else if (paints.size() == 1) {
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

// The CPUs of a host as they are drawn: groups (a package's CPUs on one
// NUMA node) of cores, and what each CPU belongs to.
struct cpu_group {
  std::string label;
  std::vector<std::vector<int>> cores;  // each ascending, by smallest CPU
};

struct host_cpus {
  std::vector<cpu_group> groups;
  std::vector<int> node_of;      // by CPU: its NUMA node, -1 for none
  std::vector<bool> disallowed;  // by CPU: outside the allowed set
  std::vector<int> cpuless_nodes;
};

// The highest CPU any thread of the host's ranks may use, plus one, or the
// host's CPU count (the width of its threads' sets) where that is larger.
int cpus_seen(const report &rep, const host_record &host) {
  int n = 0;
  for (int r : host.ranks)
    for (const thread_record &t : rep.ranks[r].threads) {
      n = std::max(n, t.cpus.size);
      const std::vector<int> m = cpu_members(t.cpus);
      if (!m.empty()) n = std::max(n, m.back() + 1);
    }
  return n;
}

host_cpus host_layout(const report &rep, int h) {
  const host_record &host = rep.hosts[h];
  host_cpus out;
  const int seen = cpus_seen(rep, host);
  if (!host.topology) {
    // CPU by CPU; grouped by node for rank 0's host where "-numa" found a map.
    out.node_of.assign(seen, -1);
    out.disallowed.assign(seen, false);
    const bool by_node = !rep.ranks.empty() && rep.ranks[0].host == h && rep.numa && rep.numa->shown;
    std::map<int, cpu_group> groups;
    for (int c = 0; c < seen; ++c) {
      int node = -1;
      if (by_node && c < static_cast<int>(rep.numa->node_of_cpu.size())) node = rep.numa->node_of_cpu[c];
      out.node_of[c] = node;
      groups[node < 0 ? INT_MAX : node].cores.push_back({c});
    }
    for (auto &[node, g] : groups) {
      if (!by_node)
        g.label = seen == 1 ? "CPU 0" : "CPUs 0-" + std::to_string(seen - 1);
      else
        g.label = node == INT_MAX ? "no node" : "NUMA node " + std::to_string(node);
      out.groups.push_back(std::move(g));
    }
    return out;
  }

  const host_topology &t = *host.topology;
  int size = std::max(seen, t.cpus.size);
  out.node_of.assign(size, -1);
  out.disallowed.assign(size, false);
  std::vector<int> package_of(size, INT_MAX);
  for (const numa_node_topology &n : t.numa_nodes) {
    const std::vector<int> m = cpu_members(n.cpus);
    if (m.empty()) out.cpuless_nodes.push_back(n.node);
    for (int c : m)
      if (c < size && out.node_of[c] < 0) out.node_of[c] = n.node;
  }
  for (std::size_t p = 0; p < t.packages.size(); ++p)
    for (int c : cpu_members(t.packages[p]))
      if (c < size) package_of[c] = static_cast<int>(p);
  std::vector<bool> drawn(size, false);
  std::map<std::pair<int, int>, cpu_group> groups;  // by package, then node
  const auto add_core = [&](std::vector<int> core) {
    const int first = core[0];
    const int node = out.node_of[first] < 0 ? INT_MAX : out.node_of[first];
    for (int c : core) drawn[c] = true;
    groups[{package_of[first], node}].cores.push_back(std::move(core));
  };
  for (const cpuset &core : t.cores) {
    std::vector<int> m;
    for (int c : cpu_members(core))
      if (c < size && has_cpu(t.cpus, c) && !drawn[c]) m.push_back(c);
    if (!m.empty()) add_core(std::move(m));
  }
  for (int c : cpu_members(t.cpus))
    if (!drawn[c]) add_core({c});
  for (int c = 0; c < size; ++c) out.disallowed[c] = has_cpu(t.cpus, c) && !has_cpu(t.allowed_cpus, c);
  for (auto &[key, g] : groups) {
    const auto [package, node] = key;
    if (package != INT_MAX) g.label = "package " + std::to_string(package);
    if (node != INT_MAX) g.label += (g.label.empty() ? "" : ", ") + std::string("NUMA node ") + std::to_string(node);
    if (g.label.empty()) g.label = "no package";
    out.groups.push_back(std::move(g));
  }
  // CPUs a rank may use that the topology lacks.
  cpu_group outside;
  outside.label = "not in the topology";
  for (int c = 0; c < size; ++c)
    if (!drawn[c] && !has_cpu(t.cpus, c)) {
      bool used = false;
      for (int r : host.ranks)
        for (const thread_record &th : rep.ranks[r].threads) used = used || has_cpu(th.cpus, c);
      if (used) outside.cores.push_back({c});
    }
  if (!outside.cores.empty()) out.groups.push_back(std::move(outside));
  return out;
}

// What a problem of the check names on a host: CPUs and devices, and its
// line.
struct mark {
  std::vector<int> cpus;
  std::vector<std::string> buses;
  std::string text;
};

// The GPUs each rank of host h sees (by position among its ranks), as the
// check resolves them: every GPU for a rank whose variables were not told.
std::vector<gpu_view> host_views(const report &rep, int h) {
  const host_record &host = rep.hosts[h];
  std::vector<gpu_view> views;
  if (!host.devices) return views;
  for (int r : host.ranks) views.push_back(rank_gpus(rep, r));
  return views;
}

std::string trimmed(const std::string &line) {
  return line.substr(std::min(line.find_first_not_of(' '), line.size()));
}

// The problems of the check on host h with the CPUs and devices each names
// (every GPU of the host for ranks that each see all of them), and its line.
std::vector<mark> host_marks(const report &rep, int h, const std::vector<problem> &problems) {
  const host_record &host = rep.hosts[h];
  std::vector<mark> marks;
  auto p = std::lower_bound(problems.begin(), problems.end(), h,
                            [](const problem &q, int host) { return q.host < host; });
  for (; p != problems.end() && p->host == h; ++p) {
    mark m{p->cpus, {}, trimmed(problem_line(rep, *p))};
    if (!p->bus.empty()) m.buses.push_back(p->bus);
    const auto *g = std::get_if<gpu_problem>(&p->detail);
    if (g && g->kind == gpu_problem::gpu_unbound && host.devices)
      for (const pci_device &d : host.devices->gpus) m.buses.push_back(d.bus);
    marks.push_back(std::move(m));
  }
  return marks;
}

struct cell {
  int cpu = 0, core = 0, node = -1;
  std::string core_cpus;  // the CPUs of its core as a list, where it has several
  int line = 0, x = 0;
  bool disallowed = false;
  std::vector<int> owners;                     // positions in the host's rank list
  std::vector<std::pair<int, int>> threads;    // (position, thread number) that may run here
  std::vector<std::pair<int, int>> sampled;    // (position, thread number) sampled here
  std::vector<std::size_t> marks;              // indexes into the host's marks
};

// A GPU or network adapter of the host, as drawn.
struct chip {
  int line = 0, x = 0, width = 0;
  const pci_device *device = nullptr;
  bool gpu = false;
  std::vector<int> owners;                  // GPU: positions of the ranks that see it; adapter: near it
  std::vector<std::pair<int, int>> indexes;  // GPU: (position, index as that rank sees it)
  std::vector<std::size_t> marks;
  std::string first, second;                // its two lines of text
};

struct frame {
  int line = 0, x = 0, width = 0;
  int core = 0;  // a core frame's smallest CPU
  std::string label;
};

struct legend_entry {
  int row = 0, x = 0;
  int owner = -1;  // a rank's position, or -1 for a key
  std::string fill, text;
};

// One host's part of the picture, its places relative to the part's top.
struct host_part {
  int host = 0;
  std::string name;                   // the row's name: the host's, or a class's host list
  std::vector<std::string> heading;   // bold lines above it
  std::vector<std::string> info;      // small lines under the heading
  int cell_w = 17, cell_h = cell_h_small, number_font = font;
  std::vector<cell> cells;  // in drawing order
  std::vector<frame> cores, groups;
  std::vector<mark> marks;
  std::vector<chip> chips;
  std::vector<frame> device_groups;
  std::vector<legend_entry> legend;
  int lines = 0, device_lines = 0;
  int lines_y = 0, devices_y = 0, legend_y = 0;
  int line_h() const { return group_label_h + group_pad + cell_h + group_pad + line_gap; }
  int width = 0, height = 0;
};

// text split into lines of at most width pixels at the given font size,
// broken after a blank or comma where there is one.
std::vector<std::string> wrapped(const std::string &text, int font_size, int width) {
  const std::size_t most = std::max<std::size_t>(8, static_cast<std::size_t>(width / (char_w * font_size)));
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (text.size() - at > most) {
    std::size_t cut = text.find_last_of(" ,", at + most - 1);
    cut = cut == std::string::npos || cut < at ? at + most : cut + 1;
    lines.push_back(text.substr(at, cut - at));
    at = cut;
  }
  lines.push_back(text.substr(at));
  return lines;
}

// A bus id without its domain where that is 0000: "c1:00.0".
std::string short_bus(const std::string &bus) { return bus.rfind("0000:", 0) == 0 ? bus.substr(5) : bus; }

// "rank 3", "ranks 0-1,4", or what stands for none.
std::string ranks_text(const std::vector<int> &ranks, const char *none) {
  if (ranks.empty()) return none;
  return (ranks.size() == 1 ? "rank " : "ranks ") + format_list(ranks);
}

// Lays out boxes of items side by side, a box as long as its label at
// least, each box on the rest of a line where it fits whole, else on the
// next; a box too long for one line wraps between its items. widths[b] are
// the widths of box b's items, sizes[b] how many CPUs each stands for
// (lines of cells hold at most most_line_cpus). Gives each item its line
// and x, and the frames of the boxes (a frame per line a box spans).
struct flow_result {
  std::vector<std::vector<std::pair<int, int>>> places;  // [box][item] = (line, x)
  std::vector<frame> frames;
  int lines = 0, width = 0;
};

flow_result flow(const std::vector<std::string> &labels, const std::vector<std::vector<int>> &widths,
                 const std::vector<std::vector<int>> &sizes, int item_gap) {
  flow_result out;
  int line = 0, x = 0, on_line = 0;
  for (std::size_t b = 0; b < labels.size(); ++b) {
    int count = 0, whole = 0;
    for (std::size_t i = 0; i < widths[b].size(); ++i) count += sizes[b][i], whole += widths[b][i] + item_gap;
    const int label_w = text_span(labels[b], font);
    whole = std::max(whole - item_gap, label_w) + 2 * group_pad;
    if (x > 0 && (x + group_gap + whole > max_width || on_line + count > most_line_cpus))
      ++line, x = 0, on_line = 0;
    else if (x > 0)
      x += group_gap;
    frame seg{line, x, 0, 0, labels[b]};
    const auto close = [&](int inner) {
      seg.width = std::max(inner - item_gap + group_pad, seg.x + (seg.label.empty() ? 0 : label_w + 2 * group_pad)) - seg.x;
      out.frames.push_back(seg);
      out.width = std::max(out.width, seg.x + seg.width);
    };
    int inner = x + group_pad;
    out.places.emplace_back();
    for (std::size_t i = 0; i < widths[b].size(); ++i) {
      const int w = widths[b][i], n = sizes[b][i];
      if (i > 0 && (inner + w + group_pad > max_width || on_line + n > most_line_cpus)) {
        close(inner);
        ++line, on_line = 0;
        seg = frame{line, 0, 0, 0, ""};
        inner = group_pad;
      }
      out.places.back().push_back({line, inner});
      inner += w + item_gap;
      on_line += n;
    }
    close(inner);
    x = seg.x + seg.width;
  }
  out.lines = labels.empty() ? 0 : line + 1;
  return out;
}

// The part of host h, named name (with more after it in the heading).
host_part lay_out_host(const report &rep, int h, std::string name, const std::string &more,
                       const std::vector<problem> &problems) {
  host_part part;
  part.host = h;
  part.name = std::move(name);
  const host_record &host = rep.hosts[h];
  const int nranks = static_cast<int>(host.ranks.size());
  const std::vector<gpu_view> views = host_views(rep, h);
  part.marks = host_marks(rep, h, problems);
  part.heading = wrapped(part.name + more, 13, max_width);
  std::vector<std::string> info;
  if (host.topology) {
    const std::string line = topology_line(host.name, host.topology);
    info.push_back(line.substr(std::min(line.size(), host.name.size() + 4)));
  } else if (!host.topology_error.empty()) {
    info.push_back("topology not read: " + host.topology_error);
  }
  const host_cpus layout = host_layout(rep, h);
  if (!layout.cpuless_nodes.empty()) {
    std::string nodes;
    for (int n : layout.cpuless_nodes) nodes += (nodes.empty() ? "" : ", ") + std::to_string(n);
    info.push_back((layout.cpuless_nodes.size() == 1 ? "NUMA node " : "NUMA nodes ") + nodes + " without CPUs");
  }
  for (const mark &m : part.marks)
    if (m.cpus.empty() && m.buses.empty()) info.push_back(m.text);  // it names nothing drawn
  for (const std::string &l : info)
    for (std::string &w : wrapped(l, font, max_width)) part.info.push_back(std::move(w));

  // Who may run where, and who was sampled where.
  const int size = static_cast<int>(layout.node_of.size());
  std::vector<int> place(size, -1);
  for (const cpu_group &g : layout.groups)
    for (const std::vector<int> &core : g.cores)
      for (int c : core) {
        place[c] = static_cast<int>(part.cells.size());
        cell k;
        k.cpu = c, k.core = core[0], k.node = layout.node_of[c], k.disallowed = layout.disallowed[c];
        if (core.size() > 1) k.core_cpus = format_list(sorted(core));
        part.cells.push_back(std::move(k));
      }
  for (int i = 0; i < nranks; ++i)
    for (const thread_record &t : rep.ranks[host.ranks[i]].threads) {
      for (int c : cpu_members(t.cpus)) {
        if (c >= size || place[c] < 0) continue;
        cell &k = part.cells[place[c]];
        if (k.owners.empty() || k.owners.back() != i) k.owners.push_back(i);
        k.threads.push_back({i, t.thread});
      }
      if (t.oncpu >= 0 && t.oncpu < size && place[t.oncpu] >= 0)
        part.cells[place[t.oncpu]].sampled.push_back({i, t.thread});
    }
  for (std::size_t m = 0; m < part.marks.size(); ++m)
    for (int c : part.marks[m].cpus)
      if (c >= 0 && c < size && place[c] >= 0) part.cells[place[c]].marks.push_back(m);

  // A cell holds its CPU's number, and a hatched cell its count of ranks
  // (above the dot of a thread sampled there); a small host gets larger
  // cells.
  int widest = 1;
  for (const cell &k : part.cells) {
    widest = std::max(widest, digits(k.cpu));
    if (k.owners.size() > static_cast<std::size_t>(striped_most))
      widest = std::max(widest, digits(static_cast<int>(k.owners.size())));
  }
  const bool large = part.cells.size() <= static_cast<std::size_t>(large_most);
  part.number_font = large ? 13 : font;
  part.cell_h = large ? cell_h_large : cell_h_small;
  part.cell_w = std::max(large ? 30 : 17, static_cast<int>(widest * digit_w * part.number_font + 0.999) + 3);
  const int cw = part.cell_w;

  // Groups side by side; cores as one item each.
  std::vector<std::string> labels;
  std::vector<std::vector<int>> widths, sizes;
  for (const cpu_group &g : layout.groups) {
    labels.push_back(g.label);
    widths.emplace_back();
    sizes.emplace_back();
    for (const std::vector<int> &core : g.cores) {
      const int n = static_cast<int>(core.size());
      widths.back().push_back(n * cw + (n - 1) * cell_gap);
      sizes.back().push_back(n);
    }
  }
  const flow_result cells_flow = flow(labels, widths, sizes, core_gap);
  for (std::size_t g = 0; g < layout.groups.size(); ++g)
    for (std::size_t j = 0; j < layout.groups[g].cores.size(); ++j) {
      const std::vector<int> &core = layout.groups[g].cores[j];
      const auto [line, x] = cells_flow.places[g][j];
      part.cores.push_back({line, x, widths[g][j], core[0], ""});
      for (std::size_t i = 0; i < core.size(); ++i) {
        cell &k = part.cells[place[core[i]]];
        k.line = line, k.x = x + static_cast<int>(i) * (cw + cell_gap);
      }
    }
  part.groups = cells_flow.frames;
  part.lines = part.cells.empty() ? 0 : cells_flow.lines;
  part.width = cells_flow.width;

  // The devices, in boxes by NUMA node ("node unknown" last).
  if (host.devices) {
    std::map<int, std::vector<chip>> by_node;
    const auto add = [&](const pci_device &d, bool gpu) {
      chip c;
      c.device = &d, c.gpu = gpu;
      if (gpu) {
        for (int i = 0; i < nranks; ++i)
            for (const rank_gpu &g : views[i].gpus)
              if (g.bus == d.bus) {
                c.owners.push_back(i);
                c.indexes.push_back({i, g.index});
              }
      } else {
        for (int i = 0; i < nranks; ++i) {
          bool near = false;
          for (const thread_record &t : rep.ranks[host.ranks[i]].threads)
            for (int cpu : cpu_members(t.cpus)) near = near || has_cpu(d.local_cpus, cpu);
          if (near) c.owners.push_back(i);
        }
      }
      std::vector<int> ranks;
      for (int i : c.owners) ranks.push_back(host.ranks[i]);
      c.first = (gpu ? std::string("GPU") : d.name.empty() ? d.kind : d.name) + " " + short_bus(d.bus);
      c.second = gpu ? ranks_text(ranks, "no rank") : (ranks.empty() ? "no rank near" : ranks_text(ranks, "") + " near");
      for (std::size_t m = 0; m < part.marks.size(); ++m)
        for (const std::string &b : part.marks[m].buses)
          if (b == d.bus) c.marks.push_back(m);
      c.width = 10 + 6 + std::max(text_span(c.first, font), text_span(c.second, font)) + 8;
      by_node[d.numa_node < 0 ? INT_MAX : d.numa_node].push_back(std::move(c));
    };
    for (const pci_device &d : host.devices->gpus) add(d, true);
    for (const pci_device &d : host.devices->nics) add(d, false);
    std::vector<std::string> dlabels;
    std::vector<std::vector<int>> dwidths, dsizes;
    for (auto &[node, chips] : by_node) {
      dlabels.push_back(node == INT_MAX ? "node unknown" : "NUMA node " + std::to_string(node));
      dwidths.emplace_back();
      dsizes.emplace_back();
      for (const chip &c : chips) dwidths.back().push_back(c.width), dsizes.back().push_back(0);
    }
    const flow_result devices_flow = flow(dlabels, dwidths, dsizes, core_gap + 2);
    std::size_t b = 0;
    for (auto &[node, chips] : by_node) {
      for (std::size_t j = 0; j < chips.size(); ++j) {
        chips[j].line = devices_flow.places[b][j].first;
        chips[j].x = devices_flow.places[b][j].second;
        part.chips.push_back(std::move(chips[j]));
      }
      ++b;
    }
    part.device_groups = devices_flow.frames;
    part.device_lines = devices_flow.lines;
    part.width = std::max(part.width, devices_flow.width);
  }

  // The legend: each rank's colour, then the keys of what else is drawn.
  bool idle = false, disallowed = false, many = false, sampled = false, marked = false;
  for (const cell &k : part.cells) {
    idle = idle || (k.owners.empty() && !k.disallowed);
    disallowed = disallowed || k.disallowed;
    many = many || k.owners.size() > static_cast<std::size_t>(striped_most);
    sampled = sampled || !k.sampled.empty();
    marked = marked || !k.marks.empty();
  }
  for (const chip &c : part.chips) {
    many = many || (c.gpu && c.owners.size() > static_cast<std::size_t>(striped_most));
    marked = marked || !c.marks.empty();
  }
  std::vector<legend_entry> keys;
  for (int i = 0; i < nranks; ++i) keys.push_back({0, 0, i, "", "rank " + std::to_string(host.ranks[i])});
  if (idle) keys.push_back({0, 0, -1, unused_fill, "no rank"});
  if (disallowed) keys.push_back({0, 0, -1, disallowed_fill, "not allowed"});
  if (many) keys.push_back({0, 0, -1, "url(#many)", "more than 3 ranks (their count)"});
  if (sampled) keys.push_back({0, 0, -1, "dot", "a thread ran here when sampled"});
  if (marked) keys.push_back({0, 0, -1, "outline", "named by the check"});
  int row = 0, x = 0;
  for (legend_entry &e : keys) {
    const int w = 16 + text_width(e.text.size(), font) + 14;
    if (x > 0 && x + w > max_width) ++row, x = 0;
    e.row = row, e.x = x;
    x += w;
    part.width = std::max(part.width, std::min(x, max_width));
    part.legend.push_back(std::move(e));
  }

  int y = static_cast<int>(part.heading.size()) * heading_h + static_cast<int>(part.info.size()) * info_h;
  part.lines_y = y + 4;
  part.devices_y = part.lines_y + part.lines * part.line_h();
  part.legend_y = part.devices_y + part.device_lines * device_line_h;
  part.height = part.legend_y + (part.legend.empty() ? 0 : (row + 1) * legend_h);
  for (const std::string &l : part.heading) part.width = std::max(part.width, text_width(l.size(), 13));
  for (const std::string &l : part.info) part.width = std::max(part.width, text_width(l.size(), font));
  part.width = std::min(part.width, max_width);
  return part;
}

// The paints of a host's ranks at the given positions.
std::vector<int> paints_of(const std::vector<int> &positions) {
  std::vector<int> paints;
  paints.reserve(positions.size());
  for (int i : positions) paints.push_back(i % npaints);
  return paints;
}

// Enters the fills of part's cells and legend in book, as print_part will
// use them.
void enter_fills(paint_book &book, const host_part &part) {
  for (const cell &k : part.cells)
    if (!k.disallowed) fill_of(book, paints_of(k.owners));
  for (const chip &c : part.chips)
    if (c.gpu) fill_of(book, paints_of(c.owners));
  for (const legend_entry &e : part.legend)
    if (e.owner >= 0) fill_of(book, paints_of({e.owner}));
}

// "threads 0-3" or "thread 2".
std::string threads_text(const std::vector<int> &threads) {
  return (threads.size() == 1 ? "thread " : "threads ") + format_list(threads);
}

// A cell's title: where the CPU sits, every rank and thread that may run
// there, the threads sampled on it and the problems naming it.
std::string cell_title(const report &rep, const host_part &part, const cell &k) {
  const host_record &host = rep.hosts[part.host];
  std::string t = part.name + " CPU " + std::to_string(k.cpu);
  if (!k.core_cpus.empty()) t += ", core of CPUs " + k.core_cpus;
  if (k.node >= 0) t += ", NUMA node " + std::to_string(k.node);
  if (k.disallowed) t += ", not allowed";
  if (k.threads.empty()) t += "\nno rank";
  for (std::size_t j = 0; j < k.threads.size();) {
    std::vector<int> threads;
    const int i = k.threads[j].first;
    for (; j < k.threads.size() && k.threads[j].first == i; ++j) threads.push_back(k.threads[j].second);
    std::sort(threads.begin(), threads.end());
    t += "\nrank " + std::to_string(host.ranks[i]) + " " + threads_text(threads);
  }
  for (const auto &[i, thread] : k.sampled)
    t += "\nsampled here: rank " + std::to_string(host.ranks[i]) + " thread " + std::to_string(thread);
  for (std::size_t m : k.marks) t += "\nproblem: " + part.marks[m].text;
  return t;
}

// The fill of what the ranks at positions may use: their colour, stripes,
// hatching, or the grey of none.
std::string owners_fill(paint_book &book, const std::vector<int> &positions) {
  return fill_of(book, paints_of(positions));
}

// A problem stroke where marks are, else nothing.
const char *mark_stroke(const std::vector<std::size_t> &marks) {
  return marks.empty() ? "" : " stroke=\"#d00000\" stroke-width=\"2\"";
}

void print_part(std::FILE *out, const report &rep, const host_part &part, int top, paint_book &book) {
  const host_record &host = rep.hosts[part.host];
  const std::string name = xml_escape(part.name);
  const int cw = part.cell_w, ch = part.cell_h;
  std::fprintf(out, "<g data-host=\"%s\">\n", name.c_str());
  int y = top;
  for (const std::string &l : part.heading) {
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"13\" font-weight=\"bold\">%s</text>\n", margin,
                 y + 14, xml_escape(l).c_str());
    y += heading_h;
  }
  for (const std::string &l : part.info) {
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"%d\" fill=\"#333\">%s</text>\n", margin, y + 11,
                 font, xml_escape(l).c_str());
    y += info_h;
  }
  const auto line_top = [&](int line) { return top + part.lines_y + line * part.line_h(); };
  const auto cells_y = [&](int line) { return line_top(line) + group_label_h + group_pad; };
  const auto print_frame = [&](const frame &g, int frame_top, int inner_h) {
    std::fprintf(out,
                 "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" rx=\"4\" fill=\"#f7f7f7\" "
                 "stroke=\"#9a9a9a\"/>\n",
                 margin + g.x, frame_top, g.width, group_label_h + 2 * group_pad + inner_h);
    if (!g.label.empty())
      std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"%d\">%s</text>\n", margin + g.x + group_pad,
                   frame_top + 13, font, xml_escape(g.label).c_str());
  };
  for (const frame &g : part.groups) print_frame(g, line_top(g.line), ch);
  for (const frame &c : part.cores)
    std::fprintf(out,
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%d\" height=\"%d\" rx=\"2\" fill=\"none\" "
                 "stroke=\"#707070\" data-host=\"%s\" data-core=\"%d\"/>\n",
                 margin + c.x - 1.5, cells_y(c.line) - 1.5, c.width + 3, ch + 3, name.c_str(), c.core);

  std::vector<int> ranks;
  for (const cell &k : part.cells) {
    const int x = margin + k.x, cy = cells_y(k.line);
    ranks.clear();
    for (int i : k.owners) ranks.push_back(host.ranks[i]);
    const std::string fill = k.disallowed ? disallowed_fill : owners_fill(book, k.owners);
    std::fprintf(out,
                 "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"%s data-host=\"%s\" "
                 "data-cpu=\"%d\" data-ranks=\"%s\" data-core=\"%d\" data-node=\"%s\"><title>%s</title></rect>\n",
                 x, cy, cw, ch, fill.c_str(), mark_stroke(k.marks), name.c_str(), k.cpu,
                 format_list(ranks).c_str(), k.core, k.node < 0 ? "" : std::to_string(k.node).c_str(),
                 xml_escape(cell_title(rep, part, k)).c_str());
    // Numbers over a white halo, so that they read on every colour; none
    // of it takes the pointer from the cell and its title.
    std::fprintf(out,
                 "<text x=\"%d\" y=\"%d\" font-size=\"%d\" text-anchor=\"middle\" fill=\"%s\"%s "
                 "pointer-events=\"none\">%d</text>\n",
                 x + cw / 2, cy + part.number_font + 1, part.number_font, k.disallowed ? "#fff" : "#000",
                 k.disallowed ? "" : " stroke=\"#fff\" stroke-width=\"2.5\" paint-order=\"stroke\"", k.cpu);
    if (k.owners.size() > static_cast<std::size_t>(striped_most))
      std::fprintf(out,
                   "<text x=\"%d\" y=\"%d\" font-size=\"%d\" font-weight=\"bold\" text-anchor=\"middle\" "
                   "fill=\"#000\" stroke=\"#fff\" stroke-width=\"3\" paint-order=\"stroke\" "
                   "pointer-events=\"none\">%zu</text>\n",
                   x + cw / 2, cy + ch - 11, font, k.owners.size());
    if (!k.sampled.empty())
      std::fprintf(out,
                   "<circle cx=\"%d\" cy=\"%d\" r=\"2.5\" fill=\"#000\" stroke=\"#fff\" "
                   "pointer-events=\"none\"/>\n",
                   x + cw / 2, cy + ch - 5);
  }

  const auto device_top = [&](int line) { return top + part.devices_y + line * device_line_h; };
  for (const frame &g : part.device_groups) print_frame(g, device_top(g.line), chip_h);
  for (const chip &c : part.chips) {
    const int x = margin + c.x, cy = device_top(c.line) + group_label_h + group_pad;
    ranks.clear();
    for (int i : c.owners) ranks.push_back(host.ranks[i]);
    const pci_device &d = *c.device;
    std::string title = part.name + " " + (c.gpu ? "GPU " : d.kind + " adapter " + (d.name.empty() ? "" : d.name + " ")) +
                        d.bus + " (" + d.vendor + ", " +
                        (d.numa_node < 0 ? std::string("NUMA node unknown") : "NUMA node " + std::to_string(d.numa_node));
    const std::vector<int> local = cpu_members(d.local_cpus);
    if (!local.empty()) title += ", local CPUs " + format_list(local);
    title += ")";
    if (d.uuid) title += "\n" + *d.uuid;
    if (c.gpu) {
      if (c.indexes.empty()) title += "\nno rank sees it";
      for (const auto &[i, index] : c.indexes)
        title += "\nrank " + std::to_string(host.ranks[i]) + " sees it as GPU " + std::to_string(index);
    } else {
      title += "\n" + (ranks.empty() ? std::string("no rank runs near it") : ranks_text(ranks, "") + " run near it");
    }
    for (std::size_t m : c.marks) title += "\nproblem: " + part.marks[m].text;
    std::fprintf(out,
                 "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" rx=\"3\" fill=\"#ffffff\"%s data-host=\"%s\" "
                 "data-bus=\"%s\" data-kind=\"%s\" data-ranks=\"%s\" data-node=\"%s\"><title>%s</title></rect>\n",
                 x, cy, c.width, chip_h, c.marks.empty() ? " stroke=\"#707070\"" : mark_stroke(c.marks),
                 name.c_str(), xml_escape(d.bus).c_str(), c.gpu ? "gpu" : xml_escape(d.kind).c_str(),
                 format_list(ranks).c_str(), d.numa_node < 0 ? "" : std::to_string(d.numa_node).c_str(),
                 xml_escape(title).c_str());
    std::fprintf(out,
                 "<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"%d\" fill=\"%s\" pointer-events=\"none\"/>\n"
                 "<text x=\"%d\" y=\"%d\" font-size=\"%d\" pointer-events=\"none\">%s</text>\n"
                 "<text x=\"%d\" y=\"%d\" font-size=\"%d\" fill=\"#333\" pointer-events=\"none\">%s</text>\n",
                 x + 3, cy + 3, chip_h - 6, c.gpu ? owners_fill(book, c.owners).c_str() : "#ffffff",
                 x + 19, cy + 14, font, xml_escape(c.first).c_str(), x + 19, cy + 28, font,
                 xml_escape(c.second).c_str());
  }

  for (const legend_entry &e : part.legend) {
    const int x = margin + e.x, ly = top + part.legend_y + e.row * legend_h;
    if (e.fill == "dot")
      std::fprintf(out, "<circle cx=\"%d\" cy=\"%d\" r=\"2.5\" fill=\"#000\"/>", x + 6, ly + 8);
    else if (e.fill == "outline")
      std::fprintf(out,
                   "<rect x=\"%d\" y=\"%d\" width=\"11\" height=\"11\" fill=\"none\" stroke=\"%s\" "
                   "stroke-width=\"2\"/>",
                   x + 1, ly + 3, problem_stroke);
    else
      std::fprintf(out, "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\" stroke=\"#707070\"/>",
                   x, ly + 2, e.owner >= 0 ? owners_fill(book, {e.owner}).c_str() : e.fill.c_str());
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"%d\">%s</text>\n", x + 16, ly + 12, font,
                 e.text.c_str());
  }
  std::fputs("</g>\n", out);
}

// The rows of the picture: a host drawn, the name of its row and more for
// the heading. Under "-compact" hosts of one layout and one topology fold
// into the row of the first of them.
struct picture_row {
  int host;
  std::string name, more;
};

std::vector<picture_row> picture_rows(const report &rep, const report_figures &fig, const options &opts) {
  std::vector<picture_row> rows;
  if (!opts.compact) {
    for (int h = 0; h < static_cast<int>(rep.hosts.size()); ++h) rows.push_back({h, rep.hosts[h].name, ""});
    return rows;
  }
  std::vector<std::vector<int>> folds;
  for (const layout_class &c : fig.layouts.value()) {
    const std::size_t from = folds.size();
    for (int h : c.hosts) {
      std::size_t f = from;
      while (f < folds.size() && rep.hosts[folds[f][0]].topology != rep.hosts[h].topology) ++f;
      if (f == folds.size()) folds.emplace_back();
      folds[f].push_back(h);
    }
  }
  std::sort(folds.begin(), folds.end());  // by first host
  for (const std::vector<int> &hosts : folds) {
    const int first = hosts[0];
    if (hosts.size() == 1) {
      rows.push_back({first, rep.hosts[first].name, ""});
      continue;
    }
    std::vector<std::string> names;
    names.reserve(hosts.size());
    for (int h : hosts) names.push_back(rep.hosts[h].name);
    rows.push_back({first, format_hostlist(names),
                    " (" + std::to_string(hosts.size()) + " hosts, ranks of " + rep.hosts[first].name + ")"});
  }
  return rows;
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
  const std::vector<picture_row> rows = picture_rows(rep, fig, opts);
  std::vector<std::string> lines;
  for (const std::string &l : check_lines(rep, problems)) {
    const std::size_t indent = std::min(l.find_first_not_of(' '), l.size());
    bool first = true;
    for (std::string &w : wrapped(l.substr(indent), 12, max_width - text_width(indent + 2, 12))) {
      lines.push_back(std::string(first ? indent : indent + 2, ' ') + w);
      first = false;
    }
  }

  const std::string title = std::to_string(rep.nprocs) + (rep.nprocs == 1 ? " rank" : " ranks") +
                            " on " + std::to_string(rep.hosts.size()) +
                            (rep.hosts.size() == 1 ? " host" : " hosts");

  // Two passes over the rows, each laying out one host at a time: the first
  // finds the picture's size and the patterns to define ahead of their use,
  // the second writes; so only one host's layout is held at once.
  paint_book book;
  int width = text_width(title.size(), 14);
  int height = title_h;
  for (const picture_row &w : rows) {
    const host_part p = lay_out_host(rep, w.host, w.name, w.more, problems);
    enter_fills(book, p);
    width = std::max(width, p.width);
    height += p.height + host_gap;
  }
  for (const std::string &l : lines) width = std::max(width, text_width(l.size(), 12));
  width = std::min(width, max_width);
  height += static_cast<int>(lines.size()) * text_line_h;
  width += 2 * margin;
  height += 2 * margin;

  std::fprintf(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
               "viewBox=\"0 0 %d %d\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n"
               "<title>pinscope: %s</title>\n"
               "<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n",
               width, height, width, height, title.c_str());
  if (!book.defs.empty()) std::fprintf(out, "<defs>\n%s</defs>\n", book.defs.c_str());
  std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"15\">%s</text>\n", margin, margin + 15,
               title.c_str());
  int top = margin + title_h;
  for (const picture_row &w : rows) {
    const host_part p = lay_out_host(rep, w.host, w.name, w.more, problems);
    print_part(out, rep, p, top, book);
    top += p.height + host_gap;
  }
  for (const std::string &l : lines) {
    const std::size_t indent = std::min(l.find_first_not_of(' '), l.size());
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"12\" font-family=\"DejaVu Sans Mono, monospace\">%s</text>\n",
                 margin + text_width(indent, 12), top + 12, xml_escape(l.substr(indent)).c_str());
    top += text_line_h;
  }
  std::fputs("</svg>\n", out);
}
