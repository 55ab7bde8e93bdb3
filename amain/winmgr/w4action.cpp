#include "links/l4chatreqs.h"
#include "commands/w4approval.h"
#include "commands/w4buttons.h"
#include "commands/w4closecmd.h"
#include "commands/w4listok.h"
#include "commands/w4navigate.h"
#include "commands/w4okcmd.h"
#include "output/r4screenlines.h"
#include "winmgr/w4action.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4qslfiles.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/osdesktop.h"
#include "platform/osnotify.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "devtools/t4qslfind.h"
#include "defs/d8fieldaccess.h"
#include "defs/d8lookup.h"
#include "devtools/t4qslcust.h"
#include "users/m4session.h"
#include "users/u4editfield.h"
#include <memory>
#include <vector>
#include "records/m4companies.h"
#include "commands/w4shell.h"
#include "compiler/q4callin.h"
#include "compiler/q4hooks.h"
#include "controls/w4fields.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "defs/d8winpredicates.h"
#include "files/f4log.h"
#include "impex/i4importfiles.h"
#include "links/l4clientreqs.h"
#include "controls/w4control.h"
#include "forms/g4repgenhooks.h"
#include "forms/g4repgenmarks.h"
#include "records/m4fields.h"
#include "lists/u4fielderr.h"
#include "lists/u4lists.h"
#include "defs/d8strings.h"
#include "lists/u4strlist.h"
#include "records/m4dbwrite.h"
#include "engine/d4fatal.h"
#include "records/m4record.h"
#include "records/m4setvalues.h"
#include "sync/y4jobs.h"
#include "users/u4access.h"
#include "users/u4rcdefaults.h"
#include "users/u4touchlook.h"
#include "winmgr/w4close.h"
#include "winmgr/w4company.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4dialogs.h"
#include "winmgr/w4fillers.h"
#include "winmgr/w4find.h"
#include "winmgr/w4opsmenu.h"
#include "winmgr/w4paste.h"
#include "winmgr/w4sipwins.h"
#include "winmgr/w4rerun.h"
#include "winmgr/w4services.h"
#include "winmgr/w4toolnames.h"
#include "winmgr/w4window.h"
#include "winmgr/w4winmgrenv.h"

namespace {


bool Is(int wn, const char* name) {
  WindDesc* d = WindowDesc(wn);
  return d && strcasecmp(d->wclass, name) == 0;
}

bool EndsWithNoCase(const char* s, const char* end) {
  const size_t n = std::strlen(s), m = std::strlen(end);
  return n >= m && strcasecmp(s + n - m, end) == 0;
}

bool ClientOfServer() { return CompanyProgMode(GetThreadCompno(), 0) == 3; }

// The window's record (the mail of a mail window).
record WindowRecord(int wn) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = WindowFile(wn);
  if (!d || !d->ra || !reg) return record();
  return record(reg, d->ra, nullptr);
}

std::string ActionText(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

bool InstallAttachedQslcust(int wn, std::string& error) {
  hstring message;
  const bool ok = InstallAttachedQslcust(WindowRecord(wn), message);
  error = ActionText(message);
  return ok;
}

bool DiffAttachedQslcust(int wn, std::string& diff, std::string& error) {
  hstring message;
  m4area* area = NewM4Area();
  const bool ok = DiffAttachedQslcust(WindowRecord(wn), message, area);
  hstring text;
  M4AreaToHStr(area, text);
  FreeM4Area(area);
  diff = ActionText(text);
  error = ActionText(message);
  return ok;
}

bool AttachQslcust(int wn, std::string& error) {
  hstring message;
  record rec = WindowRecord(wn);
  const bool ok = AttachQslcust(rec, 0, message);
  error = ActionText(message);
  return ok;
}

// The field-edit access of an access group into the global table.
void LoadEditFieldAccess(const hstring& group) {
  std::vector<record> rules;
  GetEditFieldAccessForAccessGroup(ActionText(group), rules);
  SetEditFieldAccessRules(rules);
}

void CurrentAccessGroup(hstring& out) {
  std::shared_ptr<const SlotAccessRec> access = CurSlotAccess();
  out.copyc(access ? access->code.c_str() : "");
}

// Fills system list kind for the window: asked of the server by a client,
// else built here.
void FillBlockList(int wn, int kind, bool alwaysLocal = false) {
  if (!alwaysLocal && ClientOfServer())
    Send_DispBlock(int16_t(wn), int16_t(kind));
  else
    LocalDispBlock(wn, kind);
}

// The window's dialog record ("RcVc" over its record area); a record
// without descriptor when the window has none.
record DialogRecord(int wn) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = WindowFile(wn);
  if (!d || !d->ra || !reg) return record();
  return record(reg, d->ra, nullptr);
}

