#include "startup/m4syslist.h"

#include "accounting/a4listhooks.h"
#include "accounting/m4appstate.h"
#include "base/m4area.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "links/l4clientreqs.h"
#include "startup/m4global.h"
#include "winmgr/w4window.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

void Do_DispTSerS(int window) {
  ggp->sysListDate = m4date{};
  hstring viewName;
  int mother = MotherWindow(window);
  if (mother > 0) {
    WindowVName(mother, viewName);
    RecTransDate(mother, &ggp->sysListDate);
    if (ggp->sysListDate.year == 0) {
      ggp->sysListDate.year = ggp->curYear;
      ggp->sysListDate.month = ggp->curMonth;
      ggp->sysListDate.day = ggp->curDay;
    }
  }
  ggp->sysListSubject = int16_t(window);
  FillSysList(0, viewName);
}

void Do_DispBlock(int subject, int kind) {
  ggp->sysListSubject = int16_t(subject);
  FillSysList(kind, hstring());
  // The company list shows this program's company table, in the rows a
  // server sends its clients.
  if (kind == 1 && subject > 0) {
    m4area* rows = NewM4Area();
    (void)FillSysListRows(rows, kind, "");
    ROSendBool(rows, 0);
    hstring bytes;
    M4AreaToHStr(rows, bytes);
    FreeM4Area(rows);
    mem_reader in;
    in.set(bytes.data(), bytes.length(), 0);
    (void)DispSysList(in, int16_t(subject));
  }
}

void DispTSerS(int16_t wn) {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) Send_DispTSerS(wn);
  else Do_DispTSerS(wn);
}
