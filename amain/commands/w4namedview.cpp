#include "commands/w4namedview.h"
#include "commands/w4cmdhooks.h"
#include "commands/w4listwins.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "accounting/a4openwindow.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "commands/w4cmdutil.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "defs/d8usererr.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "engine/d4record.h"
#include "lists/u4regwindow.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4progtype.h"
#include "records/m4setvalues.h"
#include "defs/d8defsenv.h"
#include "users/u4touchlook.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "winmgr/w4close.h"
#include "winmgr/w4company.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4focus.h"
#include "winmgr/w4open.h"
#include "winmgr/w4title.h"
#include "winmgr/w4window.h"
#include "winmgr/w4winmgrenv.h"
#include "devtools/t4devmode.h"

using cmdutil::SameClass;

namespace {

// The HTML body read in advance for the window being opened. A body that
// is still pending when the opening ends (on every road out) is freed.
struct Pending {
  PendingHtmlState state = PendingHtmlState::kNone;
  handle_dummy_struct* text = nullptr;  // owned in kOwned
  void Clear() {
    if (state == PendingHtmlState::kOwned && text) m4free(text);
    text = nullptr;
    state = PendingHtmlState::kNone;
  }
};
Pending g_pending;  // main thread only

// Clears the pending body and the replaced-window number on every exit.
struct OpeningScope {
  ~OpeningScope() {
    g_pending.Clear();
    if (gwinmgrp) gwinmgrp->replacedWn = -1;
  }
};

std::string PStr(const char* s) { return s ? std::string(s) : std::string(); }

// The register a class edits, for the override routine.
std::string OverrideRegister(const std::string& cls) {
  if (cls == "MailDClass" || cls == "HtmlMailDClass") return "MailVc";
  if (cls == "LetDClass" || cls == "HtmlLetDClass") return "LetVc";
  if (cls == "LTxtDClass" || cls == "HtmlLTxtDClass") return "LTxtVc";
  if (cls == "ConfSignDClass" || cls == "HtmlConfSignDClass") return "ConfSignVc";
  if (cls.size() < 6) return "";
  std::string base = cls.substr(0, cls.size() - 6);
  if (base.rfind("Html", 0) == 0) base = base.substr(4);
  return base + "Vc";
}

FileDesc2* Vc(const std::string& name) { return name.empty() || !gdefsp ? nullptr : NameToVc(gdefsp, name.c_str()); }

// The "SerNr" of the record read as the register's, in decimal.
std::string SerNrText(const char* registerName, void* record) {
  FileDesc2* reg = Vc(registerName);
  if (!reg || !record || F4FieldNumber(reg, "SerNr", 0) < 0) return "";
  return std::to_string(F4GetLong(reg, record, "SerNr"));
}

// Reads the record's HTML body into the pending slot (register reg, the
// record's main key).
void ReadHtmlAhead(FileDesc2* reg, const void* record) {
  if (!reg || !record) return;
  ScopedImage image(reg);
  if (!image.get()) return;
  CopyPostWithoutHandles(reg, record, image.get());
  g_pending.state = PendingHtmlState::kMarker;
  handle_dummy_struct* html = nullptr;
  const bool readOk = m4_ReadFirstLPMainWithHtml(reg, image.get(), 0, kIxExact, nullptr, nullptr, &html);
  if (readOk && html) {
    g_pending.text = html;
    g_pending.state = PendingHtmlState::kOwned;
  } else {
    if (html) m4free(html);
    g_pending.state = PendingHtmlState::kNone;
  }
}

// Copies an owned pending body into both HTML bodies of the new window.
void HandHtmlToWindow(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || g_pending.state != PendingHtmlState::kOwned || !g_pending.text) return;
  const int n = m4blocksize(g_pending.text);
  for (char** slot : {&d->html, &d->html2}) {
    m4free(*slot);
    *slot = static_cast<char*>(m4malloc(n + 1));
    std::memcpy(*slot, g_pending.text, size_t(n));
    (*slot)[n] = 0;
  }
}

void FirstFocus(int wn, const std::string& cls) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (!wcd || wcd->modality == 2 || !WindowHasEditFields(wn)) return;
  const int ct = WindowCompileType(wn);
  const int front = CurCompileType();
  if (front == 7 || front == 10 || front == 12 || front == 13) return;
  if ((ct == 7 || ct == 12) && cls == "DayWClass") return;
  if ((ct == 7 || ct == 10) && cls == "CUDClass") return;
  int target = -1;
  if (WindowType(wn) == 8) {
    target = FirstControlNo(wn);
  } else {
    std::string name = cls.substr(0, 40) + "ActiveFieldOnOpen";
    bool placed = false;
    if (cmdutil::RunRoutine(name, [&](glExecType* e) {
          Push_bool(0, e);
          Push_int(short(wn), e);
        }, [&](glExecType* e) { placed = Pop_bool(e) != 0; }) && placed)
      return;
    target = cls == "MATVARINSClass" ? WdCntControls(short(wn)) + 1 : FirstEditFieldNo(wn);
  }
  if (target > 0 && WindowDesc(wn)) EFGoto(short(wn), short(target), 1);
}

}  // namespace

