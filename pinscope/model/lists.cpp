#include "lists.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number read from text: where the text goes on after it, nullptr when
// there was no number or it was above the largest allowed.
struct read_result {
  const char *next;
  int value;
};

// The run of decimal digits at p (before end) as a number of at most max.
read_result read_number(const char *p, const char *end, int max) {
  if (p == end || !is_digit(*p)) return {nullptr, 0};
  long long value = 0;
  for (; p != end && is_digit(*p); ++p) {
    value = value * 10 + (*p - '0');
    if (value > max) return {nullptr, 0};
  }
  return {p, static_cast<int>(value)};
}

// Whether b is a + 1, for digit texts of the same length: a's last digits
// that are 9 turn 0 in b and the one before them goes up by one.
bool follows(std::string_view a, std::string_view b) {
  std::size_t i = a.size();
  while (i > 0 && a[i - 1] == '9' && b[i - 1] == '0') --i;
  if (i == 0 || b[i - 1] != a[i - 1] + 1) return false;
  return a.compare(0, i - 1, b, 0, i - 1) == 0;
}

// digits + 1 in place, for digit text that isn't all nines.
void increment(std::string &digits) {
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i > 0) ++digits[i - 1];
}

// The length of the run of digits that ends name.
std::size_t trailing_digits(std::string_view name) {
  std::size_t n = 0;
  while (n < name.size() && is_digit(name[name.size() - 1 - n])) ++n;
  return n;
}

struct group_key {
  std::string_view prefix;
  std::size_t ndigits;
  bool operator==(const group_key &o) const { return ndigits == o.ndigits && prefix == o.prefix; }
};

struct group_key_hash {
  std::size_t operator()(const group_key &k) const {
    return std::hash<std::string_view>()(k.prefix) ^ (k.ndigits * 0x9e3779b97f4a7c15ull);
  }
};

// A name by the number of its group (in order of first appearance) and its
// trailing digits.
struct host_entry {
  std::size_t group;
  std::string_view digits;
  bool operator<(const host_entry &o) const {
    // Within a group the digit texts have one length: text order is number order.
    return group != o.group ? group < o.group : digits < o.digits;
  }
  bool operator==(const host_entry &o) const { return group == o.group && digits == o.digits; }
};

}  // namespace

std::string format_list(const std::vector<int> &ascending) {
  // Items go to a buffer on the stack first, so a list of usual length costs
  // the one allocation of its result.
  constexpr std::size_t item_max = 2 * 11 + 2;  // "-2147483648-2147483647,"
  char buf[512];
  char *p = buf;
  std::string text;
  const std::size_t n = ascending.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j + 1 < n && static_cast<long long>(ascending[j + 1]) - ascending[j] == 1) ++j;
    if (static_cast<std::size_t>(buf + sizeof buf - p) < item_max) {
      text.append(buf, p);
      p = buf;
    }
    if (i != 0) *p++ = ',';
    p = std::to_chars(p, buf + sizeof buf, ascending[i]).ptr;
    if (j != i) {
      *p++ = '-';
      p = std::to_chars(p, buf + sizeof buf, ascending[j]).ptr;
    }
    i = j + 1;
  }
  if (text.empty()) return std::string(buf, p);
  text.append(buf, p);
  return text;
}

std::optional<std::vector<int>> parse_list(const std::string &text, int max_number) {
  const char *p = text.data();
  const char *end = p + text.size();
  if (p != end && end[-1] == '\n') --end;
  if (p == end) return std::vector<int>{};

  std::vector<std::pair<int, int>> runs;
  bool ordered = true;  // each run above the one before it
  for (;;) {
    const read_result a = read_number(p, end, max_number);
    if (!a.next) return std::nullopt;
    read_result b = a;
    if (a.next != end && *a.next == '-') {
      b = read_number(a.next + 1, end, max_number);
      if (!b.next || b.value < a.value) return std::nullopt;
    }
    if (!runs.empty() && a.value <= runs.back().second) ordered = false;
    runs.emplace_back(a.value, b.value);
    p = b.next;
    if (p == end) break;
    if (*p != ',') return std::nullopt;
    ++p;
  }

  if (!ordered) {
    std::sort(runs.begin(), runs.end());
    std::size_t kept = 0;
    for (std::size_t i = 1; i < runs.size(); ++i) {
      if (static_cast<long long>(runs[i].first) <= static_cast<long long>(runs[kept].second) + 1)
        runs[kept].second = std::max(runs[kept].second, runs[i].second);
      else
        runs[++kept] = runs[i];
    }
    runs.resize(kept + 1);
  }

  std::size_t count = 0;
  for (const auto &r : runs) count += static_cast<std::size_t>(r.second) - r.first + 1;
  std::vector<int> numbers;
  numbers.reserve(count);
  for (const auto &r : runs)
    for (int v = r.first;; ++v) {
      numbers.push_back(v);
      if (v == r.second) break;
    }
  return numbers;
}

