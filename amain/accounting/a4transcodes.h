// Transaction codes and ranges as texts (least form until the accounting
// registers that define transaction types land): a code's text is its
// number; a range is "first:last", each side "[type.]number".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The text of transaction code `code`.
std::string StrTRCode(int code);

// The two ends of a transaction range. A side without "type." has type 0;
// a text without ":" gives the same first and last end; an end that does
// not parse is 0.
struct TransRange {
  int firstType = 0;
  int lastType = 0;
  int32_t firstNumber = 0;
  int32_t lastNumber = 0;
};
TransRange Split2Trans(std::string_view range);

// Converts a length-byte text of the special-text kind in place; no kind
// is defined yet, so the text stays as it is.
void ConvertSpecStr(unsigned char* text, std::string_view kind);
