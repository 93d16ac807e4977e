// The JSON document of a job whose host names and OMP_NUM_THREADS texts are
// arbitrary bytes.
//
// Input: one line per rank (at most 64): the host name, then optionally a
// tab and the OMP_NUM_THREADS text (no tab: unset). Each rank runs one
// thread per byte of its name (at most 4) on CPU (line length mod 8).
//
// Checked: no exception; the text is one line that the library's parser
// takes, equal to the whole document's own text; every string that was
// valid UTF-8 comes back unchanged, and the counts agree with the model.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "json.h"

namespace {

bool valid_utf8(const std::string &s) {
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::type_error &) {
    return false;
  }
}

std::string printed_json(const report &rep) {
  char *data = nullptr;
  size_t size = 0;
  std::FILE *out = open_memstream(&data, &size);
  FUZZ_CHECK(out != nullptr);
  print_json(out, rep);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> omps;
  for (std::size_t at = 0; at <= input.size() && names.size() < 64;) {
    std::size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(at, end - at);
    const std::size_t tab = line.find('\t');
    names.push_back(line.substr(0, tab));
    omps.push_back(tab == std::string::npos ? std::nullopt
                                            : std::optional<std::string>(line.substr(tab + 1)));
    at = end + 1;
  }

  report rep = make_report("fuzz", names);
  for (int r = 0; r < rep.nprocs; ++r) {
    rank_record results;
    results.omp_num_threads = omps[r];
    const int cpu = static_cast<int>((names[r].size() + (omps[r] ? omps[r]->size() + 1 : 0)) % 8);
    for (std::size_t t = 0; t < names[r].size() && t < 4; ++t) {
      cpuset cpus = make_cpuset(8);
      add_cpu(cpus, cpu);
      results.threads.push_back({static_cast<int>(t), cpu, 1, cpus});
    }
    results.nthreads = static_cast<int>(results.threads.size());
    results.proc_threads = results.nthreads + 1;
    add_rank(rep, r, std::move(results));
  }

  const std::string text = printed_json(rep);
  FUZZ_CHECK(!text.empty() && text.find('\n') == text.size() - 1);
  FUZZ_CHECK(text == json_text(report_json(rep)) + "\n");
  const nlohmann::json doc = nlohmann::json::parse(text);
  FUZZ_CHECK(doc["nprocs"] == rep.nprocs);
  FUZZ_CHECK(doc["hosts"].size() == rep.hosts.size());
  FUZZ_CHECK(doc["ranks"].size() == rep.ranks.size());
  for (int r = 0; r < rep.nprocs; ++r) {
    const nlohmann::json &rank = doc["ranks"][r];
    FUZZ_CHECK(rank["host"].is_string());
    if (valid_utf8(names[r])) FUZZ_CHECK(rank["host"] == names[r]);
    FUZZ_CHECK(rank["omp_num_threads"].is_null() == !omps[r]);
    if (omps[r] && valid_utf8(*omps[r])) FUZZ_CHECK(rank["omp_num_threads"] == *omps[r]);
    FUZZ_CHECK(rank["threads"].size() == rep.ranks[r].threads.size());
  }
  return 0;
}
