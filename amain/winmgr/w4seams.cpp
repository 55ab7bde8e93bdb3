#include "winmgr/w4seams.h"
#include "winmgr/w4winmgrhooks.h"

#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "client/m4companystart.h"
#include "commands/w4shell.h"
#include "platform/osgui.h"
#include "vm/m4builtins.h"
#include "phone/p4callnotify.h"
#include "records/m4rechooks.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "winmgr/w4listrows.h"
#include "winmgr/w4chat.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4push.h"
#include "winmgr/w4services.h"
#include "winmgr/w4window.h"
#include "users/u4seams.h"
#include "winmgr/w4loginattempt.h"
#include "winmgr/w4qslfiles.h"
#include "winmgr/w4wait.h"
#include "lists/u4reload.h"

namespace {

// ADDLISTROW(window, control, first, text, second): a row of script data
// for the window's list control; ADDLISTROW2 adds a third number.
int add_list_row(glExecType* exec, unsigned char*) {
  const short second = Pop_int(exec);
  hstring text, control;
  Pop_m4str(text, exec);
  const short first = Pop_int(exec);
  Pop_m4str(control, exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  AddListRow(wn, control, first, text, second, 0);
  return 1;
}

int add_list_row2(glExecType* exec, unsigned char*) {
  const short third = Pop_int(exec);
  const short second = Pop_int(exec);
  hstring text, control;
  Pop_m4str(text, exec);
  const short first = Pop_int(exec);
  Pop_m4str(control, exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  AddListRow(wn, control, first, text, second, third);
  return 1;
}

// ADDLISTDATA(window, control, column name, value): a pair on the last row.
int add_list_data(glExecType* exec, unsigned char*) {
  hstring value, name, control;
  Pop_m4str(value, exec);
  Pop_m4str(name, exec);
  Pop_m4str(control, exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  AddListData(wn, control, name, value);
  return 1;
}

// SETWEBPAGEURL(window, control, url) and CallWebPageJavascript(window,
// control, script): the web view of the named control.
int set_web_page_url(glExecType* exec, unsigned char*) {
  hstring url, control;
  Pop_m4str(url, exec);
  Pop_m4str(control, exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  SetWebPageURL(wn, control, url);
  return 1;
}

// SETWEBPAGEDATA(window, control, html).
int set_web_page_data(glExecType* exec, unsigned char*) {
  hstring html, control;
  Pop_m4str(html, exec);
  Pop_m4str(control, exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  (void)SetWebPageData(wn, control, html);
  return 1;
}

int call_web_page_javascript(glExecType* exec, unsigned char*) {
  hstring script, control;
  Pop_m4str(script, exec);
  Pop_m4str(control, exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  CallJavascriptOnWebView(wn, control, script);
  return 1;
}

// SendLocalNotificationToUser(user, title, text): a desktop notification
// pushed to the user's sessions; true when one got it.
int send_local_notification_to_user(glExecType* exec, unsigned char*) {
  hstring text, title, user;
  Pop_m4str(text, exec);
  Pop_m4str(title, exec);
  Pop_m4str(user, exec);
  if (exec->runError) return 0;
  auto str = [](const hstring& h) {
    return std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0));
  };
  Push_bool(SendLocalNotificationToUser(str(user), str(title), str(text)) ? 1 : 0, exec);
  return 1;
}

// SetWindowAutomatedSales(window, area): the window's HTML bottom bar shows
// the area's text.
int set_window_automated_sales(glExecType* exec, unsigned char*) {
  const m4area* area = Pop_area(exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  hstring html;
  M4AreaToHStr(area, html);
  SetWindowAutomatedSales(wn, html);
  return 1;
}

}  // namespace

WinmgrHooks gWinmgrHooks;

void InitWinmgrSeams() {
  InstallNativeWindowHooks();
  // A login's windows: the login window, the wait window and the script
  // files the server distributes.
  gUsersHooks.focusOpenLoginWindow = FocusOpenLoginWindow;
  gUsersHooks.reloadUserInterface = [] { DoReloadUserInterface(false); };
  gUsersHooks.showLoginWindow = ShowLoginWindow;
  gUsersHooks.showWait = [](const char* text) { DisplayMovWait(text); };
  gUsersHooks.endWait = EndWait;
  gUsersHooks.fetchScriptFiles = GetQSLFiles;
  gUsersHooks.frontWindowIs = [](const char* windowClass) {
    const int front = Wst().frontWn;
    return front >= 1 && front <= 100 && WindowIsNamedClass(short(front), windowClass);
  };
  gUsersHooks.openCompanyList = [] { (void)OpenNamedView("CompaniesSClass", 0, nullptr, 0, 0, 0); };
  // The windows of a company's start: shown on a display only.
  gCompanyStartHooks.windowsShown = [] { return OSInitGUI(); };
  gCompanyStartHooks.openWindow = [](const char* windowClass) {
    return OpenNamedView(windowClass, 0, nullptr, 0, 0, 0);
  };
  gCompanyStartHooks.windowOpen = [](const char* windowClass) {
    return WindowTableExists() && WNameFind(windowClass, CurCompileType()) > 0;
  };
  gCompanyStartHooks.anyWindowOpen = [] {
    if (!WindowTableExists()) return false;
    for (short w = 1; w <= 100; w++)
      if (WindowOpen(w)) return true;
    return false;
  };
  gCompanyStartHooks.openMasterWindow = [](int mother, bool toFront) { return OpenMasterWindow(mother, toFront); };
  gRecordsHooks.closeAllWindows = [](bool agreed) { return CloseAllWindows(agreed); };
  gRecordsHooks.frontMotherRecords = [](void** spec, void** definition) {
    const int front = Wst().frontWn;
    const int w1 = front >= 1 && front <= 100 && WindowOpen(front) ? MotherWindow(short(front)) : 0;
    *spec = w1 > 0 ? GetRa(w1) : nullptr;
    const int w2 = w1 > 0 ? MotherWindow(short(w1)) : 0;
    *definition = w2 > 0 ? GetRa(w2) : nullptr;
  };
  InstallPushHooks();
  InstallChatWindowHooks();
  SetBuiltin(kFamilyM4Function3, 240, add_list_row);
  SetBuiltin(kFamilyM4Function4, 167, add_list_row2);
  SetBuiltin(kFamilyM4Function3, 241, add_list_data);
  SetBuiltin(kFamilyM4Function3, 159, set_web_page_url);
  SetBuiltin(kFamilyM4Function3, 128, set_web_page_data);
  SetBuiltin(kFamilyM4Function5, 207, call_web_page_javascript);
  SetBuiltin(kFamilyM4Function4, 233, send_local_notification_to_user);
  SetBuiltin(kFamilyM4Function5, 173, set_window_automated_sales);
}
