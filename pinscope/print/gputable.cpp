/*
 * Prints a table of rank and GPU rows in two passes: the first measures the widest content of each
 * variable column, the second pads the cells to those widths and writes the lines. Rows whose GPUs
 * were hidden get one cell across three columns, so that cell's length also feeds into the bus
 * width before anything is printed.
 */
#include "gputable.h"

#include <algorithm>

#include "lists.h"

namespace {

int digits(int n) { return static_cast<int>(std::to_string(n).size()); }

// Cells are padded without regard to what follows them, so trailing blanks are cut here, for the
// title, the rows and the texts of after alike.
void put_line(std::FILE *out, std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  line += '\n';
  std::fputs(line.c_str(), out);
}

std::string left(const std::string &text, int width) {
  // Text longer than width is kept whole; the max stops a negative count from turning into a huge
  // unsigned length.
  return text + std::string(std::max(0, width - static_cast<int>(text.size())), ' ');
}

std::string right(const std::string &text, int width) {
  return std::string(std::max(0, width - static_cast<int>(text.size())), ' ') + text;
}

// The GPU cell of a row whose GPUs were hidden, or "".
std::string hidden_cell(const gpu_row &r) {
  // An index wins over hidden_by: a row with a GPU never gets this cell.
  if (r.index || r.hidden_by.empty()) return "";
  std::string text = "none (hidden by ";
  for (std::size_t i = 0; i < r.hidden_by.size(); ++i) text += (i ? ", " : "") + r.hidden_by[i];
  return text + ")";
}

}  // namespace

void print_gpu_table(std::FILE *out, const std::vector<gpu_row> &rows,
                     const std::vector<std::string> &after) {
  // The starting widths are the title lengths, so empty rows still give a well-formed title line.
  int host = 4, rank = 4, bus = 3, nodes = 9;
  for (const gpu_row &r : rows) {
    host = std::max(host, static_cast<int>(r.host.size()));
    rank = std::max(rank, digits(r.rank));
    bus = std::max(bus, static_cast<int>(r.bus.size()));
    nodes = std::max(nodes, static_cast<int>(format_list(r.cpu_nodes).size()));
  }
  // A hidden cell spans "gpu", bus and "gpu node": 3 + 1 + bus + 1 + 8.
  for (const gpu_row &r : rows) bus = std::max(bus, static_cast<int>(hidden_cell(r).size()) - 13);
  put_line(out, " " + left("host", host) + "  " + right("rank", rank) + " gpu " + left("bus", bus) +
                    " gpu node " + left("cpu nodes", nodes) + " adapters");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const gpu_row &r = rows[i];
    std::string adapters;
    for (const std::string &a : r.adapters) adapters += (adapters.empty() ? "" : ",") + a;
    const bool gpu = r.index.has_value();
    const std::string hidden = hidden_cell(r);
    // With bus 27 the spanning cell is 40 wide, the exact length of "none (hidden by
    // CUDA_VISIBLE_DEVICES=-1)".
    const std::string gpu_cells =
        !hidden.empty() ? left(hidden, 3 + 1 + bus + 1 + 8)
                        : right(gpu ? std::to_string(*r.index) : "-", 3) + " " +
                              left(gpu ? r.bus : "", bus) + " " +
                              right(!gpu              ? ""
                                    : r.gpu_node >= 0 ? std::to_string(r.gpu_node)
                                                      : "?",
                                    8);
    put_line(out, " " + left(r.host, host) + "  " + right(std::to_string(r.rank), rank) + " " +
                      gpu_cells + " " + left(format_list(r.cpu_nodes), nodes) + " " +
                      (gpu ? adapters : ""));
    // after may be shorter than rows; the bounds check lets the default empty vector mean no extra
    // lines.
    if (i < after.size() && !after[i].empty()) put_line(out, after[i]);
  }
}
