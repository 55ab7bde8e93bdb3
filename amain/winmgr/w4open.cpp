#include "winmgr/w4open.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vm/m4areas.h"
#include "accounting/a4logaction.h"
#include "platform/osmenus.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "defs/d8controls.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "defs/d8usererr.h"
#include "defs/d8windef.h"
#include "defs/d8langtable.h"
#include "engine/d4types.h"
#include "files/f4log.h"
#include "lists/u4lists.h"
#include "lists/u4regwindow.h"
#include "output/r4jobarea.h"
#include "engine/d4fatal.h"
#include "records/m4image.h"
#include "records/m4rows.h"
#include "records/m4setvalues.h"
#include "users/m4access.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4saved.h"
#include "winmgr/w4title.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

struct FrameClass {
  const char* name;
  int ct;
};
constexpr FrameClass kFrames[] = {
    {"CommunicatorBgWClass", 1}, {"PocketBgWClass", 2},   {"Series90BgWClass", 3},        {"E61BgWClass", 4},
    {"N80BgWClass", 4},          {"Series60BgWClass", 5}, {"E70BgWClass", 5},             {"N71BgWClass", 5},
    {"N82BgWClass", 5},          {"E90BgWClass", 6},      {"iPhoneBgWClass", 7},          {"BPadBgWClass", 8},
    {"PocketLandscapeBgWClass", 9},
};

constexpr const char* kNoSavedState[] = {"SetupHostingWClass", "ProgressWClass", "DBUsageWClass", "WelcomeWClass",
                                         "WaitClass",          "Wait2Class",     "BGWClass",      "RepWClass",
                                         "ErrorClass",         "CheckmarkClass", "ExpWClass",     "MaintWClass",
                                         "ImpWClass"};

// The script value type of an edit field's field type.
stack_type FieldStackType(int32_t fieldType) {
  switch (fieldType) {
    case M4Val: return STYP_VAL;
    case M4Chk: case M4Rad: case M4Long: return STYP_LONGINT;
    case M4Date: return STYP_DATE;
    default: return STYP_STR;
  }
}

void* ZeroBuffer(int n) {
  void* p = m4malloc(n > 0 ? n : 1);
  std::memset(p, 0, size_t(n > 0 ? n : 1));
  return p;
}

std::string PName(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Step 23: the variables the definition's controls are bound to.
void AddControlVariables(WindDesc* d, unsigned char keepOpen) {
  const int count = WdCnt(d->r4, kR4Controls);
  for (int i = 0; i < count; i++) {
    const Cdesc* c = GetCdescp(d->r4, i);
    if (!c || c->pUnboundName[0] == 0) continue;
    hstring name = hstring().copyc(PName(c->pUnboundName).c_str());
    if (c->kind == k4CheckBox || c->kind == k4RadioButton) {
      if (!FindVpVar(d->vars, name)) AddVpVar(d->vars, name, STYP_LONGINT, hstring());
      if (name.ueqc("$pastemultiple"))
        if (TransVar* v = FindVpVar(d->vars, name)) v->cell.lval = keepOpen;
    } else if (c->kind == k4EditField) {
      if (!FindVpVar(d->vars, name)) AddVpVar(d->vars, name, FieldStackType(c->fieldType), hstring());
    } else if (c->kind == 57) {
      if (!FindVpVar(d->vars, name)) AddVpVar(d->vars, name, STYP_STR, hstring());
    }
  }
}

// The device screen inside the host frame (the frame layer is not built:
// the frame rectangle is the host's own).
void PlacePane(int wn, WindDesc* d, int host, int ct) {
  WindDesc* h = WindowDesc(host);
  M4Rect frame{};
  GetWrt(host, &frame);
  M4Rect r = frame;
  switch (ct) {
    case 2: case 8: case 9: r.top += 25; r.bottom -= 24; break;
    case 4: case 5: case 6: case 11: r.top += 20; r.bottom -= 21; break;
    case 1: r.right -= 80; r.left += 93; r.top += 26; break;
    case 3: r.top += 46; break;
    case 7: case 10: case 12: case 13: r.top += 20; r.bottom -= 21; break;
    default: r = h->panert; break;
  }
  h->panewn = wn;
  d->hostwn = host;
  d->panert = r;
}

}  // namespace

