#include "commands/w4closecmd.h"

#include <cstring>
#include <string>

#include "platform/oswindows.h"
#include "platform/osquestion.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "client/m4keepalive.h"
#include "commands/w4cmdutil.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4namedview.h"
#include "winmgr/w4open.h"
#include "commands/w4okcmd.h"
#include "commands/w4savewins.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "defs/d8windef.h"
#include "lists/u4regwindow.h"
#include "lists/u4settingsok.h"
#include "defs/d8strings.h"
#include "users/u4clientlogin.h"
#include "records/m4blocks.h"
#include "records/m4locks.h"
#include "vm/m4valapi.h"
#include "winmgr/w4close.h"
#include "winmgr/w4company.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4focus.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4loginattempt.h"
#include "winmgr/w4window.h"
#include "winmgr/w4winmgrenv.h"
#include "winmgr/w4paste.h"
#include "links/l4reccode.h"
#include "engine/d4desc.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"

using cmdutil::ClassIn;
using cmdutil::SameClass;


namespace {

bool IsClass(int wn, const char* cls) { return WindowIsNamedClass(short(wn), cls); }

// The text of user-interface message n (its number when the table has
// none).
std::string Message(int n) {
  unsigned char text[256] = {0};
  USetStr(text, n);
  if (text[0] == 0) return std::to_string(n);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

int Ask(int message, int answer) { return answer != 0 ? answer : M4YesNoCancel(Message(message).c_str()); }

// The record-window class a list or selection definition names ("" none).
std::string SpawnClassOf(int wn) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  return wcd ? std::string(wcd->spawnClass) : std::string();
}

void SetReplacement(int wn) {
  if (gwinmgrp) gwinmgrp->replacementWn = int16_t(wn);
}
int Replacement(int fallback) {
  const int r = gwinmgrp ? gwinmgrp->replacementWn : -1;
  return r > 0 && WindowDesc(r) ? r : fallback;
}

bool g_cancelFlag = false;  // main thread: read by the login attempt

// Whether the record the window shows is stored (its main key finds one).
bool RecordStored(int wn) {
  FileDesc2* reg = WindowFile(wn);
  const KeyDesc* key = reg ? MainKeyKdp(reg) : nullptr;
  if (!key || !GetRa(wn)) return false;
  ScopedImage image(reg);
  if (!image.get()) return false;
  CopyPost(reg, GetRa(wn), image.get());
  return m4_ReadFirstLPMain(reg, image.get(), key->segCount, kIxExact, nullptr, nullptr);
}

// A record window opened from another window hands its record's code to
// the mother's field as it closes (the paste closes it). False when the
// window does not paste back and closes as any other.
bool PasteBack(int wn, bool keep, bool wasNew) {
  WindDesc* d = WindowDesc(wn);
  if (!d || WindowType(wn) != 3) return false;
  const int mother = d->mwn;
  if (mother <= 0 || !WindowDesc(mother)) return false;
  if (gwinmgrp && gwinmgrp->replacedWn == wn) return false;
  FileDesc2* reg = WindowFile(wn);
  if (!reg || !GetRa(wn)) return false;
  const std::string name = reg->cname;
  if (name == "NotepadVc" || name == "MailVc" || name == "ActVc") return false;
  FileDesc2* motherReg = WindowFile(mother);
  if ((motherReg && std::strcmp(motherReg->cname, "WindowDefinitionVc") == 0) ||
      IsClass(mother, "NPTSIVCashDClass"))
    return false;
  // A new record the user chose not to store has no code to hand over.
  if (wasNew && !RecordStored(wn)) return false;
  hstring code;
  if (name == "FavActTypeVc")
    F4GetStr(reg, GetRa(wn), "ActType", code);
  else
    RegisterCode(reg, GetRa(wn), code);
  PasteFromWn(wn, code, keep);
  // A mother that takes no paste (a list, a record it may not change)
  // beeps; the window still closes as asked.
  if (!keep && WindowDesc(wn)) WClose(short(wn), 1);
  return true;
}

}  // namespace

