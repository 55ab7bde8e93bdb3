#include "winmgr/w4master.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/m4baseenv.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4cmdsettings.h"
#include "base/m4exit.h"
#include "base/m4thread.h"
#include "platform/osmenus.h"
#include "client/m4client.h"
#include "commands/w4namedview.h"
#include "commands/w4shell.h"
#include "vm/q4hash.h"
#include "controls/w4fields.h"
#include "controls/w4openrec.h"
#include "controls/w4repaint.h"
#include "controls/w4trackstate.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "defs/d8winpredicates.h"
#include "files/f4log.h"
#include "links/l4recid.h"
#include "lists/u4regwindow.h"
#include "links/l4reccode.h"
#include "planner/p4planner.h"
#include "winmgr/w4vars.h"
#include "records/m4blocks.h"
#include "records/m4image.h"
#include "records/m4counts.h"
#include "records/m4progtype.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "users/u4touchlook.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4valapi.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4company.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4focus.h"
#include "winmgr/w4title.h"
#include "winmgr/w4window.h"

namespace {

std::vector<int32_t> g_closeOnMaster;  // main thread only

bool IsClass(int wn, const char* cls) {
  const WindDesc* d = WindowDesc(wn);
  return d && strcasecmp(d->wclass, cls) == 0;
}

// Runs a script routine without arguments when the loaded objects define
// it.
void RunRoutine(const char* name) {
  VmRoutine routine{};
  if (!QslRoutine(name, &routine, nullptr)) return;
  glExecType* exec = GetThreadExec();
  if (!exec) return;
  const int32_t before = exec->stackSz;
  ExecZez(&routine, kQslCallBudget);
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
}

std::string UserSign() {
  char sign[256] = {0};
  SetUserSign(sign);
  return sign;
}

int OpenDesktopMaster(int mother, bool toFront) {
  const int ct = CurCompileType();
  std::string subset = UserSign();
  hstring owner;
  std::string nameArg;
  const hstring mailbox = CurrentMailboxConference();
  if (mailbox.length() > 0 && (IsOstrel3(false) || IsQuilo() || IsVantorelProduct())) {
    owner = mailbox;
    nameArg = CurSlotMailboxName();
  }
  hstring masterSetting;
  HSetStr(masterSetting, 970);
  const std::string setting(masterSetting.data() ? masterSetting.data() : "", size_t(masterSetting.length()));
  std::string cls;
  bool cashSale = false;
  if (ct == 7 || ct == 10) {
    cls = setting.empty() ? "MasterWClass" : setting;
    if (const int old = WNameFind(cls.c_str(), ct); old > 0) WClose(short(old), 1);
    if (Wst().master2Switch && ct == 10) {
      if (const int old2 = WNameFind("Master2WClass", ct); old2 > 0) WClose(short(old2), 1);
      cls = "Master2WClass";
    }
  } else {
    const std::string group = MasterWindowClass();
    cls = Wst().personalMode ? "PersonalWClass" : !group.empty() ? group : "MasterWClass";
    if (group.empty() && GetThreadSlotno() >= 0) {
      if (CurUserLogInWindow() == 8) {
        cls = "NPTSIVCashDClass";
        subset.clear();
        cashSale = true;
      }
    }
  }
  // A master window in front with another behind it is replaced.
  int remembered = 0;
  const int found = WNameFindSubset(0, cls.c_str(), subset.c_str(), -1, 0, ct);
  if (found > 0 && found == Wst().frontWn && WindowDesc(found)->behindwn > 0) remembered = found;
  const int wn = OpenNamedViewSubset(remembered > 0 ? remembered : -1, cls.c_str(), nullptr, remembered > 0 ? 1 : 0,
                                     int16_t(mother), subset.c_str(), nameArg.c_str(), false, false, toFront);
  if (cashSale && wn > 0) {
    SetRs(wn, 0);
    if (RegNew(wn)) OnNewGotoField(cls.c_str(), short(wn));
  }
  if (remembered > 0 && remembered != wn && WindowOpen(remembered)) WClose(short(remembered), 1);
  if (wn <= 0) return 0;
  int ownerWn = wn;
  if (Wst().personalMode == 1) {
    WindDesc* d = WindowDesc(wn);
    d->panert = M4Rect{int16_t(kPersonalPaneRect[0]), int16_t(kPersonalPaneRect[1]), int16_t(kPersonalPaneRect[2]),
                       int16_t(kPersonalPaneRect[3])};
    const std::string ownerText(owner.data() ? owner.data() : "", size_t(owner.length()));
    ownerWn = OpenNamedViewSubset(-1, "ArchiveWClass", nullptr, 2, int16_t(wn), ownerText.c_str(), "", true, false,
                                  toFront);
    if (ownerWn > 0) {
      WindowDesc(ownerWn)->subset = owner;
      WindowDesc(ownerWn)->archiveId = owner;
    }
  } else {
    FileDesc2* reg = WindowFile(wn);
    if (!reg || std::strcmp(reg->cname, "RcVc") != 0) {
      SetWindowTitle(short(wn));
      return wn;
    }
  }
  if (ownerWn > 0) SetArchiveOwnerFields(ownerWn, owner);
  SetWindowTitle(short(wn));
  return wn;
}

}  // namespace

