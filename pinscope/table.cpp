/*
 * Prints the binding table in fixed columns. print_binding_table works out the widths once, writes
 * two title lines, then calls print_rows for one rank at a time, following the host list or the
 * rank numbers. One markers object passes through all these calls, so a host or rank just shown
 * stays blank in the rows after it.
 */
#include "table.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int thrwidth = 3;  // "thr"

// Column widths fixed once for the whole table.
struct widths {
  int host, rank, oncpu, mask, splitindent;
};

widths table_widths(const tablelayout &layout) {
  widths w;
  w.host = layout.hostwidth;
  w.rank = std::max(layout.rankwidth, 4);  // "rank"
  w.oncpu = layout.show_oncpu ? 6 : 0;     // "on-cpu"
  w.mask = layout.split_mask ? layout.maxmasklen / 2 : layout.maxmasklen;
  // The 13 is the four spaces before the first four columns, 8 characters of pinning text with its
  // leading space, and the space before the mask. The second half of a split mask thus starts
  // under the first; a change to the row formats must change this sum too.
  w.splitindent = w.host + w.rank + thrwidth + w.oncpu + 13;
  return w;
}

// What runs over the whole table: the host name shown last and the rank of
// the previous row.
struct markers {
  std::string host;
  int rank = -1;
};

void print_rows(std::FILE *out, const tablelayout &layout, const widths &w, markers &last,
                int r, const rankinfo &info) {
  const char *host = info.host != nullptr ? info.host->name.c_str() : "";
  const int n = static_cast<int>(info.threads.size());
  for (int k = 0; k < n; ++k) {
    const threadinfo &t = info.threads[k];
    if (last.host != host) {
      std::fprintf(out, " %*s", w.host, host);
      last.host = host;
    } else {
      std::fprintf(out, " %*s", w.host, "");
    }
    if (r != last.rank)
      std::fprintf(out, " %*d", w.rank, r);
    else
      std::fprintf(out, " %*s", w.rank, "");
    last.rank = r;
    std::fprintf(out, " %*d", thrwidth, k);
    if (layout.show_oncpu)
      std::fprintf(out, " %*d", w.oncpu, t.oncpu);
    else
      std::fputs(" ", out);
    if (t.ncpus >= 2)
      std::fprintf(out, " %2d cpus", t.ncpus);
    else
      std::fprintf(out, "  cpu %2d", t.oncpu);
    if (layout.split_mask) {
      const char *mask = t.mask.c_str();
      // A mask shorter than the half width leaves the second line blank instead of being read past
      // its end.
      const size_t first = std::min(std::strlen(mask), static_cast<size_t>(w.mask));
      std::fprintf(out, " %.*s\n%*s%s\n", w.mask, mask, w.splitindent, " ", mask + first);
    } else {
      std::fprintf(out, " %s\n", t.mask.c_str());
    }
  }
}

}  // namespace

void print_binding_table(std::FILE *out, const tablelayout &layout, const hostinfo *list,
                         const std::vector<rankinfo> &ranks) {
  const widths w = table_widths(layout);

  std::fputs("\n", out);
  std::fprintf(out, " %*s %*s %*s %*s %s", w.host, "", w.rank, "", thrwidth, "", w.oncpu, "",
               "---binding");
  // This is 7 + 4 + 1 - 10 = 2. A mask column of 64 then gets 62 dashes, and 10 + 62 equals the 7
  // + 1 + 64 characters of the columns below.
  const int l = static_cast<int>(std::strlen("pinning") + std::strlen("mask") + 1 -
                                 std::strlen("---binding"));
  const int dashes = std::max(l, w.mask - l);
  for (int i = 0; i < dashes; ++i) std::fputc('-', out);
  std::fputs("\n", out);
  std::fprintf(out, " %*s %*s %*s %.*s %*s %s\n", w.host, "host", w.rank, "rank", thrwidth, "thr",
               w.oncpu, "on-cpu", 7, "pinning", "mask");

  markers last;
  const int nprocs = static_cast<int>(ranks.size());
  if (layout.byrank) {
    for (int r = 0; r < nprocs; ++r) print_rows(out, layout, w, last, r, ranks[r]);
  } else {
    for (const hostinfo *h = list; h != nullptr; h = h->next)
      for (int i = 0; i < h->nranks; ++i) {
        const int r = h->ranks[i];
        // The number indexes ranks, so one out of range is passed over. A rank that no host lists
        // gets no row here, though it would under byrank.
        if (r >= 0 && r < nprocs) print_rows(out, layout, w, last, r, ranks[r]);
      }
  }
  std::fputs("\n", out);
}
