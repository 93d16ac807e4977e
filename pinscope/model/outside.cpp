/*
 * Evens out the width of the CPU masks within each host, and finds the CPUs in a rank's thread
 * masks that its host's topology lacks. rank_outside_cpus does the comparison for one rank; the
 * per-host lists and the messages are both built from it, so they agree.
 */
#include "outside.h"

#include <algorithm>

#include "lists.h"

void fit_host_masks(report &rep) {
  for (const host_record &h : rep.hosts) {
    // The widest mask over both thread lists of all the host's ranks has to be known before any
    // mask is widened.
    int width = 0;
    for (int r : h.ranks) {
      for (const thread_record &t : rep.ranks[r].threads) width = std::max(width, t.cpus.size);
      for (const thread_record &t : rep.ranks[r].other_threads) width = std::max(width, t.cpus.size);
    }
    const cpuset wide = make_cpuset(width);
    for (int r : h.ranks) {
      for (thread_record &t : rep.ranks[r].threads)
        if (t.cpus.size < width) t.cpus |= wide;
      for (thread_record &t : rep.ranks[r].other_threads)
        if (t.cpus.size < width) t.cpus |= wide;
    }
  }
}

std::vector<int> rank_outside_cpus(const report &rep, int r) {
  const rank_record &rank = rep.ranks[r];
  // Without a host or a topology there is nothing to compare with, so an empty result can also
  // mean "not known".
  if (rank.host < 0) return {};
  const host_record &host = rep.hosts[rank.host];
  if (!host.topology) return {};
  cpuset outside;
  for (const thread_record &t : rank.threads) outside |= t.cpus;
  outside -= host.topology->cpus;
  return cpu_members(outside);
}

void mark_outside_cpus(report &rep) {
  for (host_record &h : rep.hosts) {
    cpuset outside;
    for (int r : h.ranks)
      for (int c : rank_outside_cpus(rep, r)) {
        // Makes room before the CPU is added: CPU 9 needs a set of size 10.
        if (outside.size <= c) outside |= make_cpuset(c + 1);
        add_cpu(outside, c);
      }
    h.outside_cpus = cpu_members(outside);
  }
}

std::vector<std::string> outside_messages(const report &rep, const std::string &sysroot) {
  std::vector<std::string> lines;
  for (int r = 0; r < static_cast<int>(rep.ranks.size()); ++r) {
    const std::vector<int> outside = rank_outside_cpus(rep, r);
    if (outside.empty()) continue;
    // Indexing by host here and dereferencing topology below rely on the non-empty result, which
    // rank_outside_cpus gives only when both exist.
    const host_record &host = rep.hosts[rep.ranks[r].host];
    const std::string of = sysroot.empty() ? "its topology" : "-sysroot " + sysroot;
    lines.push_back("pinscope: " + host.name + ": rank " + std::to_string(r) + " runs on " +
                    (outside.size() == 1 ? "CPU " : "CPUs ") + format_list(outside) +
                    " outside the CPUs of " + of + " (" +
                    format_list(cpu_members(host.topology->cpus)) + ")");
  }
  return lines;
}
