#include "defs/d8version.h"

#include <cstdio>

#include <cstring>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/stringhash.h"
#include "defs/d8lang.h"
#include "files/f4log.h"
#include "base/m4baseenv.h"
#include "defs/d8defsenv.h"

namespace {
// User-interface text 901 until the language tables are loaded.
constexpr const char* kDefaultVersionText = "Korvelheim 8.5 (32)";
// The maker's name, the program name before the language tables exist.
constexpr const char* kBrandName = "Korvelheim";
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
  bool toolProduct = gbasep && (gbasep->toolRun || gbasep->programType == 35);
  LogText(line, toolProduct ? kVerbDebug : kVerbSilent, nullptr);
}

int ProgramNameTextNumber(int type, const hstring& productName) {
  switch (type) {
    case 0: return 1890;
    case 1: case 5: return 1891;
    case 2: return 1892;
    case 3: return 1893;
    case 4: case 9: return 1894;
    case 6: return 1895;
    case 7: case 8: return 1896;
    case 10: case 11: return 1897;
    case 12: return 1898;
    case 13: return 1899;
    case 15: return 20450;
    case 16: return 1888;
    case 17: return 20451;
    case 18: return 20452;
    case 20: {
      // The product family's codes.
      static const char* const kFamily[] = {"Vantorel", "VTL", "VNT", "VSRV", "VPOS"};
      for (const char* prefix : kFamily) {
        size_t n = std::strlen(prefix);
        if (productName.length() >= int(n) && std::memcmp(productName.data(), prefix, n) == 0) return 1802;
      }
      return 22300;
    }
    case 14: case 73: case 74: return 1802;
    case 23: return 22301;
    case 24: return 22302;
    case 25: return 22303;
    case 26: return 22304;
    case 27: return 22305;
    case 39: return 22308;
    case 40: return 22310;
    case 42: return 22309;
    case 43: return 20453;
    case 44: return 20454;
    case 45: return 20455;
    default:
      if ((type >= 46 && type <= 62) || (type >= 64 && type <= 72)) return 1802;
      return 1889;
  }
}

void GetProgramName(hstring& out) {
  out = hstring();
  if (!gdefsp || (!GetThreadLangStruct() && !gdefsp->mainLangStruct)) {
    out.copyc(kBrandName);
    return;
  }
  HSetStr(out, ProgramNameTextNumber(gdefsp->programType, gdefsp->productName));
  if (out.empty()) HSetStr(out, 1802);
}

void GetProgramName(char* out, bool asCString) {
  if (!out) return;
  hstring name;
  GetProgramName(name);
  if (asCString) {
    name.tocstr(out, 255);
  } else {
    name.topstr(out, 255);
  }
}

void GetAllLinkedPages(hstring& url, stringhash* visited, const char* cc, const char* lc) {
  hstring page = url;
  if (page.length() >= 7 && std::memcmp(page.data(), "http://", 7) == 0) page.cut_left(7);
  for (char stop : {'?', '#'}) {
    for (int i = 0; i < page.length(); i++) {
      if (page.data()[i] == stop) {
        page.left(i, page);
        break;
      }
    }
  }
  while (page.length() > 0 && page.data()[page.length() - 1] == '/') page.left(page.length() - 1, page);
  if (visited && !visited->find_utag(page)) {
    // Any non-null value marks a visit.
    visited->insert_tag(page, visited);
    hstring line;
    line.copyc(" get ").cat(page);
    LogText(line, kVerbSilent, nullptr);
  }
  bool withCc = cc && *cc;
  if (withCc) url.catc("?cc=").catc(cc);
  if (lc && *lc) url.catc(withCc ? "&" : "?").catc("lc=").catc(lc);
}
