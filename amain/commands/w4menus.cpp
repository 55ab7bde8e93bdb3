#include "commands/w4menus.h"
#include "output/r4repwinhooks.h"

#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/osdesktop.h"
#include "platform/oskeychain.h"
#include "platform/osmenus.h"
#include "platform/oswindows.h"
#include "platform/osquestion.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "commands/w4buttons.h"
#include "commands/w4closecmd.h"
#include "commands/w4cmdutil.h"
#include "commands/w4keys.h"
#include "commands/w4languages.h"
#include "commands/w4listsel.h"
#include "commands/w4menukeys.h"
#include "commands/w4namedview.h"
#include "commands/w4navigate.h"
#include "commands/w4okcmd.h"
#include "commands/w4registers.h"
#include "commands/w4selectstr.h"
#include "commands/w4shell.h"
#include "commands/w4editcmds.h"
#include "devtools/t4qslfind.h"
#include "commands/w4listwins.h"
#include "commands/w4help.h"
#include "compiler/q4callin.h"
#include "controls/w4butstate.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4matrix.h"
#include "controls/w4openrec.h"
#include "defs/d8defsenv.h"
#include "defs/d8langtable.h"
#include "defs/d8menus.h"
#include "defs/d8regtables.h"
#include "accounting/a4serial.h"
#include "defs/d8windef.h"
#include "defs/d8winpredicates.h"
#include "devtools/t4devmode.h"
#include "lists/u4listhead.h"
#include "lists/u4regwindow.h"
#include "defs/d8usererr.h"
#include "records/m4progtype.h"
#include "records/m4setvalues.h"
#include "sync/y4resync.h"
#include "users/m4access.h"
#include "users/u4access.h"
#include "values/m4sign.h"
#include "engine/d4desc.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"
#include "winmgr/w4linking.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4attach.h"
#include "winmgr/w4close.h"
#include "winmgr/w4company.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4listcopy.h"
#include "winmgr/w4master.h"
#include "winmgr/w4saved.h"
#include "winmgr/w4title.h"
#include "winmgr/w4window.h"
#include "winmgr/w4workflow.h"
#include "winmgr/w4recidopen.h"

namespace {

using cmdutil::ClassIn;
using cmdutil::SameClass;

bool MenuBarEnabled = true;  // main thread only

bool MenuClassIs(int wn, const char* cls) { return WindowDesc(wn) && SameClass(WindowWName(short(wn)), cls); }

// The window's matrix row that is selected; -1 none.
int MenuSelectedRow(int wn) {
  const int mc = MatrixCn(wn, 0);
  if (mc < 0) return -1;
  acdesc* a = WindowAcd(wn, mc);
  return a ? a->sel : -1;
}

// The field being edited has the platform's field editor open.
bool MenuFieldHasEditor(int wn) {
  WindDesc* d = WindowDesc(wn);
  return d && d->fn > 0 && OSEditorReady(wn);
}

// Undo, Cut and Clear: the current field has an editor and may be edited;
// no current field counts as editable. A shown stored record counts as
// changed: the first edit in its field puts it into editing, as typing
// does, so its field is editable before the user has typed.
bool MenuFieldEditable(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || d->fn <= 0) return d != nullptr;
  if (!OSEditorReady(wn)) return false;
  const Cdesc* cd = static_cast<const Cdesc*>(d->curcd);
  return cd && EFActive(wn, d->fn, d->rs == kRsNone ? int(kRsChanged) : int(d->rs), cd->editState, false);
}

bool MenuFieldInMatrix(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || d->fn <= 0) return false;
  if (d->cs.matRow >= 0) return true;
  int row = -1, column = -1;
  return MatRowCol(wn, d->fn, &row, &column) >= 0 && row >= 0;
}

