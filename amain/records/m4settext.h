// The texts of set values: value n of a user-interface string set, as the
// general value-to-text conversion gives it for a set field (`M4To2Str`
// with `M4Set`).
//
// Stand-in until the language tables carry string sets: the texts live in
// memory for the run, entered by M4SetSetText (tests, tools).
#pragma once

class hstring;

// out = text n of the set; empty when the set has no such value.
void M4SetValueText(int set, int value, hstring& out);
// Enters (or with null removes) text n of the set.
void M4SetSetText(int set, int value, const char* text);
