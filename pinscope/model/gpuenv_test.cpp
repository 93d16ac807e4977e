/*
 * Checks how GPU variables turn into the list of GPUs a rank sees, mostly through tables whose
 * rows pair an environment with the expected result. Small builders make NVIDIA, AMD and Intel
 * hosts, and env_of makes the environment by way of the wire form, so the tables depend on that
 * conversion too. Each view is flattened to short text by seen and hidden_of, which lets a row
 * state its expectation as strings. Further tests join two vendors on one host, check the order
 * and Slurm fields, and send an environment through CBOR and back.
 */
#include "gpuenv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A GPU of bus 0000:BB:00.0.
pci_device gpu(const std::string &bb, const std::string &vendor,
               std::optional<std::string> uuid = {}, int kfd_node = -1) {
  // A kfd_node left at -1 stands for a GPU without a KFD node; OrderAndSlurmText sets the same
  // value to get PCI order on an AMD host.
  pci_device d;
  // The part before bb is five characters long, and seen cuts the bus id at that offset, so the
  // two must change together.
  d.bus = "0000:" + bb + ":00.0";
  d.vendor = vendor;
  d.kind = "gpu";
  d.uuid = std::move(uuid);
  d.kfd_node = kfd_node;
  return d;
}

// Four NVIDIA GPUs in PCI order.
host_devices nvidia_host() {
  // The UUIDs share their starts in pairs so that a prefix can be unique or not: "GPU-bb" fits
  // both 47 and 4e and names no GPU, while "GPU-bb44" fits 4e alone and "GPU-AA1", case ignored,
  // fits 07 alone.
  return {{gpu("07", "nvidia", "GPU-aa11-0"), gpu("0f", "nvidia", "GPU-aa22-1"),
           gpu("47", "nvidia", "GPU-bb33-2"), gpu("4e", "nvidia", "GPU-bb44-3")},
          {}};
}

// Four AMD GPUs whose KFD nodes run 5, 3, 4, 2 in PCI order: KFD order
// 4e, 0f, 47, 07.
host_devices amd_host() {
  // PCI order and KFD order differ only in the first and last place here, with 0f and 47 at
  // indexes 1 and 2 in both. A row tells the two orders apart only when its result depends on 07
  // or 4e.
  return {
      {gpu("07", "amd", "GPU-00000000000000a0", 5), gpu("0f", "amd", "GPU-00000000000000a1", 3),
       gpu("47", "amd", "GPU-00000000000000a2", 4), gpu("4e", "amd", "GPU-00000000000000a3", 2)},
      {}};
}

// Two Intel GPUs.
host_devices intel_host() { return {{gpu("29", "intel"), gpu("9a", "intel")}, {}}; }

// The variables named, each set to its text; the others unset.
gpu_env env_of(const std::vector<std::pair<std::string, std::string>> &set) {
  // Starting from the wire form of an empty environment gives an object that already holds the
  // variables as null, which is what unset means there.
  nlohmann::json value = gpu_env_to_wire(gpu_env{});
  // at() throws for a key the object lacks, so a misspelt variable name in a row stops the test
  // instead of leaving that variable silently unset.
  for (const auto &[name, text] : set) value.at(name) = text;
  return gpu_env_from_wire(value).value();
}

// The rank's GPUs as "index:bb" joined by blanks.
std::string seen(const gpu_view &v) {
  std::string text;
  // The number printed is the index stored in the view, not the position in the list, so a mixed
  // host can show 0 twice. From "0000:4e:00.0" the cut at 5 of length 2 gives "4e".
  for (const rank_gpu &g : v.gpus)
    text += (text.empty() ? "" : " ") + std::to_string(g.index) + ":" + g.bus.substr(5, 2);
  return text;
}

struct row {
  const char *what;
  // A plain function pointer, so a row can name one of the host builders or give a lambda without
  // captures, as the row for a host with no GPU does.
  host_devices (*host)();
  gpu_env env;
  std::string gpus;
  // nullopt expects that no variable was applied, which also covers one that is set for a vendor
  // the host lacks.
  std::optional<std::string> variable;
  // An empty entry still shows its variable, as in "CUDA_VISIBLE_DEVICES=" for the list "0,,1", so
  // it can't be confused with "" for no unknown entry.
  std::string unknown;  // "VARIABLE=entry" or ""
  // The default lets rows that hide nothing leave this out, and they are still checked for an
  // empty list.
  std::string hidden = {};  // the hidden settings, "VARIABLE=VALUE" joined by blanks
};

