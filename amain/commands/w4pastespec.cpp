#include "commands/w4pastespec.h"
#include "commands/w4pastetext.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "platform/oswindows.h"
#include "base/m4alloc.h"
#include "base/hstring.h"
#include "base/m4datetypes.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "commands/w4okcmd.h"
#include "records/m4companies.h"
#include "commands/w4cmdutil.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4selectstr.h"
#include "commands/w4shell.h"
#include "commands/w4registers.h"
#include "commands/w4typing.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4tabs.h"
#include "controls/w4scroll.h"
#include "controls/w4hooks.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "devtools/t4devmode.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "impex/i4importfiles.h"
#include "lists/u4browsesearch.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "lists/u4slkeys.h"
#include "lists/u4strlist.h"
#include "defs/d8usererr.h"
#include "planner/p4planner.h"
#include "records/m4blocks.h"
#include "records/m4image.h"
#include "records/m4texts.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "vm/m4valapi.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4focus.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4savefile.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

// Main thread only.
bool g_running = false;      // Paste Special is opening a window
bool g_autoRunning = false;  // the automatic paste special runs
int g_autoWn = 0;            // the window the automatic one waits for
void (*g_scheduleAutoPs)() = nullptr;

// The value waiting while the window opens: the mother and its field's
// text, for the focus code.
struct Pending {
  bool set = false;
  int wn = 0;
  std::string text;
} g_pending;

constexpr int kNoAccess = 5;

const Cdesc* CurrentField(int wn) {
  WindDesc* d = WindowDesc(wn);
  return d && WindowFn(wn) > 0 ? static_cast<const Cdesc*>(d->curcd) : nullptr;
}

void SetP(unsigned char* p, const std::string& s) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  p[0] = uint8_t(n);
  std::memcpy(p + 1, s.data(), n);
}

std::string FromP(const unsigned char* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A name made only of digits with a value above 0.
bool PositiveNumber(const char* s, int* value) {
  if (!*s) return false;
  for (const char* p = s; *p; p++)
    if (*p < '0' || *p > '9') return false;
  const long v = std::strtol(s, nullptr, 10);
  if (v <= 0 || v > 32767) return false;
  *value = int(v);
  return true;
}

void PasteText(int wn, const std::string& text) {
  unsigned char p[256];
  SetP(p, text);
  EFPaste(wn, p, true, false, false);
}

std::string BlockText(const char* block, const char* field) {
  hstring v;
  if (!M4BlockGetText(GetThreadCompno(), block, field, v) || !v.data()) return "";
  return std::string(v.data(), size_t(v.length()));
}

// The action names; true when the name was one (result 0 then).
bool PasteAction(int wn, const std::string& name, int* result) {
  *result = 0;
  if (name == "PasteCurDate") {
    WindDesc* m = WindowDesc(wn);
    if (m && m->pswn > 0 && WindowDesc(m->pswn) && WindowIsNamedClass(short(m->pswn), "DateSClass")) return true;
    const int child = OpenNamedViewSubset(-1, "DateSClass", nullptr, 1, int16_t(wn), nullptr, nullptr, false, false,
                                          true);
    if (child > 0 && WindowDesc(child)) {
      if ((m = WindowDesc(wn))) m->pswn = child;
      WindowDesc(child)->seltype = 6;
      WindowLoadGeneral(child, 1);
      *result = child;
    }
    return true;
  }
  if (name == "PasteCurTime") {
    short h = 0, mi = 0, s = 0, ms = 0;
    GetCurTime(&h, &mi, &s, &ms);
    const M4TimeRec t{int8_t(h), int8_t(mi), int8_t(s), 0};
    unsigned char text[256];
    TimeToStr(&t, text);
    EFPaste(wn, text, true, false, false);
    return true;
  }
  if (name == "PastePictureName" || name == "PasteOpenFile") {
    const bool style = WindowIsNamedClass(short(wn), "StyleDClass");
    char path[1024] = "";
    M4OpenFileDialog(path, name == "PasteOpenFile" ? "" : (style ? "TTF" : "BMP"), false);
    if (!*path) return true;
    std::string chosen = path;
    if (style) {
      // A font below the current folder is named relative to it.
      char cwd[1024];
      if (getcwd(cwd, sizeof cwd)) {
        const std::string base = std::string(cwd) + "/";
        if (chosen.compare(0, base.size(), base) == 0) chosen = chosen.substr(base.size());
      }
    }
    PasteText(wn, chosen);
    return true;
  }
  if (name == "PasteSaveFileName" || name == "PasteSaveFileNameAndRun") {
    unsigned char file[256] = {0};
    hstring choice;
    const bool chosen = M4SaveFileDialog(file, nullptr, "", choice);
    if (!WindowDesc(wn)) return true;
    EFPaste(wn, chosen ? file : reinterpret_cast<const unsigned char*>(""), true, false, false);
    if (chosen && name == "PasteSaveFileNameAndRun" && WindowDesc(wn)) DoOK2(wn, false, false, 0);
    return true;
  }
  return name.empty();
}

}  // namespace

