// The members that read and answer the web request the calling thread
// serves: its arguments, headers, cookies and bodies, the reply's headers,
// status and redirect, the reply's output, and the web session's
// variables. On a thread that serves no request the reads give "" or
// false and the output members cancel the thread's report.
#include <iterator>
#include <string>

#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4net_int.h"
#include "builtins/b4webpages.h"
#include "vm/q4callstack.h"
#include "files/f4filesenv.h"
#include "files/f4log.h"
#include "mail/n4zmsarea.h"
#include "net/s4socket.h"
#include "values/m4sign.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "web/h4reply.h"
#include "web/h4served.h"
#include "web/h4session.h"
#include "records/m4record.h"
#include "users/u4logoff.h"

namespace {

int push_ref(const hstring& text, glExecType* exec) {
  Push_hstr(text, exec);
  return 1;
}

// ---- Reads of the request ----

int web_agent(glExecType* exec, unsigned char*) { return push_ref(GetThreadWebAgentRef(), exec); }
int web_referer(glExecType* exec, unsigned char*) { return push_ref(GetThreadWebRefererRef(), exec); }
int web_host(glExecType* exec, unsigned char*) { return push_ref(GetThreadWebHostRef(), exec); }
int web_method(glExecType* exec, unsigned char*) { return push_ref(GetThreadWebMethodRef(), exec); }

int web_secure_mode(glExecType* exec, unsigned char*) {
  Push_bool(GetThreadWebSecureMode(), exec);
  return 1;
}

int empty_text(glExecType* exec, unsigned char*) {
  Push_cstr("", exec);
  return 1;
}

int always_false(glExecType* exec, unsigned char*) {
  Push_bool(false, exec);
  return 1;
}

int web_remote_ip(glExecType* exec, unsigned char*) {
  hstring ip;
  const socket_ref ref = GetThreadHTTPSocket();
  if (ref >= 0) {
    ServerLock lock;
    CatSocketRemoteIP(ref, ip, false);
  }
  return push_ref(ip, exec);
}

template <void (*Read)(const hstring&, hstring&)>
int read_named(glExecType* exec, unsigned char*) {
  hstring name, out;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  Read(name, out);
  return push_ref(out, exec);
}

// A routine of one area argument (read into or written from), with no
// result.
template <auto Use>
int with_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  Use(area);
  return 1;
}

int web_language(glExecType* exec, unsigned char*) {
  const short n = Pop_int(exec);
  if (exec->runError) return 0;
  hstring out;
  WebLanguage(n, out);
  return push_ref(out, exec);
}

int user_agent_is_mac(glExecType* exec, unsigned char*) {
  Push_bool(UserAgentIsMac(), exec);
  return 1;
}

int web_connection_status(glExecType* exec, unsigned char*) {
  Push_bool(WebConnectionOpen(), exec);
  return 1;
}

// WebClientWindow(three texts, long): nothing to show.
int web_client_window(glExecType* exec, unsigned char*) {
  PopDeclaredArgs(0x85, 112, exec);
  return exec->runError ? 0 : 1;
}

// ---- The reply's headers ----

template <void (*Set)(const hstring&), int Family, int Index>
int set_header_value(glExecType* exec, unsigned char*) {
  hstring value;
  Pop_m4str(value, exec);
  if (exec->runError) return 0;
  const char* names[] = {"WebSetContentType", "WebSetContentDisposition"};
  if (WebHeaderValueAccepted(value, names[Index == 252 ? 1 : 0])) Set(value);
  return 1;
}

void SetContentType(const hstring& v) { SetThreadHTTPCtType(v); }
void SetContentDisposition(const hstring& v) { SetThreadHTTPCtDisp(v); }

// When the log is at debug level, a redirect to the log-out page logs who
// asked for it: the script's call stack and the request's arguments.
void LogLogoutRedirect(const hstring& target, glExecType* exec) {
  if (!gbasep || gfilesp->verbosity > 1) return;
  const std::string t(target.data() ? target.data() : "", size_t(target.length()));
  if (t.rfind("action=logout") == std::string::npos) return;
  QslCallStack(exec, "Redirect to action=logout", false, false);
  LogCText(std::string(GetThreadWebArgsRef().data() ? GetThreadWebArgsRef().data() : "",
                       size_t(GetThreadWebArgsRef().length())).c_str(),
           kVerbSilent, nullptr);
}

int set_http_redirect(glExecType* exec, unsigned char*) {
  hstring target;
  Pop_m4str(target, exec);
  if (exec->runError) return 0;
  LogLogoutRedirect(target, exec);
  if (WebHeaderValueAccepted(target, "SETHTTPREDIRECT")) SetThreadHTTPRedirect(target);
  return 1;
}

