#include "web/h4reply.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/m4area.h"
#include "files/f4log.h"
#include "files/f4shutdown.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "web/h4served.h"
#include "web/h4session.h"
#include "web/h4web.h"
#include "web/h4weblink.h"
#include "web/h4weblog.h"

struct cookie {
  cookie* next = nullptr;
  hstring name, value, comment, domain, path;
  int32_t expiry = 0;
};

namespace {

thread_local WebReplyState t_reply;

constexpr int kChunkFlush = 16384;

const char* const kNoCache = "Cache-Control: no-cache, no-store, must-revalidate";

// The text's first 253 bytes and a line end, appended in place.
void Line(std::string& out, std::string_view text) {
  out.append(text.substr(0, 253));
  out.append("\r\n", 2);
}

bool HasBreak(const std::string& s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

m4area* SocketArea(socket_ref socket) {
  ServerLock lock;
  m4socket* s = Slot(socket);
  return s ? s->reply_area : nullptr;
}

}  // namespace

m4area* ServedReplyArea(socket_ref socket, bool* open) {
  m4socket* s = Slot(socket);
  if (open) *open = s && ValidOsSocket(__atomic_load_n(&s->fd, __ATOMIC_RELAXED));
  return s ? s->reply_area : nullptr;
}

WebReplyState& ThreadWebReply() { return t_reply; }
void ResetThreadWebReply() { t_reply = WebReplyState{}; }

const char* HttpTypeContentType(int type) {
  switch (type) {
    case 0: case 4: return "text/html; charset=UTF-8";
    case 1: return "image/gif";
    case 2: return "image/jpeg";
    case 3: return "text/css";
    case 6: return "text/vnd.wap.wml";
    case 7: return "image/vnd.wap.wbmp";
    case 9: return "application/x-shockwave-flash";
    case 10: return "application/pdf";
    case 12: return "application/zip";
    case 13: return "text/javascript";
    case 14: return "text/plain";
    case 15: return "application/vnd.android.package-archive";
    case 16: return "application/json";
    default: return "application/binary";
  }
}

std::string HttpDateText(time_t when, bool cookieForm) {
  // Most replies give the current second, and a file's time beside it:
  // the texts of the last few are kept per thread.
  struct Kept {
    time_t when = -1;
    bool form = false;
    std::string text;
  };
  thread_local Kept kept[4];
  thread_local int next = 0;
  for (const Kept& k : kept)
    if (k.when == when && k.form == cookieForm) return k.text;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm t {};
  gmtime_r(&when, &t);
  const char sep = cookieForm ? '-' : ' ';
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d%c%s%c%04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday, sep,
                kMonths[t.tm_mon], sep, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  Kept& k = kept[next];
  next = (next + 1) % 4;
  k.when = when;
  k.form = cookieForm;
  k.text = text;
  return k.text;
}

void ScriptReplyState::Take() {
  cookies = GetThreadCookiesToSet();
  SetThreadCookiesToSet(nullptr);
  GetThreadHTTPCtType(contentType);
  redirect = GetThreadHTTPRedirectRef();
  status = GetThreadHTTPResponseStatus();
}

void ScriptReplyState::Give() const {
  SetThreadCookiesToSet(cookies);
  SetThreadHTTPCtType(contentType);
  SetThreadHTTPRedirect(redirect);
  SetThreadHTTPResponseStatus(status);
}

void SendCookieHeader(std::string* head) {
  std::vector<cookie*> list;
  for (cookie* c = GetThreadCookiesToSet(); c; c = c->next) list.push_back(c);
  // Newest first.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    cookie* c = *it;
    std::string line = "Set-Cookie: " + Str(c->name) + "=" + Str(c->value) + ";";
    if (c->comment.length()) line += "Comment=" + Str(c->comment) + ";";
    if (c->domain.length()) line += "Domain=" + Str(c->domain) + ";";
    if (c->path.length()) line += "Path=" + Str(c->path) + ";";
    if (c->expiry > 0) line += "Expires=" + HttpDateText(time(nullptr) + c->expiry, true) + ";";
    if (Str(c->name) == "ZSESSION") {
      line += "HttpOnly;SameSite=Lax;";
      if (GetThreadWebSecureMode()) line += "Secure;";
      LogSocketToFile(-1, "sending cookie ZSESSION uuid = " + SessionIdForLog(Str(c->value)));
    }
    *head += line + "\r\n";
    DisposeCookie(c);
  }
  SetThreadCookiesToSet(nullptr);
}

