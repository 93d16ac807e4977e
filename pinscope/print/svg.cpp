/*
 * Draws a report as one SVG picture: a title, a part for each host with its CPUs, devices and
 * legend, and below them the lines of the check. Positions come from lay_out_host, and the code
 * here turns them into elements, fills and pointer titles. Fills go through a paint_book, which
 * hands out plain colours directly and collects a definition for each pattern. As the definitions
 * stand ahead of the parts in the output, print_svg goes through the rows twice: enter_fills first
 * gathers the patterns and sizes, then print_part writes with the same book. Both passes must lay
 * out the hosts alike.
 */
#include "svg.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hostlayout.h"
#include "lists.h"

namespace {

// Twelve colours told apart at a glance, none of them grey.
constexpr const char *palette[12] = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
    "#e377c2", "#bcbd22", "#17becf", "#393b79", "#ffd92f", "#a6cee3",
};
// Must equal the length of palette, since colours are picked by a remainder of this number.
constexpr int npalette = 12;
// The 12 colours plain, then with white diagonals, dots and bands.
constexpr int npaints = 4 * npalette;
// The pattern's definition in fill_of has this id written out in its text, so the two have to
// change together.
constexpr const char *many_id = "many";
// Used for the legend's outline; mark_stroke has the same colour written out, and the legend is
// right only while they agree.
constexpr const char *problem_stroke = "#d00000";

// The fills the picture uses: plain colours inline, patterns by reference to
// one definition each, made on first use.
struct paint_book {
  // The key keeps the order of the paints, so {1, 2} and {2, 1} are two patterns. The key {-1},
  // which no real paint can form, stands for the one hatching shared by all larger sets.
  std::map<std::vector<int>, std::string> ids;  // paints of a pattern -> its id
  std::string defs;                             // the pattern definitions
};

// The fill for a cell of the given paints (one per rank, each below
// npaints): a colour or a pattern of one paint, stripes of up to
// striped_most, hatching beyond.
std::string fill_of(paint_book &book, const std::vector<int> &paints) {
  if (paints.empty()) return unused_fill;
  // Paints below 12 are plain colours and need no definition.
  if (paints.size() == 1 && paints[0] < npalette) return palette[paints[0]];
  const bool many = paints.size() > static_cast<std::size_t>(striped_most);
  // Looks up and reserves in one step: a known pattern returns its reference at once, a new one
  // gets an entry whose id is filled in next.
  auto [at, added] = book.ids.try_emplace(many ? std::vector<int>{-1} : paints);
  if (!added) return "url(#" + at->second + ")";
  // The new entry is already counted, so the first pattern gets number 0. Single paints and
  // stripes share the numbering, as in p0 followed by s1, and the hatching takes up a number as
  // well, so no id is given twice.
  at->second = many ? many_id : (paints.size() == 1 ? "p" : "s") + std::to_string(book.ids.size() - 1);
  const std::string &id = at->second;
  char buf[256];
  if (many) {
    // Dark diagonals on white: no rank's colour.
    book.defs += "<pattern id=\"many\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\" "
                 "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#ffffff\"/>"
                 "<rect width=\"2\" height=\"6\" fill=\"#404040\"/></pattern>\n";
  } else if (paints.size() == 1) {
    // A paint is a colour plus 12 times a style: 14 is colour 14 % 12 = 2 in style 14 / 12 = 1,
    // the diagonals.
    const int p = paints[0];
    std::snprintf(buf, sizeof buf,
                  "<pattern id=\"%s\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\">"
                  "<rect width=\"6\" height=\"6\" fill=\"%s\"/>",
                  id.c_str(), palette[p % npalette]);
    book.defs += buf;
    // Style 0 was returned above as a plain colour, and paints stay below 48, so the default is
    // style 3, the bands.
    switch (p / npalette) {
      case 1: book.defs += "<path d=\"M0,6L6,0\" stroke=\"#fff\" stroke-width=\"1.5\"/>"; break;
      case 2: book.defs += "<circle cx=\"3\" cy=\"3\" r=\"1.4\" fill=\"#fff\"/>"; break;
      default: book.defs += "<rect y=\"2\" width=\"6\" height=\"2\" fill=\"#fff\"/>"; break;
    }
    book.defs += "</pattern>\n";
  } else {
    // Diagonal stripes of 5 pixels, one per rank, repeating.
    std::snprintf(buf, sizeof buf,
                  "<pattern id=\"%s\" patternUnits=\"userSpaceOnUse\" width=\"%zu\" height=\"8\" "
                  "patternTransform=\"rotate(45)\">",
                  id.c_str(), 5 * paints.size());
    book.defs += buf;
    // The stripes fill the tile exactly: three ranks make it 15 wide, with stripes at 0, 5 and 10.
    // A stripe has the base colour only, so paint 14 gives the same stripe as paint 2.
    for (std::size_t i = 0; i < paints.size(); ++i) {
      std::snprintf(buf, sizeof buf, "<rect x=\"%zu\" width=\"5\" height=\"8\" fill=\"%s\"/>", 5 * i,
                    palette[paints[i] % npalette]);
      book.defs += buf;
    }
    book.defs += "</pattern>\n";
  }
  return "url(#" + id + ")";
}