// SetHttpRedirect2(URL, status).
int set_http_redirect2(glExecType* exec, unsigned char*) {
  const short status = Pop_int(exec);
  hstring target;
  Pop_m4str(target, exec);
  if (exec->runError) return 0;
  LogLogoutRedirect(target, exec);
  if (!WebHeaderValueAccepted(target, "SetHttpRedirect2")) return 1;
  SetThreadHTTPRedirect(target);
  SetThreadHTTPRedirectStatus(kHttpStatus(status));
  return 1;
}

// SetHTTPResponseStatus(status): 100..599 only.
int set_response_status(glExecType* exec, unsigned char*) {
  const int status = Pop_long(exec);
  if (exec->runError) return 0;
  if (status < 100 || status > 599) {
    LogCText("SetHTTPResponseStatus: a status outside 100..599 is refused", kVerbSilent, nullptr);
    return 1;
  }
  SetThreadHTTPResponseStatus(kHttpStatus(status));
  return 1;
}

// SETCOOKIE(name, value, expiry).
int set_cookie(glExecType* exec, unsigned char*) {
  const int expiry = Pop_long(exec);
  hstring name, value;
  Pop_m4str(value, exec);
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  SetCookie(name, value, hstring(), hstring(), hstring(), expiry);
  return 1;
}

// SETDETAILEDCOOKIE(name, value, comment, domain, path, expiry).
int set_detailed_cookie(glExecType* exec, unsigned char*) {
  const int expiry = Pop_long(exec);
  hstring name, value, comment, domain, path;
  Pop_m4str(path, exec);
  Pop_m4str(domain, exec);
  Pop_m4str(comment, exec);
  Pop_m4str(value, exec);
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  SetCookie(name, value, comment, domain, path, expiry);
  return 1;
}

// ---- Output ----

int web_out_string(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  SendHttpHstr(text);
  return 1;
}

// WEBOUTPAYEX(unused, text, tail): text and tail, text alone when longer
// than 254 characters, nothing when text is empty; 0.
int web_out_payex(glExecType* exec, unsigned char*) {
  hstring unused, text, tail;
  Pop_m4str(tail, exec);
  Pop_m4str(text, exec);
  Pop_m4str(unused, exec);
  if (exec->runError) return 0;
  Push_int(SendHttpCReportPayex(text, tail), exec);
  return 1;
}

int web_start_chunked(glExecType*, unsigned char*) {
  WebStartChunkedTransfer();
  return 1;
}

int web_new_line(glExecType*, unsigned char*) {
  SendHttpCReport("\r\n");
  return 1;
}

int web_out_nl(glExecType*, unsigned char*) {
  SendHttpCR();
  return 1;
}

// WEBOUTLINK(link): the link in its protected form.
int web_out_link(glExecType* exec, unsigned char*) {
  hstring link;
  Pop_m4str(link, exec);
  if (exec->runError) return 0;
  char text[256];
  link.tocstr(text, 255);
  char out[590];
  WebLinkEncrypt(text, out, int(sizeof out));
  SendHttpCReport(out);
  return 1;
}

int web_out_area2(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  WebOutArea2(area);
  Push_bool(true, exec);
  return 1;
}

// ZMSAREAREPLY(area, compress): answers the central-service call the
// thread serves.
int zms_area_reply(glExecType* exec, unsigned char*) {
  const bool packed = Pop_bool(exec) != 0;
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  ZMSAreaReply(area, packed);
  return 1;
}

template <void (*Write)(m4area*, const hstring&)>
int web_out_formatted(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  Write(ThreadReplyArea(true), text);
  return 1;
}

int web_disable_formatting(glExecType*, unsigned char*) {
  WebDisableOutputFormatting();
  return 1;
}

// ---- The web session ----

// Runs use on the session's variable of the name, the session marked as
// used; with create, a string variable made when there is none. False,
// with use not run, when there is no such variable. The look-up, the make
// and use all run under the session's lock, since the requests of one
// session may run on several threads: a read or a write of the variable
// outside it could meet another request's write of it.
template <class Use>
bool WithSessionVar(m4session* session, const hstring& name, bool create, Use use) {
  std::lock_guard<std::mutex> lock(session->mutex);
  TouchWebSession(session);
  TransVar* var = FindVpVar(session->pool, name);
  if (!var && create && session->pool) {
    AddVpVar(session->pool, name, STYP_STR, hstring());
    var = FindVpVar(session->pool, name);
  }
  if (!var) return false;
  use(var);
  return true;
}