// The text of user message n.
std::string MessageText(int n) {
  unsigned char text[256];
  USetStr(text, n);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

void WipeField(record& rc, const char* name) {
  if (rc.get_fnr() && rc.field_number(name) >= 0) rc.set_cstring(name, "");
}

// The password fields of the dialog record wiped: the passwords stay no
// longer than the change itself takes.
void WipePasswords(int wn) {
  record rc = DialogRecord(wn);
  WipeField(rc, "AccStr");
  WipeField(rc, "FirstAcc");
  WipeField(rc, "LastAcc");
}

// A refused change: the message text to the trace in batch/log mode (the
// text only), else a field error on "AccStr".
void ReportPasswordError(int wn, int16_t error) {
  if (Wst().batchLogMode) {
    M4TraceText(MessageText(error).c_str(), hstring());
    return;
  }
  int field = -1;
  if (const uint8_t* block = WindowDesc(wn) ? WindowDesc(wn)->r4 : nullptr) {
    record rc = DialogRecord(wn);
    const int fo = rc.get_fnr() ? rc.field_offset("AccStr") : -1;
    const int count = WdCnt(block, kR4Controls);
    for (int i = 0; i < count && fo >= 0; i++)
      if (const Cdesc* cd = GetCdescp(block, i); cd && cd->fieldOffset == fo) {
        field = i + 1;
        break;
      }
  }
  SetEFErr(error, nullptr, field);
}

// OK of the login-password windows: 0 (done) in every case.
int PasswordOK(int wn) {
  if (!PasswordCorrect(wn)) return 0;
  int16_t error = 0;
  const bool ok = ChangePassword(int16_t(wn), &error);
  WipePasswords(wn);
  if (error != 0) {
    ReportPasswordError(wn, error);
    return 0;
  }
  if (!ok) {
    Wst().dialogFinished = true;
    return 0;
  }
  if (Wst().modalLoop && Wst().modalWn == wn) {
    Wst().dialogFinished = true;
    QuitModal();
    WClose(short(wn), 1);
  } else {
    WClose(short(wn), 1);
    Wst().dialogFinished = true;
    if (Wst().batchLogMode) QuitModal();
  }
  return 0;
}

// OK of the discount-password windows: 0 when refused, else 1 (the
// ordinary OK follows).
int DiscPasswordOK(int wn) {
  if (!PasswordCorrect(wn)) return 0;
  int16_t error = 0;
  const bool ok = ChangeDiscPassword(int16_t(wn), &error);
  WipePasswords(wn);
  if (error != 0) {
    ReportPasswordError(wn, error);
    return 0;
  }
  if (ok) WClose(short(wn), 1);
  Wst().dialogFinished = true;
  return 1;
}

// Whether no company is current (the company check after an import).
bool NoCompany() {
  const int company = GetThreadCompno();
  return company < 1 || !CompanyEntryOf(company);
}

void OpenChooserWithoutCompany() {
  if (!NoCompany()) return;
  const int ct = CurCompileType();
  if (WNameFind("CompaniesSClass", ct) > 0 || WNameFind("LoginClass", ct) > 0) return;
  OpenM4File();
}

// The built-in OK handling (code 10): 0 done, 1 go on.
int BuiltinOK(int wn) {
  SetThreadRepCancel(0);
  if (Is(wn, "OpenWindowsHistoryOClass")) OpenLinkedRecordWindowsHistoryOClass(int16_t(wn));
  if (Is(wn, "ChatWClass")) {
    WindDesc* d = WindowDesc(wn);
    const std::string subset(d->subset.data() ? d->subset.data() : "",
                             size_t(d->subset.length() > 0 ? d->subset.length() : 0));
    const int32_t conversation = int32_t(std::strtol(subset.c_str(), nullptr, 10));
    if (ClientOfServer()) {
      Send_ChatText(conversation, d->lastefstr, false);
      d->lastefstr[0] = 0;
    } else {
      // Without a server the line shows at once.
      ReceiveChat(conversation, std::string(reinterpret_cast<const char*>(d->lastefstr) + 1, d->lastefstr[0]),
                  std::string());
    }
    record rc = DialogRecord(wn);
    if (rc.get_fnr() && rc.field_number("f1") >= 0) rc.set_cstring("f1", "");
    UpdateRecordData(wn, false);
    EFGoto(short(wn), 1, 1);
    return 0;
  }
  if (Is(wn, "ChngePasswordClass") || Is(wn, "ChngePasswordNoOldClass")) return PasswordOK(wn);
  if (Is(wn, "ChngeDiscPasswordClass") || Is(wn, "ChangeDiscPasswdNoOldClass")) {
    if (DiscPasswordOK(wn) == 0) return 0;
    if (!WindowOpen(wn)) return 1;
  }
  if (Is(wn, "CompaniesSClass")) {
    Wst().chooserState = 0;
    Wst().chooserState2 = -999;
    SelectCompany(wn, -1);
    return 0;
  }
  if (Is(wn, "ImportFileSClass")) {
    ImportFileN(wn, SelList(wn));
    OpenChooserWithoutCompany();
    return 0;
  }
  if (Is(wn, "ImportDemoSClass")) {
    Wst().freshDatabase = true;
    ImportFileN(wn, SelList(wn));
    OpenChooserWithoutCompany();
    return 0;
  }
  if (Is(wn, "QSLFilesSClass")) {
    if (SelList(wn) >= 0) WClose(short(wn), 1);
    return 0;
  }
  if (Is(wn, "TSPSClass")) {
    const int row = SelList(wn);
    unsigned char text[256];
    if (row >= 0 && LM4GetCell(wn, row, text, nullptr, nullptr)) {
      hstring t;
      t.copy_data(text + 1, text[0]);
      PasteFromWn(wn, t, false);
    }
  }
  if (Is(wn, "FindInFilesWClass")) {
    EditFoundQslFile(wn);
    return 0;
  }
  if (Is(wn, "FaxNumberWClass")) {
    QuitModal();
    return 0;
  }
  return 1;
}

// The value-set list of "SetSClass".
void FillSetSClass(int wn) {
  const int mother = MotherWindow(short(wn));
  WindDesc* m = WindowDesc(mother);
  short set = 0;
  if (m && m->curcd) set = static_cast<const Cdesc*>(m->curcd)->value[0];
  int filter = 0;
  if (set == 0 && m) {
    if (Is(mother, "DocFldVClass") || Is(mother, "DocPageSumVClass")) {
      set = 102;
      filter = DocFieldSetFilter(mother);
    } else if (Is(mother, "DocMainVClass")) {
      set = 15;
    }
  }
  Wst().setSelectionWn = int16_t(wn);
  for (int pos = 0;; pos++) {
    unsigned char text[256];
    int value = 0;
    GetSetFromNr(set, pos, text, &value);
    if (text[0] == 0) break;
    if (set == 102 && filter != 0) {
      int index = -1;
      hstring t;
      GetSetFromID(138, value, &index, t);
      if (index < 0) GetSetFromID(short(filter), value, &index, t);
      if (index < 0) continue;
    }
    LSetStr(wn, 0, text, nullptr, 0);
  }
  LM4SetSelect(wn, 0, 0);
}

// Report defaults of the window's class into its dialog record.
void FillReportDefaults(int wn) {
  record rc = DialogRecord(wn);
  if (!rc.get_fnr()) return;
  RcWDefaultVals(rc, WindowDesc(wn)->wclass);
}

// The built-in display fill (code 14).
void BuiltinDisplayFill(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (Is(wn, "OpenWindowsHistoryOClass")) {
    DispOpenWindowsHistoryOClass(int16_t(wn));
  } else if (Is(wn, "RegisterSClass") || Is(wn, "BlockSClass") || Is(wn, "StrSetSClass")) {
    DispStrSetSClass(int16_t(wn));
  } else if (Is(wn, "SetSClass")) {
    FillSetSClass(wn);
  } else if (Is(wn, "OpenFileWClass") || Is(wn, "SaveFileWClass")) {
    DispOpenFile(wn);
  } else if (Is(wn, "ImportFileSClass")) {
    DispImportFiles(short(wn));
    Wst().importListPending = false;
  } else if (Is(wn, "ImportDemoSClass")) {
    if (DispDemoFiles(short(wn)) == 1) {
      ImportFileN(wn, 0);
      if (WindowOpen(wn)) DoOK(short(wn), 0, 1);
    }
    Wst().importListPending = false;
  } else if (Is(wn, "QSLFilesSClass")) {
    DispQSLFiles(short(wn));
  } else if (Is(wn, "TSerSClass")) {
    WinDispTSerS(int16_t(wn));
  } else if (Is(wn, "CUIntVClass")) {
    FillReportDefaults(wn);
  } else if (Is(wn, "FontNameSClass")) {
    DispFontName2(int16_t(wn));
  } else if (Is(wn, "FontNameUxSClass") || Is(wn, "FontNameWinSClass") || Is(wn, "FontNameMacSClass")) {
    DispFontName(int16_t(wn), d->wclass);
  } else if (Is(wn, "ListChatUsersClass")) {
    SetChatNr(int16_t(wn));
    FillBlockList(wn, 2);
  } else if (Is(wn, "ListUsersClass")) {
    FillBlockList(wn, 5);
  } else if (Is(wn, "CompaniesSClass")) {
    FillBlockList(wn, 1, true);
    // The company of the last login is the one chosen unless another is.
    MarkLastLoginCompany(wn);
  } else if (Is(wn, "RestAccOldDClass") || Is(wn, "RestAccPriceLookupDClass") || Is(wn, "POSIVDClass") ||
             (Is(wn, "IVDClass") && TouchScreenLook(d->wclass))) {
    Wst().listSubset.assign(d->subset.data() ? d->subset.data() : "",
                            size_t(std::min(255, d->subset.length())));
    FillBlockList(wn, 6);
  } else if (Is(wn, "PasteSpecSLSClass")) {
    FillBlockList(wn, 8);
  } else if (gRepGenHooks.fillList(short(wn))) {
    // A list of field, key or report-generator set names.
  } else if (Is(wn, "JournalClass")) {
    DisplayJournalData(int16_t(wn));
  } else if (Is(wn, "SelectBluetoothDeviceOClass")) {
    DisplayBluetoothDevices(int16_t(wn));
  } else if (Is(wn, "RemoteBackupsSClass") || Is(wn, "RemoteInIClass")) {
    DisplayRemoteFiles(wn);
  } else if (Is(wn, "SIPProxiesTClass")) {
    DisplaySIPProxies(wn);
  } else if (Is(wn, "SIPQueuesTClass")) {
    DisplaySIPQueues(wn);
  } else if (Is(wn, "TelephonySoundInputSClass") || Is(wn, "TelephonySoundOutputSClass")) {
    DisplayTelephonySoundDevices(wn, Is(wn, "TelephonySoundInputSClass"));
  }
  // The lists of the report generator, service discovery and telephony
  // fill from their own subsystems; telephony lists stay empty without the
  // SIP library.
  SetUpdate(short(wn));
}

// Item code 15: New, Duplicate and New activity for every window, the
// class's handler for the others.
void OperationsItem(int wn, void* p3) {
  const int32_t item = p3 ? *static_cast<int32_t*>(p3) : -1;
  WindDesc* d = WindowDesc(wn);
  int target = wn;
  if (item == kOpsNew || item == kOpsDuplicate) {
    const int ps = d->pswn;
    if (ps > 0 && ps <= 100 && WindowOpen(ps)) target = ps;
  }
  if (item == kOpsNewActivity) {
    CreateNewActivity(short(wn));
  } else if (item == kOpsDuplicate) {
    DoDuplicate(short(target));
  } else if (item == kOpsNew) {
    DoNew(short(target));
  } else if (SpecMenuHandler handler = SpecMenuFunc(d->wclass)) {
    handler(int16_t(wn), item);
  }
}

int Dispatch(int wn, int action, void* p1, void* p2, void* p3, void* p4) {
  WindDesc* d = WindowDesc(wn);
  if (!gwinmgrp || wn > 100 || !d) return 1;
  if (d->actproc) {
    const int r = d->actproc(wn, action, p1, p2, p3, p4);
    if (r != 1) return r;
    if (!(d = WindowDesc(wn))) return 1;
  }
  switch (action) {
    case kWaOK:
      return BuiltinOK(wn);
    case kWaReportDefaults:
      FillReportDefaults(wn);
      return 1;
    case kWaSetup:
      BuiltinDisplayFill(wn);
      return 1;
    case kWaOperationsItem:
      OperationsItem(wn, p3);
      return 1;
    default:
      return 1;
  }
}

// The tool action code of a code-2 event (null p3: none).
int ToolCode(void* p3) { return p3 ? *static_cast<int16_t*>(p3) : 0; }

// A touch-screen list's tool action: run it, then refill the list.
void TouchToolAction(int wn, int tool, bool reloadContent) {
  ToolAction(short(wn), short(tool));
  if (!WindowOpen(wn)) return;
  LM4DelAllRows(wn);
  WindDesc* d = WindowDesc(wn);
  Wst().listSubset.assign(d->subset.data() ? d->subset.data() : "", size_t(std::min(255, d->subset.length())));
  FillBlockList(wn, 6);
  if (reloadContent) {
    WindowLoadNeeded(wn);
  } else {
    FillAllRLrows(wn);
    SetUpdate(short(wn));
  }
}

// The control of the window bound to the dialog field name (-1 none).
int ControlOfField(int wn, const char* field) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = WindowFile(wn);
  if (!d || !d->r4 || !reg) return -1;
  record rc(reg, d->ra, nullptr);
  const int fo = rc.field_offset(field);
  if (fo < 0) return -1;
  const int count = WdCnt(d->r4, kR4Controls);
  for (int i = 0; i < count; i++)
    if (const Cdesc* cd = GetCdescp(d->r4, i); cd && cd->fieldOffset == fo) return i;
  return -1;
}

}  // namespace

