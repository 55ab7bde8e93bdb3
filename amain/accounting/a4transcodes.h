// Year codes and transaction numbers as users see and type them.
//
// Transactions, liquidity records and bank reconciliation rows are
// numbered by a 16-bit internal year code and a 32-bit number. The user
// sees "<year code text>.<number>" (2024.117), or the number alone when
// the code has no text. The internal code is 0 (none), 1 (a date no year
// covers), one of the fixed codes 201..251 (except 238) whose texts are
// interface texts of the current language, or the code of a row of the
// company's "YearBlock" (rows: "YearCode" text, first date, last date,
// internal code; searched in stored order, the first match wins).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct m4date;

// The text of the code as a length-byte string into out (256 bytes):
// the fixed text of a fixed code, else the "YearCode" of the first
// year-block row with that code (cut to 255 bytes on a character
// boundary); out is left as passed when neither names it.
void StrTRCode(unsigned char* out, const int16_t* code);
std::string StrTRCode(int code);
// The internal code of the text: the fixed texts first, then the year
// block's "YearCode"s, byte for byte with the whole text; 0 for none.
int16_t StrToYc(const unsigned char* text);
// The code of the first year-block row whose dates cover the date (a
// blank first date is open; a blank last date covers only the blank
// date); 1 when none does.
int16_t GetIntYc(const m4date* date);
// The display number of code and number into out (length-byte, at most
// 255 bytes: the "." and the number only while they fit).
void ToStrTRCode(unsigned char* out, int16_t code, int32_t number);
// One transaction number text: its "." read as the separator of the
// year-code text and the number (only the first two parts count).
void StrToYcNr(const unsigned char* text, int16_t* code, int32_t* number);

// The two ends of a range "a.b:c.d" (";" and "," separate too); a text
// without a separator gives the same first and last end.
struct TransRange {
  int firstType = 0;
  int lastType = 0;
  int32_t firstNumber = 0;
  int32_t lastNumber = 0;
};
void Split2Trans(const unsigned char* range, int16_t* firstCode, int16_t* lastCode, int32_t* firstNumber,
                 int32_t* lastNumber);
TransRange Split2Trans(std::string_view range);

// Converts a length-byte text in place by its kind, compared without
// regard to case: "NOSCANDCHAR" (the Mac Roman Ä Å ä å to "A", Ö ö to
// "O"), "FINBANKACC" (a bank account's digits in the 14-digit machine
// form), "FINBANKGROUP" (the account's bank group, 1 with fewer than two
// digits), "CONVNB" (upper case, Ö Å Ä moved to their code-page 437
// codes); any other kind leaves the text as it is.
void ConvertSpecStr(unsigned char* text, std::string_view kind);
