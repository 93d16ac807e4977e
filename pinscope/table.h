// The binding table: one row per OpenMP thread of every rank.
#pragma once

#include <cstdio>
#include <vector>

#include "records.h"

// Settings and widths that shape the table.
struct tablelayout {
  int byrank = 0;      // list rows by rank rather than grouped by host
  int show_oncpu = 0;  // show the on-cpu column
  int split_mask = 0;  // print each mask in two halves
  int hostwidth = 1;   // width of the host column
  int rankwidth = 1;   // digits of the largest rank number
  int maxmasklen = 0;  // longest mask of any thread
};

// Writes the table, opened and closed by an empty line: the title lines,
// then one row per thread record, grouped by host in list order (ranks
// increasing) or, under byrank, by rank. A host name is shown when it
// differs from the one shown last, a rank number on its rank's first row.
void print_binding_table(std::FILE *out, const tablelayout &layout, const hostinfo *list,
                         const std::vector<rankinfo> &ranks);