int WnActionDispatch(int wn, int action, void* p1, void* p2, void* p3, void* p4) {
  return Dispatch(wn, action, p1, p2, p3, p4);
}



WindowActionProc WAFunc(const char* windowClass) {
  if (!windowClass) return nullptr;
  static const struct {
    const char* name;
    WindowActionProc proc;
  } kExact[] = {
      {"CompaniesTClass", apCompaniesT},      {"DayWClass", apDayW},
      {"CYWClass", apCYW},                    {"LocalMachineTClass", apLocalMachineW},
      {"IVDClass", apIVD},                    {"MailDClass", apMailD},
      {"HtmlMailDClass", apMailD},            {"FormEditorClass", apFormEditor},
      {"ModalErrorClass", apModalError},      {"MonthWClass", apMonthW},
      {"CalendarWClass", apCalendarW},        {"OpenFileWClass", apOpenFileW},
      {"PostScriptWClass", apPrintPSW},       {"RepGenLookupVClass", apRepGenLookupV},
      {"RepGenDClass", apRepGenD},
      {"RestAccOldDClass", apRestAccD},       {"RestAccPriceLookupDClass", apRestAccPriceLookupD},
      {"PipelineWClass", apPipelineW},        {"POSIVDClass", apPOSIVD},
      {"ResDayWClass", apResDayW},            {"ResMonWClass", apResMonW},
      {"ResMonPRWClass", apResMonW},          {"ResHotelWClass", apResMonW},
      {"RTMonWClass", apRTMonW},              {"SaveFileWClass", apSaveFileW},
      {"ToDoWClass", apToDoW},                {"WeekWClass", apWeekW},
      {"ORDClass", apORDQTDActd},             {"QTDClass", apORDQTDActd},
      {"ActDClass", apORDQTDActd},            {"RsWClass", apRsW},
  };
  for (const auto& e : kExact)
    if (strcasecmp(windowClass, e.name) == 0) return e.proc;
  if (EndsWithNoCase(windowClass, "RClass")) return apRepSpec;
  if (EndsWithNoCase(windowClass, "BIWClass")) return apBI;
  if (EndsWithNoCase(windowClass, "SIPProxiesTClass")) return apSIPProxies;
  if (EndsWithNoCase(windowClass, "EditFieldsAccessGroupIClass")) return apEditFieldsAccessGroupI;
  if (HasLinphone() && EndsWithNoCase(windowClass, "TelephonyRingtoneTClass")) return apTelephonyRingtone;
  if (EndsWithNoCase(windowClass, "TranslateFieldClass")) return apTranslateField;
  return nullptr;
}

