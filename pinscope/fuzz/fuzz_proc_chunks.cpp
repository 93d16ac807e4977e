// The chunk reader of /proc/cpuinfo and /proc/self/status on arbitrary file
// contents. count_chunks is checked against a reader built the plain C way
// (fgets into a buffer of 100 bytes, then strncmp, strchr and strtod), and
// getnumcpus and get_process_threadcount read the same bytes as files.


#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "probes.h"

namespace {

// The last counting chunk's number, by fgets: a chunk is what one fgets with
// a buffer of 100 bytes reads. Numbers outside int are passed over. counted
// (when not null) tells whether any chunk counted.
int fgets_reference(const std::uint8_t *data, std::size_t size, const char *word,
                    bool *counted = nullptr) {
  if (counted) *counted = false;
  if (size == 0) return 0;
  std::FILE *f = fmemopen(const_cast<std::uint8_t *>(data), size, "r");
  FUZZ_CHECK(f != nullptr);
  const std::size_t wordlen = std::strlen(word);
  int value = 0;
  char buffer[100];
  while (std::fgets(buffer, sizeof buffer, f)) {
    if (std::strncmp(buffer, word, wordlen) != 0) continue;
    const char *colon = std::strchr(buffer, ':');
    if (!colon) continue;
    char *end = nullptr;
    const double number = std::strtod(colon + 1, &end);
    if (end == colon + 1) continue;
    const double whole = std::trunc(number);
    if (!(whole >= INT_MIN && whole <= INT_MAX)) continue;
    value = static_cast<int>(whole);
    if (counted) *counted = true;
  }
  std::fclose(f);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);

  const int last = count_chunks(text, "processor");
  bool counted = false;
  FUZZ_CHECK(last == fgets_reference(data, size, "processor", &counted));
  const int threads = count_chunks(text, "Threads");
  FUZZ_CHECK(threads == fgets_reference(data, size, "Threads"));

  write_file("proc/cpuinfo", data, size);
  write_file("proc/self/status", data, size);
  const int numcpus = getnumcpus(scratch_root());
  // Never negative nor huge: numcpus sizes the NUMA map and the masks.
  FUZZ_CHECK(numcpus >= 0 && numcpus <= max_numcpus);
  // A file whose last processor number is 0 is a host of one CPU.
  const int want = !counted || last < 0 ? 0 : last >= max_numcpus ? max_numcpus : last + 1;
  FUZZ_CHECK(numcpus == want);
  FUZZ_CHECK(get_process_threadcount(scratch_root()) == threads);
  return 0;
}
