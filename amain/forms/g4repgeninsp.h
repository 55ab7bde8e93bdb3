// The report designer's row inspectors: one small window per row type,
// a child of the designer, whose "RcVc" record and window variables carry
// the row's fields. OK checks the edited row (no duplicate variables, set
// numbers or sections, no overlapping fields on a line), stores it into
// the definition (a new row with the rows a new set or line needs),
// re-sorts the rows and repaints the designer. Also the key-segment names
// the Lookup inspector shows. Main thread only.
#pragma once

#include "forms/g4repgendef.h"

class hstring;
struct glExecType;

// The inspector class of a row type; null for the types without one.
const char* RepGenInspectorClass(int type);
// Opens the inspector of row (a copy owned by the caller) that stands, or
// is to be inserted (isNew 1), at position in the definition of designer
// window wn.
void RepGenOpenDef(short wn, int position, const RepGenRowType* row, int isNew);
// OK of inspector window wn; false when the inspector stays open (the row
// was refused with a message).
bool RepGenVOK(short wn);
// Whether the window is a row inspector (its class one of the table's).
bool IsRepGenInspector(short wn);
// Row text field `field` ("Cond1", "S5", ...) to and from window variable
// var of window wn (at most 255 bytes).
void RepGenSetWStr(glExecType* exec, const RepGenRowType* row, const char* field, short wn, const char* var);
void RepGenGetWStr(glExecType* exec, short wn, const char* var, RepGenRowType* row, const char* field);

// Window variables "n1" to "n3" of window wn: the field names of the first
// three segments of key `key` (the part before a ':') of register `reg`
// (its first key when it has none of that name); unchanged for an unknown
// register or one without keys.
void FillKeySegNames(glExecType* exec, short wn, const hstring& reg, const hstring& key);