int apCompaniesT(int, int code, void*, void*, void*, void*) {
  if (code == kWaInsertRowTest) return IsVantorelProduct() ? 0 : 1;
  if (code == kWaClose) {
    CloseAllWindows(true);
    OpenNamedView("CompaniesSClass", 0, nullptr, 0, 0, 0);
  }
  return 1;
}

int apCYW(int, int code, void*, void*, void*, void*) {
  if (code == kWaLoad) {
    SetupProgramFonts();
    SetupDBFonts();
  }
  return 1;
}

int apLocalMachineW(int, int code, void*, void*, void*, void*) {
  if (code == kWaLoad) SetupDBFonts();
  return 1;
}

int apIVD(int wn, int code, void*, void*, void* p3, void*) {
  if (code == kWaOperationsItem) {
    const int16_t saved = CurScriptWindow();
    SetCurScriptWindow(int16_t(wn));
    CallZez("SendPamFaxIV");
    SetCurScriptWindow(saved);
  } else if (code == kWaButtonAfter && p3 && TouchScreenLook(WindowDesc(wn)->wclass)) {
    TouchToolAction(wn, ToolCode(p3), false);
  }
  return 1;
}

int apPOSIVD(int wn, int code, void*, void*, void* p3, void*) {
  if (code == kWaButtonAfter && p3) TouchToolAction(wn, ToolCode(p3), true);
  return 1;
}

