#include "web/h4served.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "base/m4area.h"
#include "files/f4log.h"
#include "files/f4shutdown.h"
#include "net/s4socket.h"
#include "web/h4args.h"
#include "web/h4reply.h"

// One cookie queued for the reply; the thread's list (GetThreadCookiesToSet)
// owns its nodes.
struct cookie {
  cookie* next = nullptr;
  hstring name, value, comment, domain, path;
  int32_t expiry = 0;
};

namespace {

struct ThreadRequest {
  std::vector<std::pair<std::string, std::string>> headers;
  SharedBody post_data, raw_post_data;
  int body_fd = -1;
  int64_t body_size = 0;
  bool cookieTable = false;        // a request is being served
  std::vector<cookie*> received;   // the request's cookies, first of a name first
};

thread_local ThreadRequest t_request;

bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Trim(const std::string& s) {
  size_t from = 0, to = s.size();
  while (from < to && (s[from] == ' ' || s[from] == '\t')) from++;
  while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t')) to--;
  return s.substr(from, to - from);
}

void FreeCookies() {
  cookie* c = GetThreadCookiesToSet();
  while (c) {
    cookie* next = c->next;
    DisposeCookie(c);
    c = next;
  }
  SetThreadCookiesToSet(nullptr);
  for (cookie* r : t_request.received) DisposeCookie(r);
  t_request.received.clear();
}

bool CookieBlank(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\v' || c == '\r' || c == ' '; }

std::string CookieTrim(const std::string& s) {
  size_t from = 0, to = s.size();
  while (from < to && CookieBlank(s[from])) from++;
  while (to > from && CookieBlank(s[to - 1])) to--;
  return s.substr(from, to - from);
}

// Appends and counts the bytes toward the reply's next flush.
void Append(m4area* area, const hstring& text) {
  if (!area || text.length() <= 0) return;
  AddToM4Area(area, text.data(), text.length());
  UpdateHttpTransferChunk(area, text.length());
}

void Append(m4area* area, const char* text) {
  const int n = int(std::strlen(text));
  if (!area || n <= 0) return;
  AddToM4Area(area, text, n);
  UpdateHttpTransferChunk(area, n);
}

void NewLineAndIndent(m4area* area) {
  Append(area, "\r\n");
  const int level = GetThreadWebFormatLevel();
  for (int i = 0; i < level && i < 64; i++) Append(area, "  ");
}

void AppendArea(m4area* area, const m4area* content) {
  if (!area || !content) return;
  const m4area* c = content;
  do {
    AddToM4Area(area, c->data, c->used);
    UpdateHttpTransferChunk(area, c->used);
    c = c->next;
  } while (c != content);
}

}  // namespace

void BeginServedRequest(const ServedRequest& request) {
  EndServedRequest();
  SetThreadHTTPSocket(request.socket);
  SetThreadWebMethod(request.method.c_str());
  GetThreadWebHostRef().copyc(request.host.c_str());
  GetThreadWebAgentRef().copyc(request.agent.c_str());
  GetThreadWebRefererRef().copyc(request.referer.c_str());
  SetThreadWebArgs(request.args.c_str());
  SetThreadWebSecureMode(request.secure);
  SetThreadCurrentWebSession(request.session);
  SetThreadHTTPOutputFormatf(1);
  SetThreadWebFormatLevel(0);
  ThreadWebLangs* langs = GetThreadWebLangs();
  for (int i = 0; langs && i < 3; i++) {
    const size_t n = request.languages[i].size() > 21 ? 21 : request.languages[i].size();
    langs->lang[i][0] = static_cast<unsigned char>(n);
    std::memcpy(langs->lang[i] + 1, request.languages[i].data(), n);
  }
  t_request.headers = request.headers;
  t_request.post_data = request.post_data;
  t_request.raw_post_data = request.raw_post_data;
  t_request.body_fd = request.body_fd;
  t_request.body_size = request.body_size;
  t_request.cookieTable = true;
  // The received cookies: every piece of every Cookie header.
  for (const auto& [key, value] : request.headers) {
    if (!SameNoCase(Trim(key), "Cookie")) continue;
    size_t at = 0;
    while (at <= value.size()) {
      size_t end = value.find(';', at);
      if (end == std::string::npos) end = value.size();
      ParseOneCookie(value.substr(at, end - at));
      at = end + 1;
    }
  }
}

void DisposeCookie(cookie* c) { delete c; }

void ParseOneCookie(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 >= text.size()) return;
  const std::string name = CookieTrim(text.substr(0, eq));
  const std::string value = CookieTrim(text.substr(eq + 1));
  if (name.empty() || value.empty()) return;
  for (const cookie* c : t_request.received)
    if (SameNoCase(Str(c->name), name)) return;
  auto* c = new cookie;
  c->name.copy_data(name.data(), int(name.size()));
  c->value.copy_data(value.data(), int(value.size()));
  t_request.received.push_back(c);
}

