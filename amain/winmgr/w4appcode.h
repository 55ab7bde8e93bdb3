// Application-code fields (field type 28): the text a user types turned
// into the stored value when the field is left, and the text shown for the
// stored value, by the window's class. Classes without a rule store and
// show the code's number. Main thread only.
#pragma once

#include <cstdint>

class hstring;

// Runs the class's rule for the text typed into field *fn (the window's
// last edit text); false when the class has none (the caller stores the
// code itself).
bool InAppCodeRule(int wn, int* fn, const unsigned char* text);
// The code of a text typed into field fn: 0 when the class's rule stored
// it itself, else the number typed (0 when it is none).
int16_t InAppCode(int wn, int fn, const unsigned char* text);
// The display text of field fn, and of the application-code column of a
// matrix row.
void FnFromAppCode(int wn, int fn, hstring& out);
void MLFromAppCode(int wn, int row, hstring& out);
// The type-ahead search of the transaction lists ("TRLClass",
// "LiqInfoLClass"): *kind becomes 2; true when the list, ordered by key 0,
// was positioned on the typed "year code.number".
bool AppSearch(int wn, int* kind);
void TRDInAppcode(int wn, int fn, const hstring& text);
void TRDFnExtYc(int wn, int fn, hstring& out);
void TrLSearch(int wn, const hstring& text);
void LiqInfoLSearch(int wn, const hstring& text);
// Whether the class has an application-code rule.
bool AppCodeClass(int wn);
