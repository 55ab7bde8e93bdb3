#include "m4startup.h"

#include <cstdio>

#include "f4log.h"
#include "hstring.h"
#include "m4alloc.h"
#include "m4global.h"
#include "m4time.h"
#include "m4version.h"

int CommonMain(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  SetupGlobals();

  hstring banner;
  StartBannerText(banner);
  LogText(banner, kVerbSilent, nullptr);
  std::fwrite(banner.data(), 1, size_t(banner.length()), stdout);
  std::fputc('\n', stdout);
  VersionMessage();
  hstring version;
  VersionLineText(version);
  std::fwrite(version.data(), 1, size_t(version.length()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}
