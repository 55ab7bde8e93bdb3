#include "lists/u4rlselect.h"

#include <map>
#include <string>

#include "base/hstring.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "lists/u4strlist.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "commands/w4shell.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// Selections by window, tagged with the opening's serial so that a number
// given to a new window never shows the old window's selection.
struct Tagged {
  uint32_t serial = 0;
  std::vector<int32_t> ids;
};
std::map<int, Tagged> g_selection;  // main thread only

std::vector<int32_t>* Selection(int wn) {
  const WindDesc* d = WindowOpen(wn) ? WindowDesc(wn) : nullptr;
  auto it = g_selection.find(wn);
  if (it == g_selection.end()) return nullptr;
  if (!d || it->second.serial != d->serial) {
    g_selection.erase(it);
    return nullptr;
  }
  return &it->second.ids;
}

}  // namespace

void RLSetSelectionIDs(int wn, const std::vector<int32_t>& ids) {
  WindDesc* d = WindowOpen(wn) ? WindowDesc(wn) : nullptr;
  if (!d) return;
  if (ids.empty())
    g_selection.erase(wn);
  else
    g_selection[wn] = Tagged{d->serial, ids};
  d->selrow = ids.empty() ? -1 : 0;
}

bool RLGetSelectionIDs(int wn, std::vector<int32_t>& ids) {
  ids.clear();
  const std::vector<int32_t>* s = Selection(wn);
  if (!s || s->empty() || s->size() > 1000) return false;
  ids = *s;
  return true;
}

std::vector<int32_t> RLGetSelectionIDs(int wn) {
  const std::vector<int32_t>* s = Selection(wn);
  return s ? *s : std::vector<int32_t>{};
}

bool RLTestSelection(int wn) {
  const std::vector<int32_t>* s = Selection(wn);
  return s && !s->empty();
}

int RLMarkCnt(int wn) {
  const std::vector<int32_t>* s = Selection(wn);
  return s ? int(s->size()) : 0;
}

bool RLFirstMarkRec(int wn, void* image) {
  const std::vector<int32_t>* s = Selection(wn);
  FileDesc2* reg = WindowRecordListFile(wn);
  if (!s || s->empty() || !reg || !image || (*s)[0] == -1) return false;
  return m4_ReadPostIDNr(reg, (*s)[0], image);
}

void RLClearSelection(int wn) {
  g_selection.erase(wn);
  if (WindDesc* d = WindowOpen(wn) ? WindowDesc(wn) : nullptr) d->selrow = -1;
}

void LSetStrm(int wn, int field, const hstring& text, const hstring& text2, int16_t flag) {
  if (text.length() <= 0) return;
  unsigned char a[256], b[256];
  text.topstr(reinterpret_cast<char*>(a), 255);
  text2.topstr(reinterpret_cast<char*>(b), 255);
  LSetStr(wn, field, a, b, flag);
}

void CalcSyslistScroll(int wn, int rows, int control) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return;
  if (control < 0) {
    const int count = WdCnt(d->r4, kR4Controls);
    for (int i = 0; i < count && control < 0; i++)
      if (const Cdesc* cd = GetCdescp(d->r4, i); cd && cd->kind == k4StringList) control = i;
  }
  if (acdesc* a = control >= 0 ? WindowAcd(wn, control) : nullptr) a->rows = rows;
}

void PasteDropField(int wn, int mother, int field) {
  std::vector<int32_t> ids;
  FileDesc2* reg = WindowRecordListFile(wn);
  if (!RLGetSelectionIDs(wn, ids) || !reg || !WindowOpen(mother)) return;
  (void)field;
  for (int32_t id : ids) {
    if (id == -1) continue;
    record rec(reg);
    if (!m4_ReadPostIDNr(reg, id, rec.get_dpr())) continue;
    hstring code;
    rec.get_as_string(0, code);
    EFPaste(int16_t(mother), code, 1, true);
  }
}