void CloseWindowWhenNavCtrOpens(int wn) { g_closeOnMaster.push_back(wn); }

int CurUserLogInWindow() {
  if (GetThreadSlotno() < 0) return -1;
  BlockDesc* block = NameToBlock("LocalLoginBlock");
  if (!block || BlockRowFieldNumber(block, "Code") < 0 || BlockRowFieldNumber(block, "OnLoginWindow") < 0) return -1;
  const std::string sign = UserSign();
  M4Handle rows = nullptr;
  (void)HBlockNGet(&rows, block);
  int result = -1;
  const int count = rows ? BlockRowCnt(block, rows) : 0;
  for (int i = 0; i < count; i++) {
    row r(block);
    BlockRowGet(block, rows, i, r.get_dpr());
    hstring code;
    r.get_string("Code", code);
    if (std::string(code.data() ? code.data() : "", size_t(code.length())) == sign)
      result = r.get_integer("OnLoginWindow");
  }
  DisposeBlock(block, &rows);
  return result;
}

int OpenMasterW(int mother, bool toFront) {
  for (int32_t wn : g_closeOnMaster)
    if (WindowOpen(wn)) WClose(short(wn), 1);
  g_closeOnMaster.clear();
  std::vector<int32_t>().swap(g_closeOnMaster);

  hstring masterSetting;
  HSetStr(masterSetting, 970);
  const std::string setting(masterSetting.data() ? masterSetting.data() : "", size_t(masterSetting.length()));
  int wn = 0;
  const int ct = CurCompileType();
  if (setting == "MailLClass") {
    const std::string mailbox = CurSlotMailboxCode();
    if (!CRMIsLimited() && !mailbox.empty())
      (void)OpenNamedViewSubset(-1, "MailLClass", nullptr, 0, 0, mailbox.c_str(), CurSlotMailboxName().c_str(), false,
                                false, toFront);
  } else if (ct == 8 || ct == 2) {
    wn = OpenNamedViewSubset(-1, ct == 8 ? "BPadMasterWClass" : "PhMasterWClass", nullptr, 0, int16_t(mother), "", "",
                             false, false, toFront);
  } else if (ct == 1 || ct == 4 || ct == 5 || ct == 6 || ct == 11) {
    const char* cls = ct == 1 ? "ComMasterWClass" : ct == 6 ? "E90MasterWClass" : "E61MasterWClass";
    wn = OpenNamedViewSubset(-1, cls, nullptr, 0, int16_t(mother), "", "", false, false, toFront);
  } else if (ct == 12 || ct == 13) {
    const std::string cls = !setting.empty() ? setting : ProgramType() == 33 ? "iPhoneMasterWClass" : "MasterWClass";
    if (const int old = WNameFind(cls.c_str(), ct); old > 0) WClose(short(old), 1);
    if (Wst().master2Switch) {
      RunRoutine("OnLoginAfterMaster");
      wn = OpenNamedViewSubset(-1, "Master2WClass", nullptr, 0, int16_t(mother), "", "", false, false, true);
    } else {
      wn = OpenNamedViewSubset(-1, cls.c_str(), nullptr, 0, int16_t(mother), "", "", false, false, toFront);
    }
  } else {
    wn = OpenDesktopMaster(mother, toFront);
  }
  BlockDesc* company = NameToBlock("CYBlock");
  if (company && BlockRowFieldNumber(company, "RequireUsers") >= 0) {
    row cy(company);
    if (SBlockNGet(company, cy.get_dpr(), BlockSize(company), false) && cy.get_integer("RequireUsers") != 0 &&
        ViewSizeUserVc() + ViewSizeGlobalUserVc() == 0)
      RunRoutine(IsVantorelProduct() ? "CreateNewUser" : "SetMasterPasswordDsm");
  }
  if (gbasep && gbasep->cmd.quitAfterMasterWindow) {
    LogCText("The master window opened: the program quits as its command line asks", kVerbSilent, nullptr);
    M4SetExitStatus(0);
    QuitApplication(0);
  }
  return wn > 0 ? wn : 0;
}

