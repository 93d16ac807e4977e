/*
 * Formats small pieces of the text report, either returning them as strings or writing them
 * straight to the given stream.
 */
#include "text.h"

int get_rankwidth(int nprocs) {
  int width = 1;
  // Each division by ten drops one digit: 100 goes to 10, then to 1, giving width 3.
  for (int n = nprocs; n >= 10; n /= 10) ++width;
  return width;
}

void print_numa_map(std::FILE *out, const numa_record &numa) {
  // Stops at the shorter of numcpus and the vector, so a short map is never read past its end.
  for (int cpu = 0; cpu < numa.numcpus && cpu < static_cast<int>(numa.node_of_cpu.size()); ++cpu)
    std::fprintf(out, "cpu %d, node %d\n", cpu, numa.node_of_cpu[cpu]);
  std::fprintf(out, "show_numa =%d, numa_nodes %d\n", numa.shown ? 1 : 0, numa.nodes);
}

std::string thread_mask(const report &rep, int r, const thread_record &t) {
  if (r == 0 && rep.numa && rep.numa->shown) return draw_mask(t.cpus, &rep.numa->node_of_cpu);
  return draw_mask(t.cpus);
}

std::string warning_text(const report &rep) { return warning_text(rep, get_thread_figures(rep)); }

std::string warning_text(const report &rep, const thread_figures &fig) {
  if (rep.program || !excess_warning(static_cast<int>(rep.hosts.size()), fig.excess_ranks))
    return "";
  if (rep.nprocs < 2) return "WARNING: There are more threads than OpenMP threads";
  return "WARNING: " + std::to_string(fig.excess_ranks) +
         " ranks had more threads per process than OpenMP threads";
}