// The paints of a host's ranks at the given positions.
std::vector<int> paints_of(const std::vector<int> &positions) {
  std::vector<int> paints;
  paints.reserve(positions.size());
  // Paints repeat after 48 ranks of a host: position 50 has the paint of position 2.
  for (int i : positions) paints.push_back(i % npaints);
  return paints;
}

// Enters the fills of part's cells and legend in book, as print_part will
// use them.
void enter_fills(paint_book &book, const host_part &part) {
  // Called for what fill_of leaves in the book; the returned fills are dropped. The conditions
  // have to match those in print_part: a pattern first met while writing would be added after the
  // definitions were printed, and its reference would point to nothing. Cells not allowed,
  // adapters and legend entries without an owner have fixed fills and are passed over.
  for (const cell &k : part.cells)
    if (!k.disallowed) fill_of(book, paints_of(k.owners));
  for (const chip &c : part.chips)
    if (c.gpu) fill_of(book, paints_of(c.owners));
  for (const legend_entry &e : part.legend)
    if (e.owner >= 0) fill_of(book, paints_of({e.owner}));
}

// A cell's title: where the CPU sits, every rank and thread that may run
// there, the threads sampled on it and the problems naming it.
std::string cell_title(const report &rep, const host_part &part, const cell &k) {
  const host_record &host = rep.hosts[part.host];
  std::string t = part.name + " CPU " + std::to_string(k.cpu);
  if (!k.core_cpus.empty()) t += ", core of CPUs " + k.core_cpus;
  if (k.node >= 0) t += ", NUMA node " + std::to_string(k.node);
  if (k.disallowed) t += ", not allowed";
  if (k.threads.empty()) t += "\nno rank";
  // Each pass takes the run of neighbouring entries with the same rank and writes one line for it,
  // so a rank's threads have to stand together in k.threads.
  for (std::size_t j = 0; j < k.threads.size();) {
    std::vector<int> threads;
    // A position in the host's list of ranks, which host.ranks turns into the rank's number in the
    // job.
    const int i = k.threads[j].first;
    for (; j < k.threads.size() && k.threads[j].first == i; ++j) threads.push_back(k.threads[j].second);
    const rank_record &rank = rep.ranks[host.ranks[i]];
    t += "\nrank " + std::to_string(host.ranks[i]);
    const char *between = " ";
    // A lone -1 stands for the main thread rather than an index into the rank's threads.
    if (threads == std::vector<int>{-1}) t += " main thread";
    for (const std::string &named : omp_threads_named(omp_ids(rank, threads))) {
      t += between + named;
      between = ", ";
    }
  }
  // Here too a negative thread number means the main thread, and must not reach the index into
  // threads.
  for (const auto &[i, n] : k.sampled)
    t += "\nsampled here: rank " + std::to_string(host.ranks[i]) + " " +
         (n < 0 ? std::string("main thread") : omp_thread_name(rep.ranks[host.ranks[i]].threads[n]));
  for (const std::string &r : k.ran) t += "\nran here: " + r;
  // Marks are indexes into the part's list, so cells and devices can refer to the same problem
  // text.
  for (std::size_t m : k.marks) t += "\nproblem: " + part.marks[m].text;
  return t;
}

// The fill of what the ranks at positions may use: their colour, stripes,
// hatching, or the grey of none.
std::string owners_fill(paint_book &book, const std::vector<int> &positions) {
  return fill_of(book, paints_of(positions));
}

