// The fuzz targets the replay program holds (a table made by
// fuzz/replay.cmake, ended by a row without a name).
#pragma once

#include <cstddef>
#include <cstdint>

struct ReplayTarget {
  const char* name;
  int (*initialize)(int* argc, char*** argv);
  int (*test_one_input)(const uint8_t* data, size_t size);
};

extern const ReplayTarget kReplayTargets[];
