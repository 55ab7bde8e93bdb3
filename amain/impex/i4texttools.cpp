#include "impex/i4texttools.h"

#include <utility>

#include "base/hstring.h"
#include "base/m4area.h"
#include "files/f4file.h"
#include "files/f4name.h"
#include "values/m4date.h"
#include "values/m4dateparse.h"

bool StringIsDate(const hstring& text) {
  // The reader takes any text (missing parts come from today): a date is
  // digits and the separators between them, nothing else.
  bool digit = false;
  for (int i = 0; i < text.length(); i++) {
    const char c = text.data()[i];
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '-' && c != '.' && c != '/' && c != ' ' && c != ',')
      return false;
  }
  if (!digit) return false;
  m4date date{};
  StrToDate(text, &date, DateOrder());
  if (date.year <= 0 || date.month < 1 || date.month > 12 || date.day < 1) return false;
  return date.day <= M4DaysInMonth(date.year, date.month);
}

void AreaBase64Encode(const m4area* src, m4area* dst) {
  hstring text;
  M4AreaToHStr(src, text);
  text.base64encode();
  M4AreaSetSize(dst, 0);
  AddHstrToM4Area(dst, text);
}

void AreaBase64Decode(const m4area* src, m4area* dst) {
  hstring text;
  M4AreaToHStr(src, text);
  // The decoder stops at a line break: drop the breaks of wrapped Base64.
  hstring joined;
  for (int i = 0; i < text.length(); i++) {
    const char c = text.data()[i];
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') joined.catchr(c);
  }
  joined.base64decode();
  M4AreaSetSize(dst, 0);
  AddHstrToM4Area(dst, joined);
}

bool AddFileToArea(const unsigned char* path, m4area* area) {
  if (!F4FileExists(path)) return false;
  hstring name;
  name.copy_data(path + 1, path[0]);
  m4area* copy = NewM4Area();
  LoadFileToArea(name, 0, -1, copy);
  MergeAreas(area, copy);
  FreeM4Area(copy);
  return true;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void ResolveBackslashEscapes(const hstring& in, hstring& out) {
  hstring result;
  const char* p = in.data();
  const int n = in.length();
  for (int i = 0; i < n; i++) {
    if (p[i] != '\\' || i + 1 >= n) {
      result.catchr(p[i]);
      continue;
    }
    const char e = p[i + 1];
    char c = 0;
    switch (e) {
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case '0': c = '\0'; break;
      case '\\': c = '\\'; break;
      case '"': c = '"'; break;
      case '\'': c = '\''; break;
      case 'x':
        if (i + 3 < n && HexDigit(p[i + 2]) >= 0 && HexDigit(p[i + 3]) >= 0) {
          result.catchr(char(HexDigit(p[i + 2]) * 16 + HexDigit(p[i + 3])));
          i += 3;
          continue;
        }
        result.catchr(p[i]);
        continue;
      default:
        result.catchr(p[i]);
        continue;
    }
    result.catchr(c);
    i++;
  }
  out = std::move(result);
}
