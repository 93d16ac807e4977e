#include "hostdoc.h"

#include <gtest/gtest.h>

#include <string>

#include "devices.h"
#include "testfixtures.h"

TEST(HostDocumentWalk, IoWalkOnlyWhereAGpuClassDeviceIs) {
  const std::string gpu = fixtures_dir() + "/gpu/board-vga";
  const std::string plain = fixtures_dir() + "/topo/ht-split";
  EXPECT_TRUE(has_gpu_class_device(gpu));
  EXPECT_FALSE(has_gpu_class_device(plain));
  EXPECT_FALSE(has_gpu_class_device(fixtures_dir() + "/no-such-folder"));
  // Where the look finds one the walk is made as without it.
  EXPECT_EQ(host_document(gpu, true, true), host_document(gpu, true));
  // Where it finds none: empty device lists, as a walk finds no GPU.
  const nlohmann::ordered_json doc = host_document(plain, true, true);
  EXPECT_EQ(doc["topology"], host_document(plain, true)["topology"]);
  EXPECT_EQ(doc["devices"].dump(), devices_to_wire(host_devices{}).dump());
  EXPECT_FALSE(host_document(plain, false, true).contains("devices"));
}

TEST(HostIdentity, SameFilesSameIdentity) {
  const std::string a = fixtures_dir() + "/x86_64-8c2n", b = fixtures_dir() + "/x86_64-1c1n";
  EXPECT_EQ(host_identity(a), host_identity(a));
  EXPECT_NE(host_identity(a), host_identity(b));
  EXPECT_EQ(host_identity(""), host_identity("/"));
}
