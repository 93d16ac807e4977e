/*
 * Reads the variables that limit which GPUs a process sees, carries them as JSON, and works out
 * the GPUs that remain. resolve_gpus splits the host's GPUs by family and lets each variable in
 * turn narrow its family's list through apply and named_gpu. An entry's index counts within the
 * list the previous variable left, so the order of env_fields decides the result.
 */
#include "gpuenv.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

// Each variable's name and its field, in the order the runtimes apply them.
using env_field = std::optional<std::string> gpu_env::*;
// resolve_gpus pairs the first five rows with its steps by position, so a row added or moved among
// them needs the same change there. The wire functions use every row.
const std::pair<const char *, env_field> env_fields[] = {
    {"CUDA_VISIBLE_DEVICES", &gpu_env::cuda_visible_devices},
    {"ROCR_VISIBLE_DEVICES", &gpu_env::rocr_visible_devices},
    {"HIP_VISIBLE_DEVICES", &gpu_env::hip_visible_devices},
    {"GPU_DEVICE_ORDINAL", &gpu_env::gpu_device_ordinal},
    {"ZE_AFFINITY_MASK", &gpu_env::ze_affinity_mask},
    {"SLURM_STEP_GPUS", &gpu_env::slurm_step_gpus},
    {"SLURM_JOB_GPUS", &gpu_env::slurm_job_gpus},
};

// The values index the three-element arrays in resolve_gpus and set the order in which its result
// lists the families.
enum family { nvidia, amd, intel };

family family_of(const pci_device &gpu) {
  if (gpu.kfd_node >= 0 || gpu.vendor == "amd") return amd;
  if (gpu.vendor == "intel") return intel;
  return nvidia;  // NVIDIA's id, or a display device with an NVIDIA driver entry
}

// How a runtime reads an entry beyond an index and a UUID.
enum class syntax { cuda, rocm, ze };

bool all_digits(const std::string &text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string lower(std::string text) {
  // The cast matters because tolower is undefined for negative values, which a plain char can
  // hold.
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The position in list of the GPU entry names, or -1.
int named_gpu(const host_devices &devices, const std::vector<int> &list, std::string entry,
              syntax form) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!entry.empty() && blank(entry.front())) entry.erase(entry.begin());
  while (!entry.empty() && blank(entry.back())) entry.pop_back();
  // A part after the dot must be a number but is then dropped: "1.0" names GPU 1, and "1.x" names
  // none.
  if (form == syntax::ze) {
    const auto dot = entry.find('.');
    if (dot != std::string::npos) {
      if (!all_digits(entry.substr(dot + 1))) return -1;
      entry = entry.substr(0, dot);
    }
  }
  if (all_digits(entry)) {
    // Nine digits fit an int, so stoi can't throw for overflow; a longer number names no GPU.
    if (entry.size() > 9) return -1;
    const int index = std::stoi(entry);
    return index < static_cast<int>(list.size()) ? index : -1;
  }
  if (form == syntax::ze) return -1;
  if (entry.rfind("MIG-", 0) == 0) {
    if (form != syntax::cuda || entry.rfind("MIG-GPU-", 0) != 0) return -1;
    // Keeps the parent GPU's UUID: "MIG-GPU-ab/1/0" has its slash at 10, so 10 - 4 = 6 characters
    // from 4 on give "GPU-ab".
    entry = entry.substr(
        4, entry.find('/') == std::string::npos ? std::string::npos : entry.find('/') - 4);
  }
  // A bare "GPU-" is refused because it would be a prefix of every UUID that starts that way.
  if (entry.rfind("GPU-", 0) != 0 || entry.size() == 4) return -1;
  const std::string prefix = lower(entry);
  int found = -1;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto &uuid = devices.gpus[list[i]].uuid;
    if (uuid && lower(*uuid).rfind(prefix, 0) == 0) {
      if (found >= 0) return -1;  // a prefix of two UUIDs names neither
      found = static_cast<int>(i);
    }
  }
  return found;
}

// What a variable's list leaves of list (GPU numbers into devices.gpus in
// the runtime's order), and its first entry naming no GPU.
std::pair<std::vector<int>, std::optional<std::string>> apply(const host_devices &devices,
                                                              const std::vector<int> &list,
                                                              const std::string &text,
                                                              syntax form) {
  std::vector<int> kept;
  if (text.empty()) return {kept, std::nullopt};
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string entry =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const int at = named_gpu(devices, list, entry, form);
    // Entries before the unknown one stay and later ones are not read: with two GPUs, "0,9,1"
    // leaves GPU 0 and reports "9".
    if (at < 0) return {kept, entry};
    // A repeated GPU keeps its first place, so "1,0,1" gives 1, 0.
    if (std::find(kept.begin(), kept.end(), list[at]) == kept.end()) kept.push_back(list[at]);
    if (comma == std::string::npos) return {kept, std::nullopt};
    start = comma + 1;
  }
}

}  // namespace