bool ClassHasNoSavedState(const char* windowClass) {
  for (const char* c : kNoSavedState)
    if (std::strcmp(c, windowClass) == 0) return true;
  return false;
}

bool IsSimulatorBgW(const char* windowClass, int* ct) {
  if (!windowClass) return false;
  for (const FrameClass& f : kFrames)
    if (strcasecmp(f.name, windowClass) == 0) {
      if (ct) *ct = f.ct;
      return true;
    }
  return false;
}

bool IsSimulatorBgW(const hstring& windowClass, int* ct) {
  std::string name(windowClass.data() ? windowClass.data() : "", size_t(windowClass.length()));
  return IsSimulatorBgW(name.c_str(), ct);
}

namespace {

// The current user's level a register's registration carries: the first
// entry of that name whose level is not 5, else the last one with 5.
bool RegisterEntryLevel(const char* registerName, int16_t* level) {
  if (!registerName || !registerName[0]) return false;
  bool found = false;
  for (const RegisterEntry& e : GetRegsRecp()) {
    if (e.registerName != registerName) continue;
    *level = int16_t(e.state);
    found = true;
    if (e.state != 5) break;  // 5: no access
  }
  return found;
}

bool SettingEntryLevel(const char* windowClass, int16_t* level) {
  if (!windowClass || !windowClass[0]) return false;
  StDesc settings;
  if (!SysSetSettingsFromID(windowClass, nullptr, &settings)) return false;
  *level = settings.state;
  return true;
}

// The access level a window opens with, whoever opens it (a menu, a
// command or a script): lists, record lists and record windows take their
// register's, settings windows their class's. An opener with a level of its
// own sets it afterwards (a list hands its own to the records it opens), so
// that a record window a script opens on a register the user only reads
// does not open for changes.
int16_t OpeningAccessLevel(const WcdType* wcd, const char* windowClass) {
  int16_t level = 0;
  switch (WcdWindowType(wcd)) {
    case 1:
    case 2:
    case 14: {
      if (RegisterEntryLevel(wcd->registerName, &level)) return level;
      if (SettingEntryLevel(windowClass, &level)) return level;
      char listClass[64];
      if (LclassFromVcname(wcd->registerName, listClass) && SettingEntryLevel(listClass, &level)) return level;
      return 0;
    }
    case 3:
    case 11:
      if (RegisterEntryLevel(wcd->registerName, &level)) return level;
      return 0;
    case 8:
      if (SettingEntryLevel(windowClass, &level)) return level;
      if (RegisterEntryLevel(windowClass, &level)) return level;
      return 0;
    default:
      return 0;
  }
}

// Whether the class is a settings window closed to the user: its entry in
// the settings list, or its block itself (the server refuses a block the
// session's rights close), at no access. Such a window is not opened, it
// says so instead: its block would not come, and a blank window would
// stand for the settings. The title goes with the message.
bool ClosedSettingsWindow(const char* windowClass, int ct, std::string* title) {
  const WcdType* wcd = WNameWcdp(windowClass, ct);
  const int type = wcd ? WcdWindowType(wcd) : 0;
  if (type != 8 && type != 9) return false;
  const int16_t level = type == 8 ? OpeningAccessLevel(wcd, windowClass) : 0;
  StDesc settings;
  const bool listed = SysSetSettingsFromID(windowClass, nullptr, &settings);
  const bool blockClosed =
      wcd->registerName[0] && SlotBlockAccess(GetThreadSlotno(), wcd->registerName) == kAccessNone;
  if (level != kAccessNone && !(type == 9 && listed && settings.state == kAccessNone) && !blockClosed) return false;
  // The name the person knows it by: its entry's, else its own title.
  std::string own;
  if (const uint8_t* block = WNameR4Desc(windowClass, ct)) own = WindowDefTitle(block);
  *title = listed && !settings.title.empty() ? settings.title : !own.empty() ? own : windowClass;
  return true;
}

}  // namespace

