// Test helper: the fixture machines, wherever the test that reads them lives.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "hwtopo.h"

// The fixtures folder of the source tree (PINSCOPE_FIXTURES, set by the build).
inline std::string fixtures_dir() { return PINSCOPE_FIXTURES; }

// The topology of the fixture machine fixtures/topo/NAME as the reader
// gives it; a failed expectation, and an empty topology, where it can't be
// loaded.
inline host_topology topology_fixture(const std::string &name) {
  const std::string dir = fixtures_dir() + "/topo/" + name;
  const hwloc_load loaded = load_hwloc(dir, false);
  EXPECT_TRUE(loaded.topology) << name << ": " << loaded.error;
  if (!loaded.topology) return {};
  return topology_from_hwloc(loaded.topology.get(), dir);
}
