// The binding table: one row per OpenMP thread of every rank.
#pragma once

#include <cstdio>

#include "options.h"
#include "report.h"

// Writes the table, opened and closed by an empty line: the title lines,
// then one row per thread record, grouped by host in list order (ranks
// increasing) or, under "-byrank", by rank. A host name is shown when it
// differs from the one shown last, a rank number on its rank's first row.
void print_binding_table(std::FILE *out, const report &rep, const options &opts);