// A problem stroke where marks are, else nothing.
const char *mark_stroke(const std::vector<std::size_t> &marks) {
  // The leading space lets the result follow the previous attribute directly in the format.
  return marks.empty() ? "" : " stroke=\"#d00000\" stroke-width=\"2\"";
}

// Writes one host as a group whose upper edge is at top. SVG paints in document order, so frames
// come first, then cells, and then the numbers and marks that lie on them. All the part's x
// positions count from the margin and its y offsets from top.
void print_part(std::FILE *out, const report &rep, const host_part &part, int top, paint_book &book) {
  const host_record &host = rep.hosts[part.host];
  const std::string name = xml_escape(part.name);
  const int cw = part.cell_w, ch = part.cell_h;
  std::fprintf(out, "<g data-host=\"%s\">\n", name.c_str());
  // Moves down through the heading and info lines only. Everything below is placed from top by the
  // offsets of the layout, which must have allowed for the same line heights.
  int y = top;
  for (const std::string &l : part.heading) {
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"13\" font-weight=\"bold\">%s</text>\n", margin,
                 y + 14, xml_escape(l).c_str());
    y += heading_h;
  }
  for (const std::string &l : part.info) {
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"%d\" fill=\"#333\">%s</text>\n", margin, y + 11,
                 font, xml_escape(l).c_str());
    y += info_h;
  }
  const auto line_top = [&](int line) { return top + part.lines_y + line * part.line_h(); };
  // Leaves the same label height and padding that print_frame adds around its content, so that the
  // cells fall inside their group's frame.
  const auto cells_y = [&](int line) { return line_top(line) + group_label_h + group_pad; };
  // Shared by CPU groups and device groups, which differ in the height of their content: a cell
  // for the first, a chip for the second.
  const auto print_frame = [&](const frame &g, int frame_top, int inner_h) {
    std::fprintf(out,
                 "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" rx=\"4\" fill=\"#f7f7f7\" "
                 "stroke=\"#9a9a9a\"/>\n",
                 margin + g.x, frame_top, g.width, group_label_h + 2 * group_pad + inner_h);
    if (!g.label.empty())
      std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"%d\">%s</text>\n", margin + g.x + group_pad,
                   frame_top + 13, font, xml_escape(g.label).c_str());
  };
  for (const frame &g : part.groups) print_frame(g, line_top(g.line), ch);
  for (const frame &c : part.cores)
    std::fprintf(out,
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%d\" height=\"%d\" rx=\"2\" fill=\"none\" "
                 "stroke=\"#707070\" data-host=\"%s\" data-core=\"%d\"/>\n",
                 margin + c.x - 1.5, cells_y(c.line) - 1.5, c.width + 3, ch + 3, name.c_str(), c.core);

  // Kept outside the loops and cleared for each cell and chip, to reuse its memory.
  std::vector<int> ranks;
  for (const cell &k : part.cells) {
    const int x = margin + k.x, cy = cells_y(k.line);
    ranks.clear();
    // Owners are positions on this host; the data-ranks attribute gives the job's rank numbers
    // instead.
    for (int i : k.owners) ranks.push_back(host.ranks[i]);
    // A CPU that is not allowed shows as such whoever owns it, the same exception as in
    // enter_fills.
    const std::string fill = k.disallowed ? disallowed_fill : owners_fill(book, k.owners);
    // The data attributes repeat in plain values what the title tells in words. An unknown node
    // gives an empty data-node, not -1.
    std::fprintf(out,
                 "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"%s data-host=\"%s\" "
                 "data-cpu=\"%d\" data-ranks=\"%s\" data-core=\"%d\" data-node=\"%s\"><title>%s</title></rect>\n",
                 x, cy, cw, ch, fill.c_str(), mark_stroke(k.marks), name.c_str(), k.cpu,
                 format_list(ranks).c_str(), k.core, k.node < 0 ? "" : std::to_string(k.node).c_str(),
                 xml_escape(cell_title(rep, part, k)).c_str());
    // Numbers over a white halo, so that they read on every colour; none
    // of it takes the pointer from the cell and its title.
    std::fprintf(out,
                 "<text x=\"%d\" y=\"%d\" font-size=\"%d\" text-anchor=\"middle\" fill=\"%s\"%s "
                 "pointer-events=\"none\">%d</text>\n",
                 x + cw / 2, cy + part.number_font + 1, part.number_font, k.disallowed ? "#fff" : "#000",
                 k.disallowed ? "" : " stroke=\"#fff\" stroke-width=\"2.5\" paint-order=\"stroke\"", k.cpu);
    // Beyond striped_most all cells have the same hatching, which no longer tells how many ranks
    // share the CPU, so their number is written on it.
    if (k.owners.size() > static_cast<std::size_t>(striped_most))
      std::fprintf(out,
                   "<text x=\"%d\" y=\"%d\" font-size=\"%d\" font-weight=\"bold\" text-anchor=\"middle\" "
                   "fill=\"#000\" stroke=\"#fff\" stroke-width=\"3\" paint-order=\"stroke\" "
                   "pointer-events=\"none\">%zu</text>\n",
                   x + cw / 2, cy + ch - 11, font, k.owners.size());
    if (!k.sampled.empty())
      std::fprintf(out,
                   "<circle cx=\"%d\" cy=\"%d\" r=\"2.5\" fill=\"#000\" stroke=\"#fff\" "
                   "pointer-events=\"none\"/>\n",
                   x + cw / 2, cy + ch - 5);
    if (!k.ran.empty())
      std::fprintf(out,
                   "<circle cx=\"%d\" cy=\"%d\" r=\"3\" fill=\"#fff\" stroke=\"#000\" "
                   "stroke-width=\"1.5\" pointer-events=\"none\"/>\n",
                   x + cw / 2, cy + ch - 5);
  }

  const auto device_top = [&](int line) { return top + part.devices_y + line * device_line_h; };
  for (const frame &g : part.device_groups) print_frame(g, device_top(g.line), chip_h);
  for (const chip &c : part.chips) {
    // The same offset inside the frame as for cells, so that chips sit below their group's label.
    const int x = margin + c.x, cy = device_top(c.line) + group_label_h + group_pad;
    ranks.clear();
    for (int i : c.owners) ranks.push_back(host.ranks[i]);
    const pci_device &d = *c.device;
    // Opens a parenthesis that stays open over the NUMA node and the local CPUs and is closed
    // after them, giving for instance "(vendor, NUMA node 1, local CPUs 0-7)".
    std::string title = part.name + " " + (c.gpu ? "GPU " : d.kind + " adapter " + (d.name.empty() ? "" : d.name + " ")) +
                        d.bus + " (" + d.vendor + ", " +
                        (d.numa_node < 0 ? std::string("NUMA node unknown") : "NUMA node " + std::to_string(d.numa_node));
    const std::vector<int> local = cpu_members(d.local_cpus);
    if (!local.empty()) title += ", local CPUs " + format_list(local);
    title += ")";
    if (d.uuid) title += "\n" + *d.uuid;
    // A GPU can have a different index in each rank, so every rank that sees it gets a line with
    // its own. For another adapter the ranks that run near it are named together.
    if (c.gpu) {
      if (c.indexes.empty()) title += "\nno rank sees it";
      for (const auto &[i, index] : c.indexes)
        title += "\nrank " + std::to_string(host.ranks[i]) + " sees it as GPU " + std::to_string(index);
    } else {
      title += "\n" + (ranks.empty() ? std::string("no rank runs near it") : ranks_text(ranks, "") + " run near it");
    }
    for (std::size_t m : c.marks) title += "\nproblem: " + part.marks[m].text;
    std::fprintf(out,
                 "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" rx=\"3\" fill=\"#ffffff\"%s data-host=\"%s\" "
                 "data-bus=\"%s\" data-kind=\"%s\" data-ranks=\"%s\" data-node=\"%s\"><title>%s</title></rect>\n",
                 x, cy, c.width, chip_h, c.marks.empty() ? " stroke=\"#707070\"" : mark_stroke(c.marks),
                 name.c_str(), xml_escape(d.bus).c_str(), c.gpu ? "gpu" : xml_escape(d.kind).c_str(),
                 format_list(ranks).c_str(), d.numa_node < 0 ? "" : std::to_string(d.numa_node).c_str(),
                 xml_escape(title).c_str());
    // The rank colours fill only a strip 10 wide at the chip's left edge, so the two texts stay
    // readable on white; adapters get a white strip. The temporary string behind c_str() lives
    // until the call has ended.
    std::fprintf(out,
                 "<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"%d\" fill=\"%s\" pointer-events=\"none\"/>\n"
                 "<text x=\"%d\" y=\"%d\" font-size=\"%d\" pointer-events=\"none\">%s</text>\n"
                 "<text x=\"%d\" y=\"%d\" font-size=\"%d\" fill=\"#333\" pointer-events=\"none\">%s</text>\n",
                 x + 3, cy + 3, chip_h - 6, c.gpu ? owners_fill(book, c.owners).c_str() : "#ffffff",
                 x + 19, cy + 14, font, xml_escape(c.first).c_str(), x + 19, cy + 28, font,
                 xml_escape(c.second).c_str());
  }

  // The fill is either one of the words dot, ring and outline, which draw the mark they explain,
  // or a colour. An entry with an owner takes that rank's fill from the book, so its box matches
  // the cells.
  for (const legend_entry &e : part.legend) {
    const int x = margin + e.x, ly = top + part.legend_y + e.row * legend_h;
    if (e.fill == "dot")
      std::fprintf(out, "<circle cx=\"%d\" cy=\"%d\" r=\"2.5\" fill=\"#000\"/>", x + 6, ly + 8);
    else if (e.fill == "ring")
      std::fprintf(out, "<circle cx=\"%d\" cy=\"%d\" r=\"3\" fill=\"#fff\" stroke=\"#000\" stroke-width=\"1.5\"/>",
                   x + 6, ly + 8);
    else if (e.fill == "outline")
      std::fprintf(out,
                   "<rect x=\"%d\" y=\"%d\" width=\"11\" height=\"11\" fill=\"none\" stroke=\"%s\" "
                   "stroke-width=\"2\"/>",
                   x + 1, ly + 3, problem_stroke);
    else
      std::fprintf(out, "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\" stroke=\"#707070\"/>",
                   x, ly + 2, e.owner >= 0 ? owners_fill(book, {e.owner}).c_str() : e.fill.c_str());
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"%d\">%s</text>\n", x + 16, ly + 12, font,
                 e.text.c_str());
  }
  std::fputs("</g>\n", out);
}

}  // namespace


