// The number list and host list parsers on arbitrary text, and the
// formatters on arbitrary sets.
//
// Input: byte 0 picks the case by its low two bits, the rest is its data:
//   0  number list text, parsed with numbers up to 4095;
//   1  a CPU bitmap (bit c of the data for CPU c), written as a number list;
//   2  host list text, parsed to at most 4096 names;
//   3  host names, one per line (names that can't come back from a host
//      list, empty or holding '[', ',' or ']', are left out).
//
// Checked: what parses is ascending distinct numbers in range, or names
// that can be written; written lists parse back to what was written (host
// lists: to each distinct name once), and writing that again gives the
// same text.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "lists.h"

namespace {

void check_numbers(const std::vector<int> &numbers) {
  const std::string text = format_list(numbers);
  const auto back = parse_list(text, 4095);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == numbers);
}

void check_names(const std::vector<std::string> &names) {
  const std::string text = format_hostlist(names);
  const auto back = parse_hostlist(text);
  FUZZ_CHECK(back.has_value());
  const std::set<std::string> distinct(names.begin(), names.end());
  FUZZ_CHECK(back->size() == distinct.size());
  FUZZ_CHECK(std::set<std::string>(back->begin(), back->end()) == distinct);
  FUZZ_CHECK(format_hostlist(*back) == text);
}

bool writable(const std::string &name) {
  return !name.empty() && name.find_first_of(",[]") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] & 3) {
    case 0:
      if (const auto numbers = parse_list(text, 4095)) {
        for (std::size_t i = 0; i < numbers->size(); ++i) {
          FUZZ_CHECK((*numbers)[i] >= 0 && (*numbers)[i] <= 4095);
          if (i) FUZZ_CHECK((*numbers)[i - 1] < (*numbers)[i]);
        }
        check_numbers(*numbers);
      }
      break;
    case 1: {
      std::vector<int> numbers;
      for (std::size_t c = 0; c < 8 * text.size() && c < 4096; ++c)
        if (static_cast<unsigned char>(text[c / 8]) >> (c % 8) & 1) numbers.push_back(static_cast<int>(c));
      check_numbers(numbers);
      break;
    }
    case 2:
      if (const auto names = parse_hostlist(text, 4096)) {
        FUZZ_CHECK(names->size() <= 4096);
        for (const std::string &name : *names) FUZZ_CHECK(writable(name));
        check_names(*names);
      }
      break;
    case 3: {
      std::vector<std::string> names;
      std::string name;
      for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n') {
          name += text[i];
          continue;
        }
        if (writable(name)) names.push_back(name);
        name.clear();
      }
      check_names(names);
      break;
    }
  }
  return 0;
}
