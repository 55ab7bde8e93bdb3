// The paste-special windows a report-generator field may open, as
// system-list rows (the other selection lists of names are
// forms/g4repgenlists).
#pragma once

struct m4area;

// Writes one system-list row per window class, in this order:
// "PerSClass", "VatCodeSClass", "PasteCurDate", "LangSClass", "PMSClass"
// (the name, an empty second text, 0); without an area into the list
// window being filled.
void ListPasteSpecWindows(m4area* area);

