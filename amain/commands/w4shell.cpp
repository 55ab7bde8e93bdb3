#include "commands/w4shell.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "records/m4blocks.h"
#include "users/m4usersenv.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"
#include "amac/oswindows.h"

namespace {

bool g_menusDirty = false;  // main thread only
bool g_menuBarOn = true;

}  // namespace

int OpenNamedViewSubset(int, const char* windowClass, void* record, int16_t mode, int16_t mother, const char* subset,
                        const char* nameArg, bool pane, bool, bool toFront) {
  if (!windowClass || !windowClass[0]) return 0;
  unsigned char psubset[256] = {0};
  if (subset && subset[0]) {
    const size_t n = std::min<size_t>(std::strlen(subset), 255);
    psubset[0] = static_cast<unsigned char>(n);
    std::memcpy(psubset + 1, subset, n);
  }
  if (mode == 0 || mode == 2) {
    const short company = mode == 2 ? short(GetThreadCompno()) : short(-1);
    const int found = WNameFindSubset(0, windowClass, reinterpret_cast<char*>(psubset), company, 0, CurCompileType());
    if (found > 0) {
      if (toFront) {
        if (mother > 0) WindowDesc(found)->mwn = mother;
        SelectM4Window(found);
      }
      return found;
    }
  }
  const int wn = WOpen(windowClass, psubset[0] ? reinterpret_cast<char*>(psubset) : nullptr, pane ? 1 : 0,
                       short(mother > 0 ? mother : 0), record);
  if (wn > 0 && nameArg && nameArg[0]) WindowDesc(wn)->namearg = hstring().copyc(nameArg);
  return wn;
}

int OpenNamedView(const char* windowClass, int16_t mode, void* record, int16_t, int16_t mother, int recordState) {
  const int wn = OpenNamedViewSubset(-1, windowClass, record, mode, mother, nullptr, nullptr, false, false, true);
  if (wn > 0 && recordState > 0) WindowDesc(wn)->rs = int16_t(recordState);
  return wn;
}

int16_t WNamedOpen(const char* windowClass, void* data) {
  return int16_t(WOpen(windowClass, nullptr, 0, 0, data));
}

int OpenMasterWindow(int, unsigned char select) {
  int wn = WNameFind("MasterWClass", CurCompileType());
  if (wn <= 0) wn = WNamedOpen("MasterWClass", nullptr);
  if (wn > 0 && select) SelectM4Window(wn);
  return wn;
}

void AdjustMenus() { g_menusDirty = false; }
void MenuBarStat(unsigned char on) { g_menuBarOn = on != 0; }
bool MenuBarOn() { return g_menuBarOn; }
bool MenusNeedUpdate() { return g_menusDirty; }

bool CheckForGateLogin() {
  if (!gusersp) return false;
  hstring user, password;
  (void)M4BlockGetText(kInstallationBlocks, "GatewayBlock", "Username", user);
  if (user.length() <= 0) return false;
  user.tocstr(gusersp->currentUser, 254);
  (void)M4BlockGetText(kInstallationBlocks, "GatewayBlock", "Password", password);
  if (password.length() <= 0) return false;
  password.tocstr(gusersp->currentPassword, 254);
  return true;
}
void SetMenusNeedUpdate() { g_menusDirty = true; }

void QuitModal() {
  Wst().modalLoop = false;
  Wst().modalWn = 0;
}

bool NeedsGoAwayCheck(short) { return false; }
bool PostGoAwayCheck(short) { return true; }
bool SaveOpenWindowsOnQuit() { return false; }
void AutoSizeWindow(const char*, const uint8_t*) {}

int WindowNamedStyle(const char* windowClass, int) {
  return windowClass && strcasecmp(windowClass, "KestavoWClass") == 0 ? 8 : 1;
}

bool LclassFromVcname(const char* registerName, char* out) {
  out[0] = 0;
  if (!registerName) return false;
  std::string name = registerName;
  if (name.size() < 3) return false;
  name.resize(name.size() - 2);
  name += "LClass";
  if (!WindowDefined(name.c_str(), 0)) return false;
  std::snprintf(out, 62, "%s", name.c_str());
  return true;
}
