#include "wire/c4reportobj.h"
#include "winmgr/w4close.h"
#include "winmgr/w4contentrect.h"

#include "controls/w4labels.h"

#include "links/l4panelrows.h"
#include "links/l4windowdata.h"

#include "platform/osquestion.h"
#include "client/m4keepalive.h"
#include "commands/w4savewins.h"

#include "impex/i4filetransfer.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "accounting/a4logaction.h"
#include "vm/m4areas.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "commands/w4shell.h"
#include "compiler/q4hooks.h"
#include "controls/w4ctllist.h"
#include "controls/w4hooks.h"
#include "controls/w4fields.h"
#include "controls/w4scroll.h"
#include "base/m4thread.h"
#include "defs/d8dict.h"
#include "defs/d8lang.h"
#include "phone/p4linphone.h"
#include "files/f4log.h"
#include "net/s4events.h"
#include "records/m4image.h"
#include "records/m4blocks.h"
#include "records/m4locks.h"
#include "records/m4remote.h"
#include "wire/c4events.h"
#include "wire/c4kinds.h"
#include "client/m4outstanding.h"
#include "winmgr/w4chat.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4open.h"
#include "winmgr/w4title.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"
#include "devtools/t4devmode.h"

const char kLoseChangesQuestion[] = "Quit and lose all unsaved changes?";

namespace {

int g_requests[101];  // main thread only

void FreeImageBuffer(FileDesc2* reg, void*& p) {
  if (!p || p == reinterpret_cast<void*>(intptr_t(-1))) {
    p = nullptr;
    return;
  }
  if (reg) DisposePostHandle(reg, p);
  m4free(p);
  p = nullptr;
}

// Gives back a lock the window holds at the server without waiting for
// the answer. A connection that is gone already sends nothing: the server
// frees the locks of a connection it loses.
template <typename Send>
void GiveBackServerLock(const char* what, Send send) {
  if (!ServerLost() && !CheckForDeadServer() && !send())
    LogCText((std::string(what) + " of a closed window not sent").c_str(), kVerbSilent, nullptr);
}

}  // namespace

void WindowRequestBegin(int wn) {
  if (wn >= 1 && wn <= 100) g_requests[wn]++;
}

void WindowRequestEnd(int wn) {
  if (wn >= 1 && wn <= 100 && g_requests[wn] > 0) g_requests[wn]--;
}

int WindowRequestsWaiting(int wn) { return wn >= 1 && wn <= 100 ? g_requests[wn] : 0; }

bool WaitForWindowMessages(int wn) {
  if (WindowRequestsWaiting(wn) == 0) return false;
  // Bounded by the request time-out: a server that never answers does not
  // keep the window (and the program) waiting.
  const uint64_t until = MillisecondsSinceStart() + uint64_t(RequestTimeoutMs() > 0 ? RequestTimeoutMs() : 0);
  while (WindowRequestsWaiting(wn) > 0 && MillisecondsSinceStart() < until) {
    TreatTxQueue(0);
    if (WindowRequestsWaiting(wn) > 0) M4USleep(10000, false);
  }
  const bool left = WindowRequestsWaiting(wn) > 0;
  g_requests[wn] = 0;
  if (left) LogCText("window closed with requests still waiting; their replies are dropped", kVerbVerbose, nullptr);
  return left;
}

void CloseChildren(short wn) {
  if (wn == 0) return;
  for (int w = 1; w <= 100; w++) {
    if (w == wn) continue;
    WindDesc* c = WindowDesc(w);
    if (!c || !c->r4) continue;
    if (c->panewn == wn) c->panewn = 0;
    if (c->hostwn == wn || (c->mwn == wn && WindowType(w) != 5)) WClose(short(w), 1);
  }
}

void SetIdleClose(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  d->idleclose = 1;
  Wst().idleCloseFlag = true;
}

void EndFileTransfer() {
  if (Wst().fileTransferWn > 0) {
    WClose(Wst().fileTransferWn, 1);
    Wst().fileTransferWn = 0;
  }
}

void WClose(int wn) { WClose(short(wn), 1); }

