#include "lists/u4rights.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4switchsettings.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "lists/u4regaccess.h"
#include "records/m4record.h"
#include "records/m4setvalues.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "users/u4curuser.h"
#include "winmgr/w4company.h"
#include "winmgr/w4defs.h"

namespace {

std::string Text(const hstring& h) {
  return h.data() && h.length() > 0 ? std::string(h.data(), size_t(h.length())) : std::string();
}

// The row name read as a text of string set 3 (a set of window classes
// named by one text); empty when the set has no such text.
std::string SetText(const std::string& rowName) {
  if (rowName.empty()) return {};
  hstring in;
  in.copy_data(rowName.data(), int(rowName.size() > 255 ? 255 : rowName.size()));
  unsigned char code[256] = {};
  GetStrSetFromStr(3, in, code);
  return std::string(reinterpret_cast<const char*>(code + 1), code[0]);
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool Available(const std::string& module) { return TestModAccess(module); }

bool HasMailbox() { return GetThreadSlotno() >= 0 && !CurSlotMailboxCode().empty(); }

// The default level of the current user: 1, or in a company with a group
// code the view's start level (5 when that is 0).
int16_t DefaultLevel(const SlotAccessRec* view) {
  if (view && GetThreadCompno() > 0 && !view->code.empty()) return view->defaultLevel ? view->defaultLevel : kLevelNone;
  return kLevelFull;
}

struct Presence {
  const char* name;
  bool ModulePresence::*flag;
};
constexpr Presence kPresence[] = {
    {"modDBMain", &ModulePresence::dbMain},   {"modTC", &ModulePresence::tc},
    {"modInteg", &ModulePresence::integ},     {"modZMS", &ModulePresence::zms},
    {"modDY", &ModulePresence::dy},           {"modQSLForum", &ModulePresence::qslForum},
    {"modOneFuncMod", &ModulePresence::oneFuncMod}, {"modOurContracts", &ModulePresence::ourContracts},
    {"modOprep", &ModulePresence::oprep},     {"modRestAPI", &ModulePresence::restApi},
};

// A function registration (reports, documents, ...) of the class that is
// available: kind not 5 and its module available. 0 none found, 1 allows,
// -1 refuses (kind 0).
int FunctionTest(const std::vector<Rp2Desc>& table, const std::string& windowClass) {
  for (const Rp2Desc& e : table)
    if (e.windowClass == windowClass && e.state != kLevelNone && Available(e.module)) return e.state != 0 ? 1 : -1;
  return 0;
}

}  // namespace

ModulePresence& ModPresence() {
  static ModulePresence p{};
  return p;
}

void ClearModulePresence() { ModPresence() = ModulePresence{}; }

int16_t ARFuncAccess(const SlotAccessRec* view, const SlotAccessRec* view2, int16_t type, const std::string& name,
                     const std::string& name2, int16_t level, int16_t* opening) {
  int16_t result = name == "UnOKAll" ? kLevelNone : level;
  if (opening) *opening = 0;
  if (view) {
    for (size_t i = 0; i < view->rows.size(); i++) {
      const SlotAccessRow& row = view->rows[i];
      if (row.type != type) continue;
      bool match = false;
      if (row.name.empty()) {
        match = name != "AllowLoginOutsideWorkHours";
      } else if (row.name == name) {
        match = true;
      } else if (view2) {
        match = i < view2->rows.size() && view2->rows[i].name == name;
      } else if (!name.empty()) {
        const std::string set = SetText(row.name);
        if (type == kAccReport) {
          if (name == "SearchMailRClass") return kLevelFull;
          match = set.empty() ? row.name == name : set == name;
        } else {
          match = set == name;
        }
      } else {
        match = row.name == name2 || (type == kAccReport && !name2.empty() && ReportNameOfClass(row.name) == name2);
      }
      if (match) result = row.level;
    }
  }
  const m4switches& sw = gbasep->sw;
  if (type == kAccWindow) {
    if (name == "OpenTCPIPTClass" && !sw.openTcpAccess1) return kLevelNone;
    if (name == "FirewallTClass" && !sw.openTcpAccess1 && !sw.openTcpAccess2) return kLevelNone;
  }
  if (type == kAccExport && name2 == "DatabaseTBEn" && CompanyProgMode(GetThreadCompno(), 0) == 3) return kLevelNone;
  if (type == kAccMaintenance && name == "InspFileVClass" && !sw.openTcpMarker) return kLevelNone;
  return result;
}

int16_t ARModAccess(const SlotAccessRec* view, const std::string& module, int16_t level, bool flag) {
  int16_t result = view && view->modulesClosed ? kLevelNone : level;
  bool tcMatched = false;
  if (view) {
    for (const SlotAccessRow& row : view->rows) {
      if (row.type != kAccModule || row.name != module) continue;
      result = row.level;
      for (const Presence& p : kPresence)
        if (module == p.name) ModPresence().*p.flag = true;
      if (module == "modTC") tcMatched = true;
    }
  }
  if (!tcMatched && !ModPresence().tc && flag && CurrentModule() == "modTC") UsersDefModule();
  return result;
}

int16_t ModuleAccess(const std::string& module, bool flag) {
  const std::vector<ModDesc> modules = GetModsRecp();
  bool registered = false;
  for (const ModDesc& m : modules) registered = registered || m.code == module;
  if (!registered) return flag ? kLevelFull : kLevelNone;
  const std::shared_ptr<const SlotAccessRec> view = CurSlotAccess();
  if (!view) return kLevelFull;
  return ARModAccess(view.get(), module, DefaultLevel(view.get()), flag);
}

int16_t UserRegisterAccess(const std::string& reg) {
  if (reg.empty()) return 0;
  if (reg == "NotepadVc" || reg == "ActionVc" || reg == "ArchiveVc") return 1;
  if (reg == "MailVc") return HasMailbox() ? 1 : 0;
  if (reg == "ConfVc") return Available("modTC") ? 1 : 0;
  for (const RegisterEntry& e : GetRegsRecp()) {
    if (e.registerName != reg || e.state == kLevelNone) continue;
    if (reg == "ActVc" && e.state == 9) return 9;
    if (Available(e.module)) return int16_t(e.state);
  }
  for (const StDesc& e : GetStRecp())
    if (e.registerName == reg && e.state != kLevelNone && Available(e.module)) return e.state;
  return 0;
}

bool RegisterAccess(const std::string& reg) {
  if (reg.empty()) return false;
  if (reg == "NotepadVc" || reg == "ActionVc" || reg == "ArchiveVc" || reg == "ActVc" || reg == "WebNavLinkVc")
    return true;
  if (reg == "MailVc") return HasMailbox();
  if (reg == "ConfVc") return Available("modTC");
  for (const RegisterEntry& e : GetRegsRecp())
    if (e.registerName == reg && e.state != kLevelNone && Available(e.module)) return true;
  for (const StDesc& e : GetStRecp())
    if (e.registerName == reg && e.state != kLevelNone && Available(e.module)) return true;
  return false;
}

bool UserRegisterAccessTest(const std::string& reg, int16_t kind) {
  return RegisterLevelAllows(UserRegisterAccess(reg), kind);
}

bool WNameAccessibleFromUI(const std::string& windowClass, const WcdType* wcd, bool* document) {
  if (document) *document = false;
  if (!wcd) return false;
  const int type = WcdWindowType(wcd);
  switch (type) {
    case 0:
      return windowClass == "ConferenceWClass" && Available("modEmail");
    case 1: {
      FileDesc2* reg = WindowFile(wcd);
      return reg && RegisterAccess(reg->cname);
    }
    case 6: {
      const int report = FunctionTest(GetRepRecp(), windowClass);
      if (report) return report > 0;
      const int doc = FunctionTest(GetDocRecp(), windowClass);
      if (doc > 0 && document) *document = true;
      return doc > 0;
    }
    case 7:
    case 12:
      return FunctionTest(GetMcwRecp(), windowClass) > 0;
    case 10:
      return FunctionTest(GetEcwRecp(), windowClass) > 0;
    case 11:
      return FunctionTest(GetDocRecp(), windowClass) > 0;
    case 13:
      return FunctionTest(GetIcwRecp(), windowClass) > 0;
    case 8:
    case 9:
      for (const StDesc& e : GetStRecp())
        if (e.windowClass == windowClass && e.state != kLevelNone && Available(e.module)) return true;
      for (const RegisterEntry& e : GetRegsRecp())
        if (e.registerName == windowClass && e.state != kLevelNone && Available(e.module)) return true;
      return false;
    default:
      return true;  // 2 to 5 and above 13
  }
}

namespace {

struct ReportNames {
  int16_t type = kAccReport;
  std::string critname, repname;
};

ReportNames NamesOf(const record& spec) {
  ReportNames n;
  hstring crit, rep;
  if (spec.field_number("critname") >= 0) spec.get_as_string("critname", crit);
  if (spec.field_number("repname") >= 0) spec.get_as_string("repname", rep);
  n.critname = Text(crit);
  n.repname = Text(rep);
  if (n.repname == "Trans2Rn") {
    n.type = kAccDocument;
    n.critname = "TRRClass";
    n.repname = "TRForm";
  } else if (EndsWith(n.repname, "Form")) {
    n.type = kAccDocument;
  }
  return n;
}

// The current user's access group (false without a current user).
bool CurrentGroup(std::string* group, int16_t* startLevel) {
  FileDesc2* users = NameToVc(gdefsp, "UserVc");
  if (!users || users->recLength <= 0) return false;
  record user(users);
  if (!GetCurUser(user)) return false;
  hstring g;
  if (user.field_number("AccessGroup") >= 0) user.get_as_string("AccessGroup", g);
  *group = Text(g);
  *startLevel = user.field_number("StartLevel") >= 0 ? user.get_integer("StartLevel") : 0;
  return true;
}

}  // namespace

bool CheckReportAccess(const record& spec) {
  const int16_t media = spec.field_number("Media") >= 0 ? spec.get_integer("Media") : 0;
  // A session's access view is its user's groups; without one the current
  // user decides (none, or no access group: everything).
  const std::shared_ptr<const SlotAccessRec> view = CurSlotAccess();
  if (!view) return true;
  const ReportNames n = NamesOf(spec);
  const int16_t level = ARFuncAccess(view.get(), nullptr, n.type, n.critname, n.repname, kLevelFull, nullptr);
  if (level == kLevelNone) return false;
  return level != kLevelScreenOnly || media == 6;
}

int16_t ReportAccessLevel(const record& spec) {
  std::string group;
  int16_t start = 0;
  if (!CurrentGroup(&group, &start) || group.empty()) return kLevelFull;
  SlotAccessRec view;
  if (!BuildAccessFromGroups(view, group, start, true)) return kLevelFull;
  const ReportNames n = NamesOf(spec);
  return ARFuncAccess(&view, nullptr, kAccReport, n.critname, n.repname, kLevelFull, nullptr);
}
