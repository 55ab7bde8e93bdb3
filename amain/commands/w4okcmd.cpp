#include "commands/w4okcmd.h"
#include "output/r4repwinhooks.h"
#include "commands/w4critwin.h"
#include "planner/p4calviews.h"
#include "planner/p4todo.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/osqsledit.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "commands/w4closecmd.h"
#include "commands/w4history.h"
#include "commands/w4comments.h"
#include "commands/w4cmdutil.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4listok.h"
#include "commands/w4listsel.h"
#include "commands/w4registers.h"
#include "platform/osdesktop.h"
#include "defs/d8usererr.h"
#include "commands/w4namedview.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "defs/d8errors.h"
#include "lists/u4fielderr.h"
#include "lists/u4regwindow.h"
#include "lists/u4rlselect.h"
#include "lists/u4settingsok.h"
#include "lists/u4strlist.h"
#include "output/r4runreport.h"
#include "forms/g4repgenhooks.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "defs/d8defsenv.h"
#include "winmgr/w4linkdata.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4attach.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4focus.h"
#include "winmgr/w4loginattempt.h"
#include "winmgr/w4window.h"

using cmdutil::ClassIn;
using cmdutil::SameClass;

const char kWindowTableFull[] = "Too many windows are open: close some and try again.";

namespace {

bool g_toolbarRefresh = false;  // main thread only

bool IsClass(int wn, const char* cls) { return WindowIsNamedClass(short(wn), cls); }

bool TableFull() {
  for (int w = 1; w <= kLastWindow; w++)
    if (!WindowDesc(w)) return false;
  return true;
}

// Record lists: opens the selected records, else searches.
void ListOK(int wn, bool shift) {
  cmdutil::WindowCompany company(wn);
  WindDesc* d = WindowDesc(wn);
  if (shift || d->rs == kRsListSearch || !RLTestSelection(wn)) {
    DoSearch(wn, shift);
    return;
  }
  FileDesc2* reg = WindowRecordListFile(wn);
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (!reg || !wcd || !wcd->spawnClass[0] || !CommandEnabled(wn, kCmdOK)) return;
  const std::string spawn = wcd->spawnClass;
  const std::string subset(d->subset.data() ? d->subset.data() : "", size_t(d->subset.length()));
  const std::string nameArg(d->namearg.data() ? d->namearg.data() : "", size_t(d->namearg.length()));
  ScopedImage image(reg);
  if (!image.get()) return;
  for (int32_t id : RLGetSelectionIDs(wn)) {
    if (id < 0) continue;
    if (!WindowDesc(wn)) break;
    if (IsClass(wn, "NPTSIVCashLClass")) {
      const int open = WNameFind("NPTSIVCashDClass", CurCompileType());
      if (open > 0) {
        WindowDesc(open)->rs = kRsNone;
        CloseCmd(open, false);
      }
    }
    if (!m4_ReadPostIDNr(reg, id, image.get())) continue;
    if (TableFull()) {
      // One message for the rows left, not one failed open each.
      ErrorC(kWindowTableFull);
      break;
    }
    const int nw = OpenNamedViewSubset(-1, spawn.c_str(), image.get(), 1, 0, subset.c_str(), nameArg.c_str(), false,
                                       false, true);
    WindDesc* n = nw > 0 ? WindowDesc(nw) : nullptr;
    WindDesc* list = WindowDesc(wn);
    if (!n || !list) continue;
    n->keynr = list->keynr;
    n->sortorder = list->sortorder;
    std::memcpy(n->browseKey, list->browseKey, sizeof n->browseKey);
    n->accesslevel = list->accesslevel;
    OnOpenFromBrowseAction(nw);
  }
  if (!WindowDesc(wn)) return;
  if (std::strcmp(reg->cname, "MailVc") == 0 && !WindowDesc(wn)->reload) SetUpdate(short(wn));
  if (std::strcmp(reg->cname, "LocalMailVc") == 0) UpdateBrowses(reg);
}

// The module, app and role lists: the row-th listed module of the kind.
void ModuleListOK(int wn) {
  const int row = SelList(wn);
  WClose(short(wn), 1);
  if (row < 0) return;
  int n = 0;
  for (const ModDesc& m : GetModsRecp()) {
    if (m.state == 5) continue;
    if (n++ == row) {
      SelectModule(m.code.c_str());
      return;
    }
  }
}

// The documents list: the selected document's action by the choice kept
// in the window's record (the 16-bit value at byte 26): 1 its
// criteria window, 2 its window, 3 the printer selection, 4 the page
// set-up. The current document name is the selected one meanwhile.
void DocumentListOK(int wn) {
  const std::string remembered = CurrentDocName();
  const int row = SelList(wn);
  char docName[41] = {0}, specClass[41] = {0}, openClass[41] = {0}, report[41] = {0};
  GetDsWSel(wn, row, docName, specClass, openClass, report);
  SetCurrentDocName(docName);
  int16_t choice = 0;
  FileDesc2* reg = WindowFile(wn);
  const void* ra = GetRa(wn);
  if (reg && ra && reg->recLength >= 28) std::memcpy(&choice, static_cast<const char*>(ra) + 26, sizeof choice);
  if (docName[0]) {
    switch (choice) {
      case 1:
        OpenRcW(wn, specClass, docName, nullptr);
        break;
      case 2:
        if (!openClass[0] || std::strcmp(openClass, "0") == 0)
          Error0(1558);
        else
          OpenNamedView(openClass, 0, nullptr, 0, 0, 0);
        break;
      case 3:
        DoPrintSel(wn, docName);
        break;
      case 4:
        DoPageSetup(docName);
        break;
      default:
        break;
    }
  }
  SetCurrentDocName(remembered.c_str());
}

// The windows without a type of their own. Returns false when the OK
// ends without the focus restore.
bool ClassOK(int wn, bool shift, int* result) {
  if (IsClass(wn, "AboutClass")) {
    CloseCmd(wn, false);
    return true;
  }
  if (IsClass(wn, "PostScriptWClass")) return true;
  if (IsClass(wn, "QSLEditorWClass")) {
    OSSaveQSLEditor(wn);
    return true;
  }
  if (IsClass(wn, "ComMasterWClass")) SelectionOK(wn, false);
  if ((IsClass(wn, "ErrorClass") || IsClass(wn, "CheckmarkClass")) && Wst().waitWn != wn) {
    CloseCmd(wn, false);
    return true;
  }
  if (IsClass(wn, "ModalErrorClass")) QuitModal();
  if (IsClass(wn, "LoginClass") || IsClass(wn, "Login2Class") || IsClass(wn, "POSLoginClass")) {
    (void)HandleLoginAttempt(short(wn));
    return true;
  }
  if (IsClass(wn, "Login3Class")) (void)HandleLoginAttempt(short(wn));
  if (IsClass(wn, "Login4Class")) {
    (void)LoginInFirstCompany(short(wn));
    return true;
  }
  if (IsClass(wn, "ComWClass")) ComWOK(wn);
  if (IsClass(wn, "IncomingCallWClass")) {
    CloseCmd(wn, false);
    return true;
  }
  if (IsClass(wn, "RegsWClass")) {
    const int row = SelList(wn);
    if (row >= 0) DoWindMenu(short(wn), short(row + 1), true);
  }
  if (IsClass(wn, "DsWClass")) DocumentListOK(wn);
  if (IsClass(wn, "DayWClass")) DayWOK(wn);
  if (IsClass(wn, "ToDoWClass")) ToDoWOK(wn);
  if (IsClass(wn, "ToDoSetDateWClass")) {
    ToDoWSetDate(wn);
    return false;  // the window has closed
  }
  if (IsClass(wn, "RsWClass")) RsWOK(wn);
  // The attachments window: OK opens the selected row; with none selected
  // it asks for a file to attach. The one row of a list that links nothing
  // (its text says so, and the desktop's Return chooses it) counts as none.
  if (IsClass(wn, "ArchiveWClass")) {
    const int row = SelList(wn);
    hstring target;
    const bool nothing = row < 0 || (CountArchiveRows(wn) == 1 &&
                                     (!GetArchiveWRecid(wn, row, &target, nullptr, nullptr, nullptr) ||
                                      target.length() <= 0));
    if (nothing)
      (void)AttachFile(wn, nullptr);
    else
      ArchiveWOK(wn, true);
    if (!WindowDesc(wn)) return false;
  }
  if (IsClass(wn, "SetupClass")) SetupOK(wn, SelList(wn), false);
  else if (IsClass(wn, "SetupAllClass")) SetupOK(wn, SelList(wn), true);
  else if (IsClass(wn, "EsWClass") || IsClass(wn, "ImpsWClass")) EsWOK(wn, SelList(wn));
  else if (IsClass(wn, "IsWClass")) IsWOK(wn, SelList(wn));
  else if (IsClass(wn, "MsWClass")) MsWOK(wn, SelList(wn));
  else if (IsClass(wn, "ModWClass") || IsClass(wn, "VelmoraWClass") || IsClass(wn, "RolesWClass")) ModuleListOK(wn);
  else if (IsClass(wn, "ConferenceWClass")) ConferenceOK(wn);
  else if (IsClass(wn, "PrSelClass")) (void)PrSelOK(wn);
  else if (IsClass(wn, "Rs2WClass")) Rs2WAfter(wn, 8);
  else if (IsClass(wn, "Wait2Class")) {
    SetThreadRepCancel(1);
    CloseCmd(wn, false);
  }
  (void)shift;
  (void)result;
  return true;
}

}  // namespace

