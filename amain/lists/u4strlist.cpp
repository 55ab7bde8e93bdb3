#include "lists/u4strlist.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/oslists.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4fatal.h"
#include "commands/w4selectstr.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4repaint.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "lists/u4datalist.h"
#include "lists/u4rlselect.h"
#include "lists/u4strsel.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "winmgr/w4window.h"

namespace {

std::map<int, int> g_slReloads;
std::map<int, uint32_t> g_fullTraced;  // window -> opening serial traced

// The most rows a list holds: its row count is a signed 16-bit number.
constexpr size_t kMaxStringListRows = 32767;

bool RefuseFull(int wn, size_t rows) {
  if (rows < kMaxStringListRows) return false;
  const WindDesc* d = WindowDesc(wn);
  auto it = g_fullTraced.find(wn);
  if (d && (it == g_fullTraced.end() || it->second != d->serial)) {
    g_fullTraced[wn] = d->serial;
    M4Trace("String list full: 32767 rows");
  }
  return true;
}

std::string RowText(const std::string& row) { return row.substr(1, uint8_t(row[0])); }

// The data-list area of the window (its last control of kind 86); null
// when it has none.
const std::vector<uint8_t>* DataArea(int wn) {
  const acdesc* a = WindowDesc(wn) ? WindowAcpOfType(wn, 86) : nullptr;
  return a && a->listData ? a->listData.get() : nullptr;
}

bool DataListWindow(int wn) { return WindowDesc(wn) && WindowCnOfType(wn, 86) >= 0; }

// Whether a string-list row is seen through the select string.
bool SeenText(int wn, const std::string& text, const std::string& select) {
  return select.empty() || SelectStringMatch(text, select) || WindowIsNamedClass(short(wn), "KestavoWClass");
}

// Every change of any window's rows counts up: a window's seen rows found
// so far stay good while the count, the window's opening, its rows and the
// select string stay the same.
uint64_t g_rowsVersion = 1;
void RowsChanged() { g_rowsVersion++; }

// Per window: the positions of the rows seen through the select string, as
// far as a reader has asked. Readers map rows one by one (row n, then
// n + 1), and testing the select string on every row before n for each
// would cost a pass over the list per row.
struct SeenRows {
  uint32_t serial = 0;
  const std::vector<std::string>* rows = nullptr;
  uint64_t version = 0;
  std::string select;
  std::vector<uint32_t> at;  // positions of seen rows 0, 1, ...
  size_t scanned = 0;        // rows tested so far
};
std::map<int, SeenRows> g_seenRows;

// The position of seen row n in rows; -1 when there is none. With all the
// list is tested (the count of seen rows is then at's size).
long SeenRowAt(int wn, const std::vector<std::string>& rows, long n, const std::string& select) {
  const WindDesc* d = WindowDesc(wn);
  SeenRows& seen = g_seenRows[wn];
  if (seen.serial != d->serial || seen.rows != &rows || seen.version != g_rowsVersion || seen.select != select ||
      seen.scanned > rows.size()) {
    seen = SeenRows();
    seen.serial = d->serial;
    seen.rows = &rows;
    seen.version = g_rowsVersion;
    seen.select = select;
  }
  while ((n < 0 || seen.at.size() <= size_t(n)) && seen.scanned < rows.size()) {
    if (SeenText(wn, RowText(rows[seen.scanned]), select)) seen.at.push_back(uint32_t(seen.scanned));
    seen.scanned++;
  }
  return n >= 0 && size_t(n) < seen.at.size() ? long(seen.at[size_t(n)]) : -1;
}

bool SeenDataRow(const DataListRow& r, const std::string& select) {
  if (select.empty()) return true;
  for (const auto& p : r.pairs)
    if (SelectStringMatch(p.second, select)) return true;
  return false;
}

// The seen data-list row numbered n; false when there is none.
bool SeenDataListRow(int wn, int n, DataListRow* out) {
  const std::vector<uint8_t>* area = DataArea(wn);
  if (!area) return false;
  const std::string select = GetWindowSelectString(wn, 0);
  int seen = 0;
  bool found = false;
  WalkDataList(area->data(), area->size(), [&](const DataListRow& r) {
    if (!SeenDataRow(r, select)) return true;
    if (seen++ == n) {
      *out = r;
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

void CopyPString(unsigned char* out, const std::string& text) {
  size_t n = text.size() > 255 ? 255 : text.size();
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text.data(), n);
}

std::vector<std::string>* SlRows(int wn, bool create) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return nullptr;
  if (!d->listh && create) d->listh = new std::vector<std::string>();
  return d->listh;
}

// The longest start of text within 255 bytes ending on a character.
size_t SlCutLength(const unsigned char* text, size_t n) {
  if (n <= 255) return n;
  n = 255;
  while (n > 0 && (text[n] & 0xC0) == 0x80) n--;
  return n;
}

void SlPutPString(std::string& row, const unsigned char* text, size_t n) {
  n = SlCutLength(text, n);
  row.push_back(char(n));
  row.append(reinterpret_cast<const char*>(text), n);
}

void SlAppend(int wn, const unsigned char* text, size_t textLength, const unsigned char* tag, size_t tagLength,
            int16_t flag, int32_t colour) {
  std::vector<std::string>* rows = SlRows(wn, true);
  if (!rows || RefuseFull(wn, rows->size())) return;
  std::string row;
  SlPutPString(row, text, textLength);
  SlPutPString(row, tag, tagLength);
  row.append(reinterpret_cast<const char*>(&flag), 2);
  row.append(reinterpret_cast<const char*>(&colour), 4);
  rows->push_back(std::move(row));
  RowsChanged();
  CalcSyslistScroll(wn, int(rows->size()));
}

std::string MakeRow(const unsigned char* text, size_t textLength, const unsigned char* tag, size_t tagLength) {
  std::string row;
  SlPutPString(row, text, textLength);
  SlPutPString(row, tag, tagLength);
  const int16_t flag = 0;
  const int32_t colour = 0;
  row.append(reinterpret_cast<const char*>(&flag), 2);
  row.append(reinterpret_cast<const char*>(&colour), 4);
  return row;
}

}  // namespace

void LSetStr(int wn, int, const unsigned char* text, const unsigned char* tag, int16_t flag, int32_t colour) {
  static const unsigned char empty[1] = {0};
  if (!text) text = empty;
  if (!tag) tag = empty;
  SlAppend(wn, text + 1, text[0], tag + 1, tag[0], flag, colour);
}

void LSetStr(int wn, int field, const unsigned char* text, const unsigned char* tag, int16_t flag) {
  LSetStr(wn, field, text, tag, flag, 0);
}

void LSetStr(int wn, int, const hstring& text) {
  if (text.length() <= 0) return;
  SlAppend(wn, reinterpret_cast<const unsigned char*>(text.data()), size_t(text.length()), nullptr, 0, 0, 0);
}

bool LM4GetCell(int wn, int n, unsigned char* text, unsigned char* tag, int16_t* flag, int32_t* colour) {
  if (wn < 1 || wn > 100 || !WindowDesc(wn)) return false;
  if (DataListWindow(wn)) {
    DataListRow r;
    const bool found = SeenDataListRow(wn, n, &r);
    if (text) CopyPString(text, found && !r.pairs.empty() ? r.pairs.front().second : std::string());
    if (tag) CopyPString(tag, found ? r.text : std::string());
    if (flag) *flag = 0;
    return found;
  }
  std::vector<std::string>* rows = SlRows(wn, false);
  if (!rows || rows->empty() || n < 0) return false;
  const std::string select = text ? GetWindowSelectString(wn, 0) : std::string();
  const long at = SeenRowAt(wn, *rows, n, select);
  if (at < 0) return false;
  const std::string& row = (*rows)[size_t(at)];
  const unsigned char* p = reinterpret_cast<const unsigned char*>(row.data());
  const size_t textLength = p[0], tagLength = p[1 + textLength];
  if (text) std::memcpy(text, p, 1 + textLength);
  if (tag) std::memcpy(tag, p + 1 + textLength, 1 + tagLength);
  const unsigned char* tail = p + 2 + textLength + tagLength;
  if (flag) std::memcpy(flag, tail, 2);
  if (colour) std::memcpy(colour, tail + 2, 4);
  return true;
}

void LM4GetCell(int wn, int n, hstring& out) {
  unsigned char text[256];
  out.copyc("");
  if (LM4GetCell(wn, n, text, nullptr, nullptr)) out.copy_data(text + 1, text[0]);
}

int LM4ListLength(int wn) {
  if (wn < 1 || wn > 100 || !WindowDesc(wn)) return 0;
  const std::string select = GetWindowSelectString(wn, 0);
  if (DataListWindow(wn)) {
    const std::vector<uint8_t>* area = DataArea(wn);
    int n = 0;
    if (area)
      WalkDataList(area->data(), area->size(), [&](const DataListRow& r) {
        n += SeenDataRow(r, select) ? 1 : 0;
        return true;
      });
    return n;
  }
  std::vector<std::string>* rows = SlRows(wn, false);
  if (!rows) return 0;
  (void)SeenRowAt(wn, *rows, -1, select);
  return int(g_seenRows[wn].at.size());
}

void InsertSLRow(std::vector<std::string>& rows, size_t index, const hstring& text, const hstring& tag, int16_t) {
  const std::string row = MakeRow(reinterpret_cast<const unsigned char*>(text.data()), size_t(text.length()),
                                  reinterpret_cast<const unsigned char*>(tag.data()), size_t(tag.length()));
  rows.insert(rows.begin() + std::ptrdiff_t(index < rows.size() ? index : rows.size()), row);
  RowsChanged();
}

void LSetStrSort(int wn, int, const hstring& text) {
  if (!WindowDesc(wn) || text.length() <= 0) return;
  std::vector<std::string>* rows = SlRows(wn, true);
  // The row is stored cut to 255 bytes: compare what will be stored.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  hstring mine;
  mine.copy_data(text.data(), int(SlCutLength(bytes, size_t(text.length()))));
  // Case-blind in the interface language's order; an equal text is
  // already there and is not added again.
  size_t at = 0;
  for (; at < rows->size(); at++) {
    const std::string row = RowText((*rows)[at]);
    hstring theirs;
    theirs.copy_data(row.data(), int(row.size()));
    const int c = mine.ucmp(theirs);
    if (c == 0) return;
    if (c < 0) break;
  }
  if (RefuseFull(wn, rows->size())) return;
  InsertSLRow(*rows, at, mine, hstring(), 0);
  CalcSyslistScroll(wn, int(rows->size()) + 1);
}

void LSetStr2(int wn, int, int, const hstring& text) {
  std::vector<std::string>* rows = SlRows(wn, false);
  size_t bytes = 2;
  if (rows)
    for (const std::string& r : *rows) bytes += r.size();
  if (bytes > 10000) LM4DelAllRows(wn);
  rows = SlRows(wn, true);
  if (!rows || RefuseFull(wn, rows->size())) return;
  InsertSLRow(*rows, 0, text, hstring(), 0);
  CalcSyslistScroll(wn, int(rows->size()) + 1);
}

int GetSelectedSLData(int wn, unsigned char* text, unsigned char* tag, int16_t* flag) {
  text[0] = tag[0] = 0;
  const int n = SelList(wn);
  if (n >= 0) LM4GetCell(wn, n, text, tag, flag);
  return 0;
}

void DL4GetColumn(int wn, int n, const std::string& column, std::string& out) {
  out.clear();
  DataListRow r;
  if (!SeenDataListRow(wn, n, &r)) return;
  for (const auto& p : r.pairs)
    if (p.first == column) {
      out = p.second;
      return;
    }
}

void SyslistSel(int wn, int n) {
  LM4SetSelect(wn, n, 0);
  if (IsUpdateSet(wn)) return;
  std::vector<std::string>* rows = SlRows(wn, false);
  if ((rows && int(rows->size()) >= n) || DataListWindow(wn)) {
    unsigned char result = 0;
    CallQslWA("SysListClick", wn, wn, n, &result);
  }
}

void LM4DelAllRows(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  delete d->listh;
  d->listh = nullptr;
  RowsChanged();
  if (!WindowHasStringList(wn)) return;
  if (const WcdType* w = WindowWcdp(wn, 1); w && w->dataListControl >= 0)
    if (acdesc* a = WindowAcd(wn, w->dataListControl)) {
      a->scroll = 0;
      a->rows = 0;
    }
  if (acdesc* a = WindowAcpOfType(wn, 86); a && a->listData) a->listData->assign(8, 0);
}

void LM4SetSelect(int wn, int n, int) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (d->seltype != 2) DeselectAll(wn);
  d->seltype = 2;
  d->selrow = n;
  OSSLSetNoSelected(wn, n + 1);
}

int SelList(int wn) {
  WindDesc* d = WindowDesc(wn);
  // The archive list holds the selection: its selected row.
  if (d && d->seltype == 5) return OSGetArchiveSelection(wn);
  if (!d || d->seltype != 2) return -1;
  const int n = OSGetListSelection(wn);
  return n >= 0 ? int16_t(n) : -1;
}

void LM4Update(int wn) {
  if (!WindowDesc(wn)) return;
  g_slReloads[wn]++;
  // The native lists reload on the main thread; another thread asks for
  // it through the window's update.
  if (IsMainThread())
    SetTablesToReload(wn);
  else
    SetUpdate(short(wn), 1);
}

int ListReloadsAsked(int wn) {
  auto it = g_slReloads.find(wn);
  return it == g_slReloads.end() ? 0 : it->second;
}

int GetCurrentCallListSel(int wn) {
  const WcdType* w = WindowDesc(wn) ? WindowWcdp(wn, 1) : nullptr;
  const acdesc* a = w && w->statusFieldControl >= 0 ? WindowAcd(wn, w->statusFieldControl) : nullptr;
  return a ? a->sel : -1;
}

void GetSelDI(const unsigned char* name, int n, unsigned char* out) {
  std::memcpy(out, name, size_t(1 + name[0]));
  FileDesc2* reg = NameToVc(nullptr, "DIVc");
  if (!reg || n < 0) return;
  const std::string key = "DICode:" + std::string(reinterpret_cast<const char*>(name + 1), name[0]);
  record rec(reg);
  int32_t recid = -1;
  if (!Do_ReadMlistRow(reg, n + 1, rec.get_dpr(), key.c_str(), &recid, false)) return;
  hstring code;
  rec.get_string("Code", code);
  const size_t length = code.length() > 20 ? 20 : size_t(code.length());
  out[0] = uint8_t(length);
  std::memcpy(out + 1, code.data(), length);
}