// Switches the item of a bar menu that runs command `item` (0: the whole
// menu). The File, Edit and command menus run an item's command from its
// tag, and a language file may leave commands out or add separators, so
// the item is found by its tag, not by its place; none with that tag,
// nothing to switch. The Window menu's items run their place's command.
void SetItem(int slot, int item, bool on) {
  OSMenu* menu = OSMenuInSlot(slot);
  if (!menu) return;
  if (item == 0 || (slot != kSlotFile && slot != kSlotEdit && slot != kSlotCommand)) {
    M4SetMenuStatus(menu, item, on);
    return;
  }
  for (size_t i = 0; i < menu->items.size(); i++) {
    if (!menu->items[i].separator && menu->items[i].tag == item) {
      M4SetMenuStatus(menu, int(i + 1), on);
      return;
    }
  }
}

bool LoginTypeWindowOpen() {
  static const char* const kLogins[] = {"LoginClass",    "Login2Class",      "Login3Class",
                                        "Login4Class",   "POSLoginClass",    "NewInstallWClass",
                                        "SetupVantorelServerAccountWClass"};
  for (const char* cls : kLogins)
    if (WNameFind(cls, CurCompileType()) > 0) return true;
  return false;
}

// The item id of the n-th (1-based) item of the numbered menu in the
// thread's menu data; heads without items are stepped over. -1 none.
int MenuItemId(int number, int position) {
  int menus = 0;
  std::shared_ptr<const std::vector<uint8_t>> shared = GetMenuHeadp(&menus);
  const std::vector<uint8_t>& data = *shared;
  size_t at = 0;
  while (at + sizeof(MenuHead) <= data.size()) {
    MenuHead head;
    std::memcpy(&head, data.data() + at, sizeof head);
    if (head.size <= 0) return -1;
    at += size_t(head.size);
    for (int i = 0; i < head.itemCount; i++) {
      if (at + 6 > data.size()) return -1;
      int16_t start[3];
      std::memcpy(start, data.data() + at, sizeof start);
      if (start[0] <= 0) return -1;
      if (head.number == number && i + 1 == position) return start[2];
      at += size_t(start[0]);
    }
  }
  return -1;
}

bool CompanyLoggedIn() { return UserIsActive(GetThreadCompno()); }

// The subject of the delete question: "Mail", a link's comment in the
// master window, else the title of the window's definition ("Customer").
std::string DeleteSubject(int wn) {
  FileDesc2* reg = WindowFile(wn);
  if (reg && std::strcmp(reg->cname, "MailVc") == 0) return "Mail";
  const WindDesc* d = WindowDesc(wn);
  return d && d->r4 ? WindowDefTitle(d->r4) : std::string();
}

void DeleteRecord(int wn) {
  if (Wst().modalLoop && Wst().modalWn > 0 && WindowDesc(Wst().modalWn)) return;
  if (!UserCan_Action("DeleteAnyRecord", true)) {
    ErrorC1(1274, "DeleteAnyRecord");
    return;
  }
  if (MenuClassIs(wn, "US2DClass")) return;
  // A record of a register the user only reads (or only adds to) stays:
  // he is told so before any question.
  if (const WindDesc* d = WindowDesc(wn);
      d && WindowFile(wn) && (WindowType(wn) == 3 || WindowType(wn) == 11) && !AccessLevelAllowsChange(d->accesslevel)) {
    ErrorC1(1274, DeleteSubject(wn).c_str());
    return;
  }
  // The question is asked when the machine's warn-before-delete option is
  // on.
  if (WarnOnDelete()) {
    hstring before, after;
    USetStr(before, 1498);
    USetStr(after, 1499);
    std::string text(before.data() ? before.data() : "", size_t(before.length()));
    text += " " + DeleteSubject(wn) + std::string(after.data() ? after.data() : "", size_t(after.length()));
    if (M4YesNoCancel(text.c_str()) != 1) return;
  }
  DoRemove(wn);
}

}  // namespace

MenuPlatformCalls gMenuPlatformCalls{};

// ---- Enabling ----

void AdjustMenus() { AdjustMenus(Wst().frontWn); }

