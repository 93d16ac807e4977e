#include "documents.h"

#include <gtest/gtest.h>

#include "devices.h"
#include "gpuenv.h"

namespace {

// Each case is read as both JSON types, from the same text: the front ends
// differ only in the type their documents arrive in.
template <class Json>
rank_record env_of(const char *text, rank_record rank = {}) {
  apply_env_document(rank, Json::parse(text));
  return rank;
}

template <class Json>
host_record host_of(const std::string &text, host_record host = {}) {
  apply_host_document(host, Json::parse(text));
  return host;
}

template <class Json>
void env_cases() {
  rank_record before;
  before.omp_num_threads = "4";
  before.omp_places = "cores";
  before.mems_allowed = std::vector<int>{0};
  // A key the document lacks keeps the field; null and a non-text unset it.
  const rank_record r = env_of<Json>(R"({"omp_places": null, "omp_proc_bind": 7})", before);
  EXPECT_EQ(r.omp_num_threads, "4");
  EXPECT_EQ(r.omp_places, std::nullopt);
  EXPECT_EQ(r.omp_proc_bind, std::nullopt);
  EXPECT_EQ(r.mems_allowed, std::vector<int>{0});
  EXPECT_EQ(env_of<Json>("[1]", before).omp_places, "cores");

  const rank_record full = env_of<Json>(
      R"({"omp_num_threads": "2", "omp_proc_bind": "close", "mems_allowed": [0, -1, "1", 3, 1048576]})");
  EXPECT_EQ(full.omp_num_threads, "2");
  EXPECT_EQ(full.omp_proc_bind, "close");
  EXPECT_EQ(full.mems_allowed, (std::vector<int>{0, 3}));

  gpu_env g;
  g.cuda_visible_devices = "1,0";
  const std::string wire = R"({"gpu_variables": )" + gpu_env_to_wire(g).dump() + "}";
  const rank_record gpus = env_of<Json>(wire.c_str());
  ASSERT_TRUE(gpus.gpu_variables);
  EXPECT_EQ(gpus.gpu_variables->cuda_visible_devices, "1,0");
  EXPECT_FALSE(env_of<Json>(R"({"gpu_variables": null})", gpus).gpu_variables);
  EXPECT_FALSE(env_of<Json>(R"({"gpu_variables": {"CUDA": 1}})").gpu_variables);
}

template <class Json>
void host_cases() {
  const std::string topology =
      R"({"cpus":[0,1],"allowed_cpus":[0,1],"packages":[[0,1]],"cores":[[0],[1]],)"
      R"("numa_nodes":[{"node":0,"cpus":[0,1],"local_cpus":[0,1]}]})";
  const host_record read = host_of<Json>(
      R"({"topology": )" + topology + R"(, "topology_error": null, "devices": {"gpus": [], "nics": []}})");
  ASSERT_TRUE(read.topology);
  EXPECT_EQ(count_cpus(read.topology->cpus), 2);
  EXPECT_EQ(read.topology_error, "");
  EXPECT_TRUE(read.devices);

  // hwloc's reason, where it gave one; else the document came broken.
  EXPECT_EQ(host_of<Json>(R"({"topology": null, "topology_error": "no hwloc"})").topology_error, "no hwloc");
  const host_record broken = host_of<Json>(R"({"topology": {"cpus": "zero"}, "devices": null})", read);
  EXPECT_FALSE(broken.topology);
  EXPECT_EQ(broken.topology_error, "the topology did not arrive whole");
  EXPECT_FALSE(broken.devices);
  // Without the key the devices stay; a document that is no object changes nothing.
  EXPECT_TRUE(host_of<Json>(R"({"topology": null})", read).devices);
  EXPECT_TRUE(host_of<Json>("null", read).topology);
}

}  // namespace

TEST(EnvDocument, KeysSetTheirFieldsAndOnlyThem) {
  env_cases<nlohmann::json>();
  env_cases<nlohmann::ordered_json>();
}

TEST(HostDocument, TopologyItsReasonAndDevices) {
  host_cases<nlohmann::json>();
  host_cases<nlohmann::ordered_json>();
}
