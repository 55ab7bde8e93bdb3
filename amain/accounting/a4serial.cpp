#include "accounting/a4serial.h"

#include <strings.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accounting/a4transcodes.h"
#include "base/hstring.h"
#include "base/m4time.h"
#include "engine/d4fatal.h"
#include "engine/d4thread.h"
#include "records/m4companies.h"
#include "records/m4convert.h"
#include "records/m4syncrules.h"
#include "base/m4thread.h"
#include "controls/w4repaint.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "engine/d4desc.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "base/m4collate.h"
#include "compiler/q4callin.h"
#include "base/m4runmodes.h"
#include "records/m4dbread.h"
#include "records/m4mainkey.h"
#include "records/m4record.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4rows.h"
#include "users/m4session.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

struct SeriesRow {
  int32_t start = 0, end = 0;
  m4date startDate{}, endDate{};
  std::string comment;
};

// The rows of the register's number-series block; none without one.
std::vector<SeriesRow> SeriesRows(const FileDesc2* reg) {
  std::vector<SeriesRow> rows;
  if (!reg->serialNoBlock[0]) return rows;
  BlockDesc* block = NameToBlock(reg->serialNoBlock);
  if (!block || block->kind == 1) return rows;
  void* loaded = BlockLoad(block);
  const M4Handle handle = loaded ? *static_cast<M4Handle*>(loaded) : nullptr;
  const int count = handle ? BlockRowCnt(block, handle) : 0;
  row r(block);
  for (int i = 0; i < count; i++) {
    BlockRowGet(block, handle, i, r.get_dpr());
    SeriesRow s;
    s.start = r.get_long("TSerStart");
    s.end = r.get_long("TSerEnd");
    r.get_date("StartDate", s.startDate);
    r.get_date("EndDate", s.endDate);
    hstring comment;
    r.get_string("TSerCom", comment);
    if (comment.data()) s.comment.assign(comment.data(), size_t(comment.length()));
    rows.push_back(s);
  }
  return rows;
}

bool Blank(const m4date& d) { return d.year == 0 && d.month == 0 && d.day == 0; }

bool QualifiesByDate(const SeriesRow& row, const m4date& date) {
  if (Blank(date)) return true;
  return (Blank(row.startDate) || DateComp(&date, &row.startDate) >= 0) &&
         (Blank(row.endDate) || DateComp(&date, &row.endDate) <= 0);
}

// The user's own number for the register (one of the session's series),
// -1 none.
int32_t OwnNumber(const char* name) {
  static const char* const kSeries[kSlotLastNumbers] = {"ORVc", "SHVc", "IVVc", "PUVc", "IPVc", "TRVc", "VIVc",
                                                        "OPVc", "CLInVc", "CLOutVc", "IVCashVc", "", "",
                                                        "RestAccVc", "POVc"};
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0) return -1;
  for (int k = 0; k < kSlotLastNumbers; k++)
    if (kSeries[k][0] && std::strcmp(kSeries[k], name) == 0) return GetSlotLastNumbers(slot).value[k];
  return -1;
}

}  // namespace

namespace {

bool TextType(int type) { return type == M4Str || type == M4Code || type == M4List || type == M4TokenList; }

std::string FieldName(const FieldDesc* f) { return std::string(reinterpret_cast<const char*>(f->name + 1), f->name[0]); }

// The key that bears the field's name; null when none.
KeyDesc* KeyNamed(const FileDesc2* reg, const std::string& name) {
  KeyDesc* k = FirstKey(reg);
  for (int i = 0; k && i <= reg->lastKey; i++, k = NextKey(k))
    if (k->name[0] == name.size() && std::memcmp(k->name + 1, name.data(), name.size()) == 0) return k;
  return nullptr;
}

// One past n inside first..last; -1 when n is last.
int32_t After(int32_t n, int32_t first, int32_t last) {
  if (n == last) return -1;
  return n >= first && n < last ? n + 1 : first;
}

// Transactions: numbered per year code of the date.
int32_t NextFreeTransaction(FileDesc2* reg, int32_t first, int32_t last, const m4date* date) {
  m4date none{};
  const int16_t year = GetIntYc(date ? date : &none);
  if (year < 2) return -1;
  if (!FieldNameDescC(reg, "IntYc") || !FieldNameDescC(reg, "Number")) return -1;
  record scratch(reg);
  scratch.set_integer("IntYc", year);
  scratch.set_long("Number", last);
  if (!m4_ReadLastLPMain(reg, scratch.get_dpr(), 2, kIxNearest, nullptr, nullptr)) return first;
  if (scratch.get_integer("IntYc") != year) return first;
  return After(scratch.get_long("Number"), first, last);
}

}  // namespace