void DoNew(short wn) {
  if (!WindowDesc(wn) || cmdutil::RefusedDuringSend(wn)) return;
  if (!CommandEnabled(wn, kCmdNew)) return;
  if (DoNewQsl(wn) || !WindowDesc(wn)) return;
  const int type = WindowType(wn);
  if (type == 3 || type == 11) {
    SetReplacement(-1);
    if (RegOK2(wn, false) && WindowDesc(wn) && RegNew(wn)) {
      const int shown = Replacement(wn);
      OnNewGotoField(WindowWName(short(shown)), short(shown));
    }
    return;
  }
  const std::string spawn = SpawnClassOf(wn);
  if ((type == 1 || type == 14) && !spawn.empty()) {
    WindDesc* d = WindowDesc(wn);
    const std::string subset(d->subset.data() ? d->subset.data() : "", size_t(d->subset.length()));
    const std::string name(d->namearg.data() ? d->namearg.data() : "", size_t(d->namearg.length()));
    const int16_t level = d->accesslevel;
    const int nw = OpenNamedViewSubset(-1, spawn.c_str(), nullptr, 1, 0, subset.c_str(), name.c_str(), false, true,
                                       true);
    if (nw <= 0 || !WindowDesc(nw)) return;
    WindowDesc(nw)->accesslevel = level;
    SetReplacement(-1);
    if (RegNew(nw)) {
      const int shown = Replacement(nw);
      OnNewGotoField(WindowWName(short(shown)), short(shown));
    }
    return;
  }
  if (type == 0 && IsClass(wn, "Rs2WClass")) {
    const std::string module = CurrentModule();
    if (module.empty() || module == "modNL") WOpen("RepDefClass", nullptr, 0, 0, nullptr);
    return;
  }
  if ((type == 2 || type == 0) && !spawn.empty()) {
    WindDesc* d = WindowDesc(wn);
    const int mother = d->mwn;
    WindDesc* m = mother > 0 ? WindowDesc(mother) : nullptr;
    const int16_t level = m ? m->accesslevel : 0;
    const int16_t company = m ? m->company : 0;
    const std::string subset(d->subset.data() ? d->subset.data() : "", size_t(d->subset.length()));
    const std::string name(d->namearg.data() ? d->namearg.data() : "", size_t(d->namearg.length()));
    WClose(short(wn), 1);
    const int nw = OpenNamedViewSubset(-1, spawn.c_str(), nullptr, 1, int16_t(mother), subset.c_str(), name.c_str(),
                                       false, true, true);
    if (nw <= 0 || !WindowDesc(nw)) return;
    if (m && WindowDesc(mother)) {
      WindowDesc(nw)->accesslevel = level;
      WindowDesc(nw)->company = company;
    }
    if (RegNew(nw)) OnNewGotoField(WindowWName(short(nw)), short(nw));
  }
}

