/*
 * Groups ranks by host name in a singly linked list, in order of first appearance, and prints a
 * summary or a map from it. register_hosts builds the list through create_hostinfo and works out
 * the figures that the printing functions take as arguments.
 */
#include "hosts.h"

int nhosts = 0;

hostinfo *create_hostinfo(hostinfo *list, const std::string &name) {
  hostinfo *h = list;
  // Ends on the last record, not past it, so h is where a new record is linked in; h is null just
  // for an empty list.
  while (h != nullptr) {
    if (h->name == name) return h;
    if (h->next == nullptr) break;
    h = h->next;
  }
  hostinfo *record = new hostinfo;
  record->name = name;
  if (h != nullptr) h->next = record;
  ++nhosts;
  return record;
}

// Needs at least one rank, and a name for each.
hostinfo *register_hosts(const std::vector<std::string> &names, std::vector<rankinfo> &ranks,
                         hostfigures &fig) {
  const int nprocs = static_cast<int>(ranks.size());
  hostinfo *first = create_hostinfo(nullptr, names[0]);
  ranks[0].host = first;
  first->nranks = 1;
  for (int i = 1; i < nprocs; ++i) {
    hostinfo *h = create_hostinfo(first, names[i]);
    ++h->nranks;
    ranks[i].host = h;
  }

  fig.hostwidth = 1;
  // The highest possible count, as maxranks starts from the lowest, so real counts replace them.
  fig.minranks = nprocs;
  fig.maxranks = 1;
  for (hostinfo *h = first; h != nullptr; h = h->next) {
    if (static_cast<int>(h->name.size()) > fig.hostwidth) fig.hostwidth = static_cast<int>(h->name.size());
    if (h->nranks < fig.minranks) fig.minranks = h->nranks;
    if (h->nranks > fig.maxranks) fig.maxranks = h->nranks;
    h->ranks.reserve(h->nranks);
    // The first count served to reserve space; the pass below counts again as it fills ranks.
    h->nranks = 0;
  }
  for (int i = 0; i < nprocs; ++i) {
    ranks[i].host->ranks.push_back(i);
    ++ranks[i].host->nranks;
  }
  return first;
}

void print_host_summary(std::FILE *out, int nprocs, int nhosts, int verbose, const hostinfo *list,
                        int rankwidth, int hostwidth, int minranks, int maxranks) {
  if (nprocs == 1) {
    std::fprintf(out, "There is one MPI rank running on host %s\n", list->name.c_str());
    return;
  }
  if (verbose == 0) {
    std::fprintf(out, "There are %d MPI Processes on %d hosts", nprocs, nhosts);
    if (minranks == maxranks)
      std::fprintf(out, " with %d ranks per host\n", minranks);
    else
      std::fprintf(out, "\n  the number of ranks per host varied between %d and %d\n\n", minranks,
                   maxranks);
    return;
  }
  std::fprintf(out, "There are %d MPI Processes on %d hosts\n", nprocs, nhosts);
  print_hostmap(out, list, rankwidth, hostwidth);
}

void print_hostmap(std::FILE *out, const hostinfo *list, int rankwidth, int hostwidth) {
  std::fprintf(out, "\n %*s %*s\n", hostwidth, "Host", rankwidth, "Ranks...");
  // Each rank takes a space and rankwidth columns: widths 10 and 3 give 60 / 4 = 15 a line. When a
  // long name makes this 0 or less, each rank gets a continuation line of its own.
  const int perline = (70 - hostwidth) / (rankwidth + 1);
  for (const hostinfo *h = list; h != nullptr; h = h->next) {
    std::fprintf(out, " %*s", hostwidth, h->name.c_str());
    int column = 0;
    for (int r : h->ranks) {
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