PendingHtmlState PendingHtml() { return g_pending.state; }

int OpenNamedViewSubset(int replaced, const char* windowClass, void* record, int16_t mode, int16_t mother,
                        const char* subset, const char* nameArg, bool pane, bool overrideFlag, bool select,
                        int recordState) {
  if (!windowClass || !windowClass[0] || !WindowTableExists()) return 0;
  OpeningScope scope;
  std::string cls = windowClass;
  // Step 1: the window replaced, unless it is being closed already.
  WindDesc* old = replaced >= 1 && replaced <= 100 ? WindowDesc(replaced) : nullptr;
  if (old && old->closeMark) old = nullptr;
  const int oldWn = old ? replaced : -1;
  if (gwinmgrp) gwinmgrp->replacedWn = oldWn;
  FileDesc2* oldReg = old ? WindowFile(oldWn) : nullptr;
  // Steps 2 and 3: the class override.
  if (FileDesc2* reg = Vc(OverrideRegister(cls))) {
    hstring result;
    const bool ran = cmdutil::RunRoutine(cls + "OverrideClass", [&](glExecType* e) {
      Push_cstr("", e);
      ScopedImage blank(reg);
      Push_record(reg, record ? record : blank.get(), e);
      Push_bool(overrideFlag ? 1 : 0, e);
    }, [&](glExecType* e) { Pop_m4str(result, e); });
    if (ran && result.length() > 0) cls.assign(result.data(), size_t(std::min(result.length(), 61)));
  }
  // Step 4.
  std::string sub = PStr(subset).substr(0, 255);
  // Step 5: the HTML body read in advance.
  if (record && g_pending.state == PendingHtmlState::kNone && WindowShouldLoadHtml(cls.c_str(), oldReg ? oldReg : Vc(OverrideRegister(cls)))) {
    const char* bodyRegister = HtmlBodyRegisterName(cls.c_str());
    FileDesc2* reg = bodyRegister ? Vc(bodyRegister) : oldReg ? oldReg : Vc(OverrideRegister(cls));
    if (reg && HTMLFlagTest(reg, record)) ReadHtmlAhead(reg, record);
  }
  // Step 6: the point-of-sale and invoice windows open on their default
  // item type.
  if (cls == "RestAccOldDClass") sub = RestAccITDefault();
  else if (cls == "RestAccPriceLookupDClass") sub = RestAccPriceLookupITDefault();
  else if (cls == "IVDClass") sub = IVITDefault("IVDClass");
  else if (cls == "POSPIVCashDClass" || cls == "POSIVDClass") sub = POSPIVCashITDefault(cls.c_str());
  // Step 7: classes that always reuse their window; invoices too where
  // they are shown in touch-screen look.
  if (cls == "NPTSIVCashDClass" || cls == "NPTSIVCashCUDisplayDClass" || cls == "RestAccCUDisplayDClass" ||
      cls == "MATVARINSClass" || (cls == "IVDClass" && TouchScreenLook("IVDClass")))
    mode = 0;
  // Step 8: calendars and the mail list stay shut to a user whose CRM use
  // is limited.
  if ((cls == "DayWClass" || cls == "MonthWClass" || cls == "HalfYearWClass" || cls == "WeekWClass" ||
       cls == "MailLClass") &&
      CRMIsLimited())
    return 0;
  // Step 9: the subset hook.
  {
    hstring result;
    const bool ran = cmdutil::RunRoutine(cls + "WindowSubsetDefault", [&](glExecType* e) {
      Push_cstr("", e);
      Push_cstr(sub.c_str(), e);
    }, [&](glExecType* e) { Pop_m4str(result, e); });
    if (ran && result.length() > 0) sub.assign(result.data(), size_t(std::min(result.length(), 255)));
  }
  // Step 10: subsets from the record.
  if (cls == "JobDClass" || cls == "GroupJobDClass") sub = record ? SerNrText("JobVc", record) : "0";
  else if (cls == "RsrtEventDClass") sub = record ? SerNrText("RsrtEventVc", record) : "0";
  else if (cls == "COCUServiceDClass") sub = record ? SerNrText("COCUServiceVc", record) : "0";
  else if (cls == "AgreementDClass") sub = record ? SerNrText("AgreementVc", record) : "0";
  else if (cls == "HRMCODClass") sub = record ? SerNrText("HRMCOVc", record) : "";
  else if (cls == "MktngMsgDClass") sub = record ? SerNrText("MktngMsgVc", record) : "";
  else if (cls == "CUDClass" || cls == "CUEmployeeDClass" || cls == "PersColDClass") {
    sub.clear();
    FileDesc2* reg = Vc(cls == "PersColDClass" ? "PersColVc" : "CUVc");
    if (record && reg && F4FieldNumber(reg, "Code", 0) >= 0) {
      hstring code;
      F4GetStr(reg, record, "Code", code);
      sub.assign(code.data() ? code.data() : "", size_t(code.length()));
      if (sub.size() > 60) {
        size_t cut = 60;
        while (cut > 0 && (static_cast<unsigned char>(sub[cut]) & 0xC0) == 0x80) cut--;
        sub.resize(cut);
      }
    }
  }
  // Step 11: editions whose lists show no record.
  const int edition = ProgramType();
  if ((edition == 28 && cls == "WayListLClass") || (edition == 31 && cls == "TravelLogDayLClass") ||
      (edition == 30 && cls == "TLActLClass"))
    record = nullptr;
  // Step 12: the device type.
  int ct = 0;
  if (!IsSimulatorBgW(cls.c_str(), &ct)) ct = CurCompileType();
  unsigned char psub[256];
  psub[0] = static_cast<unsigned char>(sub.size());
  std::memcpy(psub + 1, sub.data(), sub.size());
  // Step 13: the search.
  int wn = 0;
  if (mode == 0 || mode == 2) {
    const short company = mode == 2 ? short(GetThreadCompno()) : short(-1);
    wn = WNameFindSubset(mother, cls.c_str(), reinterpret_cast<char*>(psub), company, 0, ct);
  }
  if (wn > 0) {
    // Step 14.
    if (select) {
      SelectM4Window(wn);
      if (WindDesc* d = WindowDesc(wn)) d->mwn = mother;
    }
  } else {
    // Step 15: a new window.
    if (oldWn > 0) {
      DisposeControls(oldWn);
      DisposeControls2(oldWn);
    }
    wn = WOpen(cls.c_str(), reinterpret_cast<char*>(psub), pane ? 1 : 0, short(mother > 0 ? mother : 0), record);
    if (wn <= 0) return 0;
    if (WindDesc* d = WindowDesc(wn)) {
      d->mwn = mother > 0 ? mother : 0;
      if (recordState > 0) SetRs(wn, recordState);
      HandHtmlToWindow(wn);
      if (nameArg && nameArg[0]) d->namearg = hstring().copyc(nameArg);
    }
    // Every new window loads its first content (a browse fills its
    // record lists, a record window takes the record), then is set up:
    // its lists and presets, then its open step ("OnOpenWindow"), which
    // may close it. A pipeline sets up its lists before it loads.
    const bool pipeline = cls == "PipelineWClass";
    if (pipeline && WindowDesc(wn)) SetupDlg(wn);
    if (WindowDesc(wn) && !WindowIsClientOnly(wn)) RegOpen(wn, record);
    if (!pipeline && WindowDesc(wn)) SetupDlg(wn);
    if (!WindowDesc(wn)) return wn;
    SetWindowTitle(short(wn));
    if (oldWn > 0 && WindowDesc(oldWn)) {
      unlinkWn(short(oldWn));
      const bool closing = WindowDesc(oldWn)->closeMark != 0;
      gCommandsHooks.closeWindow(oldWn, false, !closing, false, 0);
      if (gwinmgrp) gwinmgrp->replacementWn = int16_t(wn);
    }
  }
  if (!WindowDesc(wn)) return wn;
  // Step 16.
  FirstFocus(wn, cls);
  if (!WindowDesc(wn)) return wn;
  // Step 17.
  if (cls != "ArchiveWClass" && cls != "CompaniesSClass") {
    const WcdType* wcd = WindowWcdp(wn, 1);
    WindDesc* d = WindowDesc(wn);
    if (wcd && d->seltype == 0 && wcd->modality == 2 && cls != "MasterWClass" && cls != "ArtStatIClass")
      (void)LogicalMove(wn, 9, nullptr, false);
  }
  return wn;
}