void EndServedRequest() {
  SetThreadHTTPSocket(-1);
  SetThreadCurrentWebSession(nullptr);
  for (hstring* h : {&GetThreadWebMethodRef(), &GetThreadWebHostRef(), &GetThreadWebAgentRef(),
                     &GetThreadWebRefererRef(), &GetThreadWebArgsRef(), &GetThreadHTTPRedirectRef(),
                     &GetThreadHTTPCtTypeRef()}) {
    h->copyc("");
  }
  SetThreadHTTPCtDisp("");
  SetThreadWebSecureMode(false);
  SetThreadHTTPRedirectStatus(kHttpStatus(0));
  SetThreadHTTPResponseStatus(kHttpStatus(0));
  if (ThreadWebLangs* langs = GetThreadWebLangs()) std::memset(langs, 0, sizeof(ThreadWebLangs));
  FreeCookies();
  t_request = ThreadRequest{};
}

namespace {

// The value of the argument in a query or form text, decoded; false when
// the text has no such argument.
bool ArgumentIn(const std::string& args, const std::string& wanted, std::string* out) {
  // The argument text keeps the query's "?": the first name follows it.
  size_t at = !args.empty() && args[0] == '?' ? 1 : 0;
  while (at <= args.size()) {
    // Entities that screening wrote ("&quot;" ...) do not split arguments.
    const int next = WebAmpersandInString(args.data() + at, int(args.size() - at));
    const size_t end = next < 0 ? args.size() : at + size_t(next);
    const std::string pair = args.substr(at, end - at);
    const size_t eq = pair.find('=');
    std::string key = pair.substr(0, eq);
    for (char& c : key) if (c == '+') c = ' ';
    hstring decodedKey;
    decodedKey.copy_data(key.data(), int(key.size()));
    decodedKey.urldecode();
    if (Str(decodedKey) == wanted) {
      std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
      for (char& c : value) if (c == '+') c = ' ';
      hstring decoded;
      decoded.copy_data(value.data(), int(value.size()));
      decoded.urldecode();
      *out = Str(decoded);
      return true;
    }
    at = end + 1;
  }
  return false;
}

bool FormBody() {
  hstring type;
  GetThreadWebPostDataCt(type);
  return strncasecmp(Str(type).c_str(), "application/x-www-form-urlencoded", 33) == 0;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

void WebGetArg(const hstring& name, hstring& out) {
  out.copyc("");
  const std::string wanted = Str(name);
  std::string value;
  // The first non-empty value: the arguments, the web parameter text, a
  // form body.
  if (!ArgumentIn(Str(GetThreadWebArgsRef()), wanted, &value) || value.empty()) {
    const char* param = GetThreadWebParamArea();
    if (!param || !ArgumentIn(param, wanted, &value) || value.empty()) {
      if (FormBody()) (void)ArgumentIn(t_request.raw_post_data, wanted, &value);
    }
  }
  // Screening wrote quotes and apostrophes as entities.
  ReplaceAll(value, "&apos;", "'");
  ReplaceAll(value, "&quot;", "\"");
  out.copy_data(value.data(), int(value.size()));
}

int32_t WebGetLongIntArg(const hstring& name) {
  hstring value;
  WebGetArg(name, value);
  return int32_t(std::strtol(Str(value).c_str(), nullptr, 10));
}

std::vector<std::pair<std::string, std::string>> WebGetArguments() {
  std::vector<std::pair<std::string, std::string>> list;
  auto add = [&](const std::string& text) {
    for (const http_argument& a : GetHTTPArguments(text)) list.emplace_back(Str(a.name), Str(a.value));
  };
  add(Str(GetThreadWebArgsRef()));
  if (FormBody()) add(t_request.raw_post_data);
  else if (const char* param = GetThreadWebParamArea()) add(param);
  return list;
}

void WebGetHeader(const hstring& name, hstring& out) {
  out.copyc("");
  const std::string wanted = Trim(Str(name));
  for (const auto& [key, value] : t_request.headers) {
    if (SameNoCase(Trim(key), wanted)) {
      const std::string v = Trim(value);
      out.copy_data(v.data(), int(v.size()));
      return;
    }
  }
}

void GetCookie(const hstring& name, hstring& out) {
  out.copyc("");
  if (!t_request.cookieTable) {
    LogCText("Attempting to use GetCookie from context with no cookies", kVerbSilent, nullptr);
    return;
  }
  const std::string wanted = Str(name);
  for (const cookie* c : t_request.received) {
    if (SameNoCase(Str(c->name), wanted)) {
      out = c->value;
      return;
    }
  }
}

namespace {

// A body kept in a file goes into the area piece by piece.
void AddBodyFile(m4area* area) {
  std::vector<char> piece(size_t(1) << 20);
  int64_t at = 0;
  while (at < t_request.body_size) {
    const ssize_t n = pread(t_request.body_fd, piece.data(), piece.size(), off_t(at));
    if (n <= 0) break;
    AddToM4Area(area, piece.data(), int(n));
    at += n;
  }
}

}  // namespace

std::string WebBodyFileText(int fd, int64_t size) {
  std::string text;
  if (fd < 0 || size <= 0) return text;
  text.resize(size_t(size));
  int64_t at = 0;
  while (at < size) {
    const ssize_t n = pread(fd, text.data() + at, size_t(size - at), off_t(at));
    if (n <= 0) break;
    at += n;
  }
  text.resize(size_t(at));
  return text;
}

void WebGetPostData(m4area* area) {
  if (!area) return;
  if (t_request.body_fd >= 0) return AddBodyFile(area);
  AddToM4Area(area, t_request.post_data.data(), int(t_request.post_data.size()));
}

const std::string& ThreadRawPostData() { return t_request.raw_post_data; }

void WebGetRawPostData(m4area* area) {
  if (!area) return;
  if (t_request.body_fd >= 0) return AddBodyFile(area);
  AddToM4Area(area, t_request.raw_post_data.data(), int(t_request.raw_post_data.size()));
}

bool UserAgentIsMac() {
  std::string agent = Str(GetThreadWebAgentRef()).substr(0, 255);
  for (char& c : agent) c = char(std::toupper(static_cast<unsigned char>(c)));
  return agent.find("MAC OS") != std::string::npos;
}

void WebLanguage(int n, hstring& out) {
  if (n < 1 || n > 3) n = 1;
  const unsigned char* lang = GetThreadWebLangs()->lang[n - 1];
  out.copy_data(lang + 1, lang[0] > 21 ? 21 : lang[0]);
}

bool WebHeaderValueAccepted(const hstring& value, const char* member) {
  for (int i = 0; i < value.length(); i++) {
    const char c = value.data()[i];
    if (c == '\r' || c == '\n' || c == '\0') {
      char line[160];
      std::snprintf(line, sizeof line, "%s: a value holding CR, LF or NUL is refused; the previous value stays",
                    member);
      LogCText(line, kVerbSilent, nullptr);
      return false;
    }
  }
  return true;
}

bool SetCookie(const hstring& name, const hstring& value, const hstring& comment, const hstring& domain,
               const hstring& path, int32_t expiry) {
  for (const hstring* part : {&name, &value, &comment, &domain, &path})
    if (!WebHeaderValueAccepted(*part, "SetCookie")) return false;
  if (name.length() == 0) return false;
  cookie* list = GetThreadCookiesToSet();
  for (cookie** at = &list; *at; at = &(*at)->next) {
    if (Str((*at)->name) == Str(name)) {
      cookie* gone = *at;
      *at = gone->next;
      delete gone;
      break;
    }
  }
  auto* c = new cookie;
  c->name.copy_data(name.data(), name.length());
  c->value.copy_data(value.data(), value.length());
  c->comment.copy_data(comment.data(), comment.length());
  c->domain.copy_data(domain.data(), domain.length());
  c->path.copy_data(path.data(), path.length());
  c->expiry = expiry;
  // Appended, so that the reply sends them in the order they were set.
  cookie** tail = &list;
  while (*tail) tail = &(*tail)->next;
  *tail = c;
  SetThreadCookiesToSet(list);
  return true;
}

void WebCookieHeaders(hstring& out) {
  out.copyc("");
  for (const cookie* c = GetThreadCookiesToSet(); c; c = c->next) {
    out.catc("Set-Cookie: ").cat(c->name).catc("=").cat(c->value);
    if (c->comment.length()) out.catc("; Comment=").cat(c->comment);
    if (c->domain.length()) out.catc("; Domain=").cat(c->domain);
    if (c->path.length()) out.catc("; Path=").cat(c->path);
    if (c->expiry > 0) {
      char age[32];
      std::snprintf(age, sizeof age, "; Max-Age=%d", int(c->expiry));
      out.catc(age);
    }
    out.catc("\r\n");
  }
}

int WebCookieCount() {
  int n = 0;
  for (const cookie* c = GetThreadCookiesToSet(); c; c = c->next) n++;
  return n;
}

void SetHttpRedirectFromArea(const m4area* area) {
  hstring target;
  M4AreaToHStr(area, target);
  if (WebHeaderValueAccepted(target, "SETHTTPREDIRECTFROMAREA")) SetThreadHTTPRedirect(target);
}

m4area* ThreadReplyArea(bool cancel) {
  bool open = false;
  m4area* area = ServedReplyArea(GetThreadHTTPSocket(), &open);
  if (!open && cancel) SetRepCancel("");
  return open ? area : nullptr;
}

void SendHttpHstr(const hstring& text) { Append(ThreadReplyArea(false), text); }
void SendHttpCReport(const char* text) { Append(ThreadReplyArea(false), text); }
void SendHttpCR() { Append(ThreadReplyArea(false), "\r\n"); }

void SendHttpPReport(const unsigned char* text) {
  if (!text || text[0] == 0) return;
  hstring bytes;
  bytes.copy_data(text + 1, text[0]);
  Append(ThreadReplyArea(true), bytes);
}

void SendCData(socket_ref socket, const char* text) {
  if (!text) return;
  m4area* area = nullptr;
  {
    ServerLock lock;
    if (m4socket* s = Slot(socket); s && ValidOsSocket(s->fd)) area = s->reply_area;
  }
  if (!area) SetRepCancel("");
  Append(area, text);
}

void WebOutArea(const m4area* content) {
  m4area* area = ThreadReplyArea(false);
  char head[48];
  std::snprintf(head, sizeof head, "AREAPLACEMENTSIZE=%u\r\n", unsigned(M4AreaGetSize(content)));
  Append(area, head);
  AppendArea(area, content);
}

void WebOutArea2(const m4area* content) { AppendArea(ThreadReplyArea(false), content); }

void WebOutTagOpen(m4area* area, const hstring& name) {
  hstring tag(name);
  tag.xmlencode();
  if (GetThreadHTTPOutputFormatf()) NewLineAndIndent(area);
  Append(area, "<");
  Append(area, tag);
  Append(area, ">");
  SetThreadWebFormatLevel(GetThreadWebFormatLevel() + 1);
  SetThreadWebFormatLastWasTag(1);
}

void WebOutTagClose(m4area* area, const hstring& name) {
  hstring tag(name);
  tag.xmlencode();
  const int level = GetThreadWebFormatLevel();
  SetThreadWebFormatLevel(level > 0 ? level - 1 : 0);
  // A tag closed right after its text stays on the text's line.
  if (GetThreadHTTPOutputFormatf() && GetThreadWebFormatLastWasTag()) NewLineAndIndent(area);
  Append(area, "</");
  Append(area, tag);
  Append(area, ">");
  SetThreadWebFormatLastWasTag(1);
}

void WebOutStringFormat(m4area* area, const hstring& text) {
  hstring encoded(text);
  encoded.xmlencode(0);
  Append(area, encoded);
  SetThreadWebFormatLastWasTag(0);
}

void WebOutStringFormatNL(m4area* area, const hstring& text) {
  WebOutStringFormat(area, text);
  if (!GetThreadEncodeAsJSON()) Append(area, "\r\n");
}

void WebDisableOutputFormatting() { SetThreadHTTPOutputFormatf(0); }

bool WebConnectionOpen() {
  const socket_ref ref = GetThreadHTTPSocket();
  ServerLock lock;
  const m4socket* s = Slot(ref);
  return s && s->open && !SocketDead(ref);
}
