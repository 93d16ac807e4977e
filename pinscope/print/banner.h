// The banner that opens the report, and the program's version.
#pragma once

#include <cstdio>

// The program's version, as the banner and the JSON document give it.
constexpr const char program_version[] = "1.0";

// Writes the banner that opens the report.
void print_banner(std::FILE *out, const char *compiler);
