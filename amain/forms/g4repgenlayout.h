// The report designer's model: the definition of a designer window read
// and stored back, the start of its editing, and the queries over
// sections and sets that its painting, hit testing and editing share
// (finding a section, the range of set numbers, whether a set exists, the
// overlap of fields on a line, moving a line's items, the place of a new
// element of the criteria window). No drawing here. Main thread only.
#pragma once

#include "forms/g4repgendef.h"

// The definition of window wn (its "RepGenVc" record); false when the
// window has no such record or its register has no row matrix.
bool RepGenWindowView(short wn, RepGenView* view);
// Writes view back into the record of window wn.
void RepGenWindowStore(short wn, const RepGenView& view);
// Puts the record of window wn into editing when it is shown unchanged
// (state 0, locking it); false when it is still unchanged after that
// (locked by somebody else, or the window is gone).
bool RepGenStartEdit(short wn);

// The first Section row at or after start with that set and kind (its
// row type through rowType when given); -1 none.
int RepGenSectionDef(const RepGenView& view, short set, short kind, int* rowType, int start);
// The lowest and highest set numbers in use other than -1; both -1 when
// none.
void RepGenMaxSet(const RepGenView& view, int* lowest, int* highest);
// Whether a Register or Register Matrix row opens set `set`.
bool RepGenSetDefined(const RepGenView& view, int set);
// Whether field row `row` (Formula, Total, Field, Text) overlaps another
// field of its line; row `skip` (its own index, or -1) is not compared.
// A field that encloses another counts as overlapping it.
bool RepGenOverlapTest(const RepGenView& view, int skip, const RepGenRowType& row);
// Moves the items of one line (fields, dividers, its Row) to another set,
// section kind and line number; their row-type selector stays.
void RepGenRenameLineNo(RepGenView& view, int oldSet, int newSet, int oldKind, int newKind, int rowType,
                        int oldLine, int newLine);
// Where a new element of the criteria window goes: h 130, v 20 below the
// lowest input placed (6 when none).
void RepGenDefaultLayoutPos(const RepGenView& view, int* h, int* v);

// Row-type groups.
inline bool RepGenIsFieldRow(int type) {
  return type == kRgFormula || type == kRgTotal || type == kRgField || type == kRgText;
}
inline bool RepGenIsSectionItem(int type) {
  return RepGenIsFieldRow(type) || type == kRgDivider || type == kRgRow;
}
