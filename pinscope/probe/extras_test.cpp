/*
 * Takes documents along the path they travel, from own_extras or host_document through the CBOR
 * form into apply_extras, and checks what the report then holds. Host data comes from fixture
 * folders, while the placement variables come from the test process's own environment. Input that
 * cannot be used is covered too: malformed bytes, a document that is no object and a rank out of
 * range.
 */
#include "extras.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "hostdoc.h"
#include "testjob.h"
#include "testfixtures.h"

TEST(WireDocument, RoundTripAndMalformedBytes) {
  const nlohmann::ordered_json doc = {{"omp_places", "{0},{1:3}"}, {"omp_proc_bind", nullptr},
                              {"nested", {{"cpus", {0, 64, 4095}}, {"text", "\\xff\"<&"}}}};
  EXPECT_EQ(from_wire_document(to_wire_document(doc)), doc);
  // Bytes that do not parse, and no bytes at all, must both give null and not an exception.
  EXPECT_TRUE(from_wire_document({0xff, 0x00, 0x13}).is_null());
  EXPECT_TRUE(from_wire_document({}).is_null());
}

TEST(ApplyExtras, PlacementVariablesReachTheirRank) {
  report rep = make_job({{"a", {"1."}}, {"a", {".1"}}});
  // own_extras reads the live environment, so one variable is set and the other removed. The
  // removed one travels as null and must arrive as nullopt.
  setenv("OMP_PLACES", "cores", 1);
  unsetenv("OMP_PROC_BIND");
  const nlohmann::ordered_json own = from_wire_document(to_wire_document(own_extras(rep.ranks[1])));
  apply_extras(rep, 1, own);
  EXPECT_EQ(rep.ranks[1].omp_places, std::optional<std::string>("cores"));
  EXPECT_EQ(rep.ranks[1].omp_proc_bind, std::nullopt);
  EXPECT_EQ(rep.ranks[0].omp_places, std::nullopt);  // untouched
  // A document that is no object, or a rank out of range, changes nothing.
  apply_extras(rep, 0, nlohmann::ordered_json::array());
  apply_extras(rep, 7, own);
  EXPECT_EQ(rep.ranks[0].omp_places, std::nullopt);
  unsetenv("OMP_PLACES");
}

TEST(ApplyExtras, HostTopologyReachesTheHostOfItsReader) {
  // Rank 0 is on host a and ranks 1 and 2 are on host b, so the documents of ranks 1 and 2 both
  // land in hosts[1].
  report rep = make_job({{"a", {"1."}}, {"b", {".1"}}, {"b", {"1."}}});
  const std::string dir = fixtures_dir() + "/topo/ht-split";
  nlohmann::ordered_json doc = own_extras(rep.ranks[1]);
  doc["host"] = host_document(dir, false);
  apply_extras(rep, 1, from_wire_document(to_wire_document(doc)));
  ASSERT_TRUE(rep.hosts[1].topology.has_value());
  EXPECT_EQ(rep.hosts[1].topology_error, "");
  EXPECT_FALSE(rep.hosts[0].topology.has_value());

  // A sysroot hwloc can't read gives the reason, and no topology.
  doc["host"] = host_document(dir + "/no-such-folder", false);
  apply_extras(rep, 0, doc);
  EXPECT_FALSE(rep.hosts[0].topology.has_value());
  EXPECT_NE(rep.hosts[0].topology_error, "");

  // A topology that is not of its form counts as not read, with a reason.
  doc["host"] = {{"topology", {{"cpus", "zero"}}}, {"topology_error", nullptr}};
  // Rank 2 shares its host with rank 1, so the malformed topology must also clear the good one
  // stored there earlier.
  apply_extras(rep, 2, doc);
  EXPECT_FALSE(rep.hosts[1].topology.has_value());
  EXPECT_NE(rep.hosts[1].topology_error, "");
}

TEST(ApplyExtras, DevicesOnlyWithIo) {
  report rep = make_job({{"a", {"1."}}});
  const std::string dir = fixtures_dir() + "/gpu/nvidia-8gpu";
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  // The second argument decides whether the host's document carries devices; without them the
  // record's devices stay unset.
  doc["host"] = host_document(dir, false);
  apply_extras(rep, 0, doc);
  EXPECT_FALSE(rep.hosts[0].devices.has_value());
  doc["host"] = host_document(dir, true);
  apply_extras(rep, 0, from_wire_document(to_wire_document(doc)));
  ASSERT_TRUE(rep.hosts[0].devices.has_value());
  EXPECT_EQ(rep.hosts[0].devices->gpus.size(), 8u);
}

TEST(ApplyExtras, ThreadPoliciesAndMemoryNodes) {
  report rep = make_job({{"a", {"1.", ".1"}}, {"a", {"1."}}});
  // A copy, so the policy set on it can reach rep only through the document.
  rank_record self = rep.ranks[1];
  self.threads[0].mempolicy = decode_mempolicy(2, {1ul});  // bind 0
  apply_extras(rep, 1, from_wire_document(to_wire_document(own_extras(self))));
  ASSERT_TRUE(rep.ranks[1].threads[0].mempolicy.has_value());
  EXPECT_EQ(mempolicy_text(*rep.ranks[1].threads[0].mempolicy), "bind 0");
  EXPECT_TRUE(rep.ranks[1].mems_allowed.has_value());
  EXPECT_TRUE(rep.ranks[1].gpu_variables.has_value());
  // Without sampled policies the threads keep none.
  apply_extras(rep, 0, own_extras(rep.ranks[0]));
  EXPECT_FALSE(rep.ranks[0].threads[1].mempolicy.has_value());
}
