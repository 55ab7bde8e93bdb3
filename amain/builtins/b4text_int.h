// Helpers shared by the text, number and date built-ins of the families
// (b4text*.cpp, b4area84.cpp, b4data85.cpp, b4files86.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/hstring.h"
#include "records/m4convert.h"
#include "values/m4val.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

struct glExecType;
struct m4area;
struct m4date;

// A text argument cut to 255 bytes on a character boundary (a length-byte
// argument), as an hstring.
void PopTextCut(glExecType* exec, hstring& out);
// A path of at most 255 bytes (PopPath checked it) as a length-byte string.
std::array<unsigned char, 256> PathAsPstr(const std::string& path);
// The count of bytes to read from offset: the length (negative: the rest)
// cut to the file's remaining bytes, so nothing is allocated for bytes the
// file does not hold. 0 when the file cannot be read there.
int BytesToRead(const hstring& path, uint64_t offset, int64_t length);

// The arguments (area, key file, password, format) of the RSA members that
// work on an area.
struct RsaAreaArgs {
  m4area* area = nullptr;
  hstring key;
  hstring password;
  short format = 0;
};
// Pops them, format first; false after a run error.
bool PopRsaAreaArgs(glExecType* exec, RsaAreaArgs& args);

// The type when it keeps its value as a decimal (its base type is M4Val),
// else M4Val: a decimal argument is never read as another layout.
int DecimalTypeOr(int type);
// The decimal the text gives as a value of the type; a type that is not
// decimal gives the blank value.
m4val TextToDecimal(const hstring& text, int type);

// The date moved by months or years in the calling thread's calendar, the
// day lowered to the month's length. A blank date stays blank; a result
// outside the years 1..32767 is the blank date.
void AddMonthsClamped(m4date* date, int months);
void AddYearsClamped(m4date* date, int years);

// (text cut to 255 bytes): the whole number of the type (M4Int, M4Long,
// M4ULong64) the text reads as; 0 when it does not read as one.
template <class T, int Type, void (*Push)(T, glExecType*)>
int text_to_number(glExecType* exec, unsigned char*) {
  hstring text;
  PopTextCut(exec, text);
  if (exec->runError) return 0;
  T value = 0;
  M4FromStr(&value, Type, 0, text, 0, 0);
  Push(value, exec);
  return 1;
}

// (area): pushes the text Make gives of the area (a digest, its bytes).
template <void (*Make)(const m4area*, hstring&)>
int area_to_text(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  hstring out;
  Make(area, out);
  Push_hstr(out, exec);
  return 1;
}

// (text): pushes the text Make gives of it.
template <void (*Make)(const hstring&, hstring&)>
int text_to_text(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  hstring out;
  Make(text, out);
  Push_hstr(out, exec);
  return 1;
}