void DoCancel(int wn) {
  if (!WindowDesc(wn)) return;
  if (IsClass(wn, "RepWClass")) return;
  if (IsClass(wn, "TRObjSClass")) {
    CloseCmd(wn, false);
    return;
  }
  if (IsClass(wn, "SaverStatClass")) return;
  if (cmdutil::RefusedDuringSend(wn) || !CommandEnabled(wn, kCmdRestore)) return;
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (wcd && (wcd->options & kWoCloseOnCancel)) {
    CloseCmd(wn, false);
    return;
  }
  WinGlobals& g = Wst();
  if (g.modalLoop && g.modalWn == wn) {
    QuitModal();
    g_cancelFlag = true;
  }
  const int type = WindowType(wn);
  if (type == 0 || type == 6) {
    CloseCmd(wn, false);
    return;
  }
  if (type == 3 || type == 11) {
    cmdutil::WindowCompany company(wn);
    EFDesel(wn);
    if (!WindowDesc(wn)) return;
    FileDesc2* reg = WindowFile(wn);
    cmdutil::RunRoutine("POSAudit_LogCancelledRecord", [&](glExecType* e) {
      Push_int(short(wn), e);
      Push_cstr(reg ? reg->cname : "", e);
    }, nullptr);
    if (!WindowDesc(wn)) return;
    if (WindowState(wn) == kRsChanged) {
      RegRestore(wn);
      return;
    }
    const std::string cls = WindowWName(short(wn));
    Wst().hookWn = int16_t(wn);
    SetThreadRepCancel(0);
    cmdutil::RunRoutine(cls + "OnCancelWindow", [&](glExecType* e) {
      Push_bool(0, e);
      Push_int(short(wn), e);
    }, nullptr);
    // Cancel throws a new record away: the close asks nothing and stores
    // nothing (the answer "no" to the save question).
    if (WindowDesc(wn)) CloseCmd2(wn, false, true, true, WindowState(wn) == kRsNew ? kAnswerNo : 0);
    if (cls == "RestAccOldDClass") {
      const int nw = OpenNamedViewSubset(-1, cls.c_str(), nullptr, 1, 0, nullptr, "", false, false, true);
      if (nw > 0 && RegNew(nw)) OnNewGotoField(cls.c_str(), short(nw));
    }
    return;
  }
  if (type == 8 || type == 9) {
    cmdutil::WindowCompany company(wn);
    EFDesel(wn);
    if (!WindowDesc(wn)) return;
    if (BlockDesc* block = WindowBlock(short(wn))) m4_UnlockBlock(block);
    CloseCmd(wn, false);
  }
}

void CloseCmd(int wn, bool keep) { CloseCmd2(wn, keep, true, true, 0); }

bool CloseCmd2(int wn, bool keep, bool hook, bool user, int answer) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return wn == 0 ? false : true;
  const uint8_t savedClosing = d->closeMark;
  d->closeMark = 1;
  struct Restore {
    int wn;
    uint8_t value;
    ~Restore() {
      if (WindDesc* w = WindowDesc(wn)) w->closeMark = value;
    }
  } restore{wn, savedClosing};
  // Children and panes first.
  for (int w = 1; w <= kLastWindow; w++) {
    WindDesc* c = w == wn ? nullptr : WindowDesc(w);
    if (!c || !WindowWcdp(w, 1)) continue;
    const bool modal = WindowType(w) == 5;
    const bool check = (!modal && c->mwn == wn) || c->panewn == wn;
    if (check && !PostGoAwayCheck(short(w), 0)) return false;
  }
  const std::string cls = WindowWName(short(wn));
  if (ClassIn(cls.c_str(), {"POSLoginClass", "Login4Class"})) {
    unsigned char r = 0;
    const bool refused = !hook || (CallQslWA("OnClose", wn, wn, 0, &r) && r);
    if (refused) return false;
  }
  // Closing a login window abandons the login.
  if (user && ClassIn(cls.c_str(), {"LoginClass", "Login2Class", "Login3Class", "Login4Class", "POSLoginClass",
                                     "SelectUserForEmailAddrWClass"})) {
    SetLoginAbandoned(true);
    (void)HandleLoginAttempt(short(wn));
    return true;
  }
  if (Wst().modalLoop && Wst().modalWn == wn && SameClass(cls.c_str(), "SaveFileWClass")) {
    QuitModal();
    return false;
  }
  if (hook) {
    unsigned char r = 0;
    if (CallQslWA("OnClose", wn, wn, 0, &r) && r) return false;
    if (!WindowDesc(wn)) return true;
  } else {
    return false;
  }
  const bool wasNew = d->rs == kRsNew;
  if (!PostGoAwayCheck(short(wn), answer)) return false;
  if (!WindowDesc(wn)) return true;
  if (PasteBack(wn, keep, wasNew)) {
    SetToolbarRefresh();
    return true;
  }
  const bool quiet = ClassIn(cls.c_str(), {"ErrorClass", "CheckmarkClass", "YesNoWClass", "YesNoCancelWClass"});
  if (!quiet && !keep) {
    WClose(short(wn), user ? 1 : 0);
    if (user) NoteWindowClosedByUser();
  }
  SetToolbarRefresh();
  return true;
}