bool CharIsCodeSeparator(int c) {
  return c == '!' || c == '(' || c == ')' || c == '+' || c == ',' || c == ':';
}

bool ShouldDoAutoPsForField(int wn, const char* pasteClass) {
  return !(pasteClass && std::strcmp(pasteClass, "SerialNrSClass") == 0 && WindowIsNamedClass(short(wn), "PUDClass"));
}

bool PasteSpecialRunning() { return g_running; }

int PendingAutoPasteSpecial() { return g_autoWn; }

void SetAutoPsScheduler(void (*schedule)()) { g_scheduleAutoPs = schedule; }

void ScheduleAutoPasteSpecial(int wn) {
  const Cdesc* cd = CurrentField(wn);
  WindDesc* d = WindowDesc(wn);
  if (!cd || !d || !cd->pasteClass[0] || !ShouldDoAutoPsForField(wn, cd->pasteClass)) return;
  if (StartsWith(cd->pasteClass, "PasteCur") || (d->pswn > 0 && WindowDesc(d->pswn))) return;
  g_autoWn = wn;
  if (g_scheduleAutoPs) g_scheduleAutoPs();
}

void OpenPasteSpecialForFieldDelayed() {
  const int wn = g_autoWn;
  if (g_autoRunning || wn <= 0 || wn > 100) return;
  WindDesc* d = WindowDesc(wn);
  if (!d || (d->pswn > 0 && WindowDesc(d->pswn))) return;
  g_autoRunning = true;
  DoPasteSpec(wn);
  g_autoRunning = false;
  g_autoWn = 0;
}

bool TestForVARINS(int wn, const unsigned char* search) {
  if (!search || search[0] == 0) return false;
  const int type = WindowType(wn);
  if (type == 6 || type == 7 || type == 10 || type == 12) return false;
  cmdutil::CurrentWindow current(wn);
  const std::string text = FromP(search);
  bool handled = false;
  cmdutil::RunRoutine(
      "TestForVARINS",
      [&](glExecType* e) {
        Push_bool(0, e);
        Push_bool(0, e);
        Push_int(short(wn), e);
        Push_cstr(text.c_str(), e);
      },
      [&](glExecType* e) { handled = Pop_bool(e) != 0; });
  return handled;
}

