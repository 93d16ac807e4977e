/*
 * Checks the topology lines as exact text, first from print_topology alone and then inside a whole
 * print_report. job_of builds a report from host names and optional topologies, lines prints it
 * into a string, and the tests compare or search that string. The expected texts are spelled out
 * here, so a change of wording in the printer has to be made here too.
 */
#include "topolines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testio.h"
#include "testjob.h"
#include "testtopo.h"
#include "textreport.h"

namespace {

// One rank of one thread on each host named, each host given its topology
// (none for an unread one).
report job_of(const std::vector<std::string> &names,
              const std::vector<std::optional<host_topology>> &topos) {
  std::vector<rank_spec> ranks;
  for (const std::string &n : names) ranks.push_back({n, {"1..."}});
  report rep = make_job(ranks);
  for (std::size_t i = 0; i < rep.hosts.size(); ++i) {
    // topos is indexed by the report's hosts, so it needs an entry for each host make_job creates,
    // in the same order.
    rep.hosts[i].topology = topos[i];
    if (!topos[i]) rep.hosts[i].topology_error = "hwloc found no Linux topology";
  }
  return rep;
}

std::string lines(const report &rep, bool compact) {
  options opts;
  // print_topology does not look at this switch itself; of the options, only compact changes what
  // it prints.
  opts.topology = true;
  opts.compact = compact;
  return printed([&](std::FILE *out) { print_topology(out, rep, opts); });
}

}  // namespace

TEST(TopologyLines, OneLinePerHostAndFoldedUnderCompact) {
  // Each inner list is one core's CPUs: here CPUs 0 and 2 share a core, in adjacent 0 and 1 do.
  // Both have the same counts and so print the same text; only the comparison of topologies tells
  // them apart.
  const host_topology two = host_of({{0, 2}, {1, 3}});
  const host_topology adjacent = host_of({{0, 1}, {2, 3}});
  // The cores of two with only CPUs 0 and 2 allowed, which is the first core whole, hence "1 core
  // and 2 CPUs allowed (0,2)" in the line wanted for it.
  const host_topology part = host_of({{0, 2}, {1, 3}}, {0, 2});
  const std::string two_line = ": 1 package, 2 cores, 4 CPUs (2 per core), NUMA node 0 (0-3)\n";
  const std::string unread = ": topology not read: hwloc found no Linux topology\n";
  // In the second case n1 opens a group, n2 opens another, and n3 and n4 join the first, so
  // "n[3-4]" is wanted before n2's own line.
  const struct {
    const char *what;
    std::vector<std::string> names;
    std::vector<std::optional<host_topology>> topos;
    bool compact;
    std::string want;
  } cases[] = {
      {"every host its line without -compact",
       {"n1", "n2", "n3"}, {two, two, std::nullopt}, false,
       "  n1" + two_line + "  n2" + two_line + "  n3" + unread},
      {"equal topologies folded under the first, in host-list order",
       {"n1", "n2", "n3", "n4"}, {two, adjacent, two, two}, true,
       "  n1" + two_line + "  same topology on: n[3-4]\n" +
           "  n2: 1 package, 2 cores, 4 CPUs (2 per core), NUMA node 0 (0-3)\n"},
      {"a different allowed set is another topology, and its line says it",
       {"n1", "n2", "n3"}, {two, part, part}, true,
       "  n1" + two_line +
           "  n2: 1 package, 2 cores, 4 CPUs (2 per core), 1 core and 2 CPUs allowed (0,2), "
           "NUMA node 0 (0-3)\n  same topology on: n3\n"},
      {"cores numbered otherwise are another topology",
       {"n1", "n2"}, {two, adjacent}, true,
       "  n1" + two_line + "  n2" + two_line},
      {"unread hosts are never folded, nor folded into",
       {"n1", "n2", "n3"}, {std::nullopt, std::nullopt, two}, true,
       "  n1" + unread + "  n2" + unread + "  n3" + two_line},
      {"one host", {"solo"}, {two}, true, "  solo" + two_line},
  };
  for (const auto &c : cases)
    EXPECT_EQ(lines(job_of(c.names, c.topos), c.compact), c.want) << c.what;
}

// The lines follow the host summary (the host map under -v) and come
// before the NUMA map lines.
TEST(TopologyLines, InTheReportAfterTheHostsBeforeTheNumaLines) {
  // One CPU per core on n1, and no topology on n2, so a read and an unread host are both checked
  // in their place in the report.
  report rep = job_of({"n1", "n2"}, {host_of({{0}, {1}}), std::nullopt});
  rep.compiler = "cc";
  numa_record numa;
  numa.shown = true;
  numa.nodes = 1;
  numa.numcpus = 2;
  numa.node_of_cpu = {0, 0};
  rep.numa = numa;
  options opts;
  opts.topology = true;
  const std::string host_line = "  n1: 1 package, 2 cores, 2 CPUs (1 per core), NUMA node 0 (0-1)\n"
                                "  n2: topology not read: hwloc found no Linux topology\n";
  const std::string numa_lines = "cpu 0, node 0\ncpu 1, node 0\nshow_numa =1, numa_nodes 1\n";
  const std::string plain = printed([&](std::FILE *out) { print_report(out, rep, opts); });
  // Searching for the joined string checks the order and also that nothing stands between the
  // summary, the topology lines, the NUMA lines and the text after them.
  EXPECT_NE(plain.find("There are 2 MPI Processes on 2 hosts with 1 ranks per host\n" + host_line +
                       numa_lines + "Each MPI process"),
            std::string::npos)
      << plain;
  opts.verbose = 1;
  const std::string verbose = printed([&](std::FILE *out) { print_report(out, rep, opts); });
  EXPECT_NE(verbose.find(" n2 1\n\n" + host_line + numa_lines), std::string::npos) << verbose;
  // verbose is still 1 here, so the topology switch is the only difference from the print before.
  opts.topology = false;
  const std::string without = printed([&](std::FILE *out) { print_report(out, rep, opts); });
  EXPECT_EQ(without.find("topology not read"), std::string::npos) << without;
}

// The reason is the JSON's topology_error; a host not tried has none.
TEST(TopologyLines, AnUnreadHostGivesItsReason) {
  report rep = job_of({"n1", "n2"}, {std::nullopt, std::nullopt});
  rep.hosts[0].topology_error = "hwloc found no Linux topology under /dumps/n1";
  // With neither a topology nor a reason, the line must end without the colon that introduces a
  // reason.
  rep.hosts[1].topology_error.clear();
  EXPECT_EQ(lines(rep, false),
            "  n1: topology not read: hwloc found no Linux topology under /dumps/n1\n"
            "  n2: topology not read\n");
}