int WOpen3(int trywn, short mwn, const char* windowClass, const char* subset, unsigned char panef, M4Rect* rect,
           short* firsttile, void* data, unsigned char* norect, int rs) {
  WinGlobals& g = Wst();
  // 1, 2.
  hstring line;
  line.copyc("opening window ").catc(windowClass ? windowClass : "");
  LogText(line, kVerbDebugDetailed, nullptr);
  if (!windowClass || !windowClass[0]) return 0;
  hstring sub;
  if (subset) sub.catp(subset);
  // A number above the table counts as "any free number".
  if (trywn > 100) trywn = -1;
  if (!WindowTableExists() || trywn == 0) {
    M4Trace("NewWd failed", nullptr, M4NoType);
    return 0;
  }
  // 3. Compile type and host frame.
  int ct = 0;
  int host = 0;
  if (IsSimulatorBgW(windowClass, &ct)) {
  } else if (g.frontWn <= 0 || !WindowDesc(g.frontWn)) {
    ct = 0;
  } else {
    const int fct = WindowCompileType(g.frontWn);
    if (panef == 0 && fct == 0) {
      ct = 0;
    } else {
      host = WindowDesc(g.frontWn)->hostwn ? WindowDesc(g.frontWn)->hostwn : g.frontWn;
      panef = 1;
      ct = fct;
      if (WindDesc* h = WindowDesc(host))
        if (WindDesc* pane = WindowDesc(h->panewn)) {
          EFDesel(h->panewn);
          pane->retile = 0;
          CreateControls(h->panewn, 0);
        }
    }
  }
  if (std::string title; ClosedSettingsWindow(windowClass, ct, &title)) {
    ErrorC1(1274, title.c_str());
    return 0;
  }
  // 4. The number.
  int wn = 0;
  if (trywn >= 1 && trywn <= kLastWindow && !WindowDesc(trywn)) {
    wn = trywn;
  } else {
    for (int w = 1; w <= kLastWindow; w++)
      if (!WindowDesc(w)) {
        wn = w;
        break;
      }
  }
  if (wn == 0) return 0;
  // 5.
  auto* d = new WindDesc{};
  SetWindowSlot(wn, d);
  DoNewWd2(d);
  d->opening = 1;
  // 6.
  d->ra = data;
  LangStructType* lang = GetThreadCurLangStruct();
  d->mirrored = LanguageIsRTL(lang ? LangCodeOf(lang) : "") ? 1 : 0;
  d->mwn = mwn > 0 ? mwn : 0;
  std::snprintf(d->wclass, sizeof d->wclass, "%s", windowClass);
  // 8.
  if (!GetWindowDefinition(wn, d, windowClass, sub, ct, false, true)) return 0;
  d->compileType = ct;
  InstallWindowEvents();
  d->serial = g.nextSerial++;
  SetWindowSerial(wn, d->serial);
  d->ra = nullptr;
  const WcdType* wcd = WindowWcdp(wn, 1);
  // 9.
  SetRs(wn, rs);
  // 10. The six window menus.
  static const int kGroups[6] = {5, 11, 10, 13, 12, 12};
  for (int i = 0; i < 6; i++) d->menus[i] = CreateOneWindowMenu(d->r3, wn, kGroups[i]);
  // 11, 12.
  d->actproc = WAFunc(windowClass);
  d->focusField = -1;
  d->style = WindowNamedStyle(windowClass, WcdWindowType(wcd));
  d->vsp = int16_t(DefaultVsp(wn));
  // 13.
  d->reportRow = 30;
  d->reportRowFlag = 0;
  d->reload = 0;
  line = hstring();
  line.copyc("window wcdp ").catptrashex(wcd);
  LogText(line, kVerbDebugDetailed, nullptr);
  // 14.
  M4Rect localRect{};
  if (!rect) rect = &localRect;
  DefaultWindowPos(wn, mwn, wcd, windowClass, rect);
  d->keynr = int16_t(WindDefKeynr(windowClass));
  d->sortorder = int16_t(RLDefSortorder(wn, d->keynr));
  // 15.
  if (sub.length() > 0) d->subset = sub;
  // 16.
  if (panef && host > 0) PlacePane(wn, d, host, ct);
  // 17. Saved state.
  short flip = 1;
  unsigned char keepOpen = 0;
  unsigned char noSavedRect = 0;
  if (!norect) norect = &noSavedRect;
  // Where a report window was put before: the thread's pending report
  // place (a recalculated report's window opens where the old one was),
  // else the saved place of the class; taken once.
  bool reportPlaced = false;
  if (std::strcmp(windowClass, "RepWClass") == 0) {
    int16_t* pending = ThreadPrintJob().reopenRect;
    if (pending[0] == -1) {
      M4Rect from = *rect;
      unsigned char hasSaved = 0, savedWithoutRect = 0;
      SavedWrt(&hasSaved, windowClass, sub, &from, nullptr, nullptr, nullptr, nullptr, &savedWithoutRect, nullptr,
               nullptr);
      if (hasSaved && !savedWithoutRect) {
        pending[0] = from.top, pending[1] = from.left, pending[2] = from.bottom, pending[3] = from.right;
      }
    }
    if (pending[0] != -1) {
      *rect = M4Rect{pending[0], pending[1], pending[2], pending[3]};
      reportPlaced = true;
    }
    pending[0] = pending[1] = pending[2] = pending[3] = -1;
  } else if (!ClassHasNoSavedState(windowClass)) {
    std::vector<int32_t>* cols = nullptr;
    short tile = 1;
    SavedWrt(&d->hassaved, windowClass, sub, rect, &d->keynr, &d->sortorder, &tile, &flip, norect,
             WdCnt(d->r4, kR4ListColumns) > 0 ? &cols : nullptr, &keepOpen);
    if (firsttile) *firsttile = tile;
    d->controls.resize(size_t(WdCnt(d->r4, kR4Controls)) + 1);
    if (cols) {
      delete d->controls[0].viscols;
      d->controls[0].viscols = cols;
    }
  }
  // A window without a saved place never lies exactly over another.
  if (!(panef && host > 0) && !(d->hassaved && !*norect) && !reportPlaced) CascadeWindowPos(wn, rect);
  // 19.
  d->flip = flip == 0 && strcasecmp(windowClass, "ToDoWClass") != 0 ? 1 : flip;
  d->focusedEditor = nullptr;
  // 21. Record buffers.
  if (wcd->sisterRegister[0])
    if (FileDesc2* sis = NameToVc(gdefsp, wcd->sisterRegister)) {
      d->sisbuf = d->sis = ZeroBuffer(sis->recLength);
      d->sis2buf = d->sis2 = ZeroBuffer(sis->recLength);
    }
  if (FileDesc2* reg = WindowFile(wcd)) {
    d->recpair = ZeroBuffer(reg->recLength);
    d->ra = d->recpair;
    d->ra2buf = d->ra2 = ZeroBuffer(reg->recLength);
    if (data) {
      CopyPost(reg, data, d->ra);
      CopyPost(reg, data, d->ra2);
      // The rows as read, for a change's lock.
      SetStoredRowSize(d, reg, d->ra);
      // The record's sister record comes with it.
      if (d->sis) LoadSisterRecord(wn);
    }
  } else if (wcd->recordSize > 0) {
    d->rabuf = d->ra = ZeroBuffer(wcd->recordSize);
    d->ra2buf = d->ra2 = ZeroBuffer(wcd->recordSize);
  }
  // 22.
  if (WcdWindowType(wcd) == 1 || WcdWindowType(wcd) == 2 || WcdWindowType(wcd) == 14) d->rs = 4;
  d->accesslevel = OpeningAccessLevel(wcd, windowClass);
  // 23.
  AddControlVariables(d, keepOpen);
  // 24.
  if (panef && host > 0) SetUpdate(host);
  // 25.
  d->opened = 1;
  LogAction(1, wn, -1, windowClass);
  g.inactivityMark = false;
  return wn;
}

int WOpen(const char* windowClass, const char* subset, unsigned char panef, short mwn, void* data) {
  return OSOpenM4Window(-1, mwn, windowClass, subset, panef, data, nullptr, 0);
}

int WOpen(int trywn, const char* windowClass, const char* subset, unsigned char panef, short mwn, void* data) {
  return OSOpenM4Window(trywn, mwn, windowClass, subset, panef, data, nullptr, 0);
}

int WOpen(const char* windowClass, const char* subset, unsigned char panef, short mwn, void* data, void* oswindow) {
  return OSOpenM4Window(-1, mwn, windowClass, subset, panef, data, oswindow, 0);
}

int DoOpenAnyWindow(const char* pclass, void* data) {
  std::string name(pclass + 1, static_cast<unsigned char>(pclass[0]));
  const int wn = WOpen(name.c_str(), nullptr, 0, 0, data);
  if (wn > 0) {
    SetWnStrp(short(wn), "WindowOverrideTitle", reinterpret_cast<const unsigned char*>(pclass));
    SetWindowTitle(short(wn));
  }
  return wn;
}
