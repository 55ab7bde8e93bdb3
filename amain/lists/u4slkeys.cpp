#include "lists/u4slkeys.h"

#include <string>

#include "platform/oslists.h"
#include "platform/osscroll.h"
#include "platform/oswindows.h"
#include "base/m4lang.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4repaint.h"
#include "controls/w4scroll.h"
#include "defs/d8windef.h"
#include "lists/u4strlist.h"
#include "lists/u4strsel.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

std::string Upper(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int(s.size()));
  UppercaseStr(h);
  return std::string(h.data(), size_t(h.length()));
}

// The first character of a text, decoded from UTF-8; -1 when empty.
int32_t FirstChar(const unsigned char* p, int n) {
  if (n <= 0) return -1;
  const unsigned char c = p[0];
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (len > n) return c;
  int32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int i = 1; i < len; i++) v = (v << 6) | (p[i] & 0x3F);
  return v;
}

bool HasCurrentField(int wn) { return EFIsOpen(wn); }

}  // namespace

void HandleSysListScroll(int wn, int cn, int pos) {
  acdesc* a = WindowDesc(wn) ? WindowAcd(wn, cn) : nullptr;
  if (!a) return;
  int max = a->rows - a->page;
  if (max < 0) max = 0;
  if (pos > max) pos = max;
  if (pos < 0) pos = 0;
  if (pos != a->scroll) SetUpdate(short(wn), 0, 0);
  a->scroll = pos;
}

void Handle2Scroll(int wn, int cn, int part, void* scroller) {
  int32_t position = 0, page = 0, step = 1;
  const Cdesc* descriptor = nullptr;
  const int bar = PreHandleScroll(wn, cn, &position, &page, &step, &descriptor);
  if (bar < 0) return;
  const acdesc* a = WindowAcd(wn, bar);
  if (!a) return;
  const int32_t value =
      Handle3Scroll(wn, cn < 0 ? bar : cn, part, scroller, position, position, page, step, a->first, a->rows);
  SetUpdate(short(wn));
  PostHandleScroll(wn, bar, cn, value, descriptor, position);
}

void HandleScroll(int wn, int control, int part) {
  const acdesc* a = WindowDesc(wn) && control >= 0 ? WindowAcd(wn, control) : nullptr;
  Handle2Scroll(wn, control, part, a ? a->native : nullptr);
}

void LM4ScrollMax(int wn) {
  LM4Update(wn);
  OSSLScrollMax(wn, LM4ListLength(wn));
}

void LM4Step(int wn, int n) {
  LM4Update(wn);
  OSSLStep(wn, n, LM4ListLength(wn));
}

void SyslistMove(int wn, int delta, int) {
  if (!WindowDesc(wn)) return;
  const int target = SelList(wn) + delta;
  if (target < 0 || target >= LM4ListLength(wn)) return;
  OSSLClearSelection(wn);
  SyslistSel(wn, target);
}

void LM4Search2(int wn, const unsigned char* key) {
  const std::vector<std::string>* handle = WindowListh(wn);
  const int rows = handle ? int(handle->size()) : 0;
  const std::string k = Upper(std::string(reinterpret_cast<const char*>(key + 1), key[0]));
  for (int i = 0; i < rows; i++) {
    // Every row of the handle: read without the select string.
    const std::string& row = (*handle)[size_t(i)];
    const std::string t(row.data() + 1, uint8_t(row[0]));
    if (t.empty()) continue;
    if (Upper(t.substr(0, k.size())) == k && t.size() >= k.size()) {
      OSSLClearSelection(wn);
      SyslistSel(wn, i);
      return;
    }
  }
}

bool LHandleKey(int wn, int ch) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  if (!HasCurrentField(wn) && d->seltype == 2) EFMove(int16_t(wn), 1);
  // Control keys and the function keys (arrows, page keys: the range
  // 0xF700-0xF8FF the key codes give them) are not typed characters:
  // they go on to the list itself.
  if (ch < 32 || (ch >= 0xF700 && ch <= 0xF8FF) || HasCurrentField(wn)) return false;
  if (!WindowHasStringList(wn) || !WindowListh(wn) || WindowListh(wn)->empty()) return true;
  const int32_t key = ch >= 'a' && ch <= 'z' ? ch - 32 : UpperUcChar(ch);
  const int rows = LM4ListLength(wn);
  unsigned char text[256];
  int start = 0;
  bool wrap = false;
  const int sel = SelList(wn);
  if (sel >= 0 && LM4GetCell(wn, sel, text, nullptr, nullptr) && text[0] > 0 && FirstChar(text + 1, text[0]) == key) {
    start = sel + 1;
    wrap = true;
  }
  for (int pass = 0; pass < 2; pass++) {
    for (int i = start; i < rows; i++) {
      if (!LM4GetCell(wn, i, text, nullptr, nullptr) || text[0] == 0) continue;
      if (FirstChar(text + 1, text[0]) == key) {
        OSSLClearSelection(wn);
        SyslistSel(wn, i);
        return true;
      }
    }
    if (!wrap) break;
    wrap = false;
    start = 0;
  }
  return true;
}