int32_t NextFreeInTSer(FileDesc2* reg, int32_t first, int32_t last, const m4date* date, int keyField) {
  if (std::strcmp(reg->cname, "TRVc") == 0) return NextFreeTransaction(reg, first, last, date);
  char keyName[64] = {0};
  const FieldDesc* field = nullptr;
  const KeyDesc* key = nullptr;
  std::string keyByName;
  if (keyField >= 0) {
    if (keyField >= reg->fieldCount) return first;
    field = &FileFields(reg)[keyField];
    keyByName = FieldName(field);
    key = KeyNamed(reg, keyByName);
    if (!key) {
      key = GetCMainKey(reg, keyName);
      keyByName.clear();
    }
  } else {
    key = GetCMainKey(reg, keyName);
    field = key && key->segCount > 0 ? FieldFoDesc(reg, KeySegs(key)[0].segFo) : nullptr;
    if (!field && reg->fieldCount > 0) field = &FileFields(reg)[0];
  }
  if (!field || !key) return first;
  const int type = BaseType(field->type);
  const bool text = TextType(type);
  if (!text && type != M4Long) return first;
  const std::string name = FieldName(field);
  record scratch(reg);
  if (text) scratch.set_cstring(name.c_str(), std::to_string(last).c_str());
  else scratch.set_long(name.c_str(), last);
  const bool found = keyByName.empty()
                         ? m4_ReadLastLPMain(reg, scratch.get_dpr(), 1, kIxNearest, nullptr, nullptr)
                         : m4_ReadLastCKey(reg, keyByName.c_str(), scratch.get_dpr(), 1, kIxNearest, nullptr, nullptr);
  if (!found) return first;
  int32_t value;
  if (text) {
    hstring stored;
    scratch.get_string(name.c_str(), stored);
    hstring digits;
    digits.copy_data(stored.data(), stored.length());
    value = 0;
    M4FromStr(&value, M4Long, 0, digits, 0, 0);
  } else {
    value = scratch.get_long(name.c_str());
  }
  return After(value, first, last);
}

int32_t NextFreeSerNr(const char* registerName, const m4date& date, int32_t requested, bool ignoreUser,
                      const char* comment, int keyField) {
  FileDesc2* reg = NameToVc(gdefsp, registerName);
  if (!reg || reg->recLength <= 0) return -1;
  int32_t wanted = requested > 0 ? requested : -1;
  const int32_t own = ignoreUser ? -1 : OwnNumber(reg->cname);
  if (own > 0) wanted = own;
  const std::vector<SeriesRow> rows = SeriesRows(reg);
  if (rows.empty()) return NextFreeInTSer(reg, 1, 0x7FFFFFFF, &date, keyField);
  const std::string named = comment ? comment : "";
  bool byComment = false;
  if (!named.empty())
    for (const SeriesRow& row : rows) byComment = byComment || row.comment == named;
  for (const SeriesRow& row : rows) {
    if (!QualifiesByDate(row, date)) continue;
    if (wanted < 1 || byComment) {
      if (byComment && row.comment != named) continue;
    } else if (wanted < row.start || wanted > row.end) {
      continue;
    }
    const int32_t number = NextFreeInTSer(reg, row.start, row.end, &date, keyField);
    if (number != -1) return number;
  }
  return -1;
}

int32_t NextFreeSerNr(const record& rec) {
  FileDesc2* reg = rec.get_fnr();
  if (!reg) return -1;
  m4date today{};
  GetCurDate(&today);
  return NextFreeSerNr(reg->cname, today, -1, true, nullptr, -1);
}

void GetSerBlock(const FileDesc2* reg, char* out) {
  out[0] = 0;
  if (reg) std::snprintf(out, sizeof reg->serialNoBlock, "%s", reg->serialNoBlock);
}

// ---- Series locks ----