int OpenPhoneW(int caller) {
  if (!HasRavensel()) return 0;
  const std::string nameArg = CurSlotMailboxName();
  const hstring owner = CurrentMailboxConference();
  const std::string subset(owner.data() ? owner.data() : "", size_t(owner.length()));
  const int old = WNameFindSubset(0, "KestavoWClass", subset.c_str(), -1, 0, CurCompileType());
  if (old > 0 && old == Wst().frontWn && WindowDesc(old)->behindwn > 0) WClose(short(old), 1);
  const int wn = OpenNamedViewSubset(-1, "KestavoWClass", nullptr, 0, 0, "", nameArg.c_str(), false, false, true);
  if (wn <= 0) return 0;
  WindowDesc(wn)->subset = hstring();
  PutWnCStr(short(wn), "AddressBook", ";Company");
  WindowLoadGeneral(wn, 1);
  if (!WindowDesc(wn)) return 0;
  (void)caller;  // the Communicate command shows the caller's customer
  WindowLoadNeeded(wn);
  SetUpdate(short(wn));
  SetWindowTitle(short(wn));
  return wn;
}

void ClosePersonalPanes(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || d->panewn <= 0) return;
  if (WindowOpen(d->panewn)) WClose(short(d->panewn), 1);
  d->panewn = 0;
}

void RefreshMenus() {
  // The server module keeps its own server menu.
  if (CurrentModule() != "modServ") {
    DeleteAllMenus();
    SetupMenus(1);
    // The master window speaks the language the menus now speak.
    if (const int master = WNameFind("MasterWClass", CurCompileType()); master > 0) SwitchWinLang(master);
  }
  SetMenusNeedUpdate();
  AdjustMenus();
}

bool DoOKAllowed(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  const int ct = WindowCompileType(wn);
  // The global flag, or the click being handled is a double click (the
  // mouse tracker's flag).
  if (Wst().doubleClick || Track().doubleClick || ct == 2 || ct == 8 || ct == 9) return true;
  const bool priceLookup = IsClass(wn, "RestAccPriceLookupDClass");
  const int m = d->mwn;
  const bool r = m > 0 && !priceLookup && WindowDesc(m) ? TouchScreenLook(WindowDesc(m)->wclass) : false;
  if (priceLookup || m < 1 || m > 100) return r;
  if (IsClass(m, "RestAccOldDClass") || IsClass(m, "RestAccDClass")) return true;
  return r;
}

bool WindowShouldBeAutoSized(const char* windowClass, int autoSizeMode) {
  if (autoSizeMode == 2) return false;
  if (autoSizeMode == 1) return true;
  const std::string cls = windowClass ? windowClass : "";
  for (const char* tail : {"DClass", "RClass", "EClass", "VClass", "TClass"}) {
    const size_t n = std::strlen(tail);
    if (cls.size() >= n && strcasecmp(cls.c_str() + cls.size() - n, tail) == 0) return true;
  }
  return false;
}