void WClose(short wn, unsigned char closenative) {
  WinGlobals& g = Wst();
  WindDesc* d = WindowDesc(wn);
  if (d && MacroRecording()) RecordMacroCloseWindow(wn);
  // 1.
  const bool artStat = d && std::strcmp(d->wclass, "ArtStatIClass") == 0;
  // 2.
  if (wn != 0) {
    WaitForWindowMessages(wn);
    if (g.maintWn == wn) g.maintWn = 0;
    if (g.autoUpdateWn == wn) g.autoUpdateWn = 0;
    if (g.progressWn == wn) g.progressWn = 0;
    if (g.waitWn == wn) g.waitWn = 0;
    if (g.fileTransferWn == wn) g.fileTransferWn = 0;
    if (g.syncWn == wn) g.syncWn = -1;
  }
  d = WindowDesc(wn);
  if (!d) return;
  // 3.1 The transfer the window shows ends with it; one that has ended
  // already is no longer found by its id.
  if (d->transferId != 0) {
    if (FileTransfer* t = FileTransfer::ById(d->transferId)) t->Cancel();
    d->transferId = 0;
  }
  // A report window still receiving its stream: the rest is not played.
  if (d->roqh >= 0) CancelROqh(d->roqh);
  d->roqh = -1;
  // 3.2
  CloseChildren(wn);
  d = WindowDesc(wn);
  if (!d) return;
  // A closed chat window leaves its conversation.
  if (std::strcmp(d->wclass, "ChatWClass") == 0) LeaveChat(wn);
  // The class's closing hook, once: when it closes its own window the
  // inner close does not run it again.
  static int closingHookWn = 0;
  if (closingHookWn != wn) {
    const int outer = closingHookWn;
    closingHookWn = wn;
    (void)CallZezWAOnCloseWindow(wn);
    closingHookWn = outer;
  }
  d = WindowDesc(wn);
  if (!d) return;
  // 3.3
  if (std::strcmp(d->wclass, "NPTSIVCashDClass") == 0) {
    bool other = false;
    for (int w = 1; w <= 100; w++)
      if (w != wn && WindowDesc(w) && WindowDesc(w)->r4) other = true;
    if (!other) OpenMasterWindow(0, 1);
  }
  // 3.4
  int returnTo = 0;
  if (closenative) returnTo = CloseM4Window(wn);
  // 3.5
  const int mother = d->mwn;
  if (WindDesc* m = WindowDesc(mother))
    if (m->pswn == wn) m->pswn = 0;
  d->mwn = 0;
  if (g.keyWn == wn) g.keyWn = 0;
  if (CurScriptWindow() == wn) SetCurScriptWindow(0);
  // A window closed in update mode without the close command (a script's
  // CLOSEWINDOW, a mother closing its children) gives back the lock its
  // change took: the record or block would stay locked for the rest of the
  // run or session, refusing other users' changes and every import. A lock
  // at a server is given back without waiting for its answer.
  if (d->rs == kRsChanged) {
    const int type = WindowType(wn);
    if (type == 3 || type == 11) {
      FileDesc2* locked = WindowFile(wn);
      if (locked && IsRemoteRegister(locked))
        GiveBackServerLock(AcToCstr(mpUnlockPost), [&] {
          return SendUnlockPostNoWait(locked, GetRa2(wn), WindowSisterFile(wn), d->sis2);
        });
      else if (locked)
        m4_UnlockPost(locked, GetRa2(wn), WindowSisterFile(wn), d->sis2);
    } else if (type == 8 || type == 9) {
      BlockDesc* block = WindowBlock(wn);
      if (block && BlockIsRemote(block))
        GiveBackServerLock(AcToCstr(mpUnlockBlock), [&] { return SendUnlockBlockNoWait(block); });
      else if (block) m4_UnlockBlock(block);
    }
    d = WindowDesc(wn);
    if (!d) return;
    d->rs = kRsNone;
  }
  // 3.6 Record data.
  FileDesc2* reg = WindowFile(wn);
  FileDesc2* sis = WindowSisterFile(wn);
  FreeImageBuffer(sis, d->sisbuf);
  FreeImageBuffer(sis, d->sis2buf);
  d->sis = d->sis2 = nullptr;
  // A window with a register may hold a string list too (a selection
  // list filled by its display step): it goes with the window either way.
  delete d->listh;
  d->listh = nullptr;
  if (reg) {
    FreeImageBuffer(reg, d->recpair);
    FreeImageBuffer(reg, d->ra2buf);
  } else {
    // A settings window owns what its block holds: the text fields of a
    // single block, or a row block's rows (their handle at the start of
    // the area).
    if (BlockDesc* block = d->rabuf && d->rabuf != reinterpret_cast<void*>(intptr_t(-1)) ? WindowBlock(short(wn)) : nullptr) {
      if (block->kind == 1) DisposeBlockStrings(block, d->rabuf);
      else if (WindowType(wn) == 9) DisposeBlock(block, static_cast<M4Handle*>(d->rabuf));
    }
    FreeImageBuffer(nullptr, d->rabuf);
    FreeImageBuffer(nullptr, d->ra2buf);
  }
  d->ra = d->ra2 = nullptr;
  // 3.7
  for (auto& row : *d->rlrows) m4free(row.second);
  delete d->rlrows;
  d->rlrows = nullptr;
  // 3.8
  UnregisterWindow(wn);
  d->wclass[0] = 0;
  // 3.9, 3.10
  for (acdesc& c : d->controls) {
    delete c.viscols;
    m4free(c.buf1);
    m4free(c.buf2);
  }
  d->controls.clear();
  FreeVarPool(&d->vars);
  delete d->newcontrols;
  d->newcontrols = nullptr;
  m4free(d->calendarMarks);
  d->calendarMarks = nullptr;
  m4free(d->resTypeBuffer);
  d->resTypeBuffer = nullptr;
  m4free(d->reprowsh);
  d->reprowsh = nullptr;
  m4free(d->tunith);
  d->tunith = nullptr;
  d->subset = hstring();
  m4free(d->html);
  m4free(d->html2);
  m4free(d->archiveList);
  d->archiveList = nullptr;
  d->archiveId = hstring();
  m4free(d->imageHandle);
  d->imageHandle = nullptr;
  delete d->rwd;
  d->rwd = nullptr;
  // The comment and description rows the panels keep for the window.
  ForgetWindowRecordData(wn);
  for (void*& m : d->menus) {
    DisposeWindowMenu(m);
    m = nullptr;
  }
  while (WinProcess* p = d->processes) {
    d->processes = p->next;
    m4free(p->data);
    m4free(p);
  }
  d->pipelineLoading = 0;
  d->pasteField = 0;
  FreeM4Area(d->bottomArea);
  d->bottomArea = nullptr;
  // 3.11 A pane: the host shows the next pane.
  if (d->hostwn != 0) {
    const int host = d->hostwn;
    int next = 0;
    if (WindowDesc(mother) && WindowDesc(mother)->hostwn == host) {
      next = mother;
    } else {
      for (int w = 100; w >= 1; w--)
        if (w != wn && WindowDesc(w) && WindowDesc(w)->hostwn == host) {
          next = w;
          break;
        }
    }
    if (WindDesc* h = WindowDesc(host)) {
      h->panewn = next;
      if (WindDesc* p = WindowDesc(next)) {
        p->retile = 1;
        ReTile(next, p->tile, 0);
      }
      SetUpdate(host);
    }
  }
  // 3.12
  delete d;
  SetWindowSlot(wn, nullptr);
  SetWindowSerial(wn, 0);
  g.inactivityMark = false;
  unlinkWn(wn);
  // 3.13
  if (!artStat && returnTo > 0 && WindowDesc(returnTo) && WindowDesc(returnTo)->nofront == 0)
    SelectM4Window(returnTo);
  // 3.14
  if (g.modalLoop && g.modalWn == wn) QuitModal();
  // 3.15
  CheckFaceTimeWindow();
}