void AdjustMenus(int wn) {
  if (wn > 0 && !WindowDesc(wn)) wn = 0;
  bool next = false, prev = false;
  bool duplicate = false, newRecord = false, ok = false, restore = false;
  if (wn > 0) {
    BookStatus(wn, &next, &prev);
    SetButFlags(wn, &duplicate, &newRecord, &ok, &restore);
  }
  MenHeadStat(wn, kSlotApplication, true);
  const WcdType* wcd = wn > 0 ? WindowWcdp(wn, 1) : nullptr;
  if ((wcd && wcd->modality == 1) || LoginTypeWindowOpen()) {
    // A dialog or a login: the application menu, Edit and at most the
    // Window menu's Close.
    MenHeadStat(wn, kSlotFile, false);
    MenHeadStat(wn, kSlotEdit, true);
    SetItem(kSlotEdit, 12, true);
    MenHeadStat(wn, kSlotWindow, true);
    SetItem(kSlotWindow, 1, LoginTypeWindowOpen());
    for (int i = 2; i <= 4; i++) SetItem(kSlotWindow, i, false);
    MenHeadStat(wn, kSlotCommand, false);
    if (wn > 0) MenWStat(wn, 0, false);
    SetMenusNeedUpdate();
    (void)MenusNeedUpdate();
    return;
  }
  for (int slot = kSlotFile; slot <= kSlotCommand; slot++) MenHeadStat(wn, slot, true);
  MenHeadStat(wn, kSlotWindow, true);
  if (wn > 0) MenWStat(wn, 0, true);
  const int type = wn > 0 ? WindowType(wn) : -1;
  const bool none = wn < 1;
  const bool editor = !none && MenuFieldHasEditor(wn);
  const bool editable = !none && MenuFieldEditable(wn);
  const char* cls = none ? "" : WindowWName(short(wn));

  SetItem(kSlotFile, 2, !none && ClassIn(cls, {"RsWClass", "Rs2WClass", "DocLClass", "DsWClass"}));
  // A window that names the form it prints prints as one with a print
  // routine does (its print tool and Ctrl+P are there).
  const bool namesForm = !none && wcd && wcd->formName[0] != 0;
  SetItem(kSlotFile, 3,
          !none && (type == 4 || namesForm || CheckWinCanPrint(wn) || SameClass(cls, "DocPreWClass")));

  SetItem(kSlotEdit, 1, editable);
  SetItem(kSlotEdit, 3, editable);
  SetItem(kSlotEdit, 4, editor || (!none && ListCopyEnabled(short(wn))));
  SetItem(kSlotEdit, 5, false);  // the field editor enables its own Paste
  // A document window's marked object also enables Clear: wired when
  // DocFirstMarked exists.
  SetItem(kSlotEdit, 6,
          !none && (editable || IsArchiveTypeWindow(wn) || SameClass(cls, "RepGenDClass") ||
                    MenuSelectedRow(wn) >= 0 || SameClass(cls, "RsWClass")));
  SetItem(kSlotEdit, 7, editor);
  SetItem(kSlotEdit, 8, editor && MenuFieldInMatrix(wn));
  SetItem(kSlotEdit, 12, !none && type != 5);

  SetItem(kSlotCommand, 1, next);
  SetItem(kSlotCommand, 2, prev);
  SetItem(kSlotCommand, 4, ok);
  SetItem(kSlotCommand, 5, restore);
  SetItem(kSlotCommand, 6, newRecord);
  SetItem(kSlotCommand, 7, duplicate);
  const int rs = none ? 0 : WindowState(wn);
  SetItem(kSlotCommand, 8,
          !none && (((type == 3 || type == 11) && rs != kRsNew) || SameClass(cls, "MailLClass") || IsArchiveTypeWindow(wn)));
  SetItem(kSlotCommand, 10, !none && type == 3 && wcd && WindowAllowsAttach(wcd->kind, cls));

  SetItem(kSlotWindow, 1, true);
  SetItem(kSlotWindow, 4, true);
  SetItem(kSlotWindow, 2, !none && type != 5);
  SetItem(kSlotWindow, 3, !none && type != 5);

  if (!none && SameClass(cls, "RsWClass") && gMenuPlatformCalls.markRsWMedia) gMenuPlatformCalls.markRsWMedia(wn);
  if (!none && SameClass(cls, "DsWClass") && gMenuPlatformCalls.markDsWMedia) gMenuPlatformCalls.markDsWMedia(wn);
  MenusUpdated();
}

