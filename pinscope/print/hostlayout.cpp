#include "hostlayout.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <tuple>
#include <variant>

#include "check_gpus.h"
#include "layouts.h"
#include "lists.h"

namespace {

int digits(int n) { return n >= 10 ? 1 + digits(n / 10) : 1; }

std::vector<int> sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The threads a rank's cells are drawn from, each with the number its
// titles give it: its OpenMP threads by index into rank.threads or, for
// a rank of pinscope-run's program without a team, its main thread (-1);
// none where it has neither.
std::vector<std::pair<const thread_record *, int>> drawn_threads(const rank_record &rank) {
  std::vector<std::pair<const thread_record *, int>> out;
  for (std::size_t n = 0; n < rank.threads.size(); ++n)
    out.emplace_back(&rank.threads[n], static_cast<int>(n));
  if (!out.empty()) return out;
  for (const thread_record &t : rank.other_threads)
    if (t.history && t.history->kind == "main") {
      out.emplace_back(&t, -1);
      break;
    }
  return out;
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
    for (const auto &[t, number] : drawn_threads(rep.ranks[r])) {
      n = std::max(n, t->cpus.size);
      const std::vector<int> m = cpu_members(t->cpus);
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
        for (const auto &[th, number] : drawn_threads(rep.ranks[r])) used = used || has_cpu(th->cpus, c);
      if (used) outside.cores.push_back({c});
    }
  if (!outside.cores.empty()) out.groups.push_back(std::move(outside));
  return out;
}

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

// A bus id without its domain where that is 0000: "c1:00.0".
std::string short_bus(const std::string &bus) { return bus.rfind("0000:", 0) == 0 ? bus.substr(5) : bus; }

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

}  // namespace

int text_width(std::size_t chars, int font_size) {
  return static_cast<int>(static_cast<double>(chars) * char_w * font_size + 0.5);
}

int text_span(const std::string &text, int font_size) {
  double em = 0;
  for (const char c : text)
    em += c >= 'A' && c <= 'Z' ? 0.79 : c >= '0' && c <= '9' ? 0.64 : c == 'm' || c == 'w' ? 0.98
        : std::strchr("fijlrt", c) ? 0.42 : c >= 'a' && c <= 'z' ? 0.64 : std::strchr(" ,.:;'", c) ? 0.34 : 0.7;
  return static_cast<int>(em * font_size + 0.999);
}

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

// "rank 3", "ranks 0-1,4", or what stands for none.
std::string ranks_text(const std::vector<int> &ranks, const char *none) {
  if (ranks.empty()) return none;
  return (ranks.size() == 1 ? "rank " : "ranks ") + format_list(ranks);
}

