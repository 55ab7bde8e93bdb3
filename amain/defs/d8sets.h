// Value sets and string sets of a language: the numbered lists of values
// or codes with a text each, built by the definition scripts and from the
// registrations and the database, read by the set readers (records/
// m4setvalues.h).
//
// Every language structure (d8langtable.h) has, beside its texts:
//   - a value-set area: records back to back, host order, in memory only:
//       int16 setSize      bytes of the record, header included: 8 + 8 × n
//       int16 setNumber
//       int16 valueCount   n
//       int16 reserved     0
//       n × { int32 value (sign-extended 16-bit), int32 stringNumber }
//     A set is found by walking the records from the first by setSize; the
//     first record with the number wins. A header's size is valid from
//     SetBegin on, so an unfinished set never hides the sets after it.
//   - string sets by number: entries { char code[64] (zero-terminated, at
//     most 63 bytes), int32 stringNumber } in order of definition; a code
//     may occur twice, readers take the first.
// The texts are user-interface texts of the language stored under
// set-string numbers from kSetStringBase + 1 on (ss).
//
// Guarding: each language's sets have a readers/writer guard; writers
// replace a set whole under it and readers copy what they need under it.
// CreateStrSet builds its seven sets aside and swaps them in at once, so
// a reader never sees a half-built set.
//
// The builder state (open value set, current string set) is the calling
// thread's: definitions run on one thread at a time per language.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class hstring;
struct LangStructType;

constexpr int32_t kSetStringBase = 1500000000;
constexpr int kStrSetCodeSize = 64;  // the code field, terminator included

struct ValueSetEntry {
  int32_t value;
  int32_t stringNumber;  // 0: the text was empty
};
static_assert(sizeof(ValueSetEntry) == 8);

struct StrSetEntry {
  char code[kStrSetCodeSize];
  int32_t stringNumber;  // 0: the text was empty
};
static_assert(sizeof(StrSetEntry) == 68);

// ---- Builders (the definition built-ins) ----
// They work on the calling thread's current language structure (else its
// own, else the main one; "ENG" is created when none exists). Misuse is
// reported with ErrorC and the definition goes on.

// Begins value set number. A set already defined in the language is kept
// and this one ignored (reported only when it is nested).
void SetBegin(int number);
// Adds value (16-bit, sign-extended) with its text to the open value set.
void SetText(int value, const hstring& text);
void EndSet();
// Begins string set number, replacing an existing one.
void StrSetBegin(int number);
// Continues string set number, created when missing.
void StrSetAdd(int number);
// Appends (code, text) to the current string set. Without one: reported
// ("StrSetText without previous StrSetBegin") and ignored. A code over 63
// bytes is cut on a character boundary, reported.
void StrSetText(const hstring& code, const hstring& text);
void EndStrSet();

// The set-string number of a text in the current language structure: 0
// for an empty text; a text stored before keeps its number, a new one
// gets the next number and is stored as a user-interface text.
int32_t ss(const hstring& text);

// ---- Readers ----

// Whether the language has any value set / any string set.
bool LangHasValueSets(LangStructType* lang);
bool LangHasStrSets(LangStructType* lang);
// Copies value set number of the language into out; false when none.
bool FindValueSet(LangStructType* lang, int number, std::vector<ValueSetEntry>* out);
// Copies string set number of the language into out; false when none.
bool FindStrSet(LangStructType* lang, int number, std::vector<StrSetEntry>* out);
// The raw value-set area of the language (tests read the layout).
std::vector<uint8_t> ValueSetArea(LangStructType* lang);

// ---- Generated string sets ----

// Whether (text, code) is to be added to string set number of the
// current language structure: not when either is empty; yes when the set
// is missing or empty; not when an entry has the same code and text.
bool ReallyAddStr(const hstring& text, const hstring& code, int set);

// Rebuilds string sets 5 (settings), 6 (reports, then the database's
// pairs), 685 (reports by name, then the database's pairs), 7 (documents),
// 8 (exports), 9 (imports) and 10 (maintenance runs) of the current
// language structure from its registrations and the database's string-set
// block. A missing block adds no pairs; the seven sets are rebuilt in
// every case. Ends with no current string set.
void CreateStrSet();

// Empties the value sets of every language and restarts their set-string
// numbers (a full user-interface reload). String sets stay.
void ClearLangValueSets();
// Moves on at every change to any language's value or string sets.
uint64_t SetsGeneration();

// In place, without copying the set: the first entry of value set number
// with the value / of string set number with the code. index and
// stringNumber receive the entry's position and set-string number; false
// when the set or the entry is missing (*setFound tells which, may be
// null).
bool FindValueSetEntry(LangStructType* lang, int number, int32_t value, int* index, int32_t* stringNumber,
                       bool* setFound);
bool FindStrSetEntry(LangStructType* lang, int number, const char* code, size_t codeLength, int* index,
                     int32_t* stringNumber, bool* setFound);