void SetCCookie(const hstring& name, const hstring& value, const hstring& comment, int32_t expiry) {
  hstring empty, path;
  path.copyc("/");
  SetCookie(name, value, comment, empty, path, expiry);
}

namespace {
// Where WebSendContentType leaves the header instead of sending it.
thread_local std::string* t_headerSink = nullptr;
}  // namespace

void WebCaptureHeader(std::string* sink) { t_headerSink = sink; }

namespace {

// A header held back to leave with its body (HoldNextHeader).
thread_local socket_ref t_holdFor = -1;
thread_local socket_ref t_heldFor = -1;
thread_local std::string t_heldHead;

}  // namespace

void HoldNextHeader(socket_ref socket) { t_holdFor = socket; }

void SendHeldHeader() {
  t_holdFor = -1;
  if (t_heldFor < 0) return;
  const socket_ref socket = t_heldFor;
  t_heldFor = -1;
  std::string head;
  head.swap(t_heldHead);
  if (!head.empty()) (void)SendData4(head.data(), int64_t(head.size()), socket);
}

void WebSendContentType(socket_ref socket, int type, int64_t length, uint8_t* keepAlive, int status,
                        time_t lastModified, bool flag) {
  for (;;) {
    if (GetThreadContentAlreadySent()) return;
    hstring& redirect = GetThreadHTTPRedirectRef();
    if ((status < 300 || status > 399) && redirect.length() > 0) {
      const int redirectStatus = int(GetThreadHTTPRedirectStatus());
      if (redirectStatus <= 0) {
        status = 302;
      } else {
        status = redirectStatus;
        SetThreadHTTPRedirectStatus(kHttpStatus(0));
        if (strcasestr(Str(GetThreadWebAgentRef()).c_str(), "safari")) {
          SetThreadHTTPMode(0);
          if (keepAlive) *keepAlive = 0;
        }
      }
    }
    if (GetThreadWebEncoding() == kWebEncoding(1) && flag && !GetThreadHTTPTransEncChunkf() &&
        GetThreadHTTPVersion() == 2) {
      SetThreadHTTPTransEncChunkf(1);
      length = 0;
      continue;
    }
    break;
  }
  const bool chunked = GetThreadHTTPTransEncChunkf();
  const time_t now = time(nullptr);
  if (type == 6 && status != 304) {
    // A WML deck's body opens with its prologue, counted in its length.
    static const char kWmlHead[] =
        "<?xml version=\"1.0\"?><!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
        "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n";
    if (m4area* area = SocketArea(socket)) {
      InsertBeforeM4Area(area, kWmlHead, int(sizeof kWmlHead - 1));
      length += int64_t(sizeof kWmlHead - 1);
    }
  }
  std::string head;
  // Room for a usual header at once.
  head.reserve(512);
  Line(head, std::string(GetThreadHTTPVersion() == 2 ? "HTTP/1.1 " : "HTTP/1.0 ") + std::to_string(status));
  if (status >= 300 && status <= 399 && status != 304) {
    std::string location = Str(GetThreadHTTPRedirectRef());
    if (HasBreak(location)) {
      LogCText("A redirect location holding CR, LF or NUL is refused", kVerbSilent, nullptr);
      location.clear();
    }
    Line(head, "Location: " + location);
    SetThreadHTTPRedirect("");
  }
  const std::string date = HttpDateText(now, false);
  Line(head, "Date: " + date);
  if (status == 401) Line(head, "WWW-Authenticate: Basic realm=\"\"");
  if (status == 304) {
    Line(head, "Expires: " + HttpDateText(now + 3600, false));
    head += "\r\n";
  } else {
    SendCookieHeader(&head);
    if (chunked) Line(head, "Transfer-Encoding: chunked");
    if (GetThreadWebEncoding() == kWebEncoding(1)) Line(head, "Content-Encoding: gzip");
    if (type == 0 || type == 4 || type == 7) Line(head, kNoCache);
    hstring& ct = GetThreadHTTPCtTypeRef();
    if (ct.length() == 0) {
      const char* def = (type == 0 && t_reply.wap) ? "text/vnd.wap.wml" : HttpTypeContentType(type);
      ct.copyc(def);
    }
    Line(head, "Content-Type: " + Str(ct));
    if (!chunked) Line(head, "Content-Length: " + std::to_string(length));
    hstring disp;
    GetThreadHTTPCtDisp(disp);
    if (disp.length()) Line(head, "Content-disposition: " + Str(disp));
    if (lastModified > 0) Line(head, "Last-Modified: " + (lastModified == now ? date : HttpDateText(lastModified, false)));
    Line(head, (keepAlive && *keepAlive) ? "Connection: keep-alive" : "Connection: close");
    if (!t_reply.extra_headers.empty()) {
      head += t_reply.extra_headers;
      t_reply.extra_headers.clear();
    }
    head += "\r\n";
  }
  SetThreadContentAlreadySent(1);
  if (t_headerSink) {
    *t_headerSink += head;
    return;
  }
  if (t_holdFor == socket) {
    t_holdFor = -1;
    t_heldFor = socket;
    t_heldHead = std::move(head);
    return;
  }
  (void)SendData4(head.data(), int64_t(head.size()), socket);
}

