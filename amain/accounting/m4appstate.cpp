#include "accounting/m4appstate.h"

#include <atomic>

#include "accounting/a4openwindow.h"

void AddBlinkCount(const char*) {}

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

void RecTransDate(int, m4date* date) { *date = m4date{}; }

SysListRequest LastSysListRequest() { return last_syslist_request; }
