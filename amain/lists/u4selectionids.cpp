#include "lists/u4selectionids.h"

#include <map>

#include "winmgr/w4window.h"

namespace {

// Selections by window, tagged with the opening's serial so that a number
// given to a new window never shows the old window's selection.
struct Selection {
  uint32_t serial = 0;
  std::vector<int32_t> ids;
};
std::map<int, Selection>& Selections() {
  static std::map<int, Selection> s;  // main thread only
  return s;
}

}  // namespace

std::vector<int32_t> RLGetSelectionIDs(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return {};
  auto it = Selections().find(wn);
  if (it == Selections().end() || it->second.serial != d->serial) return {};
  return it->second.ids;
}

void RLSetSelectionIDs(int wn, const std::vector<int32_t>& ids) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return;
  Selections()[wn] = Selection{d->serial, ids};
  if (WindDesc* w = WindowDesc(wn)) w->selrow = ids.empty() ? -1 : 0;
}

bool RLTestSelection(int wn) { return !RLGetSelectionIDs(wn).empty(); }
