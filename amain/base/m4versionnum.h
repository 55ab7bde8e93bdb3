// The program's version numbers and platform name, which every layer may
// show or send (the start banner and version line are built on them in
// defs/d8version).
#pragma once

#include <cstdint>

// Frozen: they appear in the log, the version line and the QOB copy marker.
constexpr int kVersionMajor = 8;
constexpr int kVersionMinor = 5;
constexpr int kVersionRevision = 32;
constexpr int kBuildNumber = 85321027;
constexpr const char* kPlatformName = "Linux (x86-64)";
// The database version of this program.
constexpr int32_t kProgramDatabaseVersion = 8532;
