// The texts of set values: value n of a user-interface string set, as the
// general value-to-text conversion gives it for a set field (`M4To2Str`
// with `M4Set`).
//
// Stand-in until the language tables carry string sets: the texts live in
// memory for the run, entered by M4SetSetText (tests, tools).
#pragma once

#include <cstdint>

class hstring;

// out = text n of the set; empty when the set has no such value.
void M4SetValueText(int set, int value, hstring& out);
// Enters (or with null removes) text n of the set.
void M4SetSetText(int set, int value, const char* text);

// VAT law numbers: a company works under one, 0..251, whose short text
// (its code) is value n of this string set.
constexpr int kVATLawCodeSet = 534;
// Numbers 0 to this one are laws.
constexpr int kLastVATLaw = 251;
// out = the code of the number (empty for none).
void VATLawCode(int16_t law, hstring& out);
// The first number 0..251 whose code equals the text exactly; fallback
// when none does.
int16_t VATLawForCode(const hstring& code, int16_t fallback);
