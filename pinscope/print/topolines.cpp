/*
 * Hosts are gathered into groups first and printed afterwards, because the line naming a group's
 * other hosts can only be written once the whole host list has been seen.
 */
#include "topolines.h"

#include <string>
#include <vector>

#include "lists.h"
#include "topology.h"

void print_topology(std::FILE *out, const report &rep, const options &opts) {
  // Each line's host and the hosts folded under it, in host-list order.
  struct line_group {
    std::size_t host;
    std::vector<std::string> same;
  };
  std::vector<line_group> groups;
  for (std::size_t i = 0; i < rep.hosts.size(); ++i) {
    const host_record &h = rep.hosts[i];
    bool folded = false;
    if (opts.compact && h.topology)
      for (line_group &g : groups) {
        const host_record &first = rep.hosts[g.host];
        // Comparing with a group's first host is enough, as the others joined by equalling it. A
        // group opened by an unread host has no topology and is passed over.
        if (first.topology && *first.topology == *h.topology) {
          g.same.push_back(h.name);
          folded = true;
          break;
        }
      }
    if (!folded) groups.push_back({i, {}});
  }
  for (const line_group &g : groups) {
    const host_record &h = rep.hosts[g.host];
    std::string line = topology_line(h.name, h.topology);
    if (!h.topology && !h.topology_error.empty()) line += ": " + h.topology_error;
    std::fprintf(out, "%s\n", line.c_str());
    if (!g.same.empty()) std::fprintf(out, "  same topology on: %s\n", format_hostlist(g.same).c_str());
  }
}