// Values are joined exactly as the view holds them, blanks included, so the row with " -1 ,0,9"
// also checks that the setting is kept untrimmed.
std::string hidden_of(const gpu_view &v) {
  std::string text;
  for (const gpu_setting &s : v.hidden)
    text += (text.empty() ? "" : " ") + s.variable + "=" + s.value;
  return text;
}

TEST(ResolveGpus, EveryVariableForm) {
  // In the AMD rows each variable indexes what the one before it left. ROCR "1,2,3" takes 0f 47 07
  // from the KFD order 4e 0f 47 07, and HIP "2" then picks 07. HIP "3,2,1" gives 07 47 0f, so
  // GPU_DEVICE_ORDINAL "1" picks 47. The order written in an entry list is kept, so results are
  // renumbered from 0 in that order.
  const row rows[] = {
      {"none set: every GPU", nvidia_host, {}, "0:07 1:0f 2:47 3:4e", std::nullopt, ""},
      {"integers", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", "2,0"}}), "0:47 1:07",
       "CUDA_VISIBLE_DEVICES", ""},
      {"blanks around entries", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", " 1 , 3"}}),
       "0:0f 1:4e", "CUDA_VISIBLE_DEVICES", ""},
      {"set but empty", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", ""}}), "",
       "CUDA_VISIBLE_DEVICES", "", "CUDA_VISIBLE_DEVICES="},
      {"past the end ends the list", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", "1,7,0"}}),
       "0:0f", "CUDA_VISIBLE_DEVICES", "CUDA_VISIBLE_DEVICES=7"},
      {"minus one hides all", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", "-1"}}), "",
       "CUDA_VISIBLE_DEVICES", "", "CUDA_VISIBLE_DEVICES=-1"},
      {"minus one first: the rest unread", nvidia_host,
       env_of({{"CUDA_VISIBLE_DEVICES", " -1 ,0,9"}}), "", "CUDA_VISIBLE_DEVICES", "",
       "CUDA_VISIBLE_DEVICES= -1 ,0,9"},
      {"Slurm's NoDevFiles", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", "NoDevFiles"}}), "",
       "CUDA_VISIBLE_DEVICES", "", "CUDA_VISIBLE_DEVICES=NoDevFiles"},
      {"minus one after a GPU ends the list", nvidia_host,
       env_of({{"CUDA_VISIBLE_DEVICES", "2,-1,1"}}), "0:47", "CUDA_VISIBLE_DEVICES",
       "CUDA_VISIBLE_DEVICES=-1"},
      {"other negative entry", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", "-2"}}), "",
       "CUDA_VISIBLE_DEVICES", "CUDA_VISIBLE_DEVICES=-2"},
      {"index past the end first", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", "4"}}), "",
       "CUDA_VISIBLE_DEVICES", "CUDA_VISIBLE_DEVICES=4"},
      {"UUID prefix", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", "GPU-bb44,GPU-AA1"}}),
       "0:4e 1:07", "CUDA_VISIBLE_DEVICES", ""},
      {"UUID prefix of two GPUs", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", "GPU-bb"}}), "",
       "CUDA_VISIBLE_DEVICES", "CUDA_VISIBLE_DEVICES=GPU-bb"},
      {"unknown UUID", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", "GPU-cc"}}), "",
       "CUDA_VISIBLE_DEVICES", "CUDA_VISIBLE_DEVICES=GPU-cc"},
      {"MIG of a GPU", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", "MIG-GPU-aa22-1/1/0"}}),
       "0:0f", "CUDA_VISIBLE_DEVICES", ""},
      {"other MIG form", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", "MIG-5e3c1a2b-0000,0"}}), "",
       "CUDA_VISIBLE_DEVICES", "CUDA_VISIBLE_DEVICES=MIG-5e3c1a2b-0000"},
      {"a GPU named twice", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", "3,3,1"}}), "0:4e 1:0f",
       "CUDA_VISIBLE_DEVICES", ""},
      {"empty entry", nvidia_host, env_of({{"CUDA_VISIBLE_DEVICES", "0,,1"}}), "0:07",
       "CUDA_VISIBLE_DEVICES", "CUDA_VISIBLE_DEVICES="},
      {"AMD none set: KFD order", amd_host, {}, "0:4e 1:0f 2:47 3:07", std::nullopt, ""},
      {"ROCR in KFD order", amd_host, env_of({{"ROCR_VISIBLE_DEVICES", "0,3"}}), "0:4e 1:07",
       "ROCR_VISIBLE_DEVICES", ""},
      {"ROCR by UUID", amd_host, env_of({{"ROCR_VISIBLE_DEVICES", "GPU-00000000000000a2"}}), "0:47",
       "ROCR_VISIBLE_DEVICES", ""},
      {"ROCR then HIP", amd_host,
       env_of({{"ROCR_VISIBLE_DEVICES", "1,2,3"}, {"HIP_VISIBLE_DEVICES", "2"}}), "0:07",
       "HIP_VISIBLE_DEVICES", ""},
      {"HIP past what ROCR left", amd_host,
       env_of({{"ROCR_VISIBLE_DEVICES", "1,2"}, {"HIP_VISIBLE_DEVICES", "2"}}), "",
       "HIP_VISIBLE_DEVICES", "HIP_VISIBLE_DEVICES=2"},
      {"ROCR minus one", amd_host, env_of({{"ROCR_VISIBLE_DEVICES", "-1"}}), "",
       "ROCR_VISIBLE_DEVICES", "", "ROCR_VISIBLE_DEVICES=-1"},
      {"ROCR hides: HIP and GPU_DEVICE_ORDINAL unread", amd_host,
       env_of({{"ROCR_VISIBLE_DEVICES", "-1,2"},
               {"HIP_VISIBLE_DEVICES", "0"},
               {"GPU_DEVICE_ORDINAL", "7"}}),
       "", "ROCR_VISIBLE_DEVICES", "", "ROCR_VISIBLE_DEVICES=-1,2"},
      {"HIP minus one over what ROCR left", amd_host,
       env_of({{"ROCR_VISIBLE_DEVICES", "1,2"}, {"HIP_VISIBLE_DEVICES", "-1"}}), "",
       "HIP_VISIBLE_DEVICES", "", "HIP_VISIBLE_DEVICES=-1"},
      {"GPU_DEVICE_ORDINAL minus one", amd_host, env_of({{"GPU_DEVICE_ORDINAL", "-1"}}), "",
       "GPU_DEVICE_ORDINAL", "", "GPU_DEVICE_ORDINAL=-1"},
      {"an unknown ROCR entry stays when HIP hides", amd_host,
       env_of({{"ROCR_VISIBLE_DEVICES", "9"}, {"HIP_VISIBLE_DEVICES", "-1"}}), "",
       "HIP_VISIBLE_DEVICES", "ROCR_VISIBLE_DEVICES=9", "HIP_VISIBLE_DEVICES=-1"},
      {"NoDevFiles is CUDA's alone", amd_host, env_of({{"ROCR_VISIBLE_DEVICES", "NoDevFiles"}}),
       "", "ROCR_VISIBLE_DEVICES", "ROCR_VISIBLE_DEVICES=NoDevFiles"},
      {"GPU_DEVICE_ORDINAL after HIP", amd_host,
       env_of({{"HIP_VISIBLE_DEVICES", "3,2,1"}, {"GPU_DEVICE_ORDINAL", "1"}}), "0:47",
       "GPU_DEVICE_ORDINAL", ""},
      {"CUDA on an AMD host", amd_host, env_of({{"CUDA_VISIBLE_DEVICES", "0"}}),
       "0:4e 1:0f 2:47 3:07", std::nullopt, ""},
      {"ZE device.subdevice", intel_host, env_of({{"ZE_AFFINITY_MASK", "1.1"}}), "0:9a",
       "ZE_AFFINITY_MASK", ""},
      {"ZE devices", intel_host, env_of({{"ZE_AFFINITY_MASK", "0.1,0.0,1"}}), "0:29 1:9a",
       "ZE_AFFINITY_MASK", ""},
      {"ZE has no minus one", intel_host, env_of({{"ZE_AFFINITY_MASK", "-1"}}), "",
       "ZE_AFFINITY_MASK", "ZE_AFFINITY_MASK=-1"},
      {"ZE set but empty", intel_host, env_of({{"ZE_AFFINITY_MASK", ""}}), "", "ZE_AFFINITY_MASK",
       "", "ZE_AFFINITY_MASK="},
      {"ZE bad subdevice", intel_host, env_of({{"ZE_AFFINITY_MASK", "0.x"}}), "",
       "ZE_AFFINITY_MASK", "ZE_AFFINITY_MASK=0.x"},
      {"all set on NVIDIA: CUDA decides", nvidia_host,
       env_of({{"CUDA_VISIBLE_DEVICES", "1"},
               {"ROCR_VISIBLE_DEVICES", "0"},
               {"ZE_AFFINITY_MASK", "0"}}),
       "0:0f", "CUDA_VISIBLE_DEVICES", ""},
      {"no GPU on the host", [] { return host_devices{}; }, env_of({{"CUDA_VISIBLE_DEVICES", "0"}}),
       "", std::nullopt, ""},
      {"minus one of a runtime the host lacks", amd_host, env_of({{"CUDA_VISIBLE_DEVICES", "-1"}}),
       "0:4e 1:0f 2:47 3:07", std::nullopt, ""},
  };
  for (const row &r : rows) {
    const gpu_view v = resolve_gpus(r.host(), r.env);
    EXPECT_EQ(seen(v), r.gpus) << r.what;
    EXPECT_EQ(v.gpu_variable, r.variable) << r.what;
    // A view without an unknown entry becomes "", so the rows that expect "" fail if one is
    // reported.
    EXPECT_EQ(v.unknown ? v.unknown->variable + "=" + v.unknown->entry : "", r.unknown) << r.what;
    EXPECT_EQ(hidden_of(v), r.hidden) << r.what;
  }
}