int OpenNamedViewSubset(int replaced, const char* windowClass, void* record, int16_t mode, int16_t mother,
                        const char* subset, const char* nameArg, bool pane, bool overrideFlag, bool select) {
  return OpenNamedViewSubset(replaced, windowClass, record, mode, mother, subset, nameArg, pane, overrideFlag,
                             select, 0);
}

int OpenNamedView(const char* windowClass, int16_t mode, void* record, int16_t, int16_t mother, int recordState) {
  if (!windowClass) return 0;
  std::string sub;
  if (SameClass(windowClass, "ActDClass")) {
    if (record) {
      FileDesc2* act = Vc("ActVc");
      if (act && F4FieldNumber(act, "SerNr", 0) >= 0) {
        const int32_t ser = F4GetLong(act, record, "SerNr");
        sub = ser == -1 ? "-2" : std::to_string(ser);
      }
    }
  }
  return OpenNamedViewSubset(-1, windowClass, record, mode, mother, sub.c_str(), "", false, false, true, recordState);
}

int16_t WNamedOpen(const char* windowClass, void* data) {
  return int16_t(WOpen(windowClass, nullptr, 0, 0, data));
}

namespace {

// The access level of a register (the registration table's entry,
// preferring one with access; the list class's settings entry stands in
// for a register without access or without an entry).
int RegisterAccessLevel(const char* registerName) {
  int level = -1;
  for (const RegisterEntry& e : GetRegsRecp()) {
    if (strcasecmp(e.registerName.c_str(), registerName) != 0) continue;
    level = int(e.state);
    if (level != 5) break;
  }
  if (level == -1 || level == 5) {
    char listClass[64];
    StDesc settings;
    if (LclassFromVcname(registerName, listClass) && SysSetSettingsFromID(listClass, nullptr, &settings))
      return settings.state;
  }
  return level == -1 ? 0 : level;
}

}  // namespace

