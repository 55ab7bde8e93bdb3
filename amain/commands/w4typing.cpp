#include "commands/w4typing.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/utf8.h"
#include "commands/w4cmdutil.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4cmdhooks.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8matrix.h"
#include <vector>
#include "engine/d4types.h"
#include "lists/u4regwindow.h"
#include "records/m4fields.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

bool g_pasting = false;    // EF2Paste types a text (main thread)
bool g_moreChars = false;  // a pasted text has characters after this one

const Cdesc* Current(int wn) {
  WindDesc* d = WindowDesc(wn);
  return d ? static_cast<const Cdesc*>(d->curcd) : nullptr;
}

bool UpperCased(int type) {
  return type == M4UStr || type == M4Period || type == M4Code || type == M4List || type == M4TokenList;
}

// Upper case by the language's tables; plain ASCII letters also without
// them.
int Upper(int c) {
  int u = UpperUcChar(c);
  if (u == c && c >= 'a' && c <= 'z') u = c - 'a' + 'A';
  return u;
}

int Utf8Bytes(int key) { return key < 0x80 ? 1 : key < 0x800 ? 2 : key < 0x10000 ? 3 : 4; }

bool IsLineEnd(int c) { return c == 10 || c == 11 || c == 13; }

// Deletes the byte range of the editor's text.
void DeleteRange(int wn, int start, int end) {
  if (end <= start) return;
  EFSetSelect(wn, start, end);
  M4EditKey(wn, 8);
}

}  // namespace

int FieldMaxChars(int type, int length) {
  switch (type) {
    case M4Str: case M4UStr: case M4Period: case M4Code: case M4List: case M4TokenList: case M4PhoneNo:
      return length < 0 || length > 255 ? 255 : length;
    case M4Date:
      return 10;
    case M4Time: case M4STime:
      return 8;
    case M4Duration:
      return 16;
    default:
      return 255;
  }
}

void EFInKey(int wn, int key, bool type, bool change) { (void)EFInKey(wn, key, type, change, true); }

bool EFInKey(int wn, int key, bool type, bool change, bool autoPasteSpecial) {
  WindDesc* d = WindowDesc(wn);
  const Cdesc* cd = Current(wn);
  if (!d || !cd) return true;
  (void)change;
  if (cd->fieldType == M4TextField) {
    if (type) M4EditKey(wn, key);
    if (key == 13 && d->rs == kRsNone) DoUpdate(wn);
    return true;
  }
  if (key == 13 || key == 10) return true;
  const int wtype = WindowType(wn);
  if (key == 8) {
    if (type) M4EditKey(wn, 8);
    // In a list whose selection changed the Backspace starts the typing
    // (the editor has had it once).
    if (d->rs == kRsListField && (wtype == 1 || wtype == 2 || wtype == 14)) SetRs(wn, kRsListSearch);
    return true;
  }
  if (UpperCased(cd->fieldType)) key = Upper(key);
  if (EFIsOpen(wn) || cd->matrixColumn) {
    const int max = FieldMaxChars(cd->fieldType, cd->maxLength);
    int start = 0, end = 0;
    EFGetSelect(wn, &start, &end);
    const int length = int(EFText(wn).size());
    // A character goes in only when all of its bytes fit.
    if (length - (end - start) + Utf8Bytes(key) > max) {
      if (WindowIsNamedClass(short(wn), "ActDClass")) {
        DoActDClassInKeyMove(wn);
        if (type && WindowDesc(wn)) M4EditKey(wn, key);
        return true;
      }
      M4Beep();
      return false;
    }
    if ((wtype == 1 || wtype == 2 || wtype == 14) && d->rs == kRsListField) SetRs(wn, kRsListSearch);
  }
  if (type && WindowDesc(wn)) M4EditKey(wn, key);
  if (autoPasteSpecial && type && WindowDesc(wn)) gCommandsHooks.scheduleAutoPasteSpecial(wn);
  return true;
}

bool PasteHasMoreChars() { return g_moreChars; }

bool PasteIntoFieldRunning() { return g_pasting; }

void EF2Paste(int wn, const unsigned char* text) {
  const bool savedPasting = g_pasting, savedMore = g_moreChars;
  g_pasting = true;
  const Cdesc* cd = Current(wn);
  if (text && text[0] > 0 && cd) {
    const bool textField = cd->fieldType == M4TextField;
    const char* buf = reinterpret_cast<const char*>(text + 1);
    const int32_t last = text[0] - 1;
    std::vector<int> keys;
    for (int32_t i = 0; i <= last;) {
      const int32_t c = GetUtf8Ch(buf, i, last);
      if (!textField && (c == 9 || IsLineEnd(c))) break;
      if (c > 0) keys.push_back(c);
      if (c == -1 && i > last) break;
    }
    for (size_t k = 0; k < keys.size(); k++) {
      g_moreChars = k + 1 < keys.size();
      if (!WindowDesc(wn) || !EFInKey(wn, keys[k], true, true, false)) break;
    }
  }
  g_moreChars = savedMore;
  if (WindowDesc(wn)) {
    WindDesc* d = WindowDesc(wn);
    const int search = FindSearchField(wn);
    if ((search >= 0 && WindowFn(wn) == search + 1) || d->pswn > 0) {
      const int t = WindowType(wn);
      if ((t == 1 || t == 2) && !savedPasting)
        WindowLoadNeeded(wn);
      else
        SetUpdate(short(wn), 0);
    }
  }
  g_pasting = savedPasting;
}

