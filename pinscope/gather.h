// Moving host names to rank 0.
#pragma once

#include <vector>

#include "hosts.h"
#include "records.h"

// Every rank above 0 sends its host name to rank 0 (TAG_HOST); rank 0
// receives them from ranks 1, 2, ... in turn, each whole whatever its length,
// and builds the host list. Returns the list's first record on rank 0,
// nullptr elsewhere.
hostinfo *gather_hosts(int rank, int nprocs, const char *hostname, std::vector<rankinfo> &ranks,
                       hostfigures &fig);