void WebStartChunkedTransfer() {
  if (GetThreadHTTPVersion() != 2 || GetThreadHTTPTransEncChunkf() || GetThreadContentAlreadySent()) return;
  SetThreadHTTPTransEncChunkf(1);
  int status = int(GetThreadHTTPResponseStatus());
  if (status <= 0) status = 200;
  uint8_t keep = GetThreadHTTPMode() == 1 ? 1 : 0;
  WebSendContentType(GetThreadHTTPSocket(), 4, 0, &keep, status, time(nullptr), true);
}

void UpdateHttpTransferChunk(m4area* area, int length) {
  if (!area || length <= 0 || !GetThreadTreatingWebMessage()) return;
  const socket_ref socket = GetThreadHTTPSocket();
  // Once per piece of a page: the served request's own area, read without
  // the server mutex.
  bool open = false;
  const m4area* served = ServedReplyArea(socket, &open);
  if (!open) SetRepCancel("");
  if (area != served) return;
  SetThreadCurAreaSize(GetThreadCurAreaSize() + length);
  if (GetThreadCurAreaSize() < kChunkFlush) return;
  // The first flush writes the header: the status, type, cookies and
  // redirect set so far go with it.
  if (!GetThreadContentAlreadySent()) {
    if (GetThreadHTTPVersion() != 2) return;  // HTTP/1.0 collects the whole body
    SetThreadHTTPTransEncChunkf(1);
    int status = int(GetThreadHTTPResponseStatus());
    if (status <= 0) status = 200;
    WebSendContentType(socket, t_reply.kind, 0, &t_reply.keep_alive, status, time(nullptr), true);
  }
  if (GetThreadHTTPTransEncChunkf()) FlushHttpData(area, socket, false);
}

bool ReplyIsHeaderOnly() {
  const hstring& method = GetThreadWebMethodRef();
  return method.length() == 4 && std::memcmp(method.data(), "HEAD", 4) == 0;
}

void FlushHttpData(m4area* area, socket_ref socket, bool last) {
  if (!area) return;
  if (!GetThreadContentAlreadySent()) {
    int status = int(GetThreadHTTPResponseStatus());
    if (status <= 0) status = 200;
    if (!last && GetThreadHTTPVersion() == 2) SetThreadHTTPTransEncChunkf(1);
    WebSendContentType(socket, t_reply.kind, int64_t(M4AreaGetSize(area)), &t_reply.keep_alive, status,
                       time(nullptr), true);
  }
  int* debug = GetThreadWebDebugFilep();
  if (debug && *debug >= 0) {
    hstring bytes;
    M4AreaToHStr(area, bytes);
    if (bytes.length() > 0) (void)!write(*debug, bytes.data(), size_t(bytes.length()));
  }
  const bool chunked = GetThreadHTTPTransEncChunkf();
  if (ReplyIsHeaderOnly()) {
    // A client that asked with HEAD reads no body: bytes sent after the
    // header would be read as the start of its next reply.
    M4AreaSetSize(area, 0);
    if (chunked) SetThreadCurAreaSize(0);
    return;
  }
  // A body sent apart (a file) leaves nothing to close here.
  if (chunked || M4AreaGetSize(area) > 0)
    SendAndClearArea(area, socket, chunked, int(GetThreadWebEncoding()), last);
  if (chunked) SetThreadCurAreaSize(0);
}

