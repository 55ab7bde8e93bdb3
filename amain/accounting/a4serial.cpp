#include "accounting/a4serial.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "controls/w4repaint.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "engine/d4desc.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "records/m4blockcache.h"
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

int32_t NextFreeInTSer(FileDesc2* reg, int32_t first, int32_t last) {
  if (std::strcmp(reg->cname, "TRVc") == 0) return -1;
  char keyName[64];
  const KeyDesc* key = GetCMainKey(reg, keyName);
  const FieldDesc* field = key && key->segCount > 0 ? FieldFoDesc(reg, KeySegs(key)[0].segFo) : nullptr;
  if (!field && reg->fieldCount > 0) field = &FileFields(reg)[0];
  if (!field || !key) return first;
  const int type = BaseType(field->type);
  const bool text = type == M4Str || type == M4Code || type == M4List || type == M4TokenList;
  if (!text && type != M4Long) return first;
  const std::string name(reinterpret_cast<const char*>(field->name + 1), field->name[0]);
  record scratch(reg);
  if (text) {
    scratch.set_cstring(name.c_str(), std::to_string(last).c_str());
  } else {
    scratch.set_long(name.c_str(), last);
  }
  if (!m4_ReadLastLPMain(reg, scratch.get_dpr(), 1, kIxNearest, nullptr, nullptr)) return first;
  int32_t found;
  if (text) {
    hstring value;
    scratch.get_string(name.c_str(), value);
    found = int32_t(std::strtol(value.data() ? std::string(value.data(), size_t(value.length())).c_str() : "0", nullptr, 10));
  } else {
    found = scratch.get_long(name.c_str());
  }
  if (found == last) return -1;
  return found >= first && found < last ? found + 1 : first;
}

int32_t NextFreeSerNr(const char* registerName, const m4date& date, int32_t requested, bool ignoreUser,
                      const char* comment) {
  FileDesc2* reg = NameToVc(gdefsp, registerName);
  if (!reg || reg->recLength <= 0) return -1;
  int32_t wanted = requested > 0 ? requested : -1;
  const int32_t own = ignoreUser ? -1 : OwnNumber(reg->cname);
  if (own > 0) wanted = own;
  const std::vector<SeriesRow> rows = SeriesRows(reg);
  if (rows.empty()) return NextFreeInTSer(reg, 1, 0x7FFFFFFF);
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
    const int32_t number = NextFreeInTSer(reg, row.start, row.end);
    if (number != -1) return number;
  }
  return -1;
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
    const int32_t next = NextFreeInTSer(reg, r.get_long("TSerStart"), r.get_long("TSerEnd"));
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
