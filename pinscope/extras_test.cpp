/*
 * Checks the choice of one rank per host name, the CBOR round trip, and the path of the placement
 * variables from the environment into one rank's record.
 */
#include "extras.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testjob.h"

TEST(HostReaders, LowestRankOfEachHostName) {
  const struct {
    std::vector<std::string> names;
    std::vector<int> flags;
  } cases[] = {
      {{"a"}, {1}},
      {{"a", "a", "a"}, {1, 0, 0}},
      {{"a", "b", "a", "b", "c"}, {1, 1, 0, 0, 1}},
      {{"b", "a", "b"}, {1, 1, 0}},
      {{"", "x", ""}, {1, 1, 0}},  // an empty name is a name like any other
  };
  for (const auto &c : cases) EXPECT_EQ(host_readers(c.names), c.flags);
}

TEST(WireDocument, RoundTripAndMalformedBytes) {
  const nlohmann::json doc = {{"omp_places", "{0},{1:3}"}, {"omp_proc_bind", nullptr},
                              {"nested", {{"cpus", {0, 64, 4095}}, {"text", "\\xff\"<&"}}}};
  EXPECT_EQ(from_wire_document(to_wire_document(doc)), doc);
  // 0xff is CBOR's "break" code, which cannot start a value, and the empty input below ends before
  // any value; both must come back as null without an exception.
  EXPECT_TRUE(from_wire_document({0xff, 0x00, 0x13}).is_null());
  EXPECT_TRUE(from_wire_document({}).is_null());
}

TEST(ApplyExtras, PlacementVariablesReachTheirRank) {
  report rep = make_job({{"a", {"1."}}, {"a", {".1"}}});
  // Set before own_extras reads the environment. One variable is set and the other unset, so that
  // both a text and a null cross the wire.
  setenv("OMP_PLACES", "cores", 1);
  unsetenv("OMP_PROC_BIND");
  const nlohmann::json own = from_wire_document(to_wire_document(own_extras()));
  apply_extras(rep, 1, own);
  EXPECT_EQ(rep.ranks[1].omp_places, std::optional<std::string>("cores"));
  EXPECT_EQ(rep.ranks[1].omp_proc_bind, std::nullopt);
  EXPECT_EQ(rep.ranks[0].omp_places, std::nullopt);  // untouched
  // A document that is no object, or a rank out of range, changes nothing.
  apply_extras(rep, 0, nlohmann::json::array());
  // The job has ranks 0 and 1, so 7 must be turned away before the ranks are indexed.
  apply_extras(rep, 7, own);
  EXPECT_EQ(rep.ranks[0].omp_places, std::nullopt);
  // The environment belongs to the whole process, so the variable would otherwise reach tests run
  // later.
  unsetenv("OMP_PLACES");
}