int apRestAccD(int wn, int code, void*, void*, void* p3, void*) {
  WindDesc* d = WindowDesc(wn);
  if (code == kWaButtonAfter && p3 && d && d->r4) {
    const WcdType* wcd = WindowWcdp(wn, 1);
    if (wcd && TileVis(wn, wcd->dataListTile)) TouchToolAction(wn, ToolCode(p3), true);
  }
  return 1;
}

int apRestAccPriceLookupD(int wn, int code, void* p1, void* p2, void* p3, void* p4) {
  return apRestAccD(wn, code, p1, p2, p3, p4);
}

int apORDQTDActd(int, int, void*, void*, void*, void*) { return 1; }

const char* QslDiffViewer() {
  for (const char* editor : {"/usr/bin/xed", "/usr/bin/edit", "/usr/local/bin/edit"})
    if (access(editor, X_OK) == 0) return editor;
  return "xdg-open";
}

int apMailD(int wn, int code, void*, void*, void* p3, void*) {
  if (code != kWaOperationsItem || !p3) return 1;
  const int32_t item = *static_cast<int32_t*>(p3);
  WindDesc* d = WindowDesc(wn);
  switch (item) {
    case 49: {
      EFDesel(wn);
      if (!(d = WindowDesc(wn))) return 1;
      // The quick chat with the field's text belongs to the chat
      // subsystem; nothing opens here.
      break;
    }
    case 67:
      if (!UserCan_Action("InstallQslcust", false)) {
        M4Beep();
        M4TraceText("Not allowed to install qslcust & qslpatch", hstring());
      } else {
        std::string error;
        if (InstallAttachedQslcust(wn, error))
          M4TraceText("qslcust/qslpatch was installed", hstring());
        else
          M4TraceText(error.c_str(), hstring());
      }
      break;
    case 68:
      if (!UserCan_Action("DiffQslcust", false)) {
        M4Beep();
        M4TraceText("Not allowed to diff qslcust & qslpatch", hstring());
      } else {
        std::string diff, error;
        if (DiffAttachedQslcust(wn, diff, error)) {
          const char* path = "tmp/qsldiff.txt";
          if (FILE* f = std::fopen(path, "wb")) {
            std::fwrite(diff.data(), 1, diff.size(), f);
            std::fclose(f);
            OSOpenWithViewer(QslDiffViewer(), path);
          }
        } else {
          M4TraceText(error.c_str(), hstring());
        }
      }
      break;
    case 69:
      if (!UserCan_Action("DownloadQslcust", false)) {
        M4Beep();
        M4TraceText("Not allowed to download qslcust & qslpatch", hstring());
      } else {
        std::string error;
        if (AttachQslcust(wn, error))
          M4TraceText("Current qslcust & qslpatch is now attached", hstring());
        else
          M4TraceText(error.c_str(), hstring());
      }
      break;
    default:
      break;
  }
  return 1;
}

