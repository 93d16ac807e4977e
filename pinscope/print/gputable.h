// The -gpus table: one row per rank and GPU it may use.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// A row: a rank and one of its GPUs, or the rank's only row when it has none.
struct gpu_row {
  std::string host;
  int rank = 0;
  std::optional<int> index;           // the GPU's index as the rank sees it; none: no GPU
  std::string bus;                    // the GPU's bus id
  int gpu_node = -1;                  // the GPU's NUMA node; -1: unknown ("?")
  std::vector<int> cpu_nodes;         // the NUMA nodes of the rank's CPUs, ascending
  std::vector<std::string> adapters;  // network adapters on the GPU's node, by name
  std::vector<std::string> hidden_by = {};  // no GPU: "VARIABLE=VALUE" of what hid them
};

// Writes the title line " host  rank gpu bus          gpu node cpu nodes
// adapters" and the rows in the order given. Columns, one blank before
// each: host left-aligned (as wide as "host" or the longest name), a
// second blank, rank right-aligned (as wide as "rank" or the largest
// rank), the index right-aligned to "gpu" ("-" for a rank with no GPU),
// the bus id left-aligned (as wide as "bus" or the longest), the GPU's node
// right-aligned to "gpu node" ("?" when unknown), the CPUs' nodes as a
// number list left-aligned (as wide as "cpu nodes" or the longest), the
// adapters joined by commas. A row without a GPU leaves bus, GPU node and
// adapters blank; where settings hid its GPUs (hidden_by) its GPU cell
// spans the gpu, bus and gpu node columns, left-aligned: "none (hidden by
// CUDA_VISIBLE_DEVICES=-1)", the settings joined by ", ", the bus column
// widened as far as the longest such cell needs. No line ends in blanks.
// after, when not empty, holds one text per row: a text not empty is
// written on a line of its own after its row.
void print_gpu_table(std::FILE *out, const std::vector<gpu_row> &rows,
                     const std::vector<std::string> &after = {});