int OpenAndSetAccess(const char* registerName, const char* windowClass, void* record, int16_t mode, int16_t mother,
                     int recordState) {
  if (!registerName || !windowClass) return 0;
  const int level = RegisterAccessLevel(registerName);
  if (!(level < 5 || level == 9)) return 0;
  const int wn = OpenNamedView(windowClass, mode, record, 0, mother, recordState);
  if (WindDesc* d = wn > 0 ? WindowDesc(wn) : nullptr) d->accesslevel = int16_t(level);
  return wn;
}

int OpenAndSetRecidAccess(const char* registerName, const char* windowClass, int32_t recid) {
  FileDesc2* reg = registerName ? Vc(registerName) : nullptr;
  if (!reg) return 0;
  ScopedImage image(reg);
  if (!image.get() || !m4_ReadPostIDNr(reg, recid, image.get())) return 0;
  return OpenAndSetAccess(registerName, windowClass, image.get(), 1, 0, 0);
}

// ---- Modules and roles ----

namespace {

void SetCode(char* field, const char* code) {
  std::snprintf(field, 41, "%s", code ? code : "");
}
bool SwitchAllowed() { return gwinmgrp && (!CurrentModule().empty() || GetThreadCompno() > 0); }

}  // namespace

bool CRMIsLimited() {
  if (!Wst().crmLimited) return false;
  Error0(20929);
  return true;
}

const char* CurrentRoleCode() { return gwinmgrp ? gwinmgrp->currentRole : ""; }

int OpenModW(int) {
  if (!SwitchAllowed() || !IsLoggedIn() || !CurDBisOpen()) return 0;
  return OpenNamedView("ModWClass", 0, nullptr, 0, 0, 0);
}

void SelectModule(const char* code) {
  if (!code || !SwitchAllowed()) return;
  if (std::strcmp(code, "-1") == 0) {
    OpenModW(0);
    return;
  }
  if (CurrentModule() == code) return;
  if (!TestModAccess(code)) return;
  if (MacroRecording()) RecordMacroSelectModule(code);
  char previous[41];
  SetCode(previous, CurrentModule().c_str());
  SetModule(code, previous, true, false, false);
}

void SelectRole(const char* code, const char* windowClass) {
  if (!code || !SwitchAllowed()) return;
  if (std::strcmp(code, "-1") == 0) {
    SelectModule(code);
    return;
  }
  if (CurrentModule() == code) return;
  if (std::strcmp(code, "rolFC") == 0) {
    CloseAllWindows(false);
    char before[41];
    SetCode(before, gwinmgrp->moduleBeforeRole);
    SelectModule(before);
    SetCode(gwinmgrp->currentRole, "");
    OpenMasterWindow(0, true);
    return;
  }
  if (TestModAccess(code)) {
    char previous[41];
    SetCode(previous, CurrentModule().c_str());
    SetModule(code, previous, true, false, false);
    if (std::strncmp(previous, "rol", 3) != 0) SetCode(gwinmgrp->moduleBeforeRole, previous);
    SetCode(gwinmgrp->currentRole, code);
  }
  if (windowClass && windowClass[0]) {
    CloseAllWindows(false);
    OpenNamedViewSubset(0, windowClass, nullptr, 0, 0, nullptr, "", false, false, true, 0);
  }
}

void SetModule(const char* code, const char* previous, bool closeAll, bool secondStatus, bool) {
  if (!gwinmgrp) return;
  char kept[41];
  SetCode(kept, code);
  SetCurrentModule(kept);
  SetMenusNeedUpdate();
  SelectAppModule(code, previous, closeAll, secondStatus);
}

void SelectAppModule(const char*, const char*, bool, bool) {}