namespace {

// The small lines under a host's heading, wrapped: its topology line or why
// it was not read, its CPU-less nodes, and the problems that name nothing
// drawn.
std::vector<std::string> info_lines(const host_record &host, const host_cpus &layout,
                                    const std::vector<mark> &marks) {
  std::vector<std::string> info;
  if (host.topology) {
    const std::string line = topology_line(host.name, host.topology);
    info.push_back(line.substr(std::min(line.size(), host.name.size() + 4)));
  } else if (!host.topology_error.empty()) {
    info.push_back("topology not read: " + host.topology_error);
  }
  if (!layout.cpuless_nodes.empty()) {
    std::string nodes;
    for (int n : layout.cpuless_nodes) nodes += (nodes.empty() ? "" : ", ") + std::to_string(n);
    info.push_back((layout.cpuless_nodes.size() == 1 ? "NUMA node " : "NUMA nodes ") + nodes + " without CPUs");
  }
  for (const mark &m : marks)
    if (m.cpus.empty() && m.buses.empty()) info.push_back(m.text);  // it names nothing drawn
  std::vector<std::string> lines;
  for (const std::string &l : info)
    for (std::string &w : wrapped(l, font, max_width)) lines.push_back(std::move(w));
  return lines;
}

// The host's cells in drawing order (group by group, core by core), each
// with who may run there, who was sampled there and the marks naming it,
// not yet placed; place[c] is CPU c's cell, -1 for a CPU not drawn.
struct host_cells {
  std::vector<cell> cells;
  std::vector<int> place;
};

host_cells cells_of(const report &rep, const host_record &host, const host_cpus &layout,
                    const std::vector<mark> &marks) {
  host_cells out;
  const int nranks = static_cast<int>(host.ranks.size());
  const int size = static_cast<int>(layout.node_of.size());
  out.place.assign(size, -1);
  for (const cpu_group &g : layout.groups)
    for (const std::vector<int> &core : g.cores)
      for (int c : core) {
        out.place[c] = static_cast<int>(out.cells.size());
        cell k;
        k.cpu = c, k.core = core[0], k.node = layout.node_of[c], k.disallowed = layout.disallowed[c];
        if (core.size() > 1) k.core_cpus = format_list(sorted(core));
        out.cells.push_back(std::move(k));
      }
  for (int i = 0; i < nranks; ++i) {
    for (const auto &[t, number] : drawn_threads(rep.ranks[host.ranks[i]])) {
      for (int c : cpu_members(t->cpus)) {
        if (c >= size || out.place[c] < 0) continue;
        cell &k = out.cells[out.place[c]];
        if (k.owners.empty() || k.owners.back() != i) k.owners.push_back(i);
        k.threads.push_back({i, number});
      }
      // A thread sampled over the run is drawn where it ran, not where
      // it was when the report was made.
      if (!t->usage && t->oncpu >= 0 && t->oncpu < size && out.place[t->oncpu] >= 0)
        out.cells[out.place[t->oncpu]].sampled.push_back({i, number});
    }
  }
  for (int i = 0; i < nranks; ++i) {
    const rank_record &rank = rep.ranks[host.ranks[i]];
    auto ran = [&](const thread_record &t, const std::string &who) {
      if (!t.usage) return;
      const std::string line = "rank " + std::to_string(host.ranks[i]) + " " + who + ", demand " +
                               std::to_string(static_cast<int>(t.usage->demand * 100 + 0.5)) + "%";
      for (int c : t.usage->ran_on)
        if (c >= 0 && c < size && out.place[c] >= 0) out.cells[out.place[c]].ran.push_back(line);
    };
    for (const thread_record &t : rank.threads) ran(t, omp_thread_name(t));
    for (const thread_record &t : rank.other_threads) ran(t, other_label(t) + " thread");
  }
  for (std::size_t m = 0; m < marks.size(); ++m)
    for (int c : marks[m].cpus)
      if (c >= 0 && c < size && out.place[c] >= 0) out.cells[out.place[c]].marks.push_back(m);
  return out;
}

// The size of a host's cells: each holds its CPU's number, and a hatched
// cell its count of ranks (above the dot of a thread sampled there); a
// small host gets larger cells.
struct cell_size {
  int w = 17, h = cell_h_small, number_font = font;
};

cell_size size_of(const std::vector<cell> &cells) {
  int widest = 1;
  for (const cell &k : cells) {
    widest = std::max(widest, digits(k.cpu));
    if (k.owners.size() > static_cast<std::size_t>(striped_most))
      widest = std::max(widest, digits(static_cast<int>(k.owners.size())));
  }
  const bool large = cells.size() <= static_cast<std::size_t>(large_most);
  cell_size size;
  size.number_font = large ? 13 : font;
  size.h = large ? cell_h_large : cell_h_small;
  size.w = std::max(large ? 30 : 17, static_cast<int>(widest * digit_w * size.number_font + 0.999) + 3);
  return size;
}

// Where the cells go: groups side by side, cores as one item each. at[i]
// is the line and x of cell i of cells_of's order.
struct cell_places {
  std::vector<std::pair<int, int>> at;
  std::vector<frame> cores, groups;
  int lines = 0, width = 0;
};

cell_places places_of(const host_cpus &layout, const host_cells &cells, int cw) {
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
  cell_places out;
  out.at.resize(cells.cells.size());
  for (std::size_t g = 0; g < layout.groups.size(); ++g)
    for (std::size_t j = 0; j < layout.groups[g].cores.size(); ++j) {
      const std::vector<int> &core = layout.groups[g].cores[j];
      const auto [line, x] = cells_flow.places[g][j];
      out.cores.push_back({line, x, widths[g][j], core[0], ""});
      for (std::size_t i = 0; i < core.size(); ++i)
        out.at[cells.place[core[i]]] = {line, x + static_cast<int>(i) * (cw + cell_gap)};
    }
  out.groups = cells_flow.frames;
  out.lines = cells.cells.empty() ? 0 : cells_flow.lines;
  out.width = cells_flow.width;
  return out;
}

// The host's devices, in boxes by NUMA node ("node unknown" last), placed.
struct host_chips {
  std::vector<chip> chips;
  std::vector<frame> frames;
  int lines = 0, width = 0;
};

host_chips chips_of(const report &rep, const host_record &host, const std::vector<gpu_view> &views,
                    const std::vector<mark> &marks) {
  host_chips out;
  if (!host.devices) return out;
  const int nranks = static_cast<int>(host.ranks.size());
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
        for (const auto &[t, number] : drawn_threads(rep.ranks[host.ranks[i]]))
          for (int cpu : cpu_members(t->cpus)) near = near || has_cpu(d.local_cpus, cpu);
        if (near) c.owners.push_back(i);
      }
    }
    std::vector<int> ranks;
    for (int i : c.owners) ranks.push_back(host.ranks[i]);
    c.first = (gpu ? std::string("GPU") : d.name.empty() ? d.kind : d.name) + " " + short_bus(d.bus);
    c.second = gpu ? ranks_text(ranks, "no rank") : (ranks.empty() ? "no rank near" : ranks_text(ranks, "") + " near");
    for (std::size_t m = 0; m < marks.size(); ++m)
      for (const std::string &b : marks[m].buses)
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
      out.chips.push_back(std::move(chips[j]));
    }
    ++b;
  }
  out.frames = devices_flow.frames;
  out.lines = devices_flow.lines;
  out.width = devices_flow.width;
  return out;
}