std::string format_hostlist(const std::vector<std::string> &names) {
  std::vector<std::string_view> prefixes;  // by group number
  std::vector<host_entry> entries;
  entries.reserve(names.size());
  std::unordered_map<group_key, std::size_t, group_key_hash> groups;
  groups.reserve(names.size());
  for (const std::string &name : names) {
    const std::string_view view = name;
    const std::size_t ndigits = trailing_digits(view);
    const std::string_view prefix = view.substr(0, view.size() - ndigits);
    const auto found = groups.try_emplace(group_key{prefix, ndigits}, prefixes.size());
    if (found.second) prefixes.push_back(prefix);
    entries.push_back(host_entry{found.first->second, view.substr(prefix.size())});
  }
  if (!std::is_sorted(entries.begin(), entries.end())) std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());

  std::string text;
  for (std::size_t i = 0; i < entries.size();) {
    const std::size_t group = entries[i].group;
    std::size_t last = i;
    while (last + 1 < entries.size() && entries[last + 1].group == group) ++last;
    if (!text.empty()) text += ',';
    text += prefixes[group];
    if (last == i) {
      text += entries[i].digits;
      i = last + 1;
      continue;
    }
    text += '[';
    for (std::size_t k = i; k <= last;) {
      std::size_t j = k;
      while (j < last && follows(entries[j].digits, entries[j + 1].digits)) ++j;
      if (k != i) text += ',';
      text += entries[k].digits;
      if (j != k) {
        text += '-';
        text += entries[j].digits;
      }
      k = j + 1;
    }
    text += ']';
    i = last + 1;
  }
  return text;
}

std::optional<std::vector<std::string>> parse_hostlist(const std::string &text,
                                                       std::size_t max_names) {
  std::vector<std::string> names;
  if (text.empty()) return names;
  const std::string_view s = text;
  const auto add = [&](std::string_view prefix, std::string_view digits) {
    if (names.size() >= max_names) return false;
    std::string name;
    name.reserve(prefix.size() + digits.size());
    name.append(prefix).append(digits);
    names.push_back(std::move(name));
    return true;
  };
  const auto digits_at = [&](std::size_t from) {
    std::size_t to = from;
    while (to < s.size() && is_digit(s[to])) ++to;
    return s.substr(from, to - from);
  };

  std::size_t p = 0;
  for (;;) {
    const std::size_t stop = s.find_first_of(",[]", p);
    const std::string_view head = s.substr(p, stop == std::string_view::npos ? stop : stop - p);
    if (stop == std::string_view::npos || s[stop] == ',') {
      if (head.empty() || !add(head, {})) return std::nullopt;
      if (stop == std::string_view::npos) return names;
      p = stop + 1;
      continue;
    }
    if (s[stop] == ']') return std::nullopt;
    // prefix[list]
    p = stop + 1;
    for (;;) {
      const std::string_view a = digits_at(p);
      if (a.empty()) return std::nullopt;
      p += a.size();
      if (p < s.size() && s[p] == '-') {
        const std::string_view b = digits_at(p + 1);
        if (b.size() != a.size() || b < a) return std::nullopt;
        p += 1 + b.size();
        std::string cur(a);
        for (;;) {
          if (!add(head, cur)) return std::nullopt;
          if (cur == b) break;
          increment(cur);
        }
      } else if (!add(head, a)) {
        return std::nullopt;
      }
      if (p < s.size() && s[p] == ',') {
        ++p;
        continue;
      }
      if (p < s.size() && s[p] == ']') break;
      return std::nullopt;
    }
    ++p;  // past ']'
    if (p == s.size()) return names;
    if (s[p] != ',') return std::nullopt;
    ++p;
  }
}
