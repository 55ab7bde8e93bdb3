#include "accounting/a4period.h"

#include <cstring>

#include "engine/d4types.h"
#include "records/m4convert.h"
#include "values/m4date.h"

namespace {

void ReadDate(const char* text, int n, m4date* out) {
  std::memset(out, 0, sizeof *out);
  while (n > 0 && *text == ' ') text++, n--;
  while (n > 0 && text[n - 1] == ' ') n--;
  if (n <= 0) return;
  hstring side;
  side.copy_data(text, n > 255 ? 255 : n);
  M4FromStr(out, M4Date, 0, side, 0, 0);
}

}  // namespace

void In2Period(const hstring& period, m4date* from, m4date* to) {
  const char* text = period.data();
  const int n = period.length();
  const void* colon = n > 0 ? std::memchr(text, ':', size_t(n)) : nullptr;
  if (!colon) {
    ReadDate(text, n, from);
    *to = *from;
    return;
  }
  const int at = int(static_cast<const char*>(colon) - text);
  ReadDate(text, at, from);
  ReadDate(text + at + 1, n - at - 1, to);
}
