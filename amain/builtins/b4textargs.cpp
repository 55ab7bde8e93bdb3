#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "builtins/b4text_int.h"
#include "engine/d4types.h"
#include "files/f4folder.h"
#include "records/m4convert.h"
#include "values/m4calendar.h"
#include "values/m4date.h"
#include "vm/m4valapi.h"

void PopTextCut(glExecType* exec, hstring& out) {
  char text[256] = {0};
  Pop_strp(text, exec);
  out.copy_data(text + 1, static_cast<unsigned char>(text[0]));
}

std::array<unsigned char, 256> PathAsPstr(const std::string& path) {
  std::array<unsigned char, 256> p{};
  const size_t n = path.size() < 255 ? path.size() : 255;
  p[0] = static_cast<unsigned char>(n);
  std::memcpy(p.data() + 1, path.data(), n);
  return p;
}

int BytesToRead(const hstring& path, uint64_t offset, int64_t length) {
  const int64_t size = F4Size64(path);
  if (size <= 0 || offset >= uint64_t(size)) return 0;
  const int64_t rest = size - int64_t(offset);
  const int64_t n = length < 0 || length > rest ? rest : length;
  return int(n > INT32_MAX ? INT32_MAX : n);
}

bool PopRsaAreaArgs(glExecType* exec, RsaAreaArgs& args) {
  args.format = Pop_int(exec);
  Pop_m4str(args.password, exec);
  Pop_m4str(args.key, exec);
  args.area = Pop_area(exec);
  return !exec->runError;
}

int DecimalTypeOr(int type) { return BaseType(type) == M4Val ? type : M4Val; }

m4val TextToDecimal(const hstring& text, int type) {
  m4val v;
  SetM4ValBlank(&v);
  if (BaseType(type) != M4Val) return v;
  M4FromStr(&v, type, 0, text, 0, 0);
  return v;
}

namespace {

bool Blank(const m4date* date) { return date->year == 0; }

}  // namespace

void AddMonthsClamped(m4date* date, int months) {
  if (Blank(date)) return;
  const int64_t target = int64_t(date->year) * 12 + (date->month - 1) + months;
  if (target < 12 || target >= int64_t(32768) * 12) {
    ClearDate(date);
    return;
  }
  AddMonthsToDate(DateOrder(), date, months);
}

void AddYearsClamped(m4date* date, int years) {
  if (Blank(date)) return;
  const int64_t year = int64_t(date->year) + years;
  if (year < 1 || year > 32767) {
    ClearDate(date);
    return;
  }
  date->year = int16_t(year);
  FixupDate(date);
}