void unlinkWn(short wn) {
  WinGlobals& g = Wst();
  if (wn == 0 || g.frontWn == 0) return;
  WindDesc* d = WindowDesc(wn);
  const int16_t behind = d ? d->behindwn : 0;
  if (g.frontWn == wn) {
    g.frontWn = behind;
  } else {
    for (int w = g.frontWn, guard = 0; w > 0 && guard < 101; guard++) {
      WindDesc* x = WindowDesc(w);
      if (!x) break;
      if (x->behindwn == wn) {
        x->behindwn = behind;
        break;
      }
      w = x->behindwn;
    }
  }
  if (d) d->behindwn = 0;
}

void activateWn(short wn) {
  WinGlobals& g = Wst();
  WindDesc* d = WindowDesc(wn);
  if (wn == 0 || !d || g.frontWn == wn) return;
  if (g.frontWn != 0) unlinkWn(wn);
  d->behindwn = g.frontWn;
  g.frontWn = wn;
  SetMenusNeedUpdate();
  const WcdType* w = WindowWcdp(wn, 1);
  bool full = w && (w->options & kWoFullScreen);
  if (!full && WindowDesc(d->mwn)) {
    const WcdType* m = WindowWcdp(d->mwn, 1);
    full = m && (m->options & kWoFullScreen);
  }
  OSSetAppFullscreen(full);
}

