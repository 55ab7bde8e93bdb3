#include "accounting/a4period.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "records/m4convert.h"
#include "records/m4record.h"
#include "values/m4date.h"
#include "values/m4split.h"

namespace {

// The dates of the first "PeriodBlock" row whose "CodeStr" equals the
// text in any case.
bool PeriodCode(const std::string& text, m4date* from, m4date* to) {
  BlockDesc* desc = NameToBlock("PeriodBlock");
  const ArDesc* matrix = desc ? BlockMatrix(desc) : nullptr;
  if (!matrix || matrix->rowFieldCount < 3) return false;
  const RowFieldDesc* fields = RowFields(matrix);
  if (fields[0].type != M4Date || fields[1].type != M4Date) return false;
  bool hasCode = false;
  for (int k = 0; k < matrix->rowFieldCount; k++)
    hasCode = hasCode || (fields[k].name[0] == 7 && std::memcmp(fields[k].name + 1, "CodeStr", 7) == 0);
  if (!hasCode) return false;
  block b(desc, true);
  row r(desc);
  for (int i = 0, n = b.count_rows(); i < n; i++) {
    b.get_row(i, r);
    hstring code;
    r.get_string("CodeStr", code);
    if (size_t(code.length()) != text.size() || strncasecmp(code.data() ? code.data() : "", text.c_str(), text.size()) != 0)
      continue;
    const char* image = static_cast<const char*>(r.get_dpr());
    std::memcpy(from, image + fields[0].fo, sizeof *from);
    std::memcpy(to, image + fields[1].fo, sizeof *to);
    return true;
  }
  return false;
}

void ReadDate(const unsigned char* half, m4date* out) {
  std::memset(out, 0, sizeof *out);
  if (half[0] == 0) return;
  hstring text;
  text.copy_data(reinterpret_cast<const char*>(half + 1), half[0]);
  M4FromStr(out, M4Date, 0, text, 0, 0);
}

}  // namespace

void In2Period(unsigned char* period, m4date* from, m4date* to) {
  const std::string text(reinterpret_cast<const char*>(period + 1), period[0]);
  if (!PeriodCode(text, from, to)) {
    unsigned char first[256], second[256];
    Split2Strs3(period, first, second);
    ReadDate(first, from);
    ReadDate(second, to);
  }
  unsigned char start[256], end[256];
  M4ToStr(from, M4Date, start);
  M4ToStr(to, M4Date, end);
  std::string out(reinterpret_cast<const char*>(start + 1), start[0]);
  if (out.size() + 1 + end[0] <= 255) out += ":" + std::string(reinterpret_cast<const char*>(end + 1), end[0]);
  period[0] = uint8_t(out.size());
  std::memcpy(period + 1, out.data(), out.size());
}

void In2Period(const hstring& period, m4date* from, m4date* to) {
  unsigned char text[256];
  period.topstr(reinterpret_cast<char*>(text), 255);
  In2Period(text, from, to);
}
