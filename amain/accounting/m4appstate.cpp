#include "accounting/m4appstate.h"

#include <atomic>
#include <cstring>

#include "accounting/a4logaction.h"
#include "accounting/a4texthandle.h"
#include "engine/d4desc.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

// The pump's turn: the spinner advances (the pump has no text to show it).
void AddBlinkCount(const char*) { AddBlinkCount(static_cast<unsigned char*>(nullptr)); }

namespace {
// The remembered focus: the application starts active.
std::atomic<bool> gFocused{true};
}  // namespace

void ApplicationFocusChange(int gained) {
  const bool now = gained != 0;
  if (gFocused.exchange(now) == now) return;
  LogAction(now ? 6 : 5, -1, -1, "", "");
}

namespace {
SysListRequest last_syslist_request;
}  // namespace

void FillSysList(int kind, const hstring& viewName) {
  last_syslist_request.kind = kind;
  last_syslist_request.viewName = viewName;
}

void RecTransDate(int window, m4date* date) {
  *date = m4date{};
  if (window < 1 || window > 100) return;
  const FileDesc2* reg = WindowFile(window);
  const char* image = static_cast<const char*>(GetRa(window));
  if (!reg || !image || reg->transDateFo < 0) return;
  std::memcpy(date, image + reg->transDateFo, sizeof *date);
}

SysListRequest LastSysListRequest() { return last_syslist_request; }
