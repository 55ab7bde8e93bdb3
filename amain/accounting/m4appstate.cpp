#include "accounting/m4appstate.h"

void AddBlinkCount(const char*) {}

void ApplicationFocusChange(int) {}

namespace {
SysListRequest last_syslist_request;
}  // namespace

void FillSysList(int kind, const hstring& viewName) {
  last_syslist_request.kind = kind;
  last_syslist_request.viewName = viewName;
}

void RecTransDate(int, m4date* date) { *date = m4date{}; }

SysListRequest LastSysListRequest() { return last_syslist_request; }
