#include "winmgr/w4find.h"

#include <strings.h>

#include <cstring>

#include "base/hstring.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

int WNameFindSubset(int mwn, const char* windowClass, const char* subset, short company, unsigned char, int ct) {
  if (!WindowTableExists() || !windowClass) return 0;
  for (int w = 1; w <= 100; w++) {
    WindDesc* d = WindowDesc(w);
    if (!d) continue;
    if (strcasecmp(d->wclass, windowClass) != 0) continue;
    if (WindowCompileType(w) != ct) continue;
    if (subset) {
      const int n = static_cast<unsigned char>(subset[0]);
      if (d->subset.length() != n || (n && std::memcmp(d->subset.data(), subset + 1, size_t(n)) != 0)) continue;
    }
    if (company != -1 && company != d->company) continue;
    if (strcasecmp(d->wclass, "SetSClass") == 0 && d->mwn != mwn) continue;
    return w;
  }
  return 0;
}

int WNameFindSubset(int mwn, const hstring& windowClass, const char* subset, short company, unsigned char unused,
                    int ct) {
  std::string name(windowClass.data() ? windowClass.data() : "", size_t(windowClass.length()));
  return WNameFindSubset(mwn, name.c_str(), subset, company, unused, ct);
}

int WNameFind(const char* windowClass, int ct) { return WNameFindSubset(0, windowClass, nullptr, -1, 0, ct); }

bool MenuWindow(const char* windowClass) {
  if (!windowClass) return false;
  static const char* const kMenus[] = {"RsWClass",      "DsWClass",    "IsWClass",     "MsWClass",  "EsWClass",
                                       "CompaniesSClass", "SetupClass", "SetupAllClass", "ModWClass", "VelmoraWClass",
                                       "RegsWClass",    "RolesWClass", "KestavoWClass"};
  for (const char* m : kMenus)
    if (strcasecmp(windowClass, m) == 0) return true;
  if (strcasecmp(windowClass, "ComWClass") == 0) {
    const int ct = CurCompileType();
    return ct != 7 && ct != 10;
  }
  return false;
}
