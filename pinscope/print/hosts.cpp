/*
 * Prints how a job's ranks are spread over its hosts, from counts and widths already derived in
 * the figures. The summary tests for a single rank before it looks at the verbosity, and only the
 * long form goes on to the host map. The overload without figures derives them and forwards, so
 * both give the same text.
 */
#include "hosts.h"

#include "lists.h"
#include "text.h"

void print_host_summary(std::FILE *out, const report &rep, const report_figures &fig,
                        const options &opts) {
  const int nhosts = static_cast<int>(rep.hosts.size());
  if (rep.nprocs == 1) {
    std::fprintf(out, "There is one MPI rank running on host %s\n", rep.hosts[0].name.c_str());
    return;
  }
  if (opts.verbose == 0) {
    const host_figures &hosts = fig.hosts;
    std::fprintf(out, "There are %d MPI Processes on %d hosts", rep.nprocs, nhosts);
    if (hosts.minranks == hosts.maxranks)
      std::fprintf(out, " with %d ranks per host\n", hosts.minranks);
    else
      std::fprintf(out, "\n  the number of ranks per host varied between %d and %d\n\n",
                   hosts.minranks, hosts.maxranks);
    return;
  }
  std::fprintf(out, "There are %d MPI Processes on %d hosts\n", rep.nprocs, nhosts);
  print_hostmap(out, rep, fig, opts);
}

void print_host_summary(std::FILE *out, const report &rep, const options &opts) {
  print_host_summary(out, rep, derive_figures(rep, {}), opts);
}

void print_hostmap(std::FILE *out, const report &rep, const report_figures &fig,
                   const options &opts) {
  const int hostwidth = fig.hosts.hostwidth;
  const int rankwidth = get_rankwidth(rep.nprocs);
  std::fprintf(out, "\n %*s %*s\n", hostwidth, "Host", rankwidth, "Ranks...");
  // Each number takes rankwidth + 1 columns: a hostwidth of 7 and ranks of 2 digits give 63 / 3 =
  // 21 per line. From a hostwidth of 69 up the result is zero or negative, and every rank then
  // gets a line of its own.
  const int perline = (70 - hostwidth) / (rankwidth + 1);
  for (const host_record &h : rep.hosts) {
    std::fprintf(out, " %*s", hostwidth, h.name.c_str());
    if (opts.compact) {
      std::fprintf(out, " %s\n", format_list(h.ranks).c_str());
      continue;
    }
    int column = 0;
    for (int r : h.ranks) {
      // Breaking before a number, not after one, keeps a host whose last line is exactly full from
      // ending in an empty continuation line.
      if (column >= perline) {
        std::fprintf(out, "\n%*s", hostwidth + 1, " ");
        column = 0;
      }
      std::fprintf(out, " %*d", rankwidth, r);
      ++column;
    }
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "\n");
}
