#include "winmgr/w4listrows.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "controls/w4control.h"
#include "controls/w4matrix.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "lists/u4rlselect.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"
#include "winmgr/w4furniture.h"

namespace {

void Put32(std::vector<uint8_t>& a, size_t at, uint32_t v) {
  a[at] = uint8_t(v >> 24);
  a[at + 1] = uint8_t(v >> 16);
  a[at + 2] = uint8_t(v >> 8);
  a[at + 3] = uint8_t(v);
}

uint32_t Get32(const std::vector<uint8_t>& a, size_t at) {
  return uint32_t(a[at]) << 24 | uint32_t(a[at + 1]) << 16 | uint32_t(a[at + 2]) << 8 | a[at + 3];
}

void Add16(std::vector<uint8_t>& a, int16_t v) {
  a.push_back(uint8_t(uint16_t(v) >> 8));
  a.push_back(uint8_t(v));
}

int16_t Get16(const std::vector<uint8_t>& a, size_t at) { return int16_t(uint16_t(a[at]) << 8 | a[at + 1]); }

// A length-byte string of at most 255 bytes.
void AddP(std::vector<uint8_t>& a, const hstring& text) {
  const int n = std::min(255, std::max(0, text.length()));
  a.push_back(uint8_t(n));
  if (n > 0) a.insert(a.end(), text.data(), text.data() + n);
}

// The run-time state of the control named name; null when none.
acdesc* NamedControl(int16_t wn, const hstring& name, int* index) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return nullptr;
  const int count = WdCnt(d->r4, kR4Controls);
  for (int i = 0; i < count; i++) {
    const Cdesc* cd = GetCdescp(d->r4, i);
    if (cd && ControlHasName(cd, name)) {
      if (index) *index = i;
      return WindowAcd(wn, i);
    }
  }
  return nullptr;
}

// Brings the last row's length up to date.
void CloseLastRow(std::vector<uint8_t>& a) {
  const uint32_t last = Get32(a, 4);
  if (last > 0 && last + 4 <= a.size()) Put32(a, last, uint32_t(a.size() - last));
}

}  // namespace

void AddListRow(int16_t wn, const hstring& control, int16_t first, const hstring& text, int16_t second,
                int16_t third) {
  int index = -1;
  acdesc* a = NamedControl(wn, control, &index);
  if (!a) return;
  if (!a->listData) a->listData = std::make_shared<std::vector<uint8_t>>(8, uint8_t(0));
  std::vector<uint8_t>& area = *a->listData;
  const uint32_t rows = Get32(area, 0) + 1;
  Put32(area, 0, rows);
  CloseLastRow(area);
  Put32(area, 4, uint32_t(area.size()));
  area.insert(area.end(), 4, uint8_t(0));
  Add16(area, first);
  AddP(area, text);
  Add16(area, second);
  Add16(area, third);
  CalcSyslistScroll(wn, int(rows), index);
}

void AddListData(int16_t wn, const hstring& control, const hstring& name, const hstring& value) {
  acdesc* a = NamedControl(wn, control, nullptr);
  if (!a || !a->listData) return;
  std::vector<uint8_t>& area = *a->listData;
  AddP(area, name);
  AddP(area, value);
  CloseLastRow(area);
}

const std::vector<uint8_t>* ListData(int16_t wn, const hstring& control) {
  acdesc* a = NamedControl(wn, control, nullptr);
  return a && a->listData ? a->listData.get() : nullptr;
}

std::vector<ListDataRow> ReadListData(const std::vector<uint8_t>& area) {
  std::vector<ListDataRow> out;
  if (area.size() < 8) return out;
  const uint32_t count = Get32(area, 0);
  const uint32_t lastStart = Get32(area, 4);
  size_t at = 8;
  for (uint32_t n = 0; n < count && at < area.size(); n++) {
    uint32_t length = 0;
    if (at + 4 > area.size()) break;
    length = Get32(area, at);
    // The last row may still be open (length 0): it runs to the end.
    if (length == 0 && at == lastStart) length = uint32_t(area.size() - at);
    if (length < 11 || length > area.size() - at) break;
    const size_t end = at + length;
    ListDataRow r;
    size_t p = at + 4;
    r.first = Get16(area, p);
    p += 2;
    const size_t textLength = area[p];
    if (p + 1 + textLength + 4 > end) break;
    r.text.assign(reinterpret_cast<const char*>(&area[p + 1]), textLength);
    p += 1 + textLength;
    r.second = Get16(area, p);
    r.third = Get16(area, p + 2);
    p += 4;
    while (p < end) {
      const size_t a = area[p];
      if (p + 1 + a >= end) break;
      const size_t b = area[p + 1 + a];
      if (p + 2 + a + b > end) break;
      r.pairs.emplace_back(std::string(reinterpret_cast<const char*>(&area[p + 1]), a),
                           std::string(reinterpret_cast<const char*>(&area[p + 2 + a]), b));
      p += 2 + a + b;
    }
    out.push_back(std::move(r));
    at = end;
  }
  return out;
}

