#include "defs/d8winoptions.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "defs/d8controls.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"

namespace {

void CopyC(char* dst, size_t capacity, const char* text) {
  size_t n = text ? std::min(std::strlen(text), capacity - 1) : 0;
  if (n) std::memcpy(dst, text, n);
  dst[n] = 0;
}

}  // namespace

void Modality(int32_t modality) {
  WcdType* w = CurWcd();
  w->modality = modality;
  if (modality == 1) w->windowType = 5;
}

void WType(int type) { CurWcd()->windowType = int16_t(type); }

void UseSisterView(const char* registerName) {
  WinBuildState& s = ThreadWinBuild();
  CopyC(s.wcd.sisterRegister, sizeof s.wcd.sisterRegister, registerName);
  s.sisterFide = NameToVc(nullptr, registerName ? registerName : "");
}

void SetFormName(const char* name) { CopyC(CurWcd()->formName, sizeof CurWcd()->formName, name); }
void WhiteBackground() { CurWcd()->background = 0; }
void ContactBackground() { CurWcd()->background = 1; }
void InsertRowTest() { CurWcd()->insertRowTest = 1; }
void DeleteRowTest() { CurWcd()->deleteRowTest = 1; }
void SetWindowNoToolbar() { CurWcd()->options &= uint16_t(~kWoToolbar); }
void SetWindowOptions(uint16_t bits) { CurWcd()->options |= bits; }

void SetHasBrowseButtons(bool on) {
  WcdType* w = CurWcd();
  w->options = on ? uint16_t(w->options | kWoBrowseButtons) : uint16_t(w->options & ~kWoBrowseButtons);
}

void SetModeString(int n, int value) {
  if (n >= 0 && n < 8) CurWcd()->modeValues[n] = int16_t(value);
}

void SetBackgroundColour(int32_t colour) { CurWcd()->backgroundColour = colour; }
void SetWindowAutoSize(bool on) { CurWcd()->autoSizeMode = on ? 1 : 2; }

void WindowTitleSuperscript(const char* text) {
  hstring in, out;
  in.copyc(text ? text : "");
  ResolveDictKeys(in, out);
  std::string s(out.data() ? out.data() : "", size_t(out.length()));
  if (s.size() > 60) s.resize(60);
  unsigned char* p = CurWcd()->pTitleSuperscript;
  p[0] = uint8_t(s.size());
  std::memcpy(p + 1, s.data(), s.size());
}

void DoToolBar() {
  WindowHasToolbar(0);
  ThreadWinBuild().tile = -1;
}
void EndToolBar() { ThreadWinBuild().tile = 0; }
void DoNavBar() { ThreadWinBuild().tile = -6; }
void EndNavBar() { ThreadWinBuild().tile = 0; }

void DoDrawer(int size, int edge) {
  WcdType* w = CurWcd();
  w->options |= kWoDrawer;
  w->drawerSize = int16_t(size);
  w->drawerEdge = int16_t(edge);
  ThreadWinBuild().tile = -2;
}
void EndDrawer() { ThreadWinBuild().tile = 0; }

void ApplyWindowDefFlags(uint8_t bits) {
  if (!DefiningWindow()) return;
  if (bits & 0x10) SetWindowOptions(kWoComments);
  if (bits & 0x80) SetWindowOptions(kWoPopover);
}