int apFormEditor(int wn, int code, void* p1, void*, void*, void*) {
  if (code == kWaButtonAfter && p1 && *static_cast<int*>(p1) == ControlOfField(wn, "ShowGrid")) SetUpdate(short(wn));
  return 1;
}

int apRepSpec(int wn, int code, void*, void* p2, void*, void*) {
  const bool changed = code == kWaAfterEdit && p2 && *static_cast<unsigned char*>(p2) != 0;
  if ((code == kWaButtonAfter || changed) && WindowIsNewReportStyle(wn)) RcWOK(short(wn));
  return 1;
}

int apEditFieldsAccessGroupI(int wn, int code, void* p1, void* p2, void*, void*) {
  record rc = DialogRecord(wn);
  if (!rc.get_fnr()) return 1;
  hstring group;
  if (code == kWaAfterEdit && p2 && *static_cast<unsigned char*>(p2) != 0 && rc.get_integer("ArtMode") == 1) {
    rc.get_string("f2", group);
    LoadEditFieldAccess(group);
  } else if (code == kWaButtonAfter && Wst().editFieldAccessMode && p1 &&
             *static_cast<int*>(p1) == ControlOfField(wn, "ArtMode")) {
    if (rc.get_integer("ArtMode") == 1)
      rc.get_string("f2", group);
    else
      CurrentAccessGroup(group);
    LoadEditFieldAccess(group);
    ReRunAllWindowDefs();
  }
  return 1;
}

