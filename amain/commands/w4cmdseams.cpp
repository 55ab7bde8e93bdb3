#include "commands/w4cmdseams.h"
#include "lists/u4listhooks.h"
#include "commands/w4comm.h"
#include "commands/w4cmdhooks.h"
#include "net/s4bonjour.h"

#include <algorithm>
#include <string>
#include <vector>

#include "values/m4pnum.h"
#include "planner/p4todo.h"
#include "links/l4plannerdata.h"
#include "commands/w4smallsvc.h"
#include "devtools/t4devmode.h"
#include "devtools/t4macroplay.h"
#include "commands/w4pastespec.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "defs/d8controls.h"
#include "winmgr/w4company.h"
#include "winmgr/w4open.h"
#include "platform/oslists.h"
#include "platform/oswindows.h"

#include "commands/w4closecmd.h"
#include "platform/osdefaults.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/utf8.h"
#include "commands/w4fixedwins.h"
#include "commands/w4history.h"
#include "commands/w4initsync.h"
#include "commands/w4langcode.h"
#include "commands/w4mailtags.h"
#include "commands/w4menus.h"
#include "commands/w4navigate.h"
#include "commands/w4okcmd.h"
#include "commands/w4questions.h"
#include "commands/w4savewins.h"
#include "client/m4client.h"
#include "commands/w4shell.h"
#include "users/u4seams.h"
#include "records/m4convert.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "records/m4rechooks.h"
#include "values/m4textsearch.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4services.h"
#include "client/m4servermsg.h"
#include "records/m4record.h"
#include "winmgr/w4window.h"
#include "engine/d4desc.h"
#include <cstring>

namespace {


// The windows as the macro recorder and player reach them.
void InstallMacroWindowOps() {
  MacroWindowOps& o = gMacroWindowOps;
  o.open = [](int wn) { return WindowOpen(wn) && WindowDesc(wn) != nullptr; };
  o.windowClass = [](int wn) -> const char* { return WindowDesc(wn) ? WindowDesc(wn)->wclass : ""; };
  o.mother = [](int wn) { return WindowDesc(wn) ? int(WindowDesc(wn)->mwn) : 0; };
  o.recordState = [](int wn) { return WindowDesc(wn) ? int(WindowDesc(wn)->rs) : 0; };
  o.subset = [](int wn) {
    const WindDesc* d = WindowDesc(wn);
    return d && d->subset.data() ? std::string(d->subset.data(), size_t(d->subset.length())) : std::string();
  };
  o.currentModule = [] { return CurrentModule(); };
  o.setModule = [](const std::string& code) { SetCurrentModule(code.c_str()); };
  o.passwordField = [](int wn, int fo) {
    const Cdesc* cd = GetCdescp(short(wn), short(fo));
    return cd && cd->fieldType == M4Star;
  };
  o.toolButton = [](int wn, int code) {
    for (short cn = 0; cn < 1000; cn++) {
      const Cdesc* cd = GetCdescp(short(wn), cn);
      if (!cd) break;
      if (actionCode(cd) == code || iconAction(cd) == code) return int(cn);
    }
    return code;
  };
  o.closeAll = [] { (void)CloseAllWindows(false); };
  o.openWindow = [](int trywn, const std::string& wclass, const std::string& subset, int mother, int rs) {
    const int wn = WOpen(trywn, wclass.c_str(), subset.c_str(), 0, short(mother), nullptr);
    if (wn > 0) SetRs(wn, rs);
  };
  o.focusField = [](int wn, int fn) { (void)EFGoto(short(wn), short(fn), 1); };
  o.editorReady = [](int wn) { return OSEditorReady(wn); };
  // Typed as the user typed it: into the field's editor, over the
  // recorded selection, one character (code point) a key.
  o.typeText = [](int wn, int fo, const std::string& text, int start, int end) {
    if (WindowFn(wn) != fo + 1) (void)EFGoto(short(wn), short(fo + 1), 1);
    EFSetSelect(wn, start, end);
    for (size_t at = 0; at < text.size() && WindowDesc(wn);) {
      int32_t code = 0;
      at += size_t(std::max(1, get_utf8_ch(text.data() + at, code, int(text.size() - at))));
      M4EditKey(wn, code);
    }
  };
  o.showTab = [](int wn, int tile) { GotoDefaultTileField(wn, tile); };
  o.pasteSpecial = [](int wn) { (void)DoPasteSpec(wn); };
  o.closeWindow = [](int wn) { WClose(wn); };
}

}  // namespace

