#include "winmgr/w4defs.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "vm/m4areas.h"
#include "platform/osmenus.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "compiler/q4hooks.h"
#include "controls/w4ctllist.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "defs/d8winfind.h"
#include "winmgr/w4window.h"

namespace {

// The Operations menu of each entry that has one (main thread only).
std::unordered_map<const r3desc*, void*> g_opsMenus;

void FreeDescriptor(int wn, WindDesc* d) {
  if (!d) return;
  FreeVarPool(&d->vars);
  delete d->rlrows;
  delete d->newcontrols;
  delete d;
  SetWindowSlot(wn, nullptr);
}

}  // namespace

int CurCompileType() {
  const int front = Wst().frontWn;
  WindDesc* d = WindowDesc(front);
  if (front >= 1 && front <= 100 && d && d->r3) return d->r3->compileType;
  return 0;
}

int WindowCompileType(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (d && d->r3) return d->r3->compileType;
  return CurCompileType();
}

int16_t R3MenuNumber(const r3desc* entry) {
  const uint8_t* block = entry ? R3Block(entry) : nullptr;
  return block ? int16_t(WdCnt(block, kR4MenuItems)) : 0;
}

void* R3OpsMenu(const r3desc* entry) {
  auto it = g_opsMenus.find(entry);
  return it == g_opsMenus.end() ? nullptr : it->second;
}

void* TakeR3OpsMenu(const r3desc* entry) {
  auto it = g_opsMenus.find(entry);
  if (it == g_opsMenus.end()) return nullptr;
  void* menu = it->second;
  g_opsMenus.erase(it);
  return menu;
}

const uint8_t* GetRd(const char* windowClass, r3desc** out, const char* subset, int wn, int ct, bool f1, bool f2) {
  const int16_t savedHook = CurScriptWindow();
  if (wn >= 0) SetCurScriptWindow(int16_t(wn));
  std::string text;
  if (subset) text.assign(subset + 1, static_cast<unsigned char>(subset[0]));
  r3desc* entry = WNameR3desc(windowClass, 1, subset ? text.c_str() : nullptr, ct, f1, f2);
  SetCurScriptWindow(savedHook);
  const uint8_t* block = entry ? R3Block(entry) : nullptr;
  if (!block) entry = nullptr;
  if (entry && R3MenuNumber(entry) > 0 && !R3OpsMenu(entry)) g_opsMenus[entry] = CreateSpecMenu(windowClass, entry);
  if (out) *out = entry;
  return block;
}

const uint8_t* WNameR4Desc(const char* windowClass, int ct) {
  return GetRd(windowClass, nullptr, nullptr, -1, ct, false, false);
}

const WcdType* WNameWcdp(const char* windowClass, int ct) {
  const uint8_t* block = WNameR4Desc(windowClass, ct);
  return block ? WindowWcdp(block) : nullptr;
}

bool WindowDefined(const char* windowClass, int ct) {
  const WcdType* w = WNameWcdp(windowClass, ct);
  return w && WcdWindowType(w) != -1;
}

bool GetWindowDefinition(int wn, WindDesc* d, const char* windowClass, const hstring& subset, int ct, bool f1,
                         bool f2) {
  unsigned char psubset[256];
  const int n = subset.length() > 255 ? 255 : int(subset.length());
  psubset[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(psubset + 1, subset.data(), size_t(n));
  r3desc* entry = nullptr;
  const uint8_t* block = GetRd(windowClass, &entry, reinterpret_cast<const char*>(psubset), wn, ct, f1, f2);
  if (block && entry) {
    WindowDefHold(entry);
    d->r4 = R3Block(entry);
    d->r3 = entry;
    d->menuno = R3MenuNumber(entry);
    return true;
  }
  FreeDescriptor(wn, d);
  return false;
}

void UnregisterWindow(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r3) return;
  r3desc* entry = d->r3;
  const int before = R3FactsOf(entry).refCount;
  WindowDefRelease(entry);
  if (before == 1)
    if (void* menu = TakeR3OpsMenu(entry)) DisposeWindowMenu(menu);
  d->r3 = nullptr;
  d->r4 = nullptr;
}

bool WindowClassIsNeverRerun(const char* windowClass) {
  return windowClass &&
         (strcasecmp(windowClass, "EditFieldsAccessGroupIClass") == 0 ||
          strcasecmp(windowClass, "EditFieldsAccessVClass") == 0);
}

