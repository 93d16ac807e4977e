// The layout of the picture: for each host its rows of CPU cells, the
// frames of cores and of a package's CPUs on one NUMA node, its device
// boxes and its legend, in pixels, relative to the top of its part of the
// page (svg.cpp writes them as SVG).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "devices.h"
#include "figures.h"
#include "options.h"
#include "report.h"

// Geometry, in pixels. Every line of the picture stays within max_width, so
// that with its margins the picture is at most 1400 pixels wide.
constexpr int margin = 12;
constexpr int max_width = 1400 - 2 * margin;
constexpr int most_line_cpus = 64;  // CPUs on one line of cells at most
constexpr int font = 11;            // the size of every small text
constexpr double digit_w = 0.636;   // a digit's advance per pixel of font size (DejaVu Sans, Verdana)
constexpr double char_w = 0.58;     // a character's advance per pixel of font size, about
constexpr int cell_h_small = 34, cell_h_large = 40;
constexpr int large_most = 32;  // hosts of at most this many CPUs get large cells
constexpr int cell_gap = 1;       // between the CPUs of one core
constexpr int core_gap = 4;       // between two cores
constexpr int group_pad = 5;      // inside a group's frame
constexpr int group_gap = 10;     // between two groups on one line
constexpr int group_label_h = 14;
constexpr int line_gap = 8;
constexpr int chip_h = 34;  // a device
constexpr int device_line_h = group_label_h + group_pad + chip_h + group_pad + line_gap;
constexpr int title_h = 26;
constexpr int heading_h = 20;
constexpr int info_h = 15;
constexpr int legend_h = 18;
constexpr int host_gap = 16;
constexpr int text_line_h = 16;
constexpr int striped_most = 3;  // ranks of a striped cell at most; more are hatched
// The fills of a CPU no rank may use and of one outside the allowed set.
constexpr const char *unused_fill = "#d9d9d9";
constexpr const char *disallowed_fill = "#595959";

// The width of chars characters at font_size, about.
int text_width(std::size_t chars, int font_size);

// The advance of text at font_size in DejaVu Sans, from its glyphs'
// widths by class, rounded up (upper case and m, w wide; f, i, j, l, r, t
// and punctuation narrow): frames and devices are sized to hold their text.
int text_span(const std::string &text, int font_size);

// text split into lines of at most width pixels at the given font size,
// broken after a blank or comma where there is one.
std::vector<std::string> wrapped(const std::string &text, int font_size, int width);

// "rank 3", "ranks 0-1,4", or what stands for none.
std::string ranks_text(const std::vector<int> &ranks, const char *none);

// What a problem of the check names on a host: CPUs and devices, and its
// line.
struct mark {
  std::vector<int> cpus;
  std::vector<std::string> buses;
  std::string text;
};

// A CPU of the host, as drawn: on line `line` of the part's cells, x from
// the left margin.
struct cell {
  int cpu = 0, core = 0, node = -1;
  std::string core_cpus;  // the CPUs of its core as a list, where it has several
  int line = 0, x = 0;
  bool disallowed = false;
  std::vector<int> owners;                     // positions in the host's rank list
  // (position, index into the rank's threads) that may run here, and
  // sampled here; -1 for the main thread of a rank of pinscope-run's
  // program without a team
  std::vector<std::pair<int, int>> threads;
  std::vector<std::pair<int, int>> sampled;
  // pinscope-run's sampler: the threads seen running here over the run,
  // each "rank R thread T, demand D%" ("rank R team M thread T" where its
  // process ran several teams, "rank R libfoo.so thread, ...")
  std::vector<std::string> ran;
  std::vector<std::size_t> marks;              // indexes into the host's marks
};

// A GPU or network adapter of the host, as drawn.
struct chip {
  int line = 0, x = 0, width = 0;
  const pci_device *device = nullptr;
  bool gpu = false;
  std::vector<int> owners;                  // GPU: positions of the ranks that see it; adapter: near it
  std::vector<std::pair<int, int>> indexes;  // GPU: (position, index as that rank sees it)
  std::vector<std::size_t> marks;
  std::string first, second;                // its two lines of text
};

// A frame: a core's, a group's (package and node) or a device box's, on
// one line (a group that wraps has a frame per line).
struct frame {
  int line = 0, x = 0, width = 0;
  int core = 0;  // a core frame's smallest CPU
  std::string label;
};

// One entry of a host's legend: a rank's colour, or a key of what else is
// drawn (fill "dot", "outline", or a fill).
struct legend_entry {
  int row = 0, x = 0;
  int owner = -1;  // a rank's position, or -1 for a key
  std::string fill, text;
};

// One host's part of the picture, its places relative to the part's top.
struct host_part {
  int host = 0;
  std::string name;                   // the row's name: the host's, or a class's host list
  std::vector<std::string> heading;   // bold lines above it
  std::vector<std::string> info;      // small lines under the heading
  int cell_w = 17, cell_h = cell_h_small, number_font = font;
  std::vector<cell> cells;  // in drawing order
  std::vector<frame> cores, groups;
  std::vector<mark> marks;
  std::vector<chip> chips;
  std::vector<frame> device_groups;
  std::vector<legend_entry> legend;
  int lines = 0, device_lines = 0;
  int lines_y = 0, devices_y = 0, legend_y = 0;
  int line_h() const { return group_label_h + group_pad + cell_h + group_pad + line_gap; }
  int width = 0, height = 0;
};

// The part of host h, named name (with more after it in the heading):
// every CPU of its topology (without one, CPUs 0 to the widest of its
// threads' sets - 1) in frames of a package's CPUs on one NUMA node, each
// core's CPUs side by side, in lines of at most most_line_cpus wrapped
// between cores; its GPUs and adapters in frames by NUMA node; what each
// cell and device holds, and the problems (the check's, host by host) that
// name them. A thread pinscope-run sampled over the run marks each cell it
// ran on (ran), OpenMP threads and the others alike, in place of the CPU it
// was on at the report (sampled).
host_part lay_out_host(const report &rep, int h, std::string name, const std::string &more,
                       const std::vector<problem> &problems);

// The rows of the picture: a host drawn, the name of its row and more for
// the heading. Under "-compact" hosts of one layout and one topology fold
// into the row of the first of them.
struct picture_row {
  int host;
  std::string name, more;
};

// The rows in the order they are drawn: every host, or under "-compact"
// (fig derived with the layout classes) one row for each set of hosts of
// one layout class and equal topologies, named by its host list.
std::vector<picture_row> picture_rows(const report &rep, const report_figures &fig, const options &opts);
