// The picture of the report: for each host a row of CPU cells coloured by the
// ranks that may run there, as one self-contained SVG file.
#pragma once

#include <cstdio>
#include <string>

#include "figures.h"
#include "options.h"
#include "report.h"

// text made safe for XML character data and for an attribute value in either
// quote: "&", "<", ">", '"' and "'" become "&amp;", "&lt;", "&gt;", "&quot;"
// and "&apos;"; tab, line feed and carriage return become "&#9;", "&#10;" and
// "&#13;" (a parser would read them as blanks in an attribute). What XML 1.0
// can't hold at all, even as a reference, becomes U+FFFD in UTF-8: every other
// control character below 32, U+FFFE and U+FFFF, and each byte that doesn't
// begin a well-formed UTF-8 sequence (overlong forms, surrogates and code
// points above U+10FFFF included). The rest passes unchanged.
std::string xml_escape(const std::string &text);

// Writes the picture of rep as one SVG document, with no scripts and nothing
// fetched from elsewhere. For each host in host-list order, its name and a
// row of cells, one per CPU from 0 to the highest CPU any thread of its ranks
// may use (none when no thread may use any); hosts of 256 CPUs or more wrap
// every 64 cells. Each cell is one <rect> with data-host (the host name),
// data-cpu (the CPU number) and data-ranks (the host's ranks whose threads
// may use that CPU, as a number list; "" when none). A cell of one rank has
// that rank's colour (its position among the host's ranks picks one of 12
// colours, then each further 12 add a white pattern); a cell of several ranks
// is striped in their colours; a cell of none is light grey. Cells named by
// a problem of the binding check are outlined. A thread allowed one CPU is
// labelled "r.t" in that cell (the first of several, then "+n"); the threads
// of a rank that share a set of several CPUs are drawn as one thin bar under
// the cells of that set. Under "-numa" the cells of rank 0's host are grouped
// by node (a group of CPUs no node lists last), where a node map was found.
// Each host's legend maps colours to ranks. Under "-compact" a row stands for
// each layout class instead, drawn as its first host and named by its host
// list, which is then its cells' data-host. The check block's lines follow
// as text under the picture. fig is derived with the problems, and with the
// layout classes under "-compact".
void print_svg(std::FILE *out, const report &rep, const report_figures &fig, const options &opts);

// The same for a report whose figures were not derived.
void print_svg(std::FILE *out, const report &rep, const options &opts);
