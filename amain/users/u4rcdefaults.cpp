#include "users/u4rcdefaults.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/m4time.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "defs/d8winhooks.h"
#include "engine/d4types.h"
#include "records/m4dbapi.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "users/u4curuser.h"
#include "users/u4seams.h"
#include "values/m4date.h"
#include "values/m4val.h"

namespace {

bool Has(const record& rc, const char* name) { return RecordFieldNumber(rc.get_fnr(), name) >= 0; }

std::string Str(const record& rc, const char* name) {
  if (!Has(rc, name)) return std::string();
  hstring v;
  rc.get_string(name, v);
  return std::string(v.data() ? v.data() : "", size_t(v.length() > 0 ? v.length() : 0));
}
void SetStr(record& rc, const char* name, const std::string& text) {
  if (!Has(rc, name)) return;
  hstring v;
  v.copy_data(text.data(), int(text.size()));
  rc.set_string(name, v);
}
int16_t Int(const record& rc, const char* name) { return Has(rc, name) ? rc.get_integer(name) : 0; }
void SetInt(record& rc, const char* name, int16_t value) {
  if (Has(rc, name)) rc.set_integer(name, value);
}
void SetDate(record& rc, const char* name, const m4date& value) {
  if (Has(rc, name)) rc.set_date(name, value);
}

bool Blank(const m4date& d) { return d.year == 0; }
// -1, 0, 1 as a is before, on or after b.
int Compare(const m4date& a, const m4date& b) {
  const long x = long(a.year) * 10000 + a.month * 100 + a.day, y = long(b.year) * 10000 + b.month * 100 + b.day;
  return x < y ? -1 : x > y ? 1 : 0;
}
std::string DateText(const m4date& d) {
  if (Blank(d)) return std::string();
  unsigned char text[256] = {0};
  DateToStr(&d, text);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// The first two dates of a settings block's row; false when the block has
// no such row or its first two members are not dates.
bool BlockRowDates(const char* blockName, int n, m4date* from, m4date* to) {
  BlockDesc* desc = NameToBlock(blockName);
  if (!desc || !BlockMatrix(desc) || BlockMatrix(desc)->rowFieldCount < 2) return false;
  const RowFieldDesc* f = RowFields(BlockMatrix(desc));
  if (f[0].type != M4Date || f[1].type != M4Date) return false;
  block b(desc, true);
  if (n >= b.count_rows()) return false;
  row r(desc);
  b.get_row(n, r);
  std::memcpy(from, static_cast<char*>(r.get_dpr()) + f[0].fo, sizeof *from);
  std::memcpy(to, static_cast<char*>(r.get_dpr()) + f[1].fo, sizeof *to);
  return true;
}

int BlockRows(const char* blockName) {
  BlockDesc* desc = NameToBlock(blockName);
  if (!desc || !BlockMatrix(desc)) return 0;
  return block(desc, true).count_rows();
}

// Both date pairs of the record from the texts; the first text's normal
// form into "Period2Str".
void SetPeriods(record& rc, const hstring& first, const hstring& second) {
  hstring normal, unused;
  m4date from{}, to{};
  ReadPeriod(first, normal, &from, &to);
  SetDate(rc, "sStartDate", from);
  SetDate(rc, "sEndDate", to);
  SetStr(rc, "Period2Str", std::string(normal.data() ? normal.data() : "", size_t(std::max(normal.length(), 0))));
  ReadPeriod(second, unused, &from, &to);
  SetDate(rc, "sStartDate2", from);
  SetDate(rc, "sEndDate2", to);
}

}  // namespace

void ReadPeriod(const hstring& text, hstring& normal, m4date* from, m4date* to) {
  // Without the accounting layer's periods both dates are blank.
  std::memset(from, 0, sizeof *from);
  std::memset(to, 0, sizeof *to);
  if (gUsersHooks.periodDates) gUsersHooks.periodDates(text, from, to);
  const bool two = text.length() > 0 && std::memchr(text.data(), ':', size_t(text.length())) != nullptr;
  const std::string n = two ? DateText(*from) + ":" + DateText(*to) : DateText(*from);
  normal.copy_data(n.data(), int(n.size()));
}

void DefaultPeriod(hstring& out) {
  m4date from{}, to{};
  std::string text;
  if (BlockRowDates("PeriodBlock", 0, &from, &to)) {
    text = DateText(from) + ":" + DateText(to);
  } else {
    m4date today{};
    GetCurDate(&today);
    const int rows = BlockRows("YearBlock");
    int chosen = -1;
    for (int i = 0; i < rows; i++) {
      if (!BlockRowDates("YearBlock", i, &from, &to)) break;
      if ((Blank(from) || Compare(from, today) <= 0) && (Blank(to) || Compare(today, to) <= 0)) chosen = i;
    }
    if (rows > 0 && BlockRowDates("YearBlock", chosen < 0 ? 0 : chosen, &from, &to))
      text = Blank(to) ? DateText(from) : DateText(from) + ":" + DateText(to);
  }
  out.copy_data(text.data(), int(text.size()));
}

void RcWDefaultVals(record& rc, const char* windowClass) {
  FileDesc2* reg = rc.get_fnr();
  if (!reg || reg != NameToVc(gdefsp, "RcVc")) return;
  const std::string repname = Str(rc, "repname"), critname = Str(rc, "critname"),
                    shortname = Str(rc, "shortname");
  const int16_t media = Int(rc, "Media"), jobDf = Int(rc, "JobDf"), custf = Int(rc, "Custf");
  rc.clear();
  const std::string cls = windowClass && *windowClass ? std::string(windowClass) : critname;

  // The user's own default, else the one for everybody.
  bool found = false;
  if (Has(rc, "TemplateType") && Has(rc, "DefUser") && Has(rc, "critname")) {
    record probe(reg);
    for (const std::string& user : {CurrentUserSign(), std::string()}) {
      probe.clear();
      SetInt(probe, "TemplateType", 1);
      SetStr(probe, "DefUser", user);
      SetStr(probe, "critname", cls);
      if (m4_ReadFirstLPCKey(reg, "Default", probe.get_dpr(), 3, kIxExact, nullptr, nullptr, nullptr)) {
        rc.copy(probe);
        found = true;
        break;
      }
      if (user.empty()) break;
    }
  }

  SetStr(rc, "repname", repname);
  SetStr(rc, "critname", cls);
  SetStr(rc, "shortname", shortname);
  SetInt(rc, "Media", media);
  SetInt(rc, "JobDf", jobDf);
  SetInt(rc, "Custf", custf);
  SetInt(rc, "UsedOnly", 1);
  const int compileType = WindowDefHooksNow().frontCompileType();
  SetInt(rc, "PocketPC", compileType == 2 || compileType == 8 || compileType == 9 ? 1 : 0);
  SetInt(rc, "Scaling", 1);

  hstring first, second;
  if (found) {
    first = HstrOf(Str(rc, "Period2Str"));
    second = HstrOf(Str(rc, "Period2Str2"));
  } else {
    DefaultPeriod(first);
    second = first;
  }
  SetPeriods(rc, first, second);
  SetStr(rc, "Period2Str2", "");
  if (cls == "PostScriptWClass") SetStr(rc, "f1", "out.ps");
}

bool ReadRcRecord(record& rc) {
  FileDesc2* reg = rc.get_fnr();
  const KeyDesc* key = reg ? FirstKey(reg) : nullptr;
  if (!key) return false;
  record stored(reg);
  stored.copy(rc);
  if (!m4_ReadFirstLPMain(reg, stored.get_dpr(), key->segCount, kIxExact, nullptr, nullptr)) return false;
  record blank(reg);
  const FieldDesc* fields = FileFields(reg);
  for (int i = 0; i < reg->fieldCount; i++) {
    const FieldDesc& f = fields[i];
    const std::string name(reinterpret_cast<const char*>(f.name + 1), f.name[0]);
    switch (f.type) {
      case 1: case 27: case 53: case 60:
        stored.set_string(name.c_str(), hstring());
        break;
      case 2: {
        m4val v;
        blank.get_val(name.c_str(), v);
        stored.set_val(name.c_str(), v);
        break;
      }
      case 5:
        stored.set_long(name.c_str(), -1);
        break;
      default:
        break;
    }
  }
  hstring period;
  DefaultPeriod(period);
  SetPeriods(stored, period, period);
  const std::string normal = Str(stored, "Period2Str");
  SetStr(stored, "Period2Str2", normal);
  rc = std::move(stored);
  return true;
}

void UpdateStartEndDate(record& rc) {
  hstring normal;
  m4date from{}, to{};
  const std::string first = Str(rc, "Period2Str").substr(0, 255);
  ReadPeriod(HstrOf(first), normal, &from, &to);
  SetDate(rc, "sStartDate", from);
  SetDate(rc, "sEndDate", to);
  SetStr(rc, "Period2Str", std::string(normal.data() ? normal.data() : "", size_t(std::max(normal.length(), 0))));
  const std::string second = Str(rc, "Period2Str2").substr(0, 255);
  if (second.empty()) return;
  ReadPeriod(HstrOf(second), normal, &from, &to);
  SetDate(rc, "sStartDate2", from);
  SetDate(rc, "sEndDate2", to);
  SetStr(rc, "Period2Str2", std::string(normal.data() ? normal.data() : "", size_t(std::max(normal.length(), 0))));
}
