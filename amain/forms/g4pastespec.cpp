#include "forms/g4pastespec.h"

#include "accounting/a4listhooks.h"
#include "base/hstring.h"
#include "lists/u4rlselect.h"
#include "winmgr/w4window.h"

void ListPasteSpecWindows(m4area* area) {
  for (const char* name : {"PerSClass", "VatCodeSClass", "PasteCurDate", "LangSClass", "PMSClass"}) {
    if (area)
      WriteSysListRow(area, name);
    else if (Wst().strSetListWn > 0 && WindowOpen(Wst().strSetListWn))
      LSetStrm(Wst().strSetListWn, 0, hstring().copyc(name), hstring(), 0);
  }
}
