// The thread summary and its warning.
#pragma once

#include <cstdio>

#include "options.h"
#include "report.h"

// Writes the thread-count line, the OMP_NUM_THREADS line and, when
// excess_warning holds, the warning.
void print_thread_summary(std::FILE *out, const report &rep, const options &opts);
