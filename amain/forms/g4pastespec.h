// The paste-special windows a report-generator field may open, as
// system-list rows.
#pragma once

struct m4area;

// Writes one system-list row per window class, in this order:
// "PerSClass", "VatCodeSClass", "PasteCurDate", "LangSClass", "PMSClass"
// (the name, an empty second text, 0). Nothing without an area (there is
// no list window to fill here).
void ListPasteSpecWindows(m4area* area);