bool NeedsGoAwayCheck(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  if (IsClass(wn, "SetupSyncWClass")) return true;
  if (IsClass(wn, "CompaniesSClass") && GetThreadCompno() <= 0) return true;
  const int type = WindowType(wn);
  return (type == 3 || type == 8 || type == 9 || type == 11) && (d->rs == kRsNew || d->rs == kRsChanged);
}

bool PostGoAwayCheck(short wn, int answer) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return true;
  bool result = true;
  if (!(gbasep && gbasep->quitState)) {
    if (IsClass(wn, "CompaniesSClass") && GetThreadCompno() <= 0) result = false;
    if (IsClass(wn, "SetupSyncWClass") && d->rs != kRsNone) {
      const int a = Ask(1518, answer);
      if (a == kAnswerCancel) return false;
      if (a == kAnswerYes) return DoWAOKSpec(wn, result ? 1 : 0, 0);
    }
  }
  if (Wst().editFieldAccessMode && IsClass(wn, "EditFieldsAccessGroupIClass")) return false;
  if (GetThreadSendLevel() != 0) {
    SetIdleClose(wn);
    return false;
  }
  if (IsClass(wn, "ServerAddressTClass")) return true;
  const int type = WindowType(wn);
  const bool record = type == 3 || type == 11;
  const bool settings = type == 8 || type == 9;
  if (!record && !settings) return result;
  const int state = d->rs;
  if (record && (state == kRsNew || state == kRsChanged) && ServerLost()) {
    // Nothing can be stored without the server: the record keeps its
    // state, and the user decides whether to drop it.
    SelectM4Window(wn);
    return answer == kAnswerNo || (answer == 0 && OSM4YesNo(kLoseChangesQuestion) == kAnswerYes);
  }
  if (record && state == kRsNew) {
    SelectM4Window(wn);
    const int a = Ask(1518, answer);
    SetToolbarRefresh();
    if (a == kAnswerCancel) return false;
    if (a == kAnswerYes) return ViewInsert(wn);
    return result;
  }
  if (record && state == kRsChanged) {
    SelectM4Window(wn);
    if (d->hassaved && SaveOpenWindowsOnQuit() && Wst().quitting) {
      if (FileDesc2* reg = WindowFile(wn)) m4_UnlockPost(reg, GetRa2(wn), WindowSisterFile(wn), d->sis2);
      if (WindDesc* w = WindowDesc(wn)) w->rs = kRsNone;  // given back: the close gives nothing again
      return result;
    }
    const int a = Ask(1519, answer);
    SetToolbarRefresh();
    if (a == kAnswerYes) return ViewUpdate(wn);
    if (a == kAnswerCancel) return false;
    if (a == kAnswerNo) {
      if (FileDesc2* reg = WindowFile(wn)) m4_UnlockPost(reg, GetRa2(wn), WindowSisterFile(wn), d->sis2);
      if (WindDesc* w = WindowDesc(wn)) w->rs = kRsNone;  // given back: the close gives nothing again
    }
    return result;
  }
  if (settings && state == kRsChanged) {
    SelectM4Window(wn);
    const int a = Ask(1519, answer);
    SetToolbarRefresh();
    if (a == kAnswerYes) return WindowType(wn) == 8 ? SblOK(wn) : HblOK(wn);
    if (a == kAnswerCancel) return false;
    if (a == kAnswerNo) {
      if (BlockDesc* block = WindowBlock(wn)) m4_UnlockBlock(block);
      if (WindDesc* w = WindowDesc(wn)) w->rs = kRsNone;
    }
    return result;
  }
  return result;
}
