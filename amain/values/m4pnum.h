// Numbers and dates appended as text to length-byte strings and C strings:
// plain integers, integers padded or cut to a width, fixed-point decimals,
// percentages, m4val amounts, booleans, two-digit fields and the YYMMDD
// date that names dated files.
//
// The digits of an integer are those of LongIntToStr: "-" for a negative
// number, then the digits without leading zeros ("0" for zero). Widths
// count characters, the sign included. Length-byte appends follow the
// capacity rules of pstring.h: whole texts all or nothing (rule 1), single
// bytes dropped when the string is full (rule 5).
#pragma once

#include <cstdint>

#include "values/m4val.h"

class hstring;
struct m4date;

// Appends the decimal text of n (rule 1).
void strPLcat(unsigned char* p, int32_t n);
// Appends the text of n made exactly width characters: shorter texts get
// width - k zeros first (each by rule 5), longer ones keep their last
// width characters; the text itself by rule 1. A negative width appends
// nothing and logs a backtrace. (7 at width 2 gives 07, 2024 gives 24,
// -5 at width 4 gives 00-5.)
void strPLcat2(unsigned char* p, int32_t n, int width);
// Appends n as a fixed-point number with d decimals: n / 10^d, '.', then
// n mod 10^d at width d (1205 with 2 gives 12.05; d 0 gives "1205.").
// For values of 0 and more.
void strPLfraccat(unsigned char* p, int32_t n, int d);
// Appends n hundredths of a percent as 3 integer characters, '.', 2
// decimals and '%' (1234 gives 012.34%, 123456 gives 234.56%).
void strPLprccat(unsigned char* p, int32_t n);
// Appends v with 2 decimals in the thread's number format (rule 1).
void strPVcat(unsigned char* p, const m4val* v);
// Appends "true" for a non-zero b, else "false" (rule 1).
void strPBcat(unsigned char* p, int b);
// c = the decimal text of n (c needs 12 bytes).
void strCLcpy(char* c, int32_t n);
// Appends the decimal text of n, the result capped at 255 bytes.
void strCLcat(char* c, int32_t n);
// Appends the decimal text of n; no cap.
void cstrcatl(char* c, int32_t n);
// p = two digits: (n / 10) mod 10, then n mod 10 (7 gives 07, 123 gives 23).
void DblDigit(unsigned char* p, int n);
// The date as YYMMDD, each two digits by the DblDigit rule.
void FinnishBankDate(unsigned char* p, const m4date* date);
void FinnishBankDate(hstring& h, const m4date* date);