void FlushSlotReply(socket_ref socket) {
  // (The serving thread's own area: see ServedReplyArea.)
  m4area* area = nullptr;
  if (m4socket* s = Slot(socket)) {
    area = s->reply_area;
    s->reply_area = nullptr;
  }
  if (t_heldFor == socket) {
    // The held header and a body that goes out as it is (not chunked, not
    // compressed, no debug copy) leave in one send: one segment for a
    // small reply instead of two.
    const int* debug = GetThreadWebDebugFilep();
    if (area && !GetThreadHTTPTransEncChunkf() && GetThreadWebEncoding() != kWebEncoding(1) && !(debug && *debug >= 0)) {
      std::string out;
      out.swap(t_heldHead);
      t_heldFor = -1;
      if (!ReplyIsHeaderOnly()) AppendM4AreaTo(area, out);
      (void)SendData4(out.data(), int64_t(out.size()), socket);
      FreeM4Area(area);
      return;
    }
    SendHeldHeader();
  }
  if (area) {
    FlushHttpData(area, socket, true);
    FreeM4Area(area);
  }
}

int SendHttpCReportPayex(const hstring& text, const hstring& tail) {
  if (text.length() == 0) return 0;
  m4area* area = ThreadReplyArea(true);
  if (!area) return 0;
  int n = text.length();
  AddToM4Area(area, text.data(), text.length());
  if (text.length() <= 254 && tail.length() > 0) {
    AddToM4Area(area, tail.data(), tail.length());
    n += tail.length();
  }
  UpdateHttpTransferChunk(area, n);
  return 0;
}

void SendRedirectStart(std::string* head, int status) {
  Line(*head, "HTTP/1.1 " + std::to_string(status));
  if (t_reply.wap) {
    Line(*head, "Content-Type: text/vnd.wap.wml");
  } else {
    Line(*head, "Content-Type: text/html; charset=UTF-8");
    Line(*head, "Cache-Control: no-cache");
  }
  // The connection ends once the redirect has left, as it says.
  Line(*head, "Connection: Close");
  t_reply.keep_alive = 0;
  Line(*head, "Content-Length: 0");
  Line(*head, "P3P: CP=\"IDC DSP COR ADM DEVi TAIi PSA PSD IVAi IVDi CONi HIS OUR IND CNT\"");
  SendCookieHeader(head);
}

bool SendRedirectPage(socket_ref socket, const std::string& locationIn, const std::string& company, bool withSession,
                      bool withArguments, int status) {
  std::string location = locationIn;
  if (HasBreak(location) || HasBreak(company)) {
    LogCText("A redirect location holding CR, LF or NUL is refused", kVerbSilent, nullptr);
    return false;
  }
  const bool relative = strncasecmp(location.c_str(), "http:", 5) != 0 && strncasecmp(location.c_str(), "https:", 6) != 0;
  std::string head;
  SendRedirectStart(&head, status);
  if (withArguments && relative) {
    location += location.find('?') != std::string::npos ? "&" : "?";
    if (withSession) {
      const int32_t session = GetWebSessionId(Str(GetThreadWebArgsRef()));
      const m4_slot_id slot = session > 0 ? FindSlot(session) : -1;
      location += "sessionid=" + std::to_string(slot >= 0 ? SlotWebMagic(slot) : 0);
    }
    if (!company.empty()) location += "&company=" + company;
    if (withSession) {
      hstring key, link, out;
      SessionKeyString(key);
      link.copy_data(location.data(), int(location.size()));
      if (ProtectWebLink(key, link, out)) location = "/" + Str(out);
    }
  }
  std::string line;
  if (relative) {
    // One leading '/': "//host" or "\host" would name another site.
    size_t from = 0;
    while (from < location.size() && (location[from] == '/' || location[from] == '\\')) from++;
    line = "Location: /" + location.substr(from);
  } else {
    line = "Location: " + location;
  }
  LogCText(("SendRedirectPage.end: " + line).c_str(), kVerbDebugDetailed, nullptr);
  Line(head, line);
  head += "\r\n";
  SetThreadContentAlreadySent(1);
  (void)SendData4(head.data(), int64_t(head.size()), socket);
  return true;
}
