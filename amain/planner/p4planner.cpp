#include "planner/p4planner.h"

#include "controls/w4repaint.h"
#include "defs/d8windef.h"
#include "lists/u4lists.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

#include <string>

#include "base/hstring.h"
#include "base/m4log.h"

void IdleTrackActivity() {}

void WindowLoadGeneral(int window, int) {
  WindDesc* d = WindowDesc(window);
  if (!d) return;
  d->reload = 0;
  if (WdCnt(short(window), kR4RecordLists) > 0 || WindowType(window) == 1 || WindowType(window) == 2 ||
      WindowType(window) == 14)
    FillAllRLrows(window);
}

void LoadTodos() {}

void PunchPipelineItem(int window, int kind, const hstring& id) {
  const std::string line = "Pipeline window " + std::to_string(window) + ": item " +
                           std::string(id.data() ? id.data() : "", size_t(id.length())).substr(0, 80) + " kind " +
                           std::to_string(kind);
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

namespace {

void DefinitionListRect(int wn, M4Rect* r) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (!wcd) return;
  *r = wcd->listRect;
  CalcRect(wn, r);
}

}  // namespace

void GetResMonRect(short wn, M4Rect* r, bool) { DefinitionListRect(wn, r); }
void GetRTMonRect(short wn, M4Rect* r, bool) { DefinitionListRect(wn, r); }
void GetWeekWRect(int wn, M4Rect* r, bool) { DefinitionListRect(wn, r); }
void GetToDoRect(short wn, M4Rect* r, bool) { DefinitionListRect(wn, r); }