int get_session_string(glExecType* exec, unsigned char*) {
  hstring name;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  m4session* session = GetThreadCurrentWebSession();
  const bool pushed = session && name.length() != 0 && WithSessionVar(session, name, false, [&](TransVar* var) {
                        DoPushVpVar(var, 0, stack_type(var->cell.type), hstring(), exec);
                      });
  if (!pushed) {
    Push_cstr("", exec);
    return 1;
  }
  Cvt_tos(STYP_STR, exec);
  return 1;
}

int put_session_string(glExecType* exec, unsigned char*) {
  hstring name, value;
  Pop_m4str(value, exec);
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  m4session* session = GetThreadCurrentWebSession();
  if (!session || name.length() == 0) return 1;
  Push_hstr(value, exec);
  Cvt_tos(STYP_STR, exec);
  WithSessionVar(session, name, true, [&](TransVar* var) { SetVpVar(var, exec->top, STYP_STR, hstring(), exec); });
  Pop_nul(exec);
  return 1;
}

int web_session_uuid(glExecType* exec, unsigned char*) {
  m4_uuid_t id{};
  if (const m4session* session = GetThreadCurrentWebSession()) session->get_uuid(&id);
  Push_uuid(&id, exec);
  return 1;
}

// ---- Web logins and page output ----

int web_login_status(glExecType* exec, unsigned char*) {
  Push_int(short(WebLoginStatus()), exec);
  return 1;
}

int web_get_cust(glExecType* exec, unsigned char*) {
  Push_cstr(WebGetCust().c_str(), exec);
  return 1;
}

int web_store_cust(glExecType* exec, unsigned char*) {
  hstring password;
  Pop_m4str(password, exec);
  void* image = nullptr;
  FileDesc2* file = nullptr;
  BlockDesc* blockDesc = nullptr;
  int loop = 0;
  (void)Pop_record(&image, &file, &blockDesc, &loop, exec);
  if (exec->runError) return 0;
  bool stored = false;
  if (file && image) {
    record customer(file, image, nullptr);
    stored = WebStoreCust(customer, std::string(password.data() ? password.data() : "", size_t(password.length())));
    customer.abandon();
  }
  Push_bool(stored, exec);
  return 1;
}

int web_logout(glExecType*, unsigned char*) {
  WebLogOut(false);
  return 1;
}

int web_out_file(glExecType* exec, unsigned char*) {
  hstring path;
  Pop_m4str(path, exec);
  if (exec->runError) return 0;
  Push_bool(WebOutputFile(std::string(path.data() ? path.data() : "", size_t(path.length())), false), exec);
  return 1;
}

