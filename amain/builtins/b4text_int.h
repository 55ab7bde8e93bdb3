// Helpers shared by the text, number and date built-ins (b4text*.cpp).
#pragma once

#include <array>
#include <string>

#include "values/m4val.h"

class hstring;
struct glExecType;
struct m4date;

// A text argument cut to 255 bytes on a character boundary (a length-byte
// argument), as an hstring.
void PopTextCut(glExecType* exec, hstring& out);
// A path of at most 255 bytes (PopPath checked it) as a length-byte string.
std::array<unsigned char, 256> PathAsPstr(const std::string& path);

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
