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
// fetched from elsewhere, at most 1400 pixels wide, every text at least 11
// pixels, laid out and written one host at a time in host-list order. A
// host's part: its name, its topology line (or why it was not read) and its
// CPU-less nodes; then every CPU of its topology (without one, CPUs 0 to the
// widest of its threads' sets - 1), in frames of a package's CPUs on one NUMA
// node (without a topology one frame, or under "-numa" rank 0's host by the
// nodes of its node map), each core's CPUs side by side in a frame of their
// own, in lines of at most 64 CPUs wrapped between cores. Each cell is one
// <rect> with data-host (the host name), data-cpu (the CPU number),
// data-ranks (the host's ranks whose threads may use that CPU, as a number
// list; "" when none), data-core (the smallest CPU of its core) and
// data-node (its NUMA node; "" when unknown), its number written over it,
// and a <title> naming every rank and thread that may run there, the
// threads sampled on it and the lines of the problems naming it. A cell of
// one rank has that rank's colour (its position among the host's ranks picks
// one of 12 colours, then each further 12 add a white pattern); of 2 or 3
// ranks stripes of their colours; of more a hatching and the count; of none
// light grey; outside the allowed set dark grey. Under the CPUs the host's
// GPUs and network adapters in frames by NUMA node ("node unknown" last),
// each a <rect> with data-host, data-bus, data-kind, data-ranks (the ranks
// that see the GPU, or run on the adapter's local CPUs) and data-node. The
// cells and devices a problem of fig names are outlined. Each host's legend
// maps colours to ranks. Under "-compact" a part stands for each set of
// hosts of one layout class and equal topologies instead, drawn as its first
// host and named by its host list, which is then its cells' data-host. The
// check block's lines (its rebound notes too) follow as text under the
// picture. The threads drawn are the ranks' OpenMP threads (threads), or
// for a rank of pinscope-run's program without a team its main thread
// (titled "main thread"); the other threads of pinscope-run's program are
// not drawn. fig is derived
// with the problems, and with the layout classes under "-compact".
void print_svg(std::FILE *out, const report &rep, const report_figures &fig, const options &opts);

// The same for a report whose figures were not derived.
void print_svg(std::FILE *out, const report &rep, const options &opts);