// The legend, placed in rows: each rank's colour, then the keys of what
// else is drawn.
struct host_legend {
  std::vector<legend_entry> entries;
  int rows = 0, width = 0;
};

host_legend legend_of(const host_record &host, const std::vector<cell> &cells, const std::vector<chip> &chips) {
  bool idle = false, disallowed = false, many = false, sampled = false, ran = false, marked = false;
  for (const cell &k : cells) {
    idle = idle || (k.owners.empty() && !k.disallowed);
    disallowed = disallowed || k.disallowed;
    many = many || k.owners.size() > static_cast<std::size_t>(striped_most);
    sampled = sampled || !k.sampled.empty();
    ran = ran || !k.ran.empty();
    marked = marked || !k.marks.empty();
  }
  for (const chip &c : chips) {
    many = many || (c.gpu && c.owners.size() > static_cast<std::size_t>(striped_most));
    marked = marked || !c.marks.empty();
  }
  const int nranks = static_cast<int>(host.ranks.size());
  std::vector<legend_entry> keys;
  for (int i = 0; i < nranks; ++i) keys.push_back({0, 0, i, "", "rank " + std::to_string(host.ranks[i])});
  if (idle) keys.push_back({0, 0, -1, unused_fill, "no rank"});
  if (disallowed) keys.push_back({0, 0, -1, disallowed_fill, "not allowed"});
  if (many) keys.push_back({0, 0, -1, "url(#many)", "more than 3 ranks (their count)"});
  if (sampled) keys.push_back({0, 0, -1, "dot", "a thread ran here when sampled"});
  if (ran) keys.push_back({0, 0, -1, "ring", "a thread ran here during the run"});
  if (marked) keys.push_back({0, 0, -1, "outline", "named by the check"});
  host_legend out;
  int row = 0, x = 0;
  for (legend_entry &e : keys) {
    const int w = 16 + text_width(e.text.size(), font) + 14;
    if (x > 0 && x + w > max_width) ++row, x = 0;
    e.row = row, e.x = x;
    x += w;
    out.width = std::max(out.width, std::min(x, max_width));
    out.entries.push_back(std::move(e));
  }
  out.rows = out.entries.empty() ? 0 : row + 1;
  return out;
}

}  // namespace

host_part lay_out_host(const report &rep, int h, std::string name, const std::string &more,
                       const std::vector<problem> &problems) {
  host_part part;
  part.host = h;
  part.name = std::move(name);
  const host_record &host = rep.hosts[h];
  part.marks = host_marks(rep, h, problems);
  part.heading = wrapped(part.name + more, 13, max_width);
  const host_cpus layout = host_layout(rep, h);
  part.info = info_lines(host, layout, part.marks);

  host_cells cells = cells_of(rep, host, layout, part.marks);
  const cell_size size = size_of(cells.cells);
  part.cell_w = size.w, part.cell_h = size.h, part.number_font = size.number_font;
  cell_places places = places_of(layout, cells, part.cell_w);
  for (std::size_t i = 0; i < cells.cells.size(); ++i)
    std::tie(cells.cells[i].line, cells.cells[i].x) = places.at[i];
  part.cells = std::move(cells.cells);
  part.cores = std::move(places.cores);
  part.groups = std::move(places.groups);
  part.lines = places.lines;
  part.width = places.width;

  host_chips chips = chips_of(rep, host, host_views(rep, h), part.marks);
  part.chips = std::move(chips.chips);
  part.device_groups = std::move(chips.frames);
  part.device_lines = chips.lines;
  part.width = std::max(part.width, chips.width);

  host_legend legend = legend_of(host, part.cells, part.chips);
  part.legend = std::move(legend.entries);
  part.width = std::max(part.width, legend.width);

  // One above the other: heading, info, cells, devices, legend.
  int y = static_cast<int>(part.heading.size()) * heading_h + static_cast<int>(part.info.size()) * info_h;
  part.lines_y = y + 4;
  part.devices_y = part.lines_y + part.lines * part.line_h();
  part.legend_y = part.devices_y + part.device_lines * device_line_h;
  part.height = part.legend_y + legend.rows * legend_h;
  for (const std::string &l : part.heading) part.width = std::max(part.width, text_width(l.size(), 13));
  for (const std::string &l : part.info) part.width = std::max(part.width, text_width(l.size(), font));
  part.width = std::min(part.width, max_width);
  return part;
}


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
