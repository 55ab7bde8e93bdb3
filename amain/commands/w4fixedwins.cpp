#include "commands/w4fixedwins.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "commands/w4shell.h"
#include "defs/d8defsenv.h"
#include "records/m4progtype.h"
#include "records/m4record.h"
#include "users/m4sessions.h"
#include "users/u4clientlogin.h"
#include "users/u4curuser.h"
#include "users/u4login.h"
#include "users/u4logoff.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"
#include "users/u4access.h"
#include "users/u4rcdefaults.h"
#include "winmgr/w4company.h"

namespace {

// The windows of the module family need a module or company to show, a
// user and an open database.
bool ModuleWindowsAllowed() {
  return (!CurrentModule().empty() || GetThreadCompno() > 0) && IsLoggedIn() && CurDBisOpen();
}

bool IsHotelEdition() {
  if (!gdefsp || !gdefsp->productName.data()) return false;
  static const char kHotel[] = "VantorelHotel";
  const size_t n = sizeof kHotel - 1;
  return size_t(gdefsp->productName.length()) >= n && std::memcmp(gdefsp->productName.data(), kHotel, n) == 0;
}

}  // namespace

void OpenBusOrg(short) { OpenNamedView("BusOrgWClass", 0, nullptr, 0, 0, 0); }

void OpenRolesW(short) {
  if (!ModuleWindowsAllowed() || IsHotelEdition()) return;
  OpenNamedView("RolesWClass", 0, nullptr, 0, 0, 0);
}

void OpenVelmoraW(short) {
  if (!ModuleWindowsAllowed()) return;
  OpenNamedView("VelmoraWClass", 0, nullptr, 0, 0, 0);
}

void OpenPipelineW(short, short code) {
  if (!ModuleWindowsAllowed() || !UserCan_Action("WorkflowOverview", false)) return;
  const char* subset = code == 216 ? "ToolPipelineProjectIssues" : code == 187 ? "ToolPipeline" : "";
  OpenNamedViewSubset(-1, "PipelineWClass", nullptr, 0, 0, subset, "", false, false, true);
}

void OpenBIW() {
  if (!ModuleWindowsAllowed()) return;
  record rc("RcVc");
  if (!rc.get_dpr()) return;
  RcWDefaultVals(rc, "BIWClass");
  OpenNamedView("BIWClass", 0, rc.get_dpr(), 0, 0, 0);
}

int OpenStatusWindow() { return WNamedOpen("StatusWClass", nullptr); }

void LogoutUser(short wn, bool reopenLogin) {
  // Mouse tracking ends with the windows it tracks in (CloseAllWindows).
  const int front = Wst().frontWn;
  const int ct = front > 0 && WindowDesc(front) ? WindowCompileType(front) : CurCompileType();
  if (ct != 0) return;
  if (!CloseAllWindows(false)) {
    OpenMasterWindow(0, false);
    return;
  }
  const int company = GetThreadCompno();
  const std::string sign = CurrentUserSign();
  (void)OnLogoutAction(sign.c_str(), reopenLogin);
  if (!sign.empty()) StoreUserLogin(1, sign, GetThreadSlotno(), company, 1, -1);
  if (CompanyProgMode(company, 0) == 3) LogOffUser(-2);
  // The kept keys would log the user in again at the next reconnect.
  ForgetLoginCredentials();
  // Every company is logged out: the next login is a new one, whose
  // after-login steps run again and bring the master window back.
  ForgetAfterLoginSteps();
  for (int i = 1; i <= kMaxCompanies; i++) {
    CompanyEntry* e = CompanyEntryOf(i);
    if (!e) continue;
    if (i == company) {
      e->loggedIn = 0;
      continue;
    }
    e->slot = -1;
    e->loggedIn = 0;
    e->loginState = 0;
    e->loggedInToServer = 0;
  }
  if (reopenLogin) (void)OpenLoginWindow(0, "Login2Class", wn);
}