void EF3Paste(int wn, const char* text, bool active) {
  int first = 0, columns = 0;
  MatSize(wn, &first, &columns);
  int fn = WindowFn(wn);
  int row = -1, column = 0;
  if (columns > 0 && fn >= first) {
    row = (fn - first) / columns;
    column = (fn - first) % columns;
  }
  if (!text) return;
  size_t n = std::strlen(text);
  // Tabs and line ends that close the text (a copied row ends with both)
  // lead to no cell: moving on would leave the focus in an empty row, and
  // OK would store it.
  const Cdesc* start = Current(wn);
  if (!start || start->fieldType != M4TextField)
    while (n > 0 && (text[n - 1] == '\t' || IsLineEnd(static_cast<unsigned char>(text[n - 1])))) n--;
  size_t i = 0;
  while (WindowDesc(wn)) {
    WindDesc* d = WindowDesc(wn);
    const Cdesc* cd = Current(wn);
    if (cd && EFActive(wn, WindowFn(wn), d->rs, cd->editState, true)) active = true;
    if (i >= n) return;
    bool nextRow = false;
    while (i < n) {
      cd = Current(wn);
      if (!cd) {
        M4Beep();
        return;
      }
      int32_t at = int32_t(i);
      const int32_t c = GetUtf8Ch(text, at, int32_t(n) - 1);
      i = size_t(at);
      if (cd->fieldType != M4TextField) {
        if (c == 9) {
          EFMove(wn, kMoveNext);
          break;
        }
        if (IsLineEnd(c)) {
          nextRow = true;
          break;
        }
      }
      if (active && c > 0) EFInKey(wn, c, true, false, false);
    }
    if (nextRow) {
      row++;
      if (columns <= 0 || row >= MatMaxRows(wn)) return;
      EFGoto(short(wn), short(first + column + row * columns), 1);
    }
  }
}

void EFPaste(int wn, const unsigned char* text, bool replace, bool unused) {
  EFPaste(wn, text, replace, unused, true);
}

void EFPaste(int wn, const unsigned char* text, bool replace, bool, bool codeList) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !text) return;
  if (d->rs == kRsNone) DoUpdate(wn);
  if (!(d = WindowDesc(wn))) return;
  const Cdesc* cd = Current(wn);
  if (!cd || !EFActive(wn, WindowFn(wn), d->rs, cd->editState, true)) return;
  cd = Current(wn);
  if (replace && cd) {
    unsigned char now[256];
    GetWnEFText(wn, now);
    const std::string present(reinterpret_cast<const char*>(now + 1), now[0]);
    int start = 0;
    const bool whole = cd->fieldType == M4Code || cd->fieldType == M4Time || cd->fieldType == M4STime ||
                       strcasecmp(cd->pasteClass, "PerSClass") == 0 ||
                       strcasecmp(cd->pasteClass, "ReportingPeriodSClass") == 0;
    if (codeList && !whole) {
      const size_t sep = present.find_last_of("+,:;");
      if (sep != std::string::npos) start = int(sep) + 1;
    }
    // A list of codes keeps its earlier codes: a result past 255 bytes
    // would cut a code in the middle, so the paste is refused.
    if (start > 0 && start + int(text[0]) > 255) {
      M4Beep();
      return;
    }
    DeleteRange(wn, start, int(EFText(wn).size()));
    EFSetSelect(wn, start, start);
  }
  EF2Paste(wn, text);
}

void EFPaste(int16_t wn, const hstring& text, int replace, bool unused) {
  unsigned char p[256];
  int n = std::min(text.length(), 255);
  const char* data = text.data() ? text.data() : "";
  if (text.length() > 255)
    while (n > 0 && (static_cast<unsigned char>(data[n]) & 0xC0) == 0x80) n--;
  p[0] = static_cast<unsigned char>(n);
  std::memcpy(p + 1, data, size_t(n));
  EFPaste(wn, p, replace != 0, unused, true);
}

int DoActDClassInKeyMove(int wn) {
  const int fn = WindowFn(wn);
  WindDesc* d = WindowDesc(wn);
  const Cdesc* cd = Current(wn);
  if (!d || !cd || !cd->matrixColumn) return fn;
  FileDesc2* reg = WindowFile(wn);
  int row = -1, column = -1;
  MatRowCol(wn, fn, &row, &column);
  if (!reg || row < 0) return fn;
  const std::string text = EFText(wn);
  const size_t space = text.rfind(' ');
  EFMove(wn, kMoveDown);
  if (!WindowDesc(wn)) return fn;
  std::string rest;
  if (space != std::string::npos) {
    rest = text.substr(space + 1);
    const MatrixDesc* m = WindowMatrix(wn);
    if (m && MatGeth(wn) && row < MatRwcnt(wn)) {
      void* rowp = reinterpret_cast<char*>(MatGeth(wn)) + int64_t(row) * m->rowLength;
      F4RowSetStr(reg, rowp, "Text", hstring().copyc(text.substr(0, space).c_str()));
    }
  }
  EFSetSelect(wn, 0, 0);
  const char* p = rest.c_str();
  for (int32_t i = 0, last = int32_t(rest.size()) - 1; i <= last;) {
    const int32_t c = GetUtf8Ch(p, i, last);
    if (c > 0) M4EditKey(wn, c);
  }
  return fn;
}
