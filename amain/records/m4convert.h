// Field values as text and back, by field type (engine/d4types.h), in the calling
// thread's number and date format and the current company's rounding.
//
// Value layouts (what a value pointer points at): a length-byte string for
// the string types (M4CStr: zero-terminated; M4String: an hstring); an
// m4val for M4Val and the decimal types; m4date; DateM4TimeRec for
// M4DateTime; M4TimeRec; M4DurationRec; m4_uuid_t; m4_period_t; 16-bit
// integers for M4Int, M4Mark, M4Set and M4Image; 32-bit for M4Long,
// M4NLong and M4longDateTime; 64-bit for M4ULong64; one byte for M4Bool.
// A string field inside a record image is an hstring in place; only the
// field-level forms (M4DToStr, M4DToHStr, M4DFromStr) read and write it.
//
// No conversion fails: text that does not parse gives what the type's
// parser gives, an unknown type gives an empty text or leaves the
// destination unchanged, over-long text is cut.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/d4types.h"

class hstring;
struct m4val;

// out = the text of the value (out starts empty).
void M4To2Str(const void* value, M4Type type, short len, hstring& out, short set);
// The same into a length-byte string cut to 255 bytes.
void M4To2Str(const void* value, M4Type type, short len, unsigned char* out, short set);
// M4To2Str with len 0 and set 0 into a length-byte string.
void M4ToStr(const void* value, M4Type type, unsigned char* out);
// h = the same text (so at most 255 bytes).
void M4ToStr(const void* value, M4Type type, hstring& h);
// The text M4ToStr gives the value as an M4UVal (rounded by the company's
// rule to 3 decimals, trailing decimal zeros stripped), with every decimal
// character of the thread made '.': the number form of PostScript output.
void PsValToStr(const m4val* v, unsigned char* out);
// Parses the text into a value of the type; types that are not parsed
// leave dst unchanged.
void M4FromStr(void* dst, int type, int len, const hstring& text, short set, unsigned char unused);

// The display text of a field in an image, cut to 255 bytes (string
// fields to len UTF-8 characters, 0 meaning 255).
void M4DToStr(const void* field, M4Type type, short len, unsigned char* out, short set);
// The text M4DToStr gives for the field, without a copy where it can: a
// string type's first characters are pointed at where the field keeps
// them, a whole number (M4Int, M4Image, M4Long, M4NLong) is written into
// digits. False, nothing set, for the other types.
bool M4DTextView(const void* field, M4Type type, short len, char (&digits)[16], std::string_view* text);
// The same into an hstring, whole for string and text fields.
void M4DToHStr(const void* field, M4Type type, short len, hstring& out, short set);
// Parses the text into a field of an image: M4Str keeps the whole text;
// other string types are cut to len characters when cut is set, else 255.
void M4DFromStr(void* field, M4Type type, int len, const hstring& text, short set, unsigned char cut);
void M4DFromStr(void* field, M4Type type, int len, const unsigned char* text, short set, unsigned char cut);
void M4DFromCStr(void* field, M4Type type, int len, const char* text, short set, unsigned char cut);
// Stores the length-byte text into the field; true when its display text
// changed.
bool M4FromStrChangedTest(void* field, M4Type type, short len, const unsigned char* text);

// The bytes of a value as passed between fields and callers (string types:
// their length-byte or zero-terminated length + 1, M4CStr scanning at most
// 256 bytes); 0 for types without such a value.
int DataM4Length(const void* value, short type);
// Copies one value of the type from src to dst. REQUIRES: dst is not a
// string field of an image (those go through the string setters): string
// types are parsed from a length-byte source into a length-byte dst.
void CopyM4Data(void* dst, const void* src, short type, short len);

// Debit and credit texts of a value with the company's decimals.
void DCVal(const m4val* value, hstring& debit, hstring& credit);
// Removes trailing decimal zeros beyond keep decimals (and a bare decimal
// character) from a text that holds the thread's decimal character.
void StripDecZeroes(hstring& text, int keep);