// Makes any bytes fit for XML text and attributes. Valid UTF-8 is copied, markup characters become
// entities, and what XML cannot hold becomes U+FFFD, so the result is well formed whatever names
// the report contains.
std::string xml_escape(const std::string &text) {
  static const char replacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  // Read as unsigned, since bytes from 0x80 on could be negative as char and would then pass the
  // test for ASCII.
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Tabs and line ends are written as references because a parser turns raw ones in an
        // attribute into spaces.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
          // XML 1.0 has no place for the other control characters, not even as references.
          if (c < 0x20)
            out += replacement;
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A multibyte sequence: its length by the lead byte, then the smallest
    // and largest code point of that length that are allowed.
    std::size_t len = 0;
    // Lead bytes matching none of the ranges below leave len at 0 and count as invalid: stray
    // continuation bytes, 0xC0 and 0xC1, which could only start overlong forms, and those from
    // 0xF5 on.
    std::uint32_t cp = 0, least = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, least = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, least = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, least = 0x10000;
    // Checked before the loop, so that a sequence cut off at the end of the text is not read past
    // it.
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      // Each following byte must be 10xxxxxx and adds six bits: E2 82 AC goes from 0x2 over 0x82
      // to 0x20AC.
      ok = (s[i + k] & 0xC0) == 0x80;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // Refuses overlong forms, such as E0 80 80 with a value below 0x800, then surrogates, values
    // beyond Unicode and the two noncharacters that XML excludes.
    ok = ok && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE &&
         cp != 0xFFFF;
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      // Only one byte is skipped, so that a good character after a broken start is kept: E2 82 41
      // gives two replacements and then A.
      out += replacement;
      ++i;
    }
  }
  return out;
}

