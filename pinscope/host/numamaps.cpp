/*
 * Adds up a process's anonymous memory per NUMA node from numa_maps text, and picks the anonymous
 * resident size out of status text. The parsers work on text alone; read_anonymous_by_node opens
 * the live file and hands its content to anonymous_by_node. Each mapping line is first read to its
 * end, then judged as counted or not, and only then added to the totals.
 */
#include "numamaps.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

bool starts_with(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

// The number after head in word, none where the rest is not a number.
std::optional<long long> number_after(std::string_view word, std::string_view head) {
  // A bare head is refused here, because strtoll would read the empty rest as 0.
  if (!starts_with(word, head) || word.size() == head.size()) return std::nullopt;
  const std::string digits(word.substr(head.size()));
  char *end = nullptr;
  const long long n = std::strtoll(digits.c_str(), &end, 10);
  return *end == '\0' && n >= 0 ? std::optional<long long>(n) : std::nullopt;
}

}  // namespace

std::vector<node_memory> anonymous_by_node(std::string_view numa_maps) {
  std::map<int, long long> bytes;
  std::size_t at = 0;
  while (at < numa_maps.size()) {
    std::size_t end = numa_maps.find('\n', at);
    if (end == std::string_view::npos) end = numa_maps.size();
    const std::string line(numa_maps.substr(at, end - at));
    at = end + 1;
    std::istringstream words(line);
    std::string word;
    bool file = false, anonymous = false, huge = false;
    long long page_kib = 0;
    // Page counts wait here until the line is read, since the page size they are multiplied by
    // comes after them in the line.
    std::map<int, long long> pages;
    words >> word;  // the address
    while (words >> word) {
      if (starts_with(word, "file=")) file = true;
      else if (word == "heap" || starts_with(word, "stack") || starts_with(word, "anon=")) anonymous = true;
      else if (word == "huge") huge = true;
      else if (const auto k = number_after(word, "kernelpagesize_kB=")) page_kib = *k;
      else if (word.size() > 1 && word[0] == 'N' && word[1] >= '0' && word[1] <= '9') {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        const auto node = number_after(word.substr(0, eq), "N");
        const auto n = number_after(word.substr(eq), "=");
        // The bound on the node keeps the cast to int in range.
        if (node && n && *node < 1 << 20) pages[static_cast<int>(*node)] += *n;
      }
    }
    // A line with both anon= and file= is dropped unless it is marked huge; without a page size
    // the pages can't be turned into bytes.
    if (!(huge || (anonymous && !file)) || page_kib <= 0) continue;
    // Three pages of 2048 kB add 3 * 2048 * 1024 = 6291456 bytes.
    for (const auto &p : pages) bytes[p.first] += p.second * page_kib * 1024;
  }
  std::vector<node_memory> out;
  // std::map iterates by key, which gives the ascending node order.
  for (const auto &b : bytes)
    if (b.second > 0) out.push_back({b.first, b.second});
  return out;
}

std::optional<long long> anonymous_resident_kib(std::string_view status) {
  // The newline ties the name to a line start and is counted in the 9 characters skipped below.
  const std::size_t at = status.find("\nRssAnon:");
  if (at == std::string_view::npos) return std::nullopt;
  // The copy gives strtoll a terminated string, which a string_view need not be.
  const std::string rest(status.substr(at + 9, 32));
  char *end = nullptr;
  const long long kib = std::strtoll(rest.c_str(), &end, 10);
  // end still at the start means that no digits were found, which is told apart from a real 0.
  return end != rest.c_str() && kib >= 0 ? std::optional<long long>(kib) : std::nullopt;
}

node_memory_reading read_anonymous_by_node(const std::string &proc, int pid) {
  node_memory_reading r;
  std::ifstream in(proc + "/" + std::to_string(pid) + "/numa_maps");
  if (!in) {
    r.error = std::strerror(errno);
    return r;
  }
  std::stringstream text;
  text << in.rdbuf();
  // A process hidden from us reads as empty, as one that ended does.
  if (in.bad()) {
    r.error = std::strerror(errno ? errno : EIO);
    return r;
  }
  r.nodes = anonymous_by_node(text.str());
  return r;
}