void CloseM4Window2(short wn) {
  if (Wst().frontWn == wn)
    if (WindDesc* d = WindowDesc(wn)) {
      d->htmlFlag = 0;
    }
  unlinkWn(wn);
}

void WindAct(short wn) {
  if (wn == 0 || WindowType(wn) == 5) return;
  Wst().hookWn = wn;
  ShowWnMenu(wn, true);
  const int type = WindowType(wn);
  if (type == 1 || type == 2 || type == 14) SetUpdate(wn);
  SetScrolls(wn);
}

void WindDeact(short wn) {
  if (wn == 0) return;
  ShowWnMenu(wn, false);
  SetScrolls(wn);
}

bool ActivateChildren(short wn) {
  bool any = false;
  for (int w = 1; w <= kLastWindow; w++) {
    if (w == wn) continue;
    WindDesc* d = WindowDesc(w);
    if (!d || !d->r4 || WindowType(w) == 5 || d->actguard) continue;
    const WcdType* wcd = WindowWcdp(w, 1);
    bool bring = std::strcmp(d->wclass, "EditFieldsAccessVClass") == 0 && d->rs != 0;
    if (AttachmentKind(wcd) == 3) {
      int a = d->mwn;
      for (int guard = 0; guard < 101 && WindowDesc(a) && AttachmentKind(WindowWcdp(a, 1)) == 3; guard++)
        a = WindowDesc(a)->mwn;
      (void)a;  // no floating kind is defined: an ancestor never asks to float
    }
    if (bring) {
      d->actguard = 1;
      SelectM4Window(w);
      if (WindowDesc(w)) WindowDesc(w)->actguard = 0;
      any = true;
    }
  }
  return any;
}

void CheckFaceTimeWindow() {
  WinGlobals& g = Wst();
  if (g.frontWn == g.timedWn) return;
  const uint64_t now = MillisecondsSinceStart();
  if (g.timedWn > 0)
    LogAction(32, -1, int((now - g.timedSince) / 1000), g.timedClass.c_str());
  g.timedWn = g.frontWn;
  g.timedSince = now;
  g.timedClass.clear();
  if (WindDesc* d = WindowDesc(g.frontWn)) g.timedClass = d->wclass;
}

bool TryToCloseWindow(int wn, int saveflag, unsigned char* agreed, unsigned char keepprogress) {
  WinGlobals& g = Wst();
  WindDesc* d = WindowDesc(wn);
  if (wn > 100 || !d) return true;
  int ct = 0;
  if (WindowType(wn) == 5 || IsSimulatorBgW(d->wclass, &ct) || wn == g.syncWn) return true;
  (void)ct;
  if (keepprogress && (wn == g.progressWn || g.autoUpdateWn > 0)) return true;
  if (saveflag == 0 && agreed && *agreed == 0 && NeedsGoAwayCheck(short(wn))) {
    if (ServerLost()) {
      // Nothing can be stored without the server: asked once for all.
      if (OSM4YesNo(kLoseChangesQuestion) != kAnswerYes) return false;
      *agreed = 1;
    } else if (!PostGoAwayCheck(short(wn))) {
      return false;
    }
  }
  WClose(short(wn), 1);
  return true;
}

bool CloseAllWindows(bool agreed) { return CloseAllWindows(agreed, false); }

bool CloseAllWindows(bool agreed, bool keepprogress) {
  WinGlobals& g = Wst();
  const int saveflag = SaveOpenWindowsOnQuit() ? 1 : 0;
  unsigned char ok = agreed ? 1 : 0;
  if (g.keyWn > 0 && !TryToCloseWindow(g.keyWn, saveflag, &ok, keepprogress)) return false;
  for (int w = 1; w <= kLastWindow; w++)
    if (!TryToCloseWindow(w, saveflag, &ok, keepprogress)) return false;
  bool anyLeft = false;
  for (int w = 1; w <= kLastWindow; w++) anyLeft = anyLeft || WindowDesc(w);
  if (!anyLeft) g.frontWn = 0;
  return true;
}