TEST(HidesEveryGpu, TheSettingsThatMeanNoGpu) {
  // These rows need no host, since the answer depends on the variable's name and text alone. "-10"
  // shows that the entire first entry must match, not just its start; ",0" shows that an empty
  // first entry is not the same as an empty value; and "nodevfiles" shows that case counts.
  const struct {
    const char *variable, *value;
    bool hides;
  } rows[] = {
      {"CUDA_VISIBLE_DEVICES", "", true},
      {"CUDA_VISIBLE_DEVICES", "-1", true},
      {"CUDA_VISIBLE_DEVICES", "-1,0", true},
      {"CUDA_VISIBLE_DEVICES", "\t-1 ", true},
      {"CUDA_VISIBLE_DEVICES", "NoDevFiles", true},
      {"CUDA_VISIBLE_DEVICES", "NoDevFiles,0", true},
      {"CUDA_VISIBLE_DEVICES", "0,-1", false},
      {"CUDA_VISIBLE_DEVICES", "-10", false},
      {"CUDA_VISIBLE_DEVICES", "-", false},
      {"CUDA_VISIBLE_DEVICES", "nodevfiles", false},
      {"CUDA_VISIBLE_DEVICES", ",0", false},
      {"ROCR_VISIBLE_DEVICES", "-1", true},
      {"ROCR_VISIBLE_DEVICES", "NoDevFiles", false},
      {"HIP_VISIBLE_DEVICES", "-1", true},
      {"GPU_DEVICE_ORDINAL", "-1,1", true},
      {"ZE_AFFINITY_MASK", "-1", false},
      {"ZE_AFFINITY_MASK", "", true},
  };
  for (const auto &r : rows)
    EXPECT_EQ(hides_every_gpu(r.variable, r.value), r.hides) << r.variable << "=" << r.value;
}

