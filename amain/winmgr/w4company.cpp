#include "winmgr/w4company.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "client/m4client.h"
#include "commands/w4namedview.h"
#include "records/m4companies.h"
#include "client/m4switch.h"
#include "commands/w4shell.h"
#include "compiler/q4callin.h"
#include "controls/w4repaint.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "lists/u4rights.h"
#include "lists/u4strlist.h"
#include "records/m4blocks.h"
#include "records/m4dblog.h"
#include "records/m4progtype.h"
#include "records/m4record.h"
#include "defs/d8winpredicates.h"
#include "users/m4session.h"
#include "users/u4clientlogin.h"
#include "base/m4productcode.h"
#include "base/m4dictionary.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"
#include "winmgr/w4winmgrenv.h"

namespace {


bool ModuleUsable(const std::string& name) { return !name.empty() && TestModAccess(name); }

// The default module by program type and edition.
std::string DefaultModule() {
  switch (ProgramType()) {
    case 7:
      return "modSL";
    case 8:
      return "modTS";
    case 12:
    case 42:
      return "modPOS";
    default:
      break;
  }
  if (!IsQuilo()) return "modNL";
  if (!IsVantorelProduct()) return "modSY";
  hstring product;
  if (gdefsp) product = gdefsp->productName;
  const std::string p(product.data() ? product.data() : "", size_t(product.length()));
  auto HasLocalization = [](const char* code) { return ProductHasLocalization(code); };
  if (p == "VantorelPOS") return "modPOS";
  if (p == "VantorelRestaurant") return "modRest";
  if (p == "VantorelContracts") return "modCO";
  if (p == "VantorelCRM") return "modCRM";
  if (p == "VantorelProjects") return "modTS";
  if (p == "VantorelHotel") return "modHotel";
  if (p == "VantorelAccounts" || p.rfind("VantorelQuilo", 0) == 0 || p == "VantorelBookkeepingLite" ||
      p == "VantorelAccountsMWeb" || p == "VantorelAccountsWebPelto") {
    std::string chosen;
    if (HasLocalization("CHN") && ModuleAccess("modNL", false) != kLevelNone) chosen = "modNL";
    if ((HasLocalization("NZL") || HasLocalization("AUS")) && ModuleAccess("modAC", false) != kLevelNone) chosen = "modAC";
    if (chosen.empty()) chosen = ModuleAccess("modSL", false) != kLevelNone ? "modSL" : "modSY";
    return chosen;
  }
  if (ProductIsBankEdition()) return "modSL";
  return "modSY";
}

bool ExplicitModule(const std::string& m) {
  for (const char* name : {"modDBMain", "modTC", "modInteg", "modZMS", "modAppStore", "modQSLForum", "modOneFuncMod",
                           "modOurContracts", "modOprep", "modRestAPI"})
    if (m == name) return true;
  return false;
}

}  // namespace


bool TestModAccess(const std::string& name) {
  const std::optional<ModDesc> m = GetModuleMdp(name.c_str());
  return m && m->state != 5;
}

void SelectCompany(int wn, int company) {
  dictionary options;
  const int row = SelList(wn);
  if (company < 0 && row < 0) return;
  bool withoutServer = false;
  if (row >= 0) {
    unsigned char text[256], tag[256];
    int16_t value = 0;
    LM4GetCell(wn, row, text, tag, &value);
    WindDesc* d = WindowDesc(wn);
    FileDesc2* reg = WindowFile(wn);
    if (d && d->ra && reg) {
      record rc(reg, d->ra, nullptr);
      if (rc.field_number("flags[0]") >= 0) withoutServer = rc.get_integer("flags[0]") != 0;
      else if (rc.field_number("flags") >= 0) withoutServer = rc.get_integer("flags") != 0;
    }
    WClose(short(wn), 1);
    if (company < 0) {
      CompanyEntry* e = CompanyEntryOf(value);
      if (!e || CompanyActiveStatus(value) == 2) return;
      company = value;
    }
  }
  WinGlobals& g = Wst();
  if (withoutServer) {
    if (CompanyEntry* e = CompanyEntryOf(company)) {
      e->tcpip.clear();
      e->port = 0;
    }
    g.localLogin = true;
  }
  g.openedWithoutServer = withoutServer;
  bool result = SetCompany(int16_t(company));
  if (g.switchAgain) {
    const bool again = SetCompany(int16_t(company));
    g.switchAgain = false;
    result = again && IsLoggedIn();
  }
  if (!g.adminClient)
    M4BlockSetText(kInstallationBlocks, "LocalLoginOptBlock", "LastUsedCompCode", hstring().catlong(company));
  if (!result) return;
  g.loggedIn = true;
  SetLimitedAccessFlags();
  AfterLoginAttempt(result, company, options);
  CallZez("OpenVtlAppsNewCompWClass");
  for (int w = 1; w <= 100; w++) {
    WindDesc* d = WindowDesc(w);
    if (!d) continue;
    for (const char* cls : {"MasterWClass", "PhMasterWClass", "BPadMasterWClass", "ComMasterWClass", "MasterW2Class",
                            "E61MasterWClass"})
      if (strcasecmp(d->wclass, cls) == 0) {
        d->company = int16_t(company);
        WindowLoadNeeded(w);
        if (gdefsp) gdefsp->uiReloadPending = 1;
        break;
      }
  }
}

void UsersDefModule() {
  WinGlobals& g = Wst();
  if (!g.loggedIn) return;
  const std::string def = DefaultModule();
  const std::string current = CurrentModule();
  std::shared_ptr<const SlotAccessRec> access = CurSlotAccess();
  std::string chosen;
  if (access && !access->code.empty()) {
    if (!current.empty()) {
      const std::string& cur = current;
      bool allowed = access->defaultLevel == 1 && (!ExplicitModule(cur) || ModuleAccess(cur, false) != kLevelNone);
      for (const SlotAccessRow& r : access->rows)
        if (r.type == 1 && r.name == cur) {
          if (r.level == 5) allowed = false;
          if (r.level == 1) allowed = true;
        }
      if (allowed) chosen = cur;
    } else {
      bool forbidden = false;
      for (const SlotAccessRow& r : access->rows) {
        if (r.type != 1) continue;
        if (r.level == 1 && chosen.empty() && ModuleUsable(r.name)) chosen = r.name;
        if (r.level == 5 && r.name == def) forbidden = true;
      }
      if (chosen.empty() && access->defaultLevel == 1 && !forbidden) chosen = def;
    }
  } else if (access) {
    chosen = current.empty() ? def : current;
  } else {
    chosen = current;
  }
  if (ModuleUsable(chosen)) {
    SelectModule(chosen.c_str());
    return;
  }
  for (const ModDesc& m : GetModsRecp())
    if (m.state != 5) {
      SelectModule(m.code.c_str());
      return;
    }
}

void SetCRMLimits() {
  const std::string mailbox = CurSlotMailboxName();
  BlockDesc* desc = NameToBlock("CRMLimitsBlock");
  if (!desc) return;
  block b(desc, true);
  const int rows = b.count_rows();
  for (int i = 0; i < rows; i++) {
    row r(desc);
    b.get_row(i, r);
    hstring box;
    r.get_string("Mailbox", box);
    const std::string m(box.data() ? box.data() : "", size_t(std::min(255, box.length())));
    if (i == 0 && m == " ") return;
    if (m == mailbox) {
      Wst().crmLimited = true;
      return;
    }
  }
}