namespace {

std::mutex gSeriesMapLock;
std::map<std::pair<int, std::string>, std::unique_ptr<std::recursive_mutex>> gSeriesLocks;

std::recursive_mutex& SeriesMutex(const FileDesc2* reg) {
  std::lock_guard<std::mutex> guard(gSeriesMapLock);
  auto& slot = gSeriesLocks[{GetThreadCompno(), reg->cname}];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

}  // namespace

SeriesLock::SeriesLock(const FileDesc2* reg) : mutex_(reg ? &SeriesMutex(reg) : nullptr) {
  if (mutex_) mutex_->lock();
}

SeriesLock::~SeriesLock() {
  if (mutex_) mutex_->unlock();
}

bool NumbersOnInsert(const FileDesc2* reg) {
  if (!reg) return false;
  if (reg->flags & kRegHasAutoNumber) return true;
  static const char* const kNumbered[] = {"Attach2Vc", "MailVc", "M4JobVc"};
  for (const char* name : kNumbered)
    if (std::strcmp(reg->cname, name) == 0) return true;
  const FieldDesc* fields = FileFields(reg);
  for (int f = 0; fields && f < reg->fieldCount; f++)
    if (fields[f].fieldFlags & kAutoNumbering) return true;
  const KeyDesc* k = FirstKey(reg);
  for (int i = 0; k && i <= reg->lastKey; i++, k = NextKey(k))
    if ((k->keyFlags & kKeyMain) && (k->keyFlags & kKeyAutoNumber)) return true;
  return false;
}

void NumberingLock(FileDesc2* reg, bool take) {
  if (!NumbersOnInsert(reg)) return;
  if (take) SeriesMutex(reg).lock();
  else SeriesMutex(reg).unlock();
}

// ---- Numbering of records ----

void WCheckSerNr(FileDesc2* reg, void* newRec, void*, int16_t state) {
  if (state != 1 || !reg || !newRec) return;
  KeyDesc* k = FirstKey(reg);
  for (int i = 0; k && i <= reg->lastKey; i++, k = NextKey(k)) {
    if (k->segCount != 1 || !(k->keyFlags & kKeyMain) || !(k->keyFlags & kKeyAutoNumber)) continue;
    const FieldDesc* f = FieldFoDesc(reg, KeySegs(k)[0].segFo);
    if (!f || BaseType(f->type) != M4Long) continue;
    int32_t value;
    char* at = static_cast<char*>(newRec) + f->fo;
    std::memcpy(&value, at, 4);
    if (value > 0) continue;
    value = NextFreeInTSer(reg, 1, 9999999, nullptr, -1);
    std::memcpy(at, &value, 4);
  }
}

namespace {

// The auto-numbered fields of the register; the fatal stop for one that
// is not a 32-bit integer.
std::vector<int> AutonumberedFields(const FileDesc2* reg) {
  std::vector<int> out;
  const FieldDesc* fields = FileFields(reg);
  for (int f = 0; fields && f < reg->fieldCount; f++) {
    if (!(fields[f].fieldFlags & kAutoNumbering)) continue;
    if (BaseType(fields[f].type) != M4Long) M4Fatal("Auto Numbering only supported for long base-types", nullptr, M4NoType);
    out.push_back(f);
  }
  return out;
}

}  // namespace

void AssignAutonumberedFields(FileDesc2* reg, void* image) {
  if (!reg || !image) return;
  for (int f : AutonumberedFields(reg)) {
    char* at = static_cast<char*>(image) + FileFields(reg)[f].fo;
    int32_t value;
    std::memcpy(&value, at, 4);
    if (value != -1) continue;
    m4date today{};
    GetCurDate(&today);
    value = NextFreeSerNr(reg->cname, today, -1, false, nullptr, f);
    std::memcpy(at, &value, 4);
  }
}

void ClearAutonumberedFields(FileDesc2* reg, void* image) {
  if (!reg || !image) return;
  const int32_t none = -1;
  for (int f : AutonumberedFields(reg)) std::memcpy(static_cast<char*>(image) + FileFields(reg)[f].fo, &none, 4);
}

void AssignUUIDIfNeeded(FileDesc2* reg, void* image) {
  const FieldDesc* f = reg && image ? FieldNameDescC(reg, "UUID") : nullptr;
  if (!f) return;
  auto* id = reinterpret_cast<m4_uuid_t*>(static_cast<char*>(image) + f->fo);
  static const uint8_t zero[20] = {};
  if (std::memcmp(id, zero, sizeof zero) != 0) return;
  MakeUUID(GetThreadDV(), id);
}

namespace {

// The register whose number series is the named block; null when none.
FileDesc2* RegisterOfSeries(const char* blockName) {
  for (int inr = 1; inr <= RegisterCount(); inr++) {
    FileDesc2* reg = GetFideFromInr(inr);
    if (reg && reg->serialNoBlock[0] && strcasecmp(reg->serialNoBlock, blockName) == 0) return reg;
  }
  return nullptr;
}

// The rows of a row block shown in a window: a row-block window (type 9)
// keeps their handle at the start of its record area, any other at the
// block's matrix field; null when it keeps none.
M4Handle* WindowRows(int wn, const BlockDesc* block) {
  char* area = static_cast<char*>(GetRa(wn));
  if (!area || block->kind == 1) return nullptr;
  if (WindowType(wn) == 9) return reinterpret_cast<M4Handle*>(area);
  const FieldDesc* f = BlockFields(block);
  for (int i = 0; f && i < block->fieldCount; i++)
    if (f[i].type == M4Matrix) return reinterpret_cast<M4Handle*>(area + f[i].fo);
  return nullptr;
}

m4date CriteriaDate(const FileDesc2* reg, const void* image, const char* name) {
  m4date d{};
  if (FieldNameDescC(reg, name)) F4GetDate(reg, image, name, &d);
  return d;
}

}  // namespace

void MagicSerialFix(int spec, int blockWn) {
  FileDesc2* criteria = WindowFile(spec);
  const void* image = GetRa(spec);
  BlockDesc* block = WindowBlock(short(blockWn));
  if (!criteria || !image || !block) return;
  M4Handle* rows = WindowRows(blockWn, block);
  FileDesc2* reg = RegisterOfSeries(block->cname);
  if (!rows || !reg) return;
  const m4date split = CriteriaDate(criteria, image, "sStartDate");
  const m4date resume = CriteriaDate(criteria, image, "sEndDate");
  const int32_t gap = FieldNameDescC(criteria, "long1") ? F4GetLong(criteria, image, "long1") : 0;
  if (Blank(split)) return;
  const int before = IsLoadedHandle(*rows) ? BlockRowCnt(block, *rows) : 0;
  for (int i = 0; i < before; i++) {
    row r(block);
    BlockRowGet(block, *rows, i, r.get_dpr());
    m4date from{}, to{};
    r.get_date("StartDate", from);
    r.get_date("EndDate", to);
    // The row must be in force on the split date; an open end never is.
    if (Blank(to) || DateComp(&to, &split) < 0) continue;
    if (!Blank(from) && DateComp(&from, &split) > 0) continue;
    const int32_t next = NextFreeInTSer(reg, r.get_long("TSerStart"), r.get_long("TSerEnd"), &split, -1);
    // A full range has no next number to split at: it stays as it is
    // rather than end at -1.
    if (next < 0) continue;
    row continued(r);
    continued.set_date("StartDate", resume);
    continued.set_long("TSerStart", next + gap);
    r.set_date("EndDate", split);
    r.set_long("TSerEnd", next);
    BlockRowPut(block, rows, i, r.get_dpr());
    BlockRowInsert(block, rows, BlockRowCnt(block, *rows), continued.get_dpr());
  }
  SetUpdate(short(blockWn));
}

// ---- Items, synchronised ranges and the warn option ----

bool FindItemVAR(const unsigned char* code, unsigned char* separator, unsigned char* mask) {
  if (separator) separator[0] = 0;
  if (mask) mask[0] = 0;
  const std::string item(reinterpret_cast<const char*>(code + 1), code[0]);
  // Item ranges kept with varieties in every case.
  if (BlockDesc* masks = NameToBlock("VARMaskBlock"); masks && BlockMatrix(masks)) {
    block b(masks, true);
    row r(masks);
    for (int i = 0, n = b.count_rows(); i < n; i++) {
      b.get_row(i, r);
      unsigned char from[256], to[256];
      r.get_pstring("FrItem", from, 255);
      r.get_pstring("ToItem", to, 255);
      if (code[0] < from[0]) continue;
      if (strpU2comp(from[0], from, code) <= 0 && strpU2comp(to[0], to, code) >= 0) return true;
    }
  }
  FileDesc2* items = NameToVc(gdefsp, "INVc");
  if (!items || items->recLength <= 0 || !FieldNameDescC(items, "Code")) return false;
  record r(items);
  auto readItem = [&](const std::string& c) {
    r.clear();
    r.set_cstring("Code", c.c_str());
    return m4_ReadFirstLPMain(items, r.get_dpr(), 1, kIxExact, nullptr, nullptr);
  };
  bool found = readItem(item);
  if (!found) {
    const size_t dot = item.find('.');
    if (dot != std::string::npos) found = readItem(item.substr(0, dot));
  }
  if (!found) return false;
  unsigned char varMask[256] = {0};
  if (FieldNameDescC(items, "VARMask")) r.get_pstring("VARMask", varMask, 255);
  if (mask) std::memcpy(mask, varMask, size_t(varMask[0]) + 1);
  if (separator) {
    separator[0] = 1;
    separator[1] = '.';
  }
  return varMask[0] > 0;
}

bool ReadFirstItem(const unsigned char* code, void* itemImage, bool flag1, bool flag2) {
  FileDesc2* items = NameToVc(gdefsp, "INVc");
  if (!items || !itemImage) return false;
  hstring text;
  text.copy_data(reinterpret_cast<const char*>(code + 1), code[0]);
  bool result = false;
  if (!CallQslTextRecordFlags("ReadFirstItem", text, items, itemImage, flag1, flag2, &result)) return false;
  return result;
}

bool WarnOnDelete() {
  BlockDesc* desc = NameToBlock("LocalMachineBlock");
  if (!desc || desc->kind == 0) return false;
  const FieldDesc* fields = BlockFields(desc);
  for (int f = 0; fields && f < desc->fieldCount; f++)
    if (fields[f].name[0] == 12 && std::memcmp(fields[f].name + 1, "WarnOnDelete", 12) == 0) {
      block b(desc, true);
      return b.get_int("WarnOnDelete") != 0;
    }
  return false;
}

bool SuggestSerialNos() { return !ServingClient(); }

namespace {

void TraceNoSeries(const std::string& name) {
  M4Trace("Trying to update sync:ed numberseries for register without number series", name.c_str(), M4CStr);
}

}  // namespace

void UpdateSyncNumberSeries(FileDesc2* reg, void* image) {
  if (!reg || !image) return;
  if (std::strcmp(reg->cname, "SynkDBIDRegVc") != 0 && std::strcmp(reg->cname, "SynkGlobalDBIDRegVc") != 0) return;
  const ArDesc* matrix = FileMatrix(reg);
  if (!matrix) return;
  record source(reg);
  source.copy(image);
  struct Range {
    std::string name;
    int32_t from, to;
  };
  std::vector<Range> ranges;
  row r(reg);
  for (int i = 0, n = source.count_rows(); i < n; i++) {
    source.get_row(i, r);
    hstring name;
    r.get_string("FileName", name);
    ranges.push_back({name.data() ? std::string(name.data(), size_t(name.length())) : "", r.get_long("From"),
                      r.get_long("To")});
  }
  auto seriesOf = [](const std::string& name) -> BlockDesc* {
    FileDesc2* target = NameToVc(gdefsp, name.c_str());
    if (!target || !target->serialNoBlock[0]) return nullptr;
    BlockDesc* b = NameToBlock(target->serialNoBlock);
    return b && BlockMatrix(b) ? b : nullptr;
  };
  for (const Range& range : ranges)
    if (!seriesOf(range.name)) TraceNoSeries(range.name);
  for (const Range& range : ranges) {
    BlockDesc* series = seriesOf(range.name);
    if (!series) {
      TraceNoSeries(range.name);
      continue;
    }
    PurgeBlockFromCache(series);
    block b(series, true);
    bool overlaps = false;
    row stored(series);
    for (int i = 0, n = b.count_rows(); i < n && !overlaps; i++) {
      b.get_row(i, stored);
      const int32_t start = stored.get_long("TSerStart"), end = stored.get_long("TSerEnd");
      overlaps = (range.from >= start && range.from <= end) || (range.to >= start && range.to <= end) ||
                 (range.from <= start && range.to >= end);
    }
    if (overlaps) continue;
    row added(series);
    added.set_long("TSerStart", range.from);
    added.set_long("TSerEnd", range.to);
    b.make_updatable();
    b.add_row(added);
    HBlockSet(series, *static_cast<M4Handle*>(b.updatable_data()));
    PurgeBlockFromCache(series);
  }
}
