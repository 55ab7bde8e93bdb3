// Family 0x88: the members built so far.
#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "commands/w4critwin.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "files/f4log.h"
#include "records/m4fields.h"
#include "files/f4safename.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

ReportProgressHook gReportProgressHook = nullptr;
ReportListHooks gReportListHooks;

namespace {

// LogTextToFile(log name 1, text 1): a time-stamped line appended to the
// named log in the working folder, created when missing. The name must be
// one file name: a path, "..", or control bytes write nothing and are
// logged.
int log_text_to_file(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  std::string name;
  const bool ok = PopPath(exec, "LogTextToFile", &name);
  if (exec->runError) return 0;
  if (!ok) return 1;
  if (!IsOnePathComponent(name) || name.find('\0') != std::string::npos) {
    LogCText("LogTextToFile: the log name is not one file name, nothing written", kVerbSilent, nullptr);
    return 1;
  }
  LogTextToFile(text, name.c_str());
  return 1;
}

// UpdateReportProgress(total, position, text): progress of the report the
// thread runs.
int update_report_progress(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  const int32_t position = Pop_long(exec);
  const int32_t total = Pop_long(exec);
  if (exec->runError) return 0;
  if (ReportProgressHook hook = gReportProgressHook) hook(total, position, text.data() ? text.data() : "", text.length());
  return 1;
}

// RELOADREPORTLIST: the company's report list made current again (from
// the server without waiting in a client).
int reload_report_list(glExecType*, unsigned char*) {
  if (gReportListHooks.reloadReportList) gReportListHooks.reloadReportList();
  return 1;
}

// OPENREPGENREPORTSPEC(report code): the definition window of the
// user-defined report of that code (nothing when no definition has it).
int open_repgen_report_spec(glExecType* exec, unsigned char*) {
  hstring code;
  Pop_m4str(code, exec);
  if (exec->runError) return 0;
  RsWOpenReport2(code);
  return 1;
}

// RunReportFromClient(customer, criteria): 0 sent to the customer's
// session, 1 no customer code, 2 no session, 3 not possible here.
int run_report_from_client(glExecType* exec, unsigned char*) {
  RecArg criteria, customer;
  if (!criteria.Pop(exec) || !customer.Pop(exec)) return 0;
  int result = 3;
  if (gReportListHooks.runReportFromClient && customer.reg && criteria.reg)
    result = gReportListHooks.runReportFromClient(customer.reg, customer.image, criteria.reg, criteria.image);
  Push_int(short(result), exec);
  return 1;
}

// TestReadFlag(serial, mailbox): 1 when the mail is unread for the
// mailbox.
int test_read_flag(glExecType* exec, unsigned char*) {
  const int32_t mailbox = Pop_long(exec);
  const int32_t serial = Pop_long(exec);
  if (exec->runError) return 0;
  const bool unread = gReadFlagMemberHooks.testReadFlag && gReadFlagMemberHooks.testReadFlag(serial, mailbox);
  Push_int(unread ? 1 : 0, exec);
  return 1;
}

// SETREADFLAG(mail, kind, comment): a read flag for a mail record; other
// registers are passed over.
int set_read_flag(glExecType* exec, unsigned char*) {
  hstring comment;
  Pop_m4str(comment, exec);
  const int16_t kind = Pop_int(exec);
  RecArg mail;
  if (!mail.Pop(exec) || exec->runError) return 0;
  if (!mail.reg || !mail.image || std::strcmp(GetView2Name(mail.reg), "MailVc") != 0 ||
      !gReadFlagMemberHooks.setReadFlag)
    return 1;
  const FieldDesc* serial = FieldNameDescC(mail.reg, "SerNr");
  if (!serial || serial->type != M4Long) return 1;
  int32_t number = 0;
  std::memcpy(&number, static_cast<const char*>(mail.image) + serial->fo, sizeof number);
  (void)gReadFlagMemberHooks.setReadFlag(number, kind,
                                         std::string(comment.data() ? comment.data() : "", size_t(comment.length())));
  return 1;
}

// RecordIdIsUnread(id): 1 when others changed the record after the
// current user last read it.
int record_id_is_unread(glExecType* exec, unsigned char*) {
  hstring id;
  Pop_m4str(id, exec);
  if (exec->runError) return 0;
  const bool unread = gReadFlagMemberHooks.recordIdIsUnread && gReadFlagMemberHooks.recordIdIsUnread(id);
  Push_int(unread ? 1 : 0, exec);
  return 1;
}

// PopulateChatWindow(customer code, title, text): a line for the chat-bot
// window of that customer's session.
int populate_chat_window(glExecType* exec, unsigned char*) {
  hstring text, title, customer;
  Pop_m4str(text, exec);
  Pop_m4str(title, exec);
  Pop_m4str(customer, exec);
  if (exec->runError) return 0;
  auto s = [](const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); };
  if (gReadFlagMemberHooks.populateChatWindow) (void)gReadFlagMemberHooks.populateChatWindow(s(customer), s(title), s(text));
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x88, 196, populate_chat_window},
    {0x83, 182, test_read_flag},
    {0x83, 191, set_read_flag},
    {0x88, 151, record_id_is_unread},
    {0x85, 106, reload_report_list},
    {0x85, 248, open_repgen_report_spec},
    {0x88, 140, run_report_from_client},
    {0x88, 18, log_text_to_file},
    {0x88, 83, update_report_progress},
};

}  // namespace

ReadFlagMemberHooks gReadFlagMemberHooks;

BuiltinCases Family88Cases() { return {kCases, int(std::size(kCases))}; }
