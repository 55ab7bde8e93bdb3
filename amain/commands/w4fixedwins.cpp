#include "commands/w4fixedwins.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4companies.h"
#include "commands/w4shell.h"
#include "defs/d8defsenv.h"
#include "records/m4record.h"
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