int apTranslateField(int wn, int code, void*, void*, void*, void*) {
  if (code != kWaOK) return 1;
  record rc = DialogRecord(wn);
  if (FileDesc2* reg = NameToVc(nullptr, "TranslationVc"); reg && rc.get_fnr()) {
    record t(reg);
    hstring s;
    rc.get_string("f3", s);
    t.set_string("Window", s);
    rc.get_string("f2", s);
    t.set_string("NewTranslation", s);
    t.set_long("Fn", rc.get_long("long1"));
    t.set_cstring("Language", "");
    m4_RecordStore(reg, t.get_dpr(), true);
  }
  WClose(short(wn), 1);
  ReRunAllWindowDefs();
  return 1;
}

int apRepGenD(int wn, int code, void* p1, void*, void*, void*) {
  if (code != kWaButtonAfter || !p1) return 1;
  // The add buttons are numbered with the row type they add (field
  // number = control number + 1); Variables and Inputs start unmarked.
  const int button = *static_cast<int*>(p1) + 1;
  if (button == 3 || button == 4 || button == 5) RepGenDesel(short(wn), -1);
  (void)gRepGenHooks.designerButton(short(wn), button);
  return 1;
}

int apRepGenLookupV(int wn, int code, void* p1, void* p2, void*, void*) {
  if (code != kWaAfterEdit || !p1 || !p2 || *static_cast<unsigned char*>(p2) == 0) return 1;
  FileDesc2* reg = WindowFile(wn);
  void* ra = GetRa(wn);
  if (!reg || !ra) return 1;
  const int fo = EFGetFo(wn, *static_cast<int16_t*>(p1));
  const int f2 = FieldNameDescC(reg, "f2") ? F4GetOff(reg, "f2") : -2;
  const int f3 = FieldNameDescC(reg, "f3") ? F4GetOff(reg, "f3") : -2;
  if (fo < 0 || (fo != f2 && fo != f3)) return 1;
  hstring name, key;
  F4GetStr(reg, ra, "f2", name);
  F4GetStr(reg, ra, "f3", key);
  gRepGenHooks.keySegNames(short(wn), name, key);
  SetUpdate(short(wn));
  return 1;
}
