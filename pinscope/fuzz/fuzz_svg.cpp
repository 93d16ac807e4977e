// The SVG picture of arbitrary models, read back by a strict XML parser.
//
// Input: split at each 0xff byte into fields. Field 0's first byte holds
// the switches (bit 0 "-compact", bit 1 a NUMA map of rank 0's host); each
// further field is a rank (at most 24): its first byte n, then n mod 8 bytes
// of host name (any bytes but 0xff), then 8 bytes per thread (at most 8),
// the thread's CPUs 0-63 as bits.
//
// Checked: the picture is well-formed XML (libxml2 refuses malformed UTF-8,
// control characters and bare "<" or "&"); each row has one cell per CPU
// of its host (0 to the width of its threads' sets, none for a host
// without threads), each CPU once, in one run of cells; every
// data-ranks is a number list of the row's host's ranks; and without
// "-compact" a host name XML can hold comes back as data-host.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "lists.h"
#include "svg.h"

namespace {

struct cell_seen {
  std::string host;
  int cpu;
  std::string ranks;
};

void cells(xmlNode *node, std::vector<cell_seen> &found) {
  for (xmlNode *n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    xmlChar *cpu = xmlGetProp(n, reinterpret_cast<const xmlChar *>("data-cpu"));
    if (cpu) {
      xmlChar *host = xmlGetProp(n, reinterpret_cast<const xmlChar *>("data-host"));
      xmlChar *ranks = xmlGetProp(n, reinterpret_cast<const xmlChar *>("data-ranks"));
      FUZZ_CHECK(host && ranks);
      found.push_back({reinterpret_cast<char *>(host), std::atoi(reinterpret_cast<char *>(cpu)),
                       reinterpret_cast<char *>(ranks)});
      xmlFree(host);
      xmlFree(ranks);
      xmlFree(cpu);
    }
    cells(n->children, found);
  }
}

void quiet(void *, const char *, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  xmlSetGenericErrorFunc(nullptr, quiet);
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xff)
      fields.emplace_back();
    else
      fields.back() += static_cast<char>(data[i]);
  }
  if (fields.size() < 2) return 0;
  if (fields.size() > 25) fields.resize(25);
  const unsigned flags = fields[0].empty() ? 0 : static_cast<unsigned char>(fields[0][0]);

  std::vector<std::string> names;
  std::vector<std::vector<cpuset>> sets;
  for (std::size_t f = 1; f < fields.size(); ++f) {
    const std::string &field = fields[f];
    const std::size_t n = field.empty() ? 0 : static_cast<unsigned char>(field[0]) % 8;
    const std::size_t name_end = std::min(field.size(), 1 + n);
    const std::size_t name_begin = std::min<std::size_t>(1, field.size());
    names.push_back(field.substr(name_begin, name_end - name_begin));
    sets.emplace_back();
    for (std::size_t at = name_end; at + 8 <= field.size() && sets.back().size() < 8; at += 8) {
      cpuset s = make_cpuset(64);
      for (int c = 0; c < 64; ++c)
        if (static_cast<unsigned char>(field[at + c / 8]) >> (c % 8) & 1) add_cpu(s, c);
      sets.back().push_back(s);
    }
  }
  report rep = make_report("", names);
  for (std::size_t r = 0; r < sets.size(); ++r) {
    rank_record results;
    for (const cpuset &s : sets[r])
      results.threads.push_back({static_cast<int>(results.threads.size()), -1, count_cpus(s), s});
    results.nthreads = static_cast<int>(results.threads.size());
    add_rank(rep, static_cast<int>(r), std::move(results));
  }
  if (flags & 2) {
    numa_record numa;
    numa.shown = true;
    numa.nodes = 3;
    numa.numcpus = 48;  // CPUs 48-63 beyond the map
    for (int c = 0; c < 48; ++c) numa.node_of_cpu.push_back(c % 4 - 1);
    rep.numa = numa;
  }
  options opts;
  opts.compact = flags & 1;

  char *text = nullptr;
  std::size_t length = 0;
  std::FILE *out = open_memstream(&text, &length);
  print_svg(out, rep, opts);
  std::fclose(out);
  xmlDoc *doc = xmlReadMemory(text, static_cast<int>(length), "pic.svg", nullptr, XML_PARSE_NONET);
  if (!doc) std::fwrite(text, 1, length, stderr);
  FUZZ_CHECK(doc != nullptr);
  std::free(text);
  std::vector<cell_seen> seen;
  cells(xmlDocGetRootElement(doc), seen);
  xmlFreeDoc(doc);

  // Every cell's ranks a number list.
  for (const cell_seen &c : seen) FUZZ_CHECK(parse_list(c.ranks).has_value());
  if (opts.compact) return 0;

  // Without -compact, host by host: the next cells are this host's, one per
  // CPU of its sets' width, of its ranks only.
  std::size_t at = 0;
  for (const host_record &host : rep.hosts) {
    int highest = -1;
    for (int r : host.ranks)
      for (const thread_record &t : rep.ranks[r].threads) highest = std::max(highest, t.cpus.size - 1);
    const std::set<int> ranks(host.ranks.begin(), host.ranks.end());
    std::set<int> cpus;
    for (int k = 0; k <= highest; ++k, ++at) {
      FUZZ_CHECK(at < seen.size());
      FUZZ_CHECK(seen[at].host == seen[at - k].host);
      cpus.insert(seen[at].cpu);
      const std::vector<int> listed = parse_list(seen[at].ranks).value();
      for (int r : listed) FUZZ_CHECK(ranks.count(r) == 1);
    }
    FUZZ_CHECK(static_cast<int>(cpus.size()) == highest + 1);
    if (highest >= 0) {
      FUZZ_CHECK(*cpus.begin() == 0 && *cpus.rbegin() == highest);
      if (xml_escape(host.name).find("\xEF\xBF\xBD") == std::string::npos)
        FUZZ_CHECK(seen[at - 1].host == host.name);
    }
  }
  FUZZ_CHECK(at == seen.size());
  return 0;
}