void DisposeWindowDefinitionsForRerun() { DisposeAllWindDefs(); }

void* WindowMenuh(short wn) {
  WindDesc* d = WindowDesc(wn);
  return d && d->r3 ? R3OpsMenu(d->r3) : nullptr;
}

int WdCnt(short wn, kR4Table table) {
  if (wn == kPseudoWindow) {
    const char* cls = WindowWName(wn);
    const uint8_t* block = cls ? WNameR4Desc(cls, 0) : nullptr;
    return block ? WdCnt(block, table) : 0;
  }
  WindDesc* d = WindowDesc(wn);
  if (!d) return -1;
  return d->r4 ? WdCnt(d->r4, table) : 0;
}

int WdCntControls(short wn) { return WdCnt(wn, kR4Controls); }

const uint8_t* WdOffp(short wn, kR4Table table) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return nullptr;
  const int off = WdOff(d->r4, table);
  return off < 0 ? nullptr : d->r4 + off;
}

int WcdWindowType(const WcdType* wcd) {
  if (!wcd) return 0;
  return wcd->windowType != 0 ? wcd->windowType : wcd->kind;
}

int AttachmentKind(const WcdType* wcd) {
  return wcd && (wcd->modality == 2 || wcd->modality == 3) ? wcd->modality : 0;
}

const uint8_t* WdCrcp(short wn) { return WdOffp(wn, kR4Controls); }
const uint8_t* WdRdlp(short wn) { return WdOffp(wn, kR4RecordLists); }
const uint8_t* WdMtcp(short wn) { return WdOffp(wn, kR4MatrixColumns); }
const uint8_t* WdMdescp(int wn, int) { return wn == 0 ? nullptr : WdOffp(short(wn), kR4Matrices); }
const uint8_t* WdFrmp(short wn) { return WdOffp(wn, kR4Frames); }
const uint8_t* WdTilep(short wn) { return WdOffp(wn, kR4Tiles); }
const uint8_t* WdListColDescp(int wn, int) { return wn == 0 ? nullptr : WdOffp(short(wn), kR4ListColumns); }

FileDesc2* WindowRecordListFile(int wn) {
  // A window whose definition has no record list has no entry to read.
  const uint8_t* lists = WdCnt(short(wn), kR4RecordLists) > 0 ? WdRdlp(short(wn)) : nullptr;
  if (lists) {
    const char* name = reinterpret_cast<const char*>(lists + 10);
    if (name[0])
      if (FileDesc2* reg = NameToVc(gdefsp, name)) return reg;
  }
  return WindowFile(wn);
}


int WindowType(int wn) { return WcdWindowType(WindowWcdp(wn, 1)); }

FileDesc2* WindowFile(const WcdType* wcd) {
  if (!wcd) return nullptr;
  if (wcd->registerName[0])
    if (FileDesc2* reg = NameToVc(gdefsp, wcd->registerName)) return reg;
  if (strcasecmp(wcd->className, "KestavoWClass") == 0) return NameToVc(gdefsp, "CUVc");
  if (std::strcmp(wcd->registerName, "SubscribedConferencesVc") == 0) return NameToVc(gdefsp, "MailVc");
  return nullptr;
}

FileDesc2* WindowFile(int wn) { return WindowFile(WindowWcdp(wn, 1)); }

FileDesc2* WindowSisterFile(short wn) {
  const WcdType* w = WindowWcdp(wn, 1);
  return w && w->sisterRegister[0] ? NameToVc(gdefsp, w->sisterRegister) : nullptr;
}

BlockDesc* WindowBlock(short wn) {
  const WcdType* w = WindowWcdp(wn, 1);
  return w && w->registerName[0] ? NameToBlock(w->registerName) : nullptr;
}

bool IconListf(int wn) {
  if (wn == 0) return false;
  const WcdType* w = WindowWcdp(wn, 1);
  return w && w->iconListFlag != 0;
}

int ScrollBarWidthForType(int compileType) {
  switch (compileType) {
    case 1: return 10;
    case 4: case 5: case 6: case 11: return 9;
    case 7: case 10: return 0;
    default: return 16;
  }
}

int ScrollBarWidthWn(int wn) { return ScrollBarWidthForType(WindowCompileType(wn)); }
