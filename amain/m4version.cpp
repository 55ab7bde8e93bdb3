#include "m4version.h"

#include <cstdio>

#include "f4log.h"
#include "hstring.h"

namespace {
// User-interface text 901 until the language tables are loaded.
constexpr const char* kDefaultVersionText = "Korvelheim 8.5 (32)";
}  // namespace

void StartBannerText(hstring& out) {
  char line[200];
  snprintf(line, sizeof line, "Korvelheim %d.%d (%d) for %s, (%d-bit pointers, %d-bit db access) starting",
           kVersionMajor, kVersionMinor, kVersionRevision, kPlatformName, int(sizeof(void*) * 8), 64);
  out.copyc(line);
}

void VersionLineText(hstring& out) {
  char line[200];
  snprintf(line, sizeof line, "%s (build %d)", kDefaultVersionText, kBuildNumber);
  out.copyc(line);
}

void VersionMessage() {
  hstring line;
  VersionLineText(line);
  LogText(line, kVerbSilent, nullptr);
}
