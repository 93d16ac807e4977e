// Test helper: the fixture machines, wherever the test that reads them lives.
#pragma once

#include <string>

// The fixtures folder of the source tree (PINSCOPE_FIXTURES, set by the build).
inline std::string fixtures_dir() { return PINSCOPE_FIXTURES; }