TEST(ResolveGpus, MixedHostHidesOneRuntimeOnly) {
  host_devices mixed = nvidia_host();
  // Appending leaves 29 behind 4e, so the joined list is in bus order only within each vendor, not
  // as a whole.
  for (const pci_device &d : intel_host().gpus) mixed.gpus.push_back(d);
  const gpu_view v = resolve_gpus(mixed, env_of({{"CUDA_VISIBLE_DEVICES", "-1"}}));
  // The Intel GPUs stay visible and count from 0, because the CUDA setting reaches only the NVIDIA
  // GPUs.
  EXPECT_EQ(seen(v), "0:29 1:9a");
  EXPECT_EQ(hidden_of(v), "CUDA_VISIBLE_DEVICES=-1");
  EXPECT_FALSE(v.unknown);
}

TEST(ResolveGpus, MixedHostKeepsEachRuntimesCount) {
  host_devices mixed = nvidia_host();
  for (const pci_device &d : intel_host().gpus) mixed.gpus.push_back(d);
  const gpu_view v =
      resolve_gpus(mixed, env_of({{"CUDA_VISIBLE_DEVICES", "3"}, {"ZE_AFFINITY_MASK", "1"}}));
  // Both GPUs have index 0: CUDA "3" leaves 4e and ZE "1" leaves 9a, and each runtime numbers its
  // own final list.
  EXPECT_EQ(seen(v), "0:4e 0:9a");
  // Both variables were applied, and ZE_AFFINITY_MASK comes after CUDA_VISIBLE_DEVICES in the
  // fixed order, so it is the one reported.
  EXPECT_EQ(v.gpu_variable, "ZE_AFFINITY_MASK");
  EXPECT_EQ(v.order, "pci");
}

