#include "forms/g4pastespec.h"

#include "accounting/a4listhooks.h"

void ListPasteSpecWindows(m4area* area) {
  if (!area) return;
  for (const char* name : {"PerSClass", "VatCodeSClass", "PasteCurDate", "LangSClass", "PMSClass"})
    WriteSysListRow(area, name);
}
