// A host's part of a rank's record: what the reading rank of each host (or
// each pinscope-run parent) sends of the host itself.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

// The host's topology (with its PCI and OS devices when io), read from
// sysroot ("" for the live host), as the document {"topology", "topology_error",
// "devices"} that the report's readers take: a topology hwloc could not read
// is null beside its reason; "devices" is there only when io.
nlohmann::ordered_json host_document(const std::string &sysroot, bool io);
