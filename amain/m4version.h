// The program's version numbers, start banner and version line.
#pragma once

class hstring;

// Frozen: they appear in the log, the version line and the QOB copy marker.
constexpr int kVersionMajor = 8;
constexpr int kVersionMinor = 5;
constexpr int kVersionRevision = 32;
constexpr int kBuildNumber = 85321027;
constexpr const char* kPlatformName = "Linux (x86-64)";

// "Korvelheim 8.5 (32) for Linux (x86-64), (64-bit pointers, 64-bit db
// access) starting"
void StartBannerText(hstring& out);
// The version text (user-interface text 901), " (build ", the build
// number and ")".
void VersionLineText(hstring& out);
// Logs the version line: level 1 in a tool run, else level 3.
void VersionMessage();
