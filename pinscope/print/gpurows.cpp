/*
 * Turns the report model into the rows of the GPU table and prints them. print_gpus asks gpu_rows
 * for each host's rows, which join a rank's GPU view with the host's devices and topology. In the
 * compact form it then groups hosts of one layout class by same_gpu_rows and prints each group's
 * rows once.
 */
#include "gpurows.h"

#include <algorithm>
#include <string>

#include "lists.h"

namespace {

// The NUMA nodes holding any of the rank's CPUs.
std::vector<int> nodes_of(const host_record &host, const rank_record &rank) {
  std::vector<int> nodes;
  if (!host.topology) return nodes;
  cpuset all;
  for (const thread_record &t : rank.threads) all |= t.cpus;
  for (const numa_node_topology &n : host.topology->numa_nodes)
    if (count_cpus(n.cpus & all) > 0) nodes.push_back(n.node);
  // Sorted so that hosts listing their nodes in a different order still compare equal in same_row.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// The row's fields but its host name and rank number, for comparing.
bool same_row(const gpu_row &a, const gpu_row &b) {
  return a.index == b.index && a.bus == b.bus && a.gpu_node == b.gpu_node &&
         a.cpu_nodes == b.cpu_nodes && a.adapters == b.adapters && a.hidden_by == b.hidden_by;
}

}  // namespace

std::vector<gpu_row> gpu_rows(const report &rep, const std::vector<gpu_view> &views, int h) {
  const host_record &host = rep.hosts[static_cast<std::size_t>(h)];
  std::vector<gpu_row> rows;
  for (int r : host.ranks) {
    gpu_row base;
    base.host = host.name;
    base.rank = r;
    base.cpu_nodes = nodes_of(host, rep.ranks[static_cast<std::size_t>(r)]);
    const gpu_view none;
    // Both choices are named objects of one type, so this binds without a copy, and none must live
    // as long as view.
    const gpu_view &view =
        r < static_cast<int>(views.size()) ? views[static_cast<std::size_t>(r)] : none;
    const std::vector<rank_gpu> &gpus = view.gpus;
    // A rank without GPUs still gets one row; the loop below then has nothing to add.
    if (gpus.empty()) {
      for (const gpu_setting &s : view.hidden) base.hidden_by.push_back(s.variable + "=" + s.value);
      rows.push_back(base);
    }
    for (const rank_gpu &g : gpus) {
      gpu_row row = base;
      row.index = g.index;
      row.bus = g.bus;
      if (host.devices) {
        for (const pci_device &d : host.devices->gpus)
          if (d.bus == g.bus) row.gpu_node = d.numa_node;
        // A negative node means unknown. Without this test, a GPU of unknown node would match
        // adapters whose node is unknown too.
        if (row.gpu_node >= 0)
          for (const pci_device &n : host.devices->nics)
            if (n.numa_node == row.gpu_node) row.adapters.push_back(n.name);
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

bool same_gpu_rows(const std::vector<gpu_row> &a, const std::vector<gpu_row> &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_row);
}

void print_gpus(std::FILE *out, const report &rep, const report_figures &fig, const options &opts) {
  const std::vector<gpu_view> none;
  const std::vector<gpu_view> &views = fig.gpu_views ? *fig.gpu_views : none;
  std::vector<gpu_row> rows;
  std::vector<std::string> after;
  if (opts.compact && fig.layouts) {
    // Each class's hosts grouped by their rows, each group under its first host.
    struct group {
      int first;
      std::vector<gpu_row> rows;
      std::vector<std::string> others;
    };
    std::vector<group> groups;
    for (const layout_class &c : *fig.layouts) {
      // The search starts at this class's own groups, so hosts of different layout classes stay
      // apart even when their rows are equal.
      const std::size_t begin = groups.size();
      for (int h : c.hosts) {
        std::vector<gpu_row> mine = gpu_rows(rep, views, h);
        std::size_t g = begin;
        while (g < groups.size() && !same_gpu_rows(groups[g].rows, mine)) ++g;
        if (g == groups.size())
          groups.push_back({h, std::move(mine), {}});
        else
          groups[g].others.push_back(rep.hosts[static_cast<std::size_t>(h)].name);
      }
    }
    // Classes can interleave: with hosts 0 and 2 in one class but unlike rows, and host 1 in
    // another, the groups arise as 0, 2, 1.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const group &a, const group &b) { return a.first < b.first; });
    for (const group &g : groups) {
      rows.insert(rows.end(), g.rows.begin(), g.rows.end());
      // Keeps after as long as rows, so that its last entry belongs to the group's last row.
      after.resize(rows.size());
      if (!g.others.empty()) after.back() = "  same GPUs on: " + format_hostlist(g.others);
    }
  } else {
    for (int h = 0; h < static_cast<int>(rep.hosts.size()); ++h) {
      std::vector<gpu_row> mine = gpu_rows(rep, views, h);
      rows.insert(rows.end(), mine.begin(), mine.end());
    }
  }
  std::fputs("\n", out);
  print_gpu_table(out, rows, after);
}