int PsOpen(int wn, const char* nameIn, unsigned char* search, bool filter) {
  std::string name = nameIn ? nameIn : "";
  if (name == "0") return 0;
  if (g_autoRunning && StartsWith(name.c_str(), "PasteCur")) return 0;
  const std::string searchText = FromP(search);
  {
    // A window the hook opened as wn's child for the paste (a picker
    // filled from the mother's record) is the field's paste window, so
    // that the keys typed in the field and leaving it reach it.
    bool openBefore[101] = {};
    for (int w = 1; w <= 100; w++) openBefore[w] = WindowDesc(w) != nullptr;
    if (QSLPsOpen(wn, name.c_str(), searchText.c_str())) {
      WindDesc* m = WindowDesc(wn);
      if (m && !(m->pswn > 0 && WindowDesc(m->pswn)))
        for (int w = 1; w <= 100; w++) {
          const WindDesc* c = WindowDesc(w);
          if (c && !openBefore[w] && c->mwn == wn && !c->closeMark && WindowIsNamedClass(short(w), name.c_str())) {
            m->pswn = w;
            break;
          }
        }
      return 0;
    }
  }
  int result = 0;
  if (PasteAction(wn, name, &result)) return result;
  int set = 0;
  if (PositiveNumber(name.c_str(), &set) && !EndsWith(name, "SClass")) {
    name = "SetSClass";
    // The value-set list reads the set to show from the mother's field.
    if (const Cdesc* cd = CurrentField(wn)) const_cast<Cdesc*>(cd)->value[0] = int16_t(set);
  }
  const WcdType* wcd = WNameWcdp(name.c_str(), WindowCompileType(wn));
  if (!wcd) {
    ErrorC1(1374, name.c_str());
    return 0;
  }
  char subset[256] = "";
  if (wcd->windowType == 2 && wcd->registerName[0]) {
    if (CurrentSlotRegisterAccess(wcd->registerName) == kNoAccess && SlotSingleFunctions(GetThreadSlotno()) == 0)
      return 0;
    if (FileDesc2* reg = TagToVc(wcd->registerName)) SetBrowseSubset1(reg, subset, 2);
  }
  if (name == "CUClassSClass") {
    if (search) search[0] = 0;
  } else if (cmdutil::ClassIn(name.c_str(), {"INSClass", "IN2SClass", "IN3SClass", "ForSaleINSClass",
                                            "ForSaleIN2SClass", "ForSaleIN3SClass"})) {
    if (TestForVARINS(wn, search)) return 0;
    if (name == "IN2SClass" || name == "ForSaleIN2SClass")
      std::snprintf(subset, sizeof subset, "%s", BlockText("MainStockBlock", "StartClass").c_str());
  } else if (name == "Acc2SClass") {
    std::snprintf(subset, sizeof subset, "%s", BlockText("CYBlock", "AccClass").c_str());
  } else if (name == "FavActTypeSClass" && !subset[0]) {
    SetUserSign(subset);
  } else if (name == "Res2SClass" || name == "ResType2SClass") {
    std::snprintf(subset, sizeof subset, "%s", BlockText("LocalMachineBlock", "ResLoc").c_str());
  }
  if (!WindowDesc(wn)) return 0;
  const int child = OpenNamedViewSubset(-1, name.c_str(), nullptr, 1, int16_t(wn), subset, nullptr, false, false, true);
  if (child <= 0 || !WindowDesc(child)) return child;
  if (WindDesc* m = WindowDesc(wn)) m->pswn = child;
  AdjustWindowsForPS(wn, child);
  ::PsOpen(child, !filter);
  SetTablesToReload(child);
  if (WindowCnOfType(child, k4StringList) >= 0 && SelList(child) < 0) {
    SyslistMove(child, 1, 0);
    (void)HandleListClick(short(child), false);
  }
  const std::string text = search ? FromP(search) : "";
  if (!text.empty() && EFGoMax(wn) >= 1) {
    const int type = WindowType(child);
    if (type == 0 || type == 1 || type == 2 || type == 14) {
      SetRs(child, 4);
      if (!EFIsOpen(child)) EFMove(child, kMoveFirst);
      if (!WindowDesc(child)) return child;
      const int searchField = FindSearchField(child);
      if (type != 0 || WindowFn(child) <= 0 || (searchField >= 0 && WindowFn(child) == searchField + 1)) {
        EF2Paste(child, search);
        HandleNeedForSearch(child);
      }
    }
  } else {
    WindowLoadGeneral(child, 1);
  }
  return child;
}

namespace {

// Where a window keeps a row block's rows: a row-block window (type 9)
// at the start of its record area, any other at the block's matrix
// field; null when it keeps none.
M4Handle* RowsSlot(int wn, const BlockDesc* block, char* area) {
  if (WindowType(wn) == 9) return reinterpret_cast<M4Handle*>(area);
  const FieldDesc* f = BlockFields(block);
  for (int i = 0; f && i < block->fieldCount; i++)
    if (f[i].type == M4Matrix) return reinterpret_cast<M4Handle*>(area + f[i].fo);
  return nullptr;
}

}  // namespace

WindowDataAside::WindowDataAside(int wn) : wn_(wn) {
  char* area = static_cast<char*>(GetRa(wn));
  if (!area) return;
  reg_ = WindowFile(wn);
  if (reg_) {
    M4Handle h = nullptr;
    if (reg_->recLength <= 0) return;
    h = static_cast<M4Handle>(m4malloc(reg_->recLength));
    std::memset(h, 0, size_t(reg_->recLength));
    CopyPost(reg_, area, h);
    copy_ = h;
    kept_ = true;
    return;
  }
  block_ = WindowBlock(short(wn));
  if (!block_) return;
  M4Handle h = nullptr;
  if (block_->kind == 1) {
    if (!EmptyBlock(block_, &h)) return;
    CopySBlock(block_, area, h);
  } else {
    M4Handle* rows = RowsSlot(wn, block_, area);
    if (!rows) return;
    if (IsLoadedHandle(*rows)) CopyHBlock(block_, *rows, HandleSize(*rows), &h);
  }
  copy_ = h;
  kept_ = true;
}

void WindowDataAside::PutBack() {
  char* area = kept_ && WindowDesc(wn_) ? static_cast<char*>(GetRa(wn_)) : nullptr;
  if (!area) return;
  if (reg_) {
    if (WindowFile(wn_) == reg_) CopyPost(reg_, copy_, area);
    return;
  }
  if (WindowFile(wn_) || WindowBlock(short(wn_)) != block_) return;
  if (block_->kind == 1) {
    CopySBlock(block_, copy_, area);
    return;
  }
  if (M4Handle* rows = RowsSlot(wn_, block_, area))
    CopyHBlock(block_, copy_, HandleSize(static_cast<M4Handle>(copy_)), rows);
}