void MenuBarStat(unsigned char on) {
  MenuBarEnabled = on != 0;
  SetItem(kSlotApplication, 0, true);
  for (int slot = kSlotApplication; slot <= kSlotHelp; slot++) MenHeadStat(0, slot, on != 0);
}

bool MenuBarOn() { return MenuBarEnabled; }

void MenWStat(int wn, int item, bool on) {
  if (OSMenu* menu = static_cast<OSMenu*>(WindowMenuh(short(wn)))) M4SetMenuStatus(menu, item, on);
}

// ---- The menus' commands ----

void DoFileMenu(int wn, int item) {
  if (CurrentModule() == "modServ") {
    if (item == 1) {
      SetAutoStartAsServer(0);
      RestartApplication(0);
    } else if (item == 2) {
      QuitApplication(0);
    }
    return;
  }
  switch (item) {
    case 1:
      if (CompanyLoggedIn()) (void)OpenMasterWindow(0, 1);
      break;
    case 2:
      // The selected document's name goes to the dialog; the selected
      // report's name in "RsWClass" is wired when the report list keeps it.
      if (MenuClassIs(wn, "DsWClass")) DoPageSetup(CurrentDocName() ? CurrentDocName() : "");
      if (MenuClassIs(wn, "RsWClass")) DoPageSetup("");
      if (MenuClassIs(wn, "DocLClass")) gRepWinHooks.docPageSetup(short(wn));
      break;
    case 3:
      if (wn != 0) DoHCopy(wn, 0, 0, 0);
      break;
    case 4:
      if (wn != 0) DoSendFax(wn);
      break;
    case 5: OSDeletePwd(); break;
    case 7: ControlledQuit(); break;
    case 22:
      DoEditFieldAccessMode();
      if (OSMenu* file = OSMenuInSlot(kSlotFile)) M4CheckOneItem(file, 22, Wst().editFieldAccessMode);
      break;
    default: break;
  }
}

void DoEditMenu(int wn, int item) {
  // In record lists Cut and Copy need full access to the window: level 1,
  // or 0 where no access row names the register (a company without users).
  WindDesc* d = WindowDesc(wn);
  if ((item == 3 || item == 4) && WindowType(wn) == 1 && d && d->accesslevel != 1 && d->accesslevel != 0) return;
  switch (item) {
    case 1:
      if (gMenuPlatformCalls.editUndo) gMenuPlatformCalls.editUndo(wn);
      break;
    case 3:
      if (gMenuPlatformCalls.editCut) gMenuPlatformCalls.editCut(wn);
      break;
    case 4: DoEditCopy(short(wn)); break;
    case 5:
      if (gMenuPlatformCalls.editPaste) gMenuPlatformCalls.editPaste(wn);
      break;
    case 6: DoEditClear(wn); break;
    case 7: DoEditMarkAll(wn); break;
    case 8: DoEditMarkRow(wn); break;
    default: break;
  }
}

void DoCmdMenu(int wn, int item, bool shift) {
  if (wn < 1 || !WindowDesc(wn)) return;
  bool duplicate = false, newRecord = false, ok = false, restore = false;
  SetButFlags(wn, &duplicate, &newRecord, &ok, &restore);
  switch (item) {
    case 1: DoNext(short(wn), 0); break;
    case 2: DoPrev(short(wn), 0); break;
    case 4:
      if (ok) (void)DoOK(short(wn), shift ? 1 : 0, 3);
      break;
    case 5: DoCancel(wn); break;
    case 6:
    case 13:
      if (newRecord) DoNew(short(wn));
      break;
    case 7:
      if (duplicate) DoDuplicate(short(wn));
      break;
    case 8: DeleteRecord(wn); break;
    case 9: DoInvalidate(wn); break;
    case 10: (void)OpenAttachWindow(wn); break;
    case 11: SendToDesktop(wn); break;
    case 16: SyncInfoRn(wn); break;
    case 12: OpenHistory(wn); break;
    case 14: (void)cmdutil::RunRoutine("FinishWayListLsm", [](glExecType*) {}, nullptr); break;
    case 15: ReSyncWindow(wn, false); break;
    case 17: ReSyncWindow(wn, true); break;
    case 19:
      if (FindAndOpenRecord(wn) <= 0) Error0(37110);
      break;
    case 21: (void)OpenWorkflowWindow(wn); break;
    default: break;
  }
}