void SetToolbarRefresh() { g_toolbarRefresh = true; }
bool TakeToolbarRefresh() {
  const bool r = g_toolbarRefresh;
  g_toolbarRefresh = false;
  return r;
}

bool CommandEnabled(int wn, int command) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  const int type = WindowType(wn);
  const WcdType* wcd = WindowWcdp(wn, 1);
  switch (command) {
    case kCmdNew:
      if (type == 3 || type == 11) return d->accesslevel != 2;
      // A list at a level that forbids new records (2, and 6 that also
      // forbids opening one) offers no New, as its New button does not.
      if ((type == 1 || type == 14 || type == 2) && (d->accesslevel == 2 || d->accesslevel == 6)) return false;
      return (type == 1 || type == 14 || type == 2 || type == 0) && wcd && wcd->spawnClass[0];
    case kCmdDuplicate:
      if (type == 3 || type == 11) return d->mwn <= 0 && d->accesslevel != 2;
      if (type == 1 || type == 14 || type == 2) return RLGetSelectionIDs(wn).size() == 1;
      return false;
    default:
      return true;
  }
}

bool DoOK(short wn, unsigned char shift, int okType) { return DoOK2(wn, shift != 0, false, okType); }

bool DoOK2(int wn, bool shift, bool closeAfter, int okType) {
  cmdutil::CurrentWindow current(wn);
  if (!gdefsp || wn < 1 || wn > 100 || !WindowTableExists() || !WindowDesc(wn)) return true;
  if (cmdutil::RefusedDuringSend(wn)) return true;
  WindDesc* d = WindowDesc(wn);
  if (d->rs != kRsListSearch && !CommandEnabled(wn, kCmdOK)) return true;
  // The focus of a multi-line text field comes back after the OK.
  const Cdesc* active = static_cast<const Cdesc*>(d->curcd);
  int markedField = 0;
  if (active && active->fieldType == M4TextField) markedField = WindowFn(wn);
  auto restoreFocus = [&] {
    if (markedField <= 0) return;
    WindDesc* w = WindowDesc(wn);
    if (!w || (w->curcd && WindowFn(wn) != markedField)) return;
    EFGoto(short(wn), short(markedField), 0);
  };
  if (IsClass(wn, "KestavoWClass")) {
    const int search = FindSearchField(wn);
    if (search >= 0 && WindowFn(wn) == search + 1) {
      DoSearch(wn, shift);
      return false;
    }
    ComWOK(wn);
    if (!WindowDesc(wn)) return true;
  }
  // The choice of the user for a shared login address logs in at once.
  if (IsClass(wn, "SelectUserForEmailAddrWClass") && okType != kOkList) {
    (void)HandleLoginAttempt(short(wn));
    return false;
  }
  // A comment or description typed into its entry field: OK stores it.
  for (const bool comment : {true, false}) {
    const int cn = NoteEntryControl(wn, comment);
    if (cn >= 0 && WindowFn(wn) - 1 == cn && (comment ? AddComments(wn) : AddDescriptions(wn))) return false;
    if (!WindowDesc(wn)) return true;
  }
  EFDesel(wn);
  if (!WindowDesc(wn)) return true;
  if (!DoWAOKSpec(wn, shift ? 1 : 0, okType)) return false;
  if (!WindowDesc(wn)) return true;
  // A report-generator criteria window shows its definition record: OK runs
  // the report, it never stores the definition.
  if (IsClass(wn, "RepGenRClass")) {
    gRepGenHooks.generateReport(wn);
    return true;
  }
  // The inspectors of a form layout write back into it and close.
  if (gRepWinHooks.docInspectorOK(wn)) return true;
  bool result = true;
  switch (WindowType(wn)) {
    case 1:
    case 14:
      ListOK(wn, shift);
      break;
    case 2:
      DoSlistOK(wn, shift);
      break;
    case 3:
      result = RegOK2(wn, closeAfter);
      break;
    case 11:
      result = RegOK(wn);
      break;
    case 8:
      result = SblOK(wn);
      break;
    case 9:
      result = HblOK(wn);
      break;
    case 6:
      RcWOK(wn);
      break;
    case 4:
      // Return in a report window searches; with Shift it prefers the
      // selected row's drill-down.
      gRepWinHooks.repWOK(wn, shift);
      break;
    case 7:
      EcWOK(wn, true);
      break;
    case 12:
      EcWOK(wn, false);
      break;
    default: {
      if (gRepGenHooks.inspectorOK(short(wn)) >= 0) return true;
      int r = 1;
      if (!ClassOK(wn, shift, &r)) return true;
      break;
    }
  }
  restoreFocus();
  return result;
}

