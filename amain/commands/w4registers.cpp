#include "commands/w4registers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/m4thread.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "commands/w4cmdutil.h"
#include "commands/w4namedview.h"
#include "commands/w4selectstr.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "defs/d8defsenv.h"
#include "links/l4reports.h"
#include "lists/u4regnames.h"
#include "lists/u4regwindow.h"
#include "lists/u4strsel.h"
#include "defs/d8usererr.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "base/hstring.h"
#include "records/m4subset.h"
#include "sync/y4syncglue.h"
#include "users/m4session.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4focus.h"
#include "winmgr/w4window.h"
#include "platform/oswindows.h"
#include "lists/u4rlist.h"
#include "links/l4clientreqs.h"
#include "planner/p4planner.h"

namespace {

bool EndsWith(const std::string& s, const char* end) {
  const size_t n = std::strlen(end);
  return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

// The record-window class a new record of the entry opens in.
std::string NewRecordClass(const std::string& name) {
  if (cmdutil::ClassIn(name.c_str(), {"PlannedPaymentsWClass", "BankAccountReconWClass", "BankRecWClass",
                                      "PipelineWClass"}))
    return name;
  if (EndsWith(name, "OwnChkVc")) return "OwnCheckDClass";
  if (EndsWith(name, "ChkVc")) return "CheckDClass";
  char cls[80] = {0};
  GetVcDClass(name.c_str(), cls);
  return cls[0] ? std::string(cls) : name;
}

// Design mode of the field access: the access window on the current
// group, and the register window marked for designing.
void OpenForFieldAccessDesign(int opened) {
  const int access = OpenNamedView("EditFieldsAccessGroupIClass", 0, nullptr, 0, 0, 0);
  if (access <= 0 || !WindowDesc(access)) return;
  FileDesc2* reg = WindowFile(access);
  if (reg && GetRa(access) && std::strcmp(reg->cname, "RcVc") == 0) {
    record spec(reg);
    spec.copy(GetRa(access));
    const auto group = SlotAccess(GetThreadSlotno());
    spec.set_string("f2", hstring().copyc(group ? group->code.c_str() : ""));
    spec.set_integer("ArtMode", 1);
    CopyPost(reg, spec.get_dpr(), GetRa(access));
  }
  if (!WindowDesc(opened)) return;
  SetRs(opened, 7);
  SelectM4Window(opened);
}

}  // namespace

void SetBrowseSubset1(FileDesc2* reg, char* subset, short mode) {
  if (!reg || !subset) return;
  SlotArr slot = AppSlotArrForSlotId(GetThreadSlotno());
  if (!slot) return;
  const int kind = slot->limitedAccess;
  if (kind == 0 || !RegHasUserSubset(reg)) return;
  std::snprintf(subset, 61, "%s", slot->sign.c_str());
  if (mode != 1 && kind == 2 && RegHasGroupSubset(reg) && !slot->salesGroup.empty())
    std::snprintf(subset, 61, "%s", slot->salesGroup.c_str());
}

void OpenRegister(short wn, const RegisterEntry* entry, int how) {
  if (!entry) return;
  const bool newRecord = how == 2;
  std::string cls;
  if (newRecord) {
    if (entry->state != 1 && entry->state != 3 && entry->state != 7) return;
    cls = NewRecordClass(entry->registerName);
  } else {
    char listClass[80] = {0};
    cls = LclassFromVcname(entry->registerName.c_str(), listClass) ? std::string(listClass) : entry->registerName;
  }
  const int ct = WindowDesc(wn) ? WindowCompileType(wn) : CurCompileType();
  const WcdType* wcd = WNameWcdp(cls.c_str(), ct);
  if (!wcd) {
    ErrorC1(1374, cls.c_str());
    return;
  }
  char subset[64] = {0};
  if (wcd->windowType == 1) {
    FileDesc2* reg = gdefsp ? NameToVc(gdefsp, wcd->registerName) : nullptr;
    if (GetThreadCompno() <= 0 && reg && ActualFileCompany(reg, 0) != 0) return;
    SetBrowseSubset1(reg, subset, 2);
  }
  int opened = 0;
  if (newRecord) {
    opened = OpenNamedViewSubset(-1, cls.c_str(), nullptr, 1, 0, subset, "", false, false, true);
    if (opened <= 0 || !WindowDesc(opened)) return;
    if (WindDesc* from = WindowDesc(wn)) WindowDesc(opened)->accesslevel = from->accesslevel;
  } else {
    opened = OpenNamedViewSubset(-1, cls.c_str(), nullptr, 2, 0, subset, "", false, false, true);
    if (opened <= 0 || !WindowDesc(opened)) return;
    WindowDesc(opened)->accesslevel = int16_t(entry->state);
  }
  if (cmdutil::ClassIn(cls.c_str(), {"PlannedPaymentsWClass", "BankRecWClass", "NLBudgetWClass"})) return;
  if (Wst().editFieldAccessMode)
    OpenForFieldAccessDesign(opened);
  else
    CheckifItemStatusExists(newRecord ? wn : opened, false);
  if (!newRecord || !WindowDesc(opened)) return;
  if (RegNew(opened)) OnNewGotoField(cls.c_str(), short(opened));
}

void DoWindMenu(short wn, short n, bool useFilter) {
  if (Wst().modalLoop || GetThreadSendLevel() != 0 || !IsLoggedIn() || !CurDBisOpen()) return;
  const std::string filter = useFilter ? GetWindowSelectString(wn) : std::string();
  int count = 0;
  for (const RegisterEntry& e : GetRegsRecp()) {
    if (!TestModule(e.module.c_str()) || e.state == 5 || e.state == 9) continue;
    if (!SelectStringMatch(e.firstTitle, filter)) continue;
    if (++count == n) {
      OpenRegister(wn, &e, e.openType);
      return;
    }
  }
}

void GetRegisterWName(short n, unsigned char* out) {
  if (!out) return;
  out[0] = 0;
  if (Wst().modalLoop || GetThreadSendLevel() != 0 || !CurDBisOpen()) return;
  int count = 0;
  for (const RegisterEntry& e : GetRegsRecp()) {
    if (!TestModule(e.module.c_str()) || e.state == 5) continue;
    if (++count != n) continue;
    char listClass[80] = {0};
    const std::string cls =
        LclassFromVcname(e.registerName.c_str(), listClass) ? std::string(listClass) : e.registerName;
    const WcdType* wcd = WNameWcdp(cls.c_str(), CurCompileType());
    if (!wcd) {
      ErrorC1(1374, cls.c_str());
      return;
    }
    if (wcd->windowType == 1) {
      FileDesc2* reg = gdefsp ? NameToVc(gdefsp, wcd->registerName) : nullptr;
      if (GetThreadCompno() <= 0 && reg && ActualFileCompany(reg, 0) != 0) return;
    }
    const size_t len = cls.size() < 63 ? cls.size() : 63;
    out[0] = uint8_t(len);
    std::memcpy(out + 1, cls.data(), len);
    return;
  }
}

void OpenOwnMailbox(short) {
  if (CRMIsLimited()) return;
  char code[256] = {0};
  if (!CurUserHasMailbox(code)) return;
  if (CurSlotMailboxClosed()) Error0(41921);
  const std::string mailbox(code + 1, size_t(uint8_t(code[0])));
  OpenNamedViewSubset(-1, "MailLClass", nullptr, 0, 0, mailbox.c_str(), CurSlotMailboxName().c_str(), false, false,
                      true);
}

bool WindowIsOwnMailbox(int16_t wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  // The own mailbox list is opened with the mailbox code as its subset.
  const std::string subset(d->subset.data() ? d->subset.data() : "", size_t(d->subset.length()));
  return !subset.empty() && subset == CurSlotMailboxCode();
}

void SetBrowseUser(short wn, short code) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int kind = code == 37 ? 0 : code == 38 ? 2 : code == 39 ? 1 : code;
  d->browseUser = int16_t(kind);
  SlotArr slot = AppSlotArrForSlotId(GetThreadSlotno());
  const int limited = slot ? slot->limitedAccess : 0;
  const std::string sign = slot ? slot->sign : std::string();
  const std::string group = slot ? slot->salesGroup : std::string();
  FileDesc2* reg = WindowFile(wn);
  if (kind == 2 || kind == 1) {
    if (kind == 2 && limited == 1) return;
    std::string subset;
    if (reg && RegHasUserSubset(reg)) subset = sign;
    if (kind == 2 && reg && RegHasGroupSubset(reg) && !group.empty()) subset = group;
    d->subset.copyc(subset.c_str());
  } else if (kind == 0) {
    if (limited == 0) d->subset.copyc("");
  }
  RLDesel(wn, -1);
  WindowLoadGeneral(wn, 1);
}