// Only the first entry counts: "-1,0" hides all, while "0,-1" goes on to apply, which keeps GPU 0
// and stops at "-1".
bool hides_every_gpu(const std::string &variable, const std::string &value) {
  if (value.empty()) return true;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::string first = value.substr(0, value.find(','));
  while (!first.empty() && blank(first.front())) first.erase(first.begin());
  while (!first.empty() && blank(first.back())) first.pop_back();
  if (first == "-1") return variable != "ZE_AFFINITY_MASK";
  return first == "NoDevFiles" && variable == "CUDA_VISIBLE_DEVICES";
}

gpu_env gpu_env_of(const std::function<const char *(const char *name)> &lookup) {
  gpu_env env;
  // A null from lookup leaves the field unset, which differs from an empty value: unset limits
  // nothing, empty hides every GPU.
  for (const auto &[name, field] : env_fields)
    if (const char *value = lookup(name)) env.*field = value;
  return env;
}

nlohmann::json gpu_env_to_wire(const gpu_env &env) {
  nlohmann::json value = nlohmann::json::object();
  for (const auto &[name, field] : env_fields)
    value[name] = (env.*field) ? nlohmann::json(*(env.*field)) : nlohmann::json(nullptr);
  return value;
}

std::optional<gpu_env> gpu_env_from_wire(const nlohmann::json &value) {
  try {
    gpu_env env;
    for (const auto &[name, field] : env_fields) {
      // at throws on a missing key, so a set variable, an unset one sent as null and a broken
      // document stay distinct.
      const nlohmann::json &v = value.at(name);
      if (!v.is_null()) env.*field = v.get<std::string>();
    }
    return env;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

gpu_view resolve_gpus(const host_devices &devices, const gpu_env &env) {
  gpu_view view;
  view.slurm_gpus = env.slurm_step_gpus ? env.slurm_step_gpus : env.slurm_job_gpus;
  std::vector<int> lists[3];
  for (std::size_t i = 0; i < devices.gpus.size(); ++i)
    lists[family_of(devices.gpus[i])].push_back(static_cast<int>(i));
  const bool present[3] = {!lists[nvidia].empty(), !lists[amd].empty(), !lists[intel].empty()};
  std::vector<int> &amds = lists[amd];
  if (std::any_of(amds.begin(), amds.end(), [&](int g) { return devices.gpus[g].kfd_node >= 0; })) {
    view.order = "kfd";
    // The sort is stable, so GPUs with equal nodes, such as several at -1, keep their order in
    // devices.gpus.
    std::stable_sort(amds.begin(), amds.end(), [&](int a, int b) {
      const unsigned ka = static_cast<unsigned>(devices.gpus[a].kfd_node);  // -1 sorts last
      const unsigned kb = static_cast<unsigned>(devices.gpus[b].kfd_node);
      return ka < kb;
    });
  }
  struct step {
    family vendor;
    syntax form;
  };
  const step steps[] = {{nvidia, syntax::cuda},
                        {amd, syntax::rocm},
                        {amd, syntax::rocm},
                        {amd, syntax::rocm},
                        {intel, syntax::ze}};
  bool hidden[3] = {false, false, false};
  for (std::size_t s = 0; s < std::size(steps); ++s) {
    const auto &[name, field] = env_fields[s];
    const family vendor = steps[s].vendor;
    std::vector<int> &list = lists[vendor];
    // Skips a variable that is unset, whose family has no GPU here, or whose family an earlier one
    // hid. gpu_variable therefore ends as the last variable that was applied.
    if (!(env.*field) || !present[vendor] || hidden[vendor]) continue;
    view.gpu_variable = name;
    if (hides_every_gpu(name, *(env.*field))) {
      list.clear();
      hidden[vendor] = true;
      view.hidden.push_back({name, *(env.*field)});
      continue;
    }
    auto [kept, unknown] = apply(devices, list, *(env.*field), steps[s].form);
    // The next variable indexes this shortened list: of four AMD GPUs, ROCR_VISIBLE_DEVICES "2,3"
    // leaves 2 and 3, and HIP_VISIBLE_DEVICES "1" then picks GPU 3.
    list = std::move(kept);
    if (unknown && !view.unknown) view.unknown = unknown_gpu_entry{name, *unknown};
  }
  // Numbers restart at 0 in each family, as positions in the final list: after
  // CUDA_VISIBLE_DEVICES "1,0", number 0 carries the bus of GPU 1.
  for (const std::vector<int> &list : lists)
    for (std::size_t i = 0; i < list.size(); ++i)
      view.gpus.push_back({static_cast<int>(i), devices.gpus[list[i]].bus});
  return view;
}
