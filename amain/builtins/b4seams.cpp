#include "builtins/b4seams.h"

#include <string>

#include "accounting/a4runs.h"
#include "builtins/b4bodies.h"
#include "builtins/b4dispatch.h"
#include "builtins/b4filehooks.h"
#include "builtins/b4mailhooks.h"
#include "builtins/b4webpages.h"
#include "builtins/b4windowhooks.h"
#include "commands/w4closecmd.h"
#include "commands/w4navigate.h"
#include "commands/w4okcmd.h"
#include "commands/w4questions.h"
#include "commands/w4shell.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8usererr.h"
#include "links/l4chatreqs.h"
#include "links/l4readflag.h"
#include "links/l4reports.h"
#include "lists/u4rights.h"
#include "mail/n4attachfile.h"
#include "mail/n4pop3.h"
#include "records/m4record.h"
#include "web/h4calendar.h"
#include "web/h4reportform.h"
#include "winmgr/w4wait.h"

void InitBuiltinsSeams() {
  InstallBuiltinTable();
  // The window members run the window shell's commands.
  gWindowCommandHooks.doOK = [](int wn) { return DoOK(wn, false, kOkScript); };
  gWindowCommandHooks.doCancel = [](int wn) { DoCancel(wn); };
  gWindowCommandHooks.doNew = [](int wn) { DoNew(wn); };
  gWindowCommandHooks.doDuplicate = [](int wn) { DoDuplicate(short(wn)); };
  gWindowCommandHooks.namedStyle = [](const char* cls) { return WindowNamedStyle(cls, 0); };
  gWindowCommandHooks.stringListWidth = [](int wn) { return StringListWidth(short(wn)); };
  // User messages and the access rights of the record windows.
  gUserMessageHook = [](int number, const unsigned char* ptext) { Error1(number, ptext); };
  gAccessMemberHooks.moduleAccess = ModuleAccess;
  gAccessMemberHooks.userRegisterAccess = UserRegisterAccess;
  gAccessMemberHooks.userRegisterAccessTest = UserRegisterAccessTest;
  gAccessMemberHooks.checkReportAccess = [](FileDesc2* reg, void* image) {
    record spec(reg, image, nullptr);
    const bool allowed = CheckReportAccess(spec);
    spec.abandon();
    return allowed;
  };
  // Attachments, the report list, read flags and the progress of the
  // running report.
  gDownloadAttachedFileHook = Download2File;
  gReportListHooks.testModule = TestModule;
  gReportListHooks.reloadReportList = [] { LoadReportList(true); };
  gReportListHooks.runReportFromClient = RunReportFromClientImage;
  gReadFlagMemberHooks.testReadFlag = TestReadFlag;
  gReadFlagMemberHooks.setReadFlag = SetReadFlag;
  gReadFlagMemberHooks.recordIdIsUnread = TestReadFlagGeneric;
  gReadFlagMemberHooks.populateChatWindow = PopulateChatWindowOnClient;
  gReportProgressHook = [](int32_t total, int32_t position, const char* text, int32_t length) {
    UpdateUiRunningReportProgress(CurrentReportKey(), total, position, std::string(text, size_t(length)));
  };
  // The mail client's parse, delivery and attachment of files.
  gTestMailParseHook = TestMailParse;
  gReceiveEmailHook = [](const std::string& raw) { ReceiveEmailInArea(raw); };
  gRecordLinkFileHook = AttachNamedFileC;
  // The web server's report forms and calendar pages; a calendar item is
  // a record of the activity-display register.
  gWebPageHooks.reportForm = SendWindowDef2;
  gWebPageHooks.reportArgs = WebReportArgs;
  gWebPageHooks.calendarItem = [](int wn, const record& item) {
    if (item.get_fnr() && item.get_fnr() == NameToVc(gdefsp, "ActDisp2Vc"))
      (void)DisplayCalendarItem(wn, CalendarItemFromRecord(item));
  };
  gWebPageHooks.calendar = SendWebsiteCalendar;
  gWebPageHooks.dayPlanner = SendWebsiteDayPlanner;
}
