#include "winmgr/w4furniture.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "defs/d8windef.h"
#include "defs/d8winpredicates.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4rerun.h"
#include "winmgr/w4window.h"

bool WindowIsNewReportStyle(int wn) {
  if (wn > 100) return false;
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  const size_t n = std::strlen(d->wclass);
  return Wst().newReportStyle && n >= 6 && std::strcmp(d->wclass + n - 6, "RClass") == 0;
}

namespace {

bool g_movingForPS = false;  // main thread only

bool FurnitureWindowIs(int wn, const char* name) {
  WindDesc* d = WindowDesc(wn);
  return d && strcasecmp(d->wclass, name) == 0;
}

bool IsAny(int wn, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (FurnitureWindowIs(wn, n)) return true;
  return false;
}

bool EndsWith(const char* s, const char* end) {
  const size_t n = std::strlen(s), m = std::strlen(end);
  return n >= m && std::strcmp(s + n - m, end) == 0;
}

}  // namespace

acdesc* WindowTileAcp(short wn, int value) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return nullptr;
  const int count = WdCnt(d->r4, kR4Controls);
  for (int i = 0; i < count; i++) {
    const Cdesc* cd = GetCdescp(d->r4, i);
    if (cd && cd->kind == k4HTab && cd->value[0] == value) return WindowAcd(wn, i);
  }
  return nullptr;
}

bool WindowHasBottomBar(int wn) {
  if (wn == 0) return false;
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return false;
  const int count = WdCnt(d->r4, kR4Controls);
  for (int i = 0; i < count; i++)
    if (const Cdesc* cd = GetCdescp(d->r4, i); cd && cd->kind == kControlBottomBar) return true;
  return false;
}

bool WindowHasBottomBorder(int wn, int* pattern) {
  if (wn < 0 || wn > 100) return false;
  WindDesc* d = WindowDesc(wn);
  const WcdType* wcd = d ? WindowWcdp(wn, 1) : nullptr;
  if (!d) return false;
  bool wanted = wcd && (wcd->options & kWoSizeable) && wcd->toolbarHeight > 0;
  if (IsAny(wn, {"DocPreWClass", "RepWClass", "DocWClass", "QSLEditorWClass"}) || (wcd && WindowIsPopoverWindow(wcd)))
    wanted = false;
  if (FurnitureWindowIs(wn, "DateSClass")) wanted = true;
  if (WindowIsNewReportStyle(wn) || (Wst().newReportStyle && EndsWith(d->wclass, "RClass"))) wanted = false;
  static const std::initializer_list<const char*> kWelcome = {"WelcomeWClass", "TutorialWClass", "WelcomeServerWClass",
                                                              "QuiloSetupWClass", "QuiloExistingInstallWClass",
                                                              "SetupVantorelServerAccountWClass"};
  if (IsAny(wn, {"IsWClass", "EsWClass", "MsWClass", "RemoteBackupsSClass", "JobStatusClass"}) || IsAny(wn, kWelcome))
    wanted = true;
  if (wanted && pattern) *pattern = 24;
  if (pattern) {
    if (IsAny(wn, {"ActType2SClass", "Obj2SClass", "IN2SClass", "ForSaleIN2SClass", "Acc2SClass",
                   "RemoteBackupsSClass", "JobStatusClass"}))
      *pattern = 29;
    if (IsAny(wn, kWelcome)) *pattern = 42;
    if (FurnitureWindowIs(wn, "MasterWClass") && WindowStyle(short(wn)) == 10) *pattern = 93;
  }
  if (d->bottomMessage) {
    if (pattern) *pattern = 93;
    return true;
  }
  return wanted;
}

void SetWindowAutomatedSales(int wn, const hstring& html) {
  if (wn < 1 || wn > 100) return;
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  d->bottomMessage = 1;
  m4area* area = NewM4Area();
  AddHstrToM4Area(area, html);
  FreeM4Area(d->bottomArea);
  d->bottomArea = area;
  UpdateBottomBorder(wn);
  ReRunWindowDef(wn);
}

void SetSelType(int wn, int type) {
  if (WindDesc* d = WindowDesc(wn)) d->seltype = type;
}

const Cdesc* NthControlOfType(int wn, int kind, int* index, int n) {
  if (index) *index = -1;
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return nullptr;
  const int count = WdCnt(d->r4, kR4Controls);
  for (int i = 0, seen = 0; i < count; i++) {
    const Cdesc* cd = GetCdescp(d->r4, i);
    if (!cd || cd->kind != kind || ++seen < n) continue;
    if (index) *index = i;
    return cd;
  }
  return nullptr;
}

int TileForFirstControlOfType(int wn, int kind) {
  const Cdesc* cd = NthControlOfType(wn, kind, nullptr, 1);
  return cd ? cd->tile : -1;
}

int GetEfFieldWidth(int wn, int fn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || fn < 1 || WdCnt(d->r4, kR4Controls) < 0) return 0;
  const Cdesc* cd = GetCdescp(short(wn), short(fn - 1));
  return cd ? cd->rect.right - cd->rect.left : 0;
}

bool AdjustWindowsForPS() { return g_movingForPS; }

void AdjustWindowsForPS(int wn, int psWn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !WindowOpen(psWn)) return;
  M4Rect s{}, m{}, p{};
  SetScreenRect(wn, &s);
  GetWrt(wn, &m);
  GetWrt(psWn, &p);
  const bool gift = FurnitureWindowIs(wn, "GiftVoucherTouchScreenDClass");
  const bool inside = p.top >= s.top && p.left >= s.left && p.bottom <= s.bottom && p.right <= s.right;
  if (inside && !gift) return;
  const bool saved = g_movingForPS;
  g_movingForPS = true;
  const int fieldWidth = GetEfFieldWidth(wn, d->fn);
  if (gift) {
    const int width = p.right - p.left;
    p.right = int16_t(p.left + fieldWidth);
    p.left = int16_t(p.right - width);
    SizeToWrt(psWn, &p);
  }
  const int dv = s.bottom - p.bottom;
  if (dv < 0) {
    const int a = -m.top;
    const int shift = a <= dv ? dv : std::min(a, 0);
    if (dv < shift) {
      const int dh = std::min(fieldWidth, s.right - p.right);
      p.top = int16_t(p.top + dv);
      p.bottom = int16_t(p.bottom + dv);
      p.left = int16_t(p.left + dh);
      p.right = int16_t(p.right + dh);
      SizeToWrt(psWn, &p);
    } else {
      const int out = std::max(0, p.right - s.right);
      m.top = int16_t(m.top + shift);
      m.bottom = int16_t(m.bottom + shift);
      m.left = int16_t(m.left - out);
      m.right = int16_t(m.right - out);
      SizeToWrt(wn, &m);
    }
  }
  if (p.right > s.right) {
    const int dh = p.right - s.right;
    p.left = int16_t(p.left - dh);
    p.right = int16_t(p.right - dh);
    SizeToWrt(psWn, &p);
  }
  g_movingForPS = saved;
}

bool WindowNeedsDatabase(int wn) { return !(FurnitureWindowIs(wn, "AutoUpdateWClass") || FurnitureWindowIs(wn, "AutoUpdateForceWClass")); }

bool ControlHasName(const Cdesc* cd, const hstring& name) {
  if (!cd || name.length() <= 0) return false;
  const size_t n = size_t(name.length());
  if (std::strlen(cd->text2) == n && std::memcmp(cd->text2, name.data(), n) == 0) return true;
  return cd->pUnboundName[0] == n && std::memcmp(cd->pUnboundName + 1, name.data(), n) == 0;
}