WindowDataAside::~WindowDataAside() {
  M4Handle h = static_cast<M4Handle>(copy_);
  if (reg_) DisposePost(reg_, &h);
  else if (block_) DisposeBlock(block_, &h);
}

int DoPasteSpec(int wn) {
  int result = -1;
  WindDesc* d = WindowDesc(wn);
  if (wn == 0 || !d || g_running || d->accesslevel == kNoAccess || GetThreadSendLevel() > 0) return result;
  const Cdesc* cd = CurrentField(wn);
  if (!cd || cd->fieldType == M4Star || cd->fieldType == M4TextField || cd->accessMode == 1) return result;
  char name[256];
  std::snprintf(name, sizeof name, "%s", cd->pasteClass);
  // Already open as this window's child: nothing more to open.
  for (int w = 1; w <= 100; w++) {
    WindDesc* o = WindowDesc(w);
    if (o && o->mwn == wn && cmdutil::SameClass(o->wclass, name) && WindowCompileType(w) == CurCompileType())
      return result;
  }
  const bool wasRunning = g_running;
  g_running = true;
  // The record or settings block is kept aside while the list opens: the
  // scripts that run on the way may change it, and the list must not leave
  // those changes in the field's window.
  WindowDataAside aside(wn);
  if (MacroRecording()) RecordMacroOpenPS(wn, WindowFn(wn) - 1);
  {
    cmdutil::WindowCompany company(wn);
    unsigned char text[256];
    GetWnEFText(wn, text);
    if (std::strcmp(name, "PasteCurTime") != 0) g_pending = {true, wn, FromP(text)};
    int start = 0, end = 0;
    EFGetSelect(wn, &start, &end);
    AppSpecPasteName(short(wn), name);
    if (WindowDesc(wn)) EFSetSelect(wn, start, end);
    unsigned char search[256] = {0};
    if (!cmdutil::ClassIn(name, {"FieldSClass", "SortBySClass", "PerSClass", "PasteCurTime"}))
      PSSearchString(text, nullptr, search, nullptr);
    PasteSpecialName(name);
    if (WindowDesc(wn)) {
      result = PsOpen(wn, name, search, false);
      if (result != 0) aside.PutBack();
      if (WindowDesc(wn)) SelectM4Window(wn);
    }
  }
  g_pending = {};
  g_running = wasRunning;
  return result;
}

void HandleNeedForSearch(int wn) {
  if (wn < 1 || wn > 100 || !WindowDesc(wn) || PasteHasMoreChars()) return;
  if (UseBrowseFiltering(wn, 0, true)) {
    // The rows are filled here before the call returns, so no fill is
    // ever still running when the next search comes.
    LogCText("updating rows", kVerbSilent, nullptr);
    FillAllRLrows(wn);
    if (const int bar = FirstScrollbarNo(wn); bar >= 0 && WindowDesc(wn)) HandleScroll(wn, bar, -3);
  } else {
    const int type = WindowType(wn);
    if ((type == 1 || type == 2) && !WindowIsNamedClass(short(wn), "MATVARINSClass") && !MListSearch(wn)) {
      DoSearch(wn, 0);
      if (WindowDesc(wn)) FillAllRLrows(wn);
    }
  }
  if (!WindowDesc(wn)) return;
  SetScrolls(wn);
  SetUpdate(short(wn), 1);
}

void UpdatePsSearchString(int16_t mother, int16_t child, int) {
  if (!WindowDesc(mother) || !WindowDesc(child)) return;
  unsigned char text[256];
  GetWnEFText(mother, text);
  std::string search = FromP(text);
  const Cdesc* cd = CurrentField(mother);
  if (!cd || cd->fieldType != M4Code) {
    for (size_t i = search.size(); i-- > 0;)
      if (CharIsCodeSeparator(static_cast<unsigned char>(search[i]))) {
        search = search.substr(i + 1);
        break;
      }
  }
  unsigned char p[256];
  SetP(p, search);
  // The list windows' search field is the window variable "WinSearchField".
  SetWnStrp(child, "WinSearchField", p);
  if (const int cn = WindowCnOfType(child, k4StringList); cn >= 0)
    if (acdesc* a = WindowAcd(child, cn)) a->rows = LM4ListLength(child);
  HandleNeedForSearch(child);
}
