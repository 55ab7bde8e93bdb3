// The inspectors of a document layout window: one record window per
// object kind for the first marked object and four for the whole form,
// filled from the layout when opened and written back on OK; the layout's
// operations menu, its view mode, page setup of a form chosen in a list
// and the document field set of each document type. While an inspector
// is open the layout refuses to delete, create or reorder objects and to
// open another inspector.
#pragma once

#include <cstdint>

#include "forms/g4docedit.h"

// OK in a row inspector: the row goes back into the layout's first marked
// object (a left edge past the right one, or a top past the bottom, keeps
// the stored pair; a line becomes horizontal or vertical); closes it.
void DocRowVOK(short iw);
// Opens form inspector cls for layout wn, focus on field.
void DocOpenHead(short wn, short field, const char* cls);
// OK in a form inspector: the form record goes back into the layout
// (its rows kept); closes it.
void DocMainVOK(short iw);
// OK in an inspector window (either kind); false for other windows.
bool DocInspectorOK(int wn);
// One item of the operations menu of a layout or form editor window.
void DocWindowOpsItem(short wn, int32_t item);
// The view mode for every layout window; wn is repainted.
void SetDocWMode(short wn, short mode);
// The number of a document inspector sub-window: there is none.
int GetDocVCn();
// Page setup for the form marked in list window lw.
void DoDocPageSetup(short lw);
// The string set of the document fields a form of the document type may
// use; 0 none.
int16_t GetFieldSetNumber(short docType);