bool WindowUsesFixedFontStringList(int16_t wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  if (d->r4) {
    const int count = WdCnt(d->r4, kR4Controls);
    for (int i = 0; i < count; i++)
      if (const Cdesc* cd = GetCdescp(d->r4, i); cd && cd->kind == k4StringList) return cd->style2 != 0;
  }
  for (const char* c : {"RestAccDClass", "CUNPTSSClass", "RestAccClassNPTSSClass"})
    if (strcasecmp(d->wclass, c) == 0) return true;
  return false;
}

int MatrixRowTypeFo(int16_t wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return -1;
  const MatrixDesc* m = WindowMatrix(wn);
  int fo = m ? m->rowTypeFo : -1;
  if (fo >= 0) return fo;
  FileDesc2* reg = WindowFile(wn);
  const RowFieldDesc* first = reg ? RowFieldFoDesc(reg, 1, 0) : nullptr;
  const bool stpFirst = first && first->type == M4Int && first->name[0] == 3 &&
                        std::memcmp(first->name + 1, "stp", 3) == 0;
  if (stpFirst && strcasecmp(d->wclass, "WindowDefinitionDClass") != 0 &&
      strcasecmp(d->wclass, "RegisterDefinitionDClass") != 0)
    fo = first->fo;
  return fo;
}

int RowTypeAt(const void* rowBytes, int fo) {
  if (!rowBytes || fo < 0) return 1;
  int16_t type;
  std::memcpy(&type, static_cast<const char*>(rowBytes) + fo, sizeof type);
  return type;
}

int MatrixRowType(int16_t wn, row& r) { return r.get_dpr() ? RowTypeAt(r.get_dpr(), MatrixRowTypeFo(wn)) : 1; }

int MatrixRowType(int16_t wn, int rowNumber) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->ra || rowNumber < 0) return 1;
  const int fo = MatrixRowTypeFo(wn);
  if (fo < 0) return 1;
  FileDesc2* reg = WindowFile(wn);
  if (!reg) {
    // A row-block settings window keeps its rows handle at the start of
    // its record area.
    const WcdType* wcd = WindowWcdp(wn, 1);
    BlockDesc* block = wcd && wcd->kind == 9 ? WindowBlock(wn) : nullptr;
    const M4Handle rows = block ? *static_cast<M4Handle*>(d->ra) : nullptr;
    if (!block || rowNumber >= BlockRowCnt(block, rows)) return 1;
    row r(block);
    BlockRowGet(block, rows, rowNumber, r.get_dpr());
    return MatrixRowType(wn, r);
  }
  // The type is read where the row lies, without a copy of the row.
  if (rowNumber >= MatRowCnt(reg, 0, d->ra)) return 1;
  bool error = false;
  return RowTypeAt(MatRowRef(reg, d->ra, rowNumber, &error), fo);
}

bool InvalidTest(FileDesc2* reg, const void* image) {
  if (!reg || !image || reg->invalidFo < 0) return false;
  int16_t mark;
  std::memcpy(&mark, static_cast<const char*>(image) + reg->invalidFo, sizeof mark);
  return mark != 0;
}

bool MRowStruckOver(int16_t wn, int rowNumber, FileDesc2* reg, void* image) {
  if (!reg || !image || rowNumber < 0) return false;
  record rc(reg, image, nullptr);
  if (rowNumber >= rc.count_rows()) return false;
  if (InvalidTest(reg, image)) return true;
  const MatrixDesc* m = WindowMatrix(wn);
  if (!m || m->overstrikeFo < 0) return false;
  row r(reg);
  rc.get_row(rowNumber, r);
  int16_t flag;
  std::memcpy(&flag, static_cast<const char*>(r.get_dpr()) + m->overstrikeFo, sizeof flag);
  return flag != 0;
}

bool MRowStruckOver(int16_t wn, int rowNumber) {
  WindDesc* d = WindowDesc(wn);
  return d && MRowStruckOver(wn, rowNumber, WindowFile(wn), d->ra);
}

void DisposeRLRow(void* p) {
  RLRow* r = static_cast<RLRow*>(p);
  if (!r) return;
  if (r->data && r->data != reinterpret_cast<void*>(-1)) std::free(r->data);
  std::free(r);
}