TEST(ResolveGpus, OrderAndSlurmText) {
  EXPECT_EQ(resolve_gpus(amd_host(), {}).order, "kfd");
  EXPECT_EQ(resolve_gpus(nvidia_host(), {}).order, "pci");
  host_devices no_kfd = amd_host();
  // With the node taken from every AMD GPU, index 0 means 07, the first in PCI order, where the
  // unchanged host would give 4e.
  for (pci_device &d : no_kfd.gpus) d.kfd_node = -1;
  const gpu_view pci = resolve_gpus(no_kfd, env_of({{"ROCR_VISIBLE_DEVICES", "0"}}));
  EXPECT_EQ(pci.order, "pci");
  EXPECT_EQ(seen(pci), "0:07");

  EXPECT_EQ(resolve_gpus(nvidia_host(), {}).slurm_gpus, std::nullopt);
  EXPECT_EQ(resolve_gpus(nvidia_host(), env_of({{"SLURM_JOB_GPUS", "0,1"}})).slurm_gpus, "0,1");
  // With both Slurm variables set the step's text wins; the job's is used only when the step's is
  // unset, as in the check before.
  EXPECT_EQ(
      resolve_gpus(nvidia_host(), env_of({{"SLURM_STEP_GPUS", "2"}, {"SLURM_JOB_GPUS", "0,1"}}))
          .slurm_gpus,
      "2");
}

TEST(GpuEnv, ByNameAndOverTheWire) {
  // The lookup covers the three answers std::getenv can give: a text, an empty text and a null
  // pointer.
  const gpu_env env = gpu_env_of([](const char *name) -> const char * {
    if (std::string(name) == "CUDA_VISIBLE_DEVICES") return "1,0";
    if (std::string(name) == "ZE_AFFINITY_MASK") return "";
    return nullptr;
  });
  EXPECT_EQ(env.cuda_visible_devices, "1,0");
  // An unset optional never equals a value, so this passes only for a variable that is set and
  // empty. The difference matters, since an empty mask hides every Intel GPU while an unset one
  // hides none.
  EXPECT_EQ(env.ze_affinity_mask, "");
  EXPECT_EQ(env.rocr_visible_devices, std::nullopt);

  // Going through CBOR bytes checks that null and the empty string remain distinct in the encoded
  // form, not just in the JSON object.
  const auto back =
      gpu_env_from_wire(nlohmann::json::from_cbor(nlohmann::json::to_cbor(gpu_env_to_wire(env))));
  // An assertion that ends the test here, because the lines after it read through the optional and
  // must not do so when it is empty.
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->cuda_visible_devices, "1,0");
  EXPECT_EQ(back->ze_affinity_mask, "");
  EXPECT_EQ(back->rocr_visible_devices, std::nullopt);

  nlohmann::json bad = gpu_env_to_wire(env);
  // A number where a text or null belongs makes the whole value fail, rather than only that
  // variable being dropped.
  bad["HIP_VISIBLE_DEVICES"] = 3;
  EXPECT_FALSE(gpu_env_from_wire(bad).has_value());
  // Erasing the key also removes the bad number, so the missing key alone causes the next failure:
  // an unset variable has to be sent as null, not left out.
  bad.erase("HIP_VISIBLE_DEVICES");
  EXPECT_FALSE(gpu_env_from_wire(bad).has_value());
}

}  // namespace