CommandsHooks gCommandsHooks;

void InitCommandsSeams() {
  gListsHooks.phoneContactMarked = DoCom2b;
  InstallMenuCommands();
  // The server fills the chat window: the open "ChatBotWClass" window of
  // the front window's definition set, else a new one on an empty "RcVc"
  // record, runs the script in its web view "$CHAT".
  ServerMessageHooks().chatScript = [](const std::string& script) {
    int wn = WNameFind("ChatBotWClass", CurCompileType());
    if (wn <= 0) {
      record blank("RcVc");
      wn = OpenNamedView("ChatBotWClass", 0, blank.get_dpr(), 0, 0, 0);
    }
    if (wn <= 0) return false;
    hstring name, text;
    name.copyc("$CHAT");
    text.copy_data(script.data(), int(script.size()));
    CallJavascriptOnWebView(wn, name, text);
    return true;
  };
  gRecordsHooks.openNamedWindow = WNamedOpen;
  gRecordsHooks.mailTags = [](std::vector<MailTag>& out) { out = GetMailTags(); };
  InstallMacroPlayerHooks();
  InstallMacroWindowOps();
  // A server found on the network shows at once in an open login window.
  SetDiscoveryListener(ShowFoundServers);
  // The task manager's table reads its rows from the window's items.
  gOsToDoRow = [](int wn, int row, OsToDoRow* out) {
    to_do_item item;
    int sub = 0;
    if (row < 0 || row >= ToDoWRowCnt(wn) || !GetToDoItem(short(wn), item, row, &sub)) return false;
    *out = OsToDoRow{};
    out->level = sub;
    if (sub > 0) {
      const size_t at = size_t(sub - 1) * 512 + 256;
      if (at < item.subEntries.size()) {
        const unsigned char* p = item.subEntries.data() + at;
        out->heading.assign(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], item.subEntries.size() - at - 1));
      }
      return true;
    }
    out->picture = GetSymbPictNr(item.symbol);
    out->expanded = item.expandedWord != 0;
    out->hasEntries = item.subCount > 0;
    out->done = item.doneWord != 0;
    hstring date;
    M4ToStr(&item.date, M4Date, date);
    auto text = [](const hstring& h) { return h.length() > 0 ? std::string(h.data(), size_t(h.length())) : std::string(); };
    out->date = text(date);
    const hstring* texts[6] = {&item.text1, &item.text2, &item.text3, &item.text4, &item.text5, &item.text6};
    for (int i = 0; i < 6; i++) out->texts[i] = text(*texts[i]);
    return true;
  };
  gUsersHooks.loadMailTags = [] { (void)GetMailTags(); };
  // After a login: the initial sync of a live-sync copy, then the windows
  // saved at the last quit.
  gUsersHooks.restoreSavedWindows = [] {
    if (WindowTableExists()) DoInitialSyncIfNeeded(GetThreadCompno());
    if (WindowTableExists() && HasSaveRestoreWin()) (void)RestoreSavedWindows();
  };
  gUsersHooks.logoutUser = [](int wn, bool reopenLogin) { LogoutUser(short(wn), reopenLogin); };
  // A login: the gateway's own, the master window after it, the menu bar.
  gUsersHooks.gateLogin = CheckForGateLogin;
  gUsersHooks.openMasterWindow = [](int flag) { (void)OpenMasterWindow(flag, 1); };
  gUsersHooks.menuBarStatus = [](bool on) { MenuBarStat(on ? 1 : 0); };
  gRecordsHooks.afterLocalDBOpen = LoadOpenedWindowsHistory;
  // The device's preferred language through the language tables; none
  // while the thread has no language structure.
  OSSetLanguageTagConverter([](const std::string& tag) {
    if (!GetThreadLangStruct()) return std::string();
    hstring in, code;
    in.copy_data(tag.data(), int(tag.size()));
    BCP47ToLangCode(in, code);
    return std::string(code.data() ? code.data() : "", size_t(code.length()));
  });
}