void ControlledQuit() {
  WinGlobals& g = Wst();
  // A live phone call is ended only when the user agrees.
  if (!LinPhoneCanQuit()) return;
  const int saveflag = SaveOpenWindowsOnQuit() ? 1 : 0;
  unsigned char agreed = 0;
  if (g.keyWn > 0 && !TryToCloseWindow(g.keyWn, saveflag, &agreed, 0)) return;
  for (int w = 1; w <= kLastWindow; w++)
    if (!TryToCloseWindow(w, saveflag, &agreed, 0)) return;
  g.frontWn = 0;
  g.quitting = true;
  ShutdownLinPhone();
  QuitApplication(0);
  LogAction(53, 0, 0, "");
}

void ForceQuitWindowRound(int* wn, int round) {
  if (!wn || round < 2 || *wn < 0 || !IsMainThread()) return;
  if (*wn == 0) {
    *wn = WNameFind("ForceQuitClass", CurCompileType());
    if (*wn <= 0) *wn = WNamedOpen("ForceQuitClass", nullptr);
    if (*wn <= 0) {
      *wn = -1;
      return;
    }
  }
  if (!WindowOpen(*wn)) return;
  hstring text;
  HSetStr(text, 1471);
  text.catc(" ").catlong(round);
  PutWnString(short(*wn), "QuitText", text);
  SetUpdate(*wn);
}

void ForceQuitWindowDone(int wn) {
  if (wn > 0) SetIdleClose(short(wn));
}

void InstallNativeWindowHooks() {
  OSWindowManagerHooks& m = gOSWindowManager;
  m.frontWindow = [] { return int(Wst().frontWn); };
  m.windowBehind = [](int wn, int* behind) {
    const WindDesc* d = WindowDesc(wn);
    if (!d) return false;
    *behind = d->behindwn;
    return true;
  };
  m.openWindow = [](int trywn, short mwn, const char* windowClass, const char* subset, unsigned char panef,
                    M4Rect* rect, short* firsttile, void* data, unsigned char* norect, int recordState) {
    WinGlobals& g = Wst();
    const bool saved = g.openingNative;
    g.openingNative = true;
    const int wn = WOpen3(trywn, mwn, windowClass, subset, panef, rect, firsttile, data, norect, recordState);
    g.openingNative = saved;
    return wn;
  };
  m.setNativeWindow = [](int wn, void* oswindow) {
    if (WindDesc* d = WindowDesc(wn)) d->oswindow = oswindow;
  };
  m.setFirstTile = [](int wn, short tile) {
    if (WindDesc* d = WindowDesc(wn)) d->tile = tile;
  };
  m.controlCount = [](int wn) { return int(WdCntControls(short(wn))); };
  m.closeWindow = [](int wn) { CloseM4Window2(short(wn)); };
  m.setTitle = [](int wn) { SetWindowTitle(short(wn)); };
  m.createLabels = CreateLabels;
  m.holdRefresh = [](int wn, bool withoutRows) {
    WindDesc* d = WindowDesc(wn);
    if (!d || !d->opening) return false;
    d->openRefresh = std::max<uint8_t>(d->openRefresh, withoutRows ? 1 : 2);
    return true;
  };
  m.endOpening = [](int wn) {
    WindDesc* d = WindowDesc(wn);
    if (!d) return 0;
    d->opening = 0;
    return int(std::exchange(d->openRefresh, 0));
  };
  m.activate = [](int wn) {
    WinGlobals& g = Wst();
    if (!WindowDesc(wn)) return false;
    const int before = g.frontWn;
    if (before != wn && WindowDesc(before)) WindDeact(short(before));
    activateWn(short(wn));
    g.keyWn = int16_t(wn);
    WindAct(short(wn));
    ActivateChildren(short(wn));
    CheckFaceTimeWindow();
    return true;
  };
  m.contentRects = [](int wn) { SetRpRt(short(wn)); };
  m.tileOffset = [](int wn, int tile, int* offset) {
    const WindDesc* d = WindowDesc(wn);
    if (!d) return false;
    *offset = d->cs.tileOffsets[tile];
    return true;
  };
}