void DoWCMenu(int wn, int item) {
  if (wn < 0) return;
  switch (item) {
    case 1:
      if (wn != 0 && WindowType(wn) != 5) {
        if (gMenuPlatformCalls.closeCommand) (void)gMenuPlatformCalls.closeCommand(wn);
      }
      break;
    case 2:
      if (wn != 0) SaveWindPos(short(wn));
      break;
    case 3:
      if (wn != 0) RestoreWrt(short(wn));
      break;
    // 4 to 6 in developer mode: step the window through the window
    // definitions in object order, or open its definition's source.
    case 4:
      if (wn != 0 && DeveloperMode()) OpenNextWindow(wn);
      else if (gMenuPlatformCalls.windowNext) gMenuPlatformCalls.windowNext(wn, true);
      break;
    case 5:
      if (wn != 0 && DeveloperMode()) OpenPrevWindow(wn);
      break;
    case 6:
      if (wn != 0 && DeveloperMode()) OpenWindowSource(wn);
      break;
    default: break;
  }
}

void DoInvisbleMenu(int wn, int item) {
  const bool in = CompanyLoggedIn();
  switch (item) {
    // 11 wired when DemoCallStatusFromFile exists.
    case 0:
      if (in) ActivateSetupList(wn);
      break;
    case 2:
      if (in) ActivateExportList(wn);
      break;
    case 3:
      if (in) ActivateImportList(wn);
      break;
    case 4:
      if (in) ActivateReportList(wn);
      break;
    case 5:
      if (in) ActivateDocumentList(wn);
      break;
    case 6: OpenOwnMailbox(short(wn)); break;
    case 13:
      if (in) ActivateRegistersList(wn);
      break;
    case 1: (void)OpenM4File(); break;
    case 7: ToolAction(wn, 31, 0, false); break;
    case 8: ToolAction(wn, 29, 0, false); break;
    case 9: ToolAction(wn, 28, 0, false); break;
    case 14: ToolAction(wn, 187, 0, false); break;
    default: (void)in; break;
  }
}

void DoArchivePlusMenu(int wn, int position) {
  const int id = MenuItemId(7, position);
  if (id < 0) return;
  cmdutil::CurrentWindow current(wn);
  auto script = [](const char* name) { (void)cmdutil::RunRoutine(name, [](glExecType*) {}, nullptr); };
  switch (id) {
    case 0: (void)AttachFile(wn, nullptr); break;
    case 1: script("ArchiveFromArchiveWsm"); break;
    case 2: script("NoteFromArchiveWsm"); break;
    case 3: script("MailFromArchiveWsm"); break;
    case 4: script("TWebNavLinkFromArchiveWsm"); break;
    case 5: EditLink(wn); break;
    case 6: EditWebLink(wn); break;
    case 7: ArchiveWOK(wn, true); break;
    case 8: script("ShowToLinksMasterWsm"); break;
    case 9: ArchiveWOK(wn, false); break;
    default: break;
  }
}

void DoRegPlusListMenu(int wn, int position, bool visibleOnly) {
  const std::optional<RegisterEntry> entry = GetRdp(position, visibleOnly);
  if (entry) OpenRegister(short(wn), &*entry, 2);
}

std::string HelpForumLink(int item, const std::string& token) {
  if (item != 2 && item != 3) return "";
  std::string page;
  if (!token.empty())
    page = std::string(item == 2 ? "dologinkorvelheimidsession?redirect_link=/faq&kvid_token="
                                 : "dologinkorvelheimidsession?redirect_link=/VantorelAccountsForum&kvid_token=") +
           token;
  else
    page = item == 2 ? "faq" : "VantorelAccountsForum";
  const char* code = LangCodeOf(GetThreadCurLangStruct() ? GetThreadCurLangStruct() : GetThreadLangStruct());
  char codeBuf[16] = {0};
  std::strncpy(codeBuf, code ? code : "", sizeof codeBuf - 1);
  char query[256] = {0};
  SetupCountryAndLangVars(query, codeBuf, short(GetLangModeFromLangCode(codeBuf)));
  // The parameters join the page part's own query when it has one.
  if (page.find('?') != std::string::npos && query[0] == '?') query[0] = '&';
  page += query;
  if (token.empty()) return page;
  // Signed into a buffer that holds the whole link: a long token is never
  // cut.
  std::vector<char> out(page.size() * 2 + 128);
  WebLinkEncrypt(page.c_str(), out.data(), int(out.size()));
  return std::string(out.data());
}