std::string StdText(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// A record argument as a record over the script's image (owning nothing).
bool PopRecordArg(record* out, glExecType* exec) {
  void* image = nullptr;
  FileDesc2* file = nullptr;
  BlockDesc* blockDesc = nullptr;
  int loop = 0;
  (void)Pop_record(&image, &file, &blockDesc, &loop, exec);
  if (exec->runError || !file || !image) return false;
  *out = record(file, image, nullptr);
  return true;
}

int web_out_text(glExecType* exec, unsigned char*) {
  hstring link;
  Pop_m4str(link, exec);
  const bool breaks = Pop_bool(exec) != 0;
  record page;
  const bool ok = PopRecordArg(&page, exec);
  if (exec->runError) return 0;
  if (ok) WebOutRecordText2(page, breaks, StdText(link), nullptr, 1);
  page.abandon();
  return 1;
}

int web_out_page_with_template(glExecType* exec, unsigned char*) {
  const int mode = Pop_int(exec);
  record templ;
  const bool haveTemplate = PopRecordArg(&templ, exec);
  hstring link;
  Pop_m4str(link, exec);
  const bool breaks = Pop_bool(exec) != 0;
  record page;
  const bool ok = PopRecordArg(&page, exec);
  if (exec->runError) return 0;
  if (ok) WebOutRecordText2(page, breaks, StdText(link), haveTemplate ? &templ : nullptr, mode);
  page.abandon();
  templ.abandon();
  return 1;
}

int web_get_text(glExecType* exec, unsigned char*) {
  record r;
  const bool ok = PopRecordArg(&r, exec);
  hstring name;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  if (ok) WebGetText(r, StdText(name));
  r.abandon();
  return 1;
}

// DisplayCalendarItem(window, record): a record of the activity-display
// register becomes a calendar item; others are ignored.
int display_calendar_item(glExecType* exec, unsigned char*) {
  record item;
  const bool ok = PopRecordArg(&item, exec);
  const int window = Pop_int(exec);
  if (exec->runError) return 0;
  if (ok) gWebPageHooks.calendarItem(window, item);
  item.abandon();
  return 1;
}

void WriteCalendar(record& criteria) { gWebPageHooks.calendar(criteria); }
void WriteDayPlanner(record& criteria) { gWebPageHooks.dayPlanner(criteria); }

// The writers work on a copy of the criteria record.
template <void (*Write)(record&)>
int web_out_calendar(glExecType* exec, unsigned char*) {
  record criteria;
  const bool ok = PopRecordArg(&criteria, exec);
  if (exec->runError) return 0;
  if (ok) {
    record copy(criteria);
    Write(copy);
  }
  criteria.abandon();
  return 1;
}

// WEBOUTATTACHMENT(number): the attachment's file as the reply.
int web_out_attachment(glExecType* exec, unsigned char*) {
  const int32_t number = Pop_long(exec);
  if (exec->runError) return 0;
  (void)WebOutAttachment(number);
  return 1;
}

// WEBREPORTWINDOWDEF(report name, window class): the criteria form.
int web_report_window_def(glExecType* exec, unsigned char*) {
  hstring report, windowClass;
  Pop_m4str(windowClass, exec);
  Pop_m4str(report, exec);
  if (exec->runError) return 0;
  gWebPageHooks.reportForm(StdText(report), StdText(windowClass));
  return 1;
}

// WEBREPORTARGS(record): the posted form into a criteria record.
int web_report_args(glExecType* exec, unsigned char*) {
  record criteria;
  const bool ok = PopRecordArg(&criteria, exec);
  if (exec->runError) return 0;
  if (ok) gWebPageHooks.reportArgs(criteria);
  criteria.abandon();
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x83, 132, web_out_string},
    {0x83, 133, read_named<WebGetArg>},
    {0x83, 145, web_out_text},
    {0x83, 146, web_new_line},
    {0x83, 147, web_store_cust},
    {0x83, 149, web_get_cust},
    {0x83, 159, web_login_status},
    {0x83, 160, web_out_link},
    {0x83, 185, web_out_nl},
    {0x83, 192, web_logout},
    {0x83, 217, web_language},
    {0x83, 186, web_report_args},
    {0x84, 8, web_report_window_def},
    {0x84, 10, empty_text},
    {0x84, 11, empty_text},
    {0x84, 18, web_host},
    {0x84, 177, web_out_payex},
    {0x84, 183, zms_area_reply},
    {0x84, 206, set_header_value<SetContentType, 0x84, 206>},
    {0x84, 207, web_out_attachment},
    {0x84, 218, read_named<GetCookie>},
    {0x84, 219, set_cookie},
    {0x84, 237, with_area<WebOutArea>},
    {0x84, 252, set_header_value<SetContentDisposition, 0x84, 252>},
    {0x85, 30, get_session_string},
    {0x85, 31, put_session_string},
    {0x85, 39, web_agent},
    {0x85, 40, set_http_redirect},
    {0x85, 41, set_detailed_cookie},
    {0x85, 42, web_get_text},
    {0x85, 55, web_session_uuid},
    {0x85, 59, web_secure_mode},
    {0x85, 61, with_area<WebGetPostData>},
    {0x85, 95, web_out_page_with_template},
    {0x85, 101, web_remote_ip},
    {0x85, 102, web_start_chunked},
    {0x85, 103, with_area<SetHttpRedirectFromArea>},
    {0x85, 112, web_client_window},
    {0x85, 113, web_out_formatted<WebOutTagOpen>},
    {0x85, 114, web_out_formatted<WebOutTagClose>},
    {0x85, 115, web_out_formatted<WebOutStringFormat>},
    {0x85, 116, web_out_formatted<WebOutStringFormatNL>},
    {0x85, 157, web_referer},
    {0x85, 169, web_disable_formatting},
    {0x85, 184, web_out_file},
    {0x85, 198, always_false},
    {0x86, 169, display_calendar_item},
    {0x86, 190, web_out_calendar<WriteCalendar>},
    {0x86, 194, web_out_calendar<WriteDayPlanner>},
    {0x86, 215, user_agent_is_mac},
    {0x86, 216, web_agent},
    {0x88, 2, web_out_area2},
    {0x88, 68, with_area<WebGetRawPostData>},
    {0x88, 119, web_connection_status},
    {0x88, 148, set_http_redirect2},
    {0x88, 209, set_response_status},
    {0x88, 210, read_named<WebGetHeader>},
    {0x88, 211, web_method},
};

}  // namespace

BuiltinCases NetServedCases() { return {kCases, int(std::size(kCases))}; }