bool RegOK2(int wn, bool closeAfter) {
  cmdutil::WindowCompany company(wn);
  if (!WindowDesc(wn) || !WindowFile(wn)) return false;
  EFDesel(wn);
  if (!WindowDesc(wn)) return false;
  bool stored = true;
  const int state = WindowState(wn);
  if (state == kRsChanged) stored = ViewUpdate(wn);
  else if (state == kRsNew) stored = ViewInsert(wn);
  if (!WindowDesc(wn)) return stored;
  if (stored) {
    if (state == kRsChanged || state == kRsNew) AddToOpenedWindowsHistory(short(wn), WindowFile(wn), GetRa(wn));
    SetRs(wn, kRsNone);
    // The stored record's links (a new record has its first ones now).
    SetShowRLinkf(wn);
    if (!WindowDesc(wn)) return stored;
    SetToolbarRefresh();
    if (MotherWindow(short(wn)) > 0 && !IsClass(wn, "US2DClass")) {
      CloseCmd2(wn, false, true, true, 0);
      return true;
    }
  }
  // A record that was not stored stays in its window.
  const int ct = WindowCompileType(wn);
  if (stored && closeAfter && (ct == 2 || ct == 8 || ct == 9))
    CloseCmd2(wn, false, true, true, 0);
  else
    OnOKGotoField(short(wn));
  return stored;
}

bool RegOK(int wn) { return RegOK2(wn, false); }
