// The canonical order of a definition's rows and the set and line
// bookkeeping the designer's editing shares: input rows first, variables
// by name, the set-level rows of each set by set number and rank, then the
// report-wide sections and each set's sections with their lines in order.
#pragma once

#include <string>

#include "forms/g4repgendef.h"

int RepGenRowComp(const RepGenRowType& a, const RepGenRowType& b);
// Inserts a copy of row at its place searching upward from after + 1 (from
// the end when after is -1); the position used.
int AddRepGenRowSort(RepGenView& view, const RepGenRowType& row, int after);
void SortRepGenRows(RepGenView& view);
void RepGenSwitchSetNo(RepGenView& view, int a, int b);
// Makes sure row's line has its Row row; inserts one at position when not.
void RepGenOpenNewLine(RepGenView& view, int position, const RepGenRowType& row);
void RepGenMaxSetFormLine(const RepGenView& view, int set, int kind, int rowType, int* first, int* last);
// The display name of the set a set row opens (at most 255 bytes).
std::string RepGenSetStr(const RepGenRowType& row);
// The set number of the set named name in the definition of window wn;
// -1 when none.
int IdentifySet(int wn, const std::string& name);
