// The one-line description and indentation level of each definition row,
// as the designer's panes and the checker's listing show them.
#pragma once

#include <string>

#include "forms/g4repgendef.h"

// The description (at most 255 bytes; a piece that would not fit is left
// out whole) and the level of row i of view.
std::string RepGenRowDescription(const RepGenView& view, int i);
int RepGenRowLevel(const RepGenView& view, int i);
void RepGenRowDesc(const RepGenView& view, const RepGenRowType& row, int* level, std::string* text);
// The heading of section (set, kind, rowType).
std::string SecHeadStr(const RepGenView& view, int set, int kind, int rowType);
int SetLevel(const RepGenView& view, int set);