void DoHelpMenu(int, int item) {
  switch (item) {
    case 0: DoHelp(); break;
    case 1: DoTutorials(); break;
    case 2:
    case 3: {
      if (!IsVantorelProduct()) return;
      std::string token;
      RequestVantorelIDSessionToken(token);
      const std::string page = HelpForumLink(item, token);
      (void)OpenURL(kSupportForumBase, 0, page.c_str());
      break;
    }
    default: break;
  }
}

// ---- Modules, language numbers, the identity token ----

void Select2Module(const char* filter, int position, bool allowServer, int kind) {
  if (!CompanyLoggedIn() || CurrentModule() == "modServ") return;
  const std::string words = filter ? filter : "";
  const std::vector<ModDesc> modules = GetModsRecp();
  std::vector<Rp2Desc> reports;
  if (ProgramType() == 33) reports = GetRepRecp();
  int n = 0;
  for (const ModDesc& m : modules) {
    if (CurrentSlotModuleAccess(m.code.c_str()) != 1 || m.type != kind) continue;
    if (ProgramType() == 33) {
      bool listed = false;
      for (const Rp2Desc& r : reports)
        if (r.name == m.code && r.state != 5) listed = true;
      if (!listed) continue;
    }
    if (!words.empty() && !SelectStringMatch(m.name, words)) continue;
    if (n++ != position) continue;
    if (m.code == "modServ" && !allowServer) return;
    if (kind == 2)
      SelectRole(m.code.c_str(), m.roleText.c_str());
    else
      SelectModule(m.code.c_str());
    return;
  }
}

int CurModuleNr() {
  if (!CurDBisOpen()) return 0;
  const std::string current = CurrentModule();
  if (current.empty()) return 0;
  const std::vector<ModDesc> modules = GetModsRecp();
  for (size_t k = 0; k < modules.size(); k++)
    if (modules[k].code == current) return int(k) + 1;
  return 0;
}

int GetLangModeFromLangCode(const char* code) {
  if (!code || !code[0]) return 0;
  const size_t n = std::strlen(code);
  for (int pos = 0; pos <= 327; pos++) {
    unsigned char text[256];
    int value = 0;
    GetSetFromNr(619, pos, text, &value);
    if (text[0] == 0) break;
    if (text[0] == n && std::memcmp(text + 1, code, n) == 0) return uint8_t(value);
  }
  return 0;
}

void RequestVantorelIDSessionToken(std::string& token) {
  token.clear();
  hstring name;
  name.copyc("GetKorvelheimIDSessionToken");
  (void)RunScriptHook(
      name,
      [](glExecType* e) {
        Push_hstr(hstring(), e);
        Push_stackref(e->top, e);
      },
      [&token](glExecType* e) {
        hstring out;
        Pop_m4str(out, e);
        token.assign(out.data() ? out.data() : "", size_t(out.length()));
      });
}

void InstallMenuCommands() {
  gOSMenuCommands.DoFileMenu = DoFileMenu;
  gOSMenuCommands.DoEditMenu = DoEditMenu;
  gOSMenuCommands.DoCmdMenu = DoCmdMenu;
  gOSMenuCommands.DoWCMenu = DoWCMenu;
  gOSMenuCommands.DoHelpMenu = DoHelpMenu;
  gOSMenuCommands.DoArchivePlusMenu = DoArchivePlusMenu;
  gOSMenuCommands.DoLanguageMenu = [](int wn, int item) { DoLanguageMenu(short(wn), short(item)); };
  gOSMenuCommands.DoRegPlusMenu = [](int wn, int tag) { DoRegPlusListMenu(wn, tag, true); };
}