namespace {

// The check's lines are set in DejaVu Sans Mono, whose every character
// advances 0.602 of the font size (wider than text_width's estimate).
constexpr double mono_w = 0.602;

// Adding 0.999 before the cut rounds up: 10 characters at size 12 take 72.24 and give 73, so that
// a line is not reckoned narrower than it is.
int mono_width(std::size_t chars, int font_size) {
  return static_cast<int>(static_cast<double>(chars) * mono_w * font_size + 0.999);
}

}  // namespace

// For callers without figures of their own: derives them, with the compact option passed on, and
// hands over to the form below.
void print_svg(std::FILE *out, const report &rep, const options &opts) {
  print_svg(out, rep, derive_figures(rep, {true, opts.compact}), opts);
}

void print_svg(std::FILE *out, const report &rep, const report_figures &fig, const options &opts) {
  // The figures must hold the problems, as value() throws where they are absent; notes and
  // wandering may be missing and then count as empty.
  const std::vector<problem> &problems = fig.problems.value();
  const std::vector<picture_row> rows = picture_rows(rep, fig, opts);
  std::vector<std::string> lines;
  static const std::vector<rebound_note> none;
  for (const std::string &l : check_lines(rep, problems, fig.notes ? *fig.notes : none,
                                           fig.wandering ? *fig.wandering : std::vector<wandering_note>{})) {
    // For a line of blanks the search gives npos; the minimum turns that into the line's length,
    // so that substr stays in range.
    const std::size_t indent = std::min(l.find_first_not_of(' '), l.size());
    bool first = true;
    // wrapped counts text_width's characters: as many mono ones fit.
    const int room = static_cast<int>((max_width - mono_width(indent + 2, 12)) * char_w / mono_w);
    // Continuation pieces are set two columns further in than the first. The room was reckoned
    // with those two columns already taken off, so both kinds fit.
    for (std::string &w : wrapped(l.substr(indent), 12, room)) {
      lines.push_back(std::string(first ? indent : indent + 2, ' ') + w);
      first = false;
    }
  }

  // Made of numbers and fixed words only, so it is printed without escaping.
  const std::string title = std::to_string(rep.nprocs) + (rep.nprocs == 1 ? " rank" : " ranks") +
                            " on " + std::to_string(rep.hosts.size()) +
                            (rep.hosts.size() == 1 ? " host" : " hosts");

  // Two passes over the rows, each laying out one host at a time: the first
  // finds the picture's size and the patterns to define ahead of their use,
  // the second writes; so only one host's layout is held at once.
  paint_book book;
  int width = text_width(title.size(), 14);
  int height = title_h;
  // Must make the same lay_out_host calls as the writing pass below, or the height and the
  // patterns would not fit what is drawn.
  for (const picture_row &w : rows) {
    const host_part p = lay_out_host(rep, w.host, w.name, w.more, problems);
    enter_fills(book, p);
    width = std::max(width, p.width);
    height += p.height + host_gap;
  }
  for (const std::string &l : lines) width = std::max(width, mono_width(l.size(), 12));
  // The limit is applied before the margins are added, so the picture can be up to max_width plus
  // two margins wide.
  width = std::min(width, max_width);
  height += static_cast<int>(lines.size()) * text_line_h;
  width += 2 * margin;
  height += 2 * margin;

  // The doubled percent signs in the format come out as the single ones of width="100%".
  std::fprintf(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
               "viewBox=\"0 0 %d %d\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n"
               "<title>pinscope: %s</title>\n"
               "<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n",
               width, height, width, height, title.c_str());
  // The book is complete here: the second pass finds each pattern by its key and only refers to
  // it.
  if (!book.defs.empty()) std::fprintf(out, "<defs>\n%s</defs>\n", book.defs.c_str());
  std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"15\">%s</text>\n", margin, margin + 15,
               title.c_str());
  // From here top advances by the amounts that were added to height, so it ends one margin above
  // the lower edge.
  int top = margin + title_h;
  for (const picture_row &w : rows) {
    const host_part p = lay_out_host(rep, w.host, w.name, w.more, problems);
    print_part(out, rep, p, top, book);
    top += p.height + host_gap;
  }
  for (const std::string &l : lines) {
    // The indent is drawn as a shift in x, since SVG by default drops spaces at the start of a
    // text.
    const std::size_t indent = std::min(l.find_first_not_of(' '), l.size());
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-size=\"12\" font-family=\"DejaVu Sans Mono, monospace\">%s</text>\n",
                 margin + text_width(indent, 12), top + 12, xml_escape(l.substr(indent)).c_str());
    top += text_line_h;
  }
  std::fputs("</svg>\n", out);
}
