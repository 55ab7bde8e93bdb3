#include "commands/w4shell.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "defs/d8lookup.h"
#include "planner/p4todo.h"
#include "records/m4blocks.h"
#include "users/m4usersenv.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4master.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"
#include "platform/oswindows.h"

namespace {

bool g_menusDirty = false;  // main thread only

}  // namespace

int OpenMasterWindow(int mother, unsigned char select) { return OpenMasterW(mother, select != 0); }

bool MenusNeedUpdate() { return g_menusDirty; }
void MenusUpdated() { g_menusDirty = false; }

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

int TaskManagerItems(short wn) {
  handle_dummy_struct** slot = ToDoWItems(wn);
  if (!slot || !*slot || m4blocksize(*slot) < 4) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(*slot);
  return int(int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]));
}

bool LclassFromVcname(const char* registerName, char* out) {
  out[0] = 0;
  if (!registerName || !registerName[0]) return false;
  // Registers and windows that have no list window of their own.
  static const char* const kNoList[] = {
      "CompaniesTClass", "EmailAliasTClass", "EmailPop3TClass",  "EmailTClass",       "GatewayTClass",
      "ConferenceWClass", "BankRecWClass",   "NLBudgetWClass",   "PlannedPaymentsWClass", "PipelineWClass",
      "ProgramStatusTClass", "OpenOwnChkLClass", "OpenChkLClass", "DepChkLClass",    "ModulesTClass",
      "FirewallTClass",  "ListUsersClass",   "IVCashLClass"};
  for (const char* name : kNoList)
    if (std::strcmp(registerName, name) == 0) return false;
  char listClass[128];
  if (std::strlen(registerName) >= sizeof listClass - 8) return false;
  GetVcLClass(registerName, listClass);
  // The caller's buffer holds 61 bytes and the terminator; a longer name is cut.
  const size_t n = std::strlen(listClass) < 61 ? std::strlen(listClass) : 61;
  std::memcpy(out, listClass, n);
  out[n] = 0;
  return out[0] != 0;
}
