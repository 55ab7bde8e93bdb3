#include "web/h4analyse.h"

#include <strings.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>

#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "records/m4blocks.h"
#include "server/s4services.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "files/f4log.h"
#include "mail/n4rfc822.h"
#include "net/s4httpin.h"
#include "net/s4socket.h"
#include "values/m4sha.h"
#include "vm/m4remote.h"
#include "defs/d8lookup.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "web/h4args.h"
#include "web/h4weblogin.h"
#include "web/h4reply.h"
#include "web/h4served.h"
#include "records/m4blocks.h"
#include "web/h4session.h"
#include "web/h4web.h"
#include "web/h4weblink.h"
#include "web/h4weblocal.h"
#include "web/h4weblog.h"

namespace {

std::string Trim(const std::string& s) {
  size_t from = 0, to = s.size();
  while (from < to && (s[from] == ' ' || s[from] == '\t')) from++;
  while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t')) to--;
  return s.substr(from, to - from);
}

// The names are compared with their lengths known: most paths differ from
// a name in length, which ends its comparison at once.
bool IsRoute(const std::string& path) {
  static constexpr std::string_view kRoutes[] = {
      "dologin", "dologinasp", "dologinkorvelheimid", "dologinpartnerkorvelheimid", "finishloginkorvelheimid",
      "continueloginkorvelheimid", "dologinkorvelheimidsession", "oauth-login", "oauth-authorize", "oauth-token",
      "hrmc-tax-oauth-authorize", "webclientaction", "webclientupdaction", "printdocument", "mailsend", "selcust",
      "startwebclient", "waitforwebclient", "svccall", "cloudcall", "tempdownload", "install"};
  const std::string_view text(path);
  for (const std::string_view r : kRoutes)
    if (text == r) return true;
  static constexpr std::string_view kPrefixes[] = {"attachment", "install/", "api/", "merrow-soe"};
  for (const std::string_view p : kPrefixes)
    if (text.starts_with(p)) return true;
  return false;
}

bool Level2Route(const std::string& path) {
  static const char* const kRoutes[] = {"dologin", "dologinasp", "continueloginkorvelheimid", "webclientaction",
                                        "webclientupdaction", "printdocument", "startwebclient", "waitforwebclient",
                                        "mailsend", "selcust", "merrow-soe", "svccall", "cloudcall"};
  for (const char* r : kRoutes)
    if (path == r) return true;
  return path.rfind("SetExternalMailReadFlag", 0) == 0;
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
  return s;
}

// "host" or "host:port" in lower case, the scheme's own port left out.
std::string PlainAuthority(std::string authority, bool secure) {
  authority = LowerAscii(authority);
  const char* own = secure ? ":443" : ":80";
  const size_t n = std::strlen(own);
  if (authority.size() > n && authority.compare(authority.size() - n, n, own) == 0)
    authority.resize(authority.size() - n);
  return authority;
}

// The host and port of an absolute address ("scheme://user@host:port/..."),
// empty when it has none.
std::string AuthorityOfAddress(const std::string& address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string::npos || scheme == 0) return {};
  const std::string name = LowerAscii(address.substr(0, scheme));
  std::string rest = address.substr(scheme + 3);
  const size_t end = rest.find_first_of("/?#");
  if (end != std::string::npos) rest.resize(end);
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest.erase(0, at + 1);
  if (rest.empty()) return {};
  return PlainAuthority(rest, name == "https" || name == "wss");
}

const std::string* HeaderValue(const std::vector<std::pair<std::string, std::string>>& headers, const char* name) {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name) == 0) return &value;
  return nullptr;
}

std::string UrlEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Latin1ToUtf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

time_t ToTime(const DateM4TimeZoneRec& d) {
  struct tm t {};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = d.hour;
  t.tm_min = d.minute;
  t.tm_sec = d.second;
  time_t when = timegm(&t);
  const int zone = d.zone;
  const int minutes = (zone / 100) * 60 + zone % 100;
  return when - time_t(minutes) * 60;
}

// A record of the register by its main key (the fields set first); false
// when the register is not defined or holds no such record.
bool ReadByMainKey(const char* registerName, const std::vector<std::pair<const char*, std::string>>& fields,
                   record* out) {
  FileDesc2* reg = NameToVc(gdefsp, registerName);
  if (!reg) return false;
  const KeyDesc* key = MainKeyKdp(reg);
  if (!key) return false;
  record r(reg);
  for (const auto& [name, value] : fields) {
    if (std::strcmp(name, "Paramf") == 0) {
      r.set_integer(name, int16_t(std::atoi(value.c_str())));
    } else {
      hstring text;
      text.copy_data(value.data(), int(value.size()));
      r.set_string(name, text);
    }
  }
  if (!m4_ReadFirstLPMain(reg, r.get_dpr(), key->segCount, kIxExact, nullptr, nullptr)) return false;
  *out = r;
  return true;
}

std::string Field(const record& r, const char* name) {
  hstring text;
  r.get_string(name, text);
  return std::string(text.data() ? text.data() : "", size_t(text.length()));
}

bool StartsNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

struct RedirectTarget {
  std::string location;
  int status = 0;
};

// The redirect registers' answer for the request (status 0: none). Reads
// the database as web work (RunWebWork); registers that are not defined
// cost nothing.
RedirectTarget FindRegisterRedirect(const std::string& path, const std::string& host, const std::string& arguments) {
  RedirectTarget target;
  if (!gbasep) return target;
  if (!NameToVc(gdefsp, "WebParamConvVc") && !NameToVc(gdefsp, "HttpHostRedirectVc") &&
      !NameToVc(gdefsp, "HttpPathRedirectVc"))
    return target;
  RunWebWork([&](glExecType*) {
    // Web sessions work in company 1: the registers are read there, and the
    // script thread goes back to its own company afterwards.
    const int before = GetThreadCompno();
    SetThreadCompno(1);
    struct Restore {
      int compno;
      ~Restore() { SetThreadCompno(compno); }
    } restore{before};
    record r;
    if (ReadByMainKey("WebParamConvVc", {{"Parameter", path}, {"Paramf", "1"}}, &r)) {
      target.location = Field(r, "Converted");
      target.status = 302;
      return;
    }
    if (ReadByMainKey("HttpHostRedirectVc", {{"FromHost", host}}, &r)) {
      std::string to = Field(r, "ToHost");
      if (!StartsNoCase(to, "http://") && !StartsNoCase(to, "https://")) to = "http://" + to;
      if (r.get_integer("KeepPath")) to += (!to.empty() && to.back() == '/' ? "" : "/") + path;
      if (r.get_integer("KeepParams")) AppendArgsToPath(arguments, to);
      target.location = to;
      target.status = r.get_integer("RedirectType");
      return;
    }
    if (ReadByMainKey("HttpPathRedirectVc", {{"FromPath", path}}, &r)) {
      std::string to = StartsNoCase(host, "http://") ? host : "http://" + host;
      const std::string toPath = Field(r, "ToPath");
      to += (toPath.empty() || toPath[0] != '/') ? "/" + toPath : toPath;
      if (r.get_integer("KeepParams")) AppendArgsToPath(arguments, to);
      target.location = to;
      target.status = r.get_integer("RedirectType");
    }
  });
  if (!target.location.empty() && (target.status < 300 || target.status > 399)) target.status = 302;
  return target;
}

// A field of a settings block of company 1, where web requests work. The
// blocks come from the database, so they are read as web work
// (RunWebWork), and only when the block is declared.
std::string WebBlockText(const char* block, const char* field) {
  if (!gbasep || !M4BlockExists(kInstallationBlocks, block)) return "";
  hstring value;
  RunWebWork([&](glExecType*) {
    const int before = GetThreadCompno();
    SetThreadCompno(1);
    (void)M4BlockGetText(kInstallationBlocks, block, field, value);
    SetThreadCompno(before);
  });
  return std::string(value.data() ? value.data() : "", size_t(value.length()));
}

int64_t WebBlockInt(const char* block, const char* field) {
  if (!gbasep || !M4BlockExists(kInstallationBlocks, block)) return 0;
  int64_t value = 0;
  RunWebWork([&](glExecType*) {
    const int before = GetThreadCompno();
    SetThreadCompno(1);
    (void)M4BlockGetInt(kInstallationBlocks, block, field, &value);
    SetThreadCompno(before);
  });
  return value;
}

}  // namespace

std::string CrossSiteSource(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& host,
                            bool secure) {
  if (const std::string* site = HeaderValue(headers, "Sec-Fetch-Site"); site && !site->empty())
    return strcasecmp(site->c_str(), "cross-site") == 0 ? "Sec-Fetch-Site: " + *site : std::string();
  const std::string own = PlainAuthority(host, secure);
  for (const char* name : {"Origin", "Referer"}) {
    const std::string* value = HeaderValue(headers, name);
    if (!value || value->empty()) continue;
    // An origin the browser keeps to itself (a sandboxed frame, a file, a
    // redirect from elsewhere) is another site's.
    if (strcasecmp(value->c_str(), "null") == 0 || AuthorityOfAddress(*value) != own)
      return std::string(name) + ": " + value->substr(0, 200);
    return {};
  }
  return {};
}

bool WebRequestChangesData(const std::string& method, const std::string& path, int kind, int acLevel) {
  // The form login binds the browser's web session to the login it names:
  // another site's form (or link, the form may come in the address) would
  // log the browser in as the attacker, whose session the victim then
  // fills.
  if (path == "dologin" || path == "dologinasp") return true;
  static constexpr std::string_view kLogins[] = {"dologinkorvelheimid",
                                                 "dologinpartnerkorvelheimid", "finishloginkorvelheimid",
                                                 "continueloginkorvelheimid", "dologinkorvelheimidsession",
                                                 "oauth-login", "oauth-authorize", "oauth-token",
                                                 "hrmc-tax-oauth-authorize"};
  for (const std::string_view r : kLogins)
    if (path == r) return false;
  if (path.rfind("SetExternalMailReadFlag", 0) == 0) return false;
  if (method != "GET" && method != "HEAD" && method != "OPTIONS") return true;
  static constexpr std::string_view kWritesOnGet[] = {"mailsend",      "selcust",        "webclientaction",
                                                      "webclientupdaction", "printdocument", "startwebclient"};
  for (const std::string_view r : kWritesOnGet)
    if (path == r) return true;
  return kind == kHttpQsl && acLevel == 4;
}

std::string NormaliseWebPath(const std::string& in) {
  std::string out;
  int dots = 0;  // the run of dots that ends the output
  auto cut = [&](int run) {
    // Back to the last '/', once more for two or more dots.
    auto back = [&] {
      const size_t slash = out.rfind('/');
      if (slash == std::string::npos || slash == 0) out.clear();
      else out.resize(slash);
    };
    back();
    if (run >= 2) back();
  };
  for (char c : in) {
    if (c == '\\') c = '/';
    if (c == '/') {
      if (!out.empty() && out.back() == '/') continue;
      if (dots > 0) {
        cut(dots);
        dots = 0;
        if (out.empty()) continue;
      }
      if (out.empty()) continue;
      out += '/';
      continue;
    }
    if (c == '.') dots++;
    else dots = 0;
    out += c;
  }
  if (dots > 0) cut(dots);
  return out;
}

int AnalyseHttpRequestLine(socket_ref socket, const std::string& raw, std::string& screened, AnalysedRequest& out) {
  // 2. Protected links in the request line.
  size_t lineEnd = screened.find("\r\n");
  if (lineEnd == std::string::npos) lineEnd = screened.find('\n');
  if (lineEnd == std::string::npos) return kAnalyseBad;
  std::string& linkText = out.line.linkText;
  std::string& linkSignature = out.line.linkSignature;
  WebLinkDecrypt(screened.data(), int(lineEnd), linkText, linkSignature);
  SetThreadTreatingWebMessage(1);
  if (gbasep && gbasep->sw.logWebRequests) {
    const size_t headEnd = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, headEnd == std::string::npos ? raw.size() : headEnd);
    if (head.size() > 200) head.resize(200);
    LogCText(head.c_str(), kVerbSilent, nullptr);
  }
  // 3. The request line: method, target, version. A decoded protected
  // link leaves blanks where its letters were, after the version.
  std::string line = screened.substr(0, lineEnd);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  const size_t sp1 = line.find(' ');
  if (sp1 == std::string::npos || sp1 == 0 || sp1 > 10) return kAnalyseBad;
  out.method = line.substr(0, sp1);
  for (char c : out.method)
    if (!std::isalpha(static_cast<unsigned char>(c))) return kAnalyseBad;
  const size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return kAnalyseBad;
  const std::string version = line.substr(sp2 + 1);
  if (version.rfind("HTTP/", 0) != 0) return kAnalyseBad;
  out.line.version = version;
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t at = 0;
  for (;;) {
    if (target.compare(at, 1, "/") == 0) at++;
    else if (target.compare(at, 2, "./") == 0) at += 2;
    else break;
  }
  target.erase(0, at);
  const size_t q = target.find('?');
  std::string path = target.substr(0, q);
  if (path.size() > 255) path.resize(255);
  // 4. Normalised in one pass.
  path = NormaliseWebPath(path);
  // 5. Host and arguments.
  out.line.host = GetCodeArgumentWeb(raw, "HOST:", 60);
  const std::string& host = out.line.host;
  if (q != std::string::npos) {
    out.arguments = target.substr(q);
    if (out.arguments.size() > 1023) out.arguments.resize(1023);
  }
  // 6. The redirect registers.
  {
    const RedirectTarget target = FindRegisterRedirect(path, host, out.arguments);
    if (!target.location.empty() && SendRedirectPage(socket, target.location, "", false, false, target.status)) {
      out.path = path;
      return kAnalyseAnswered;
    }
  }
  // 7. Friendly paths.
  std::string extra;
  ConvertParameter(path, extra);
  // 8. "kvindex.htm" paths move permanently.
  if (path.size() >= 11 && strcasecmp(path.c_str() + path.size() - 11, "kvindex.htm") == 0) {
    std::string location = path.substr(0, path.size() - 11);
    while (!location.empty() && location.back() == '/') location.pop_back();
    AppendArgsToPath(out.arguments, location);
    if (location.empty() || location[0] != '/') location = "/" + location;
    // Only one '/' may lead: "//host" names another site.
    while (location.size() > 1 && (location[1] == '/' || location[1] == '\\')) location.erase(1, 1);
    if (location.find("action=logout") != std::string::npos)
      LogCText(("DetectKvindexHtmAndRedirect path:" + path + " gHttpRedirect:" + location).c_str(), kVerbDebug,
               nullptr);
    out.path = path;
    // The version decides the status line.
    SetThreadHTTPVersion(version == "HTTP/1.1" ? 2 : 1);
    hstring loc;
    loc.copy_data(location.data(), int(location.size()));
    if (WebHeaderValueAccepted(loc, "kvindex redirect")) SetThreadHTTPRedirect(loc);
    uint8_t keep = 0;
    ThreadWebReply().keep_alive = 0;
    WebSendContentType(socket, 0, 0, &keep, 301, time(nullptr), true);
    return kAnalyseAnswered;
  }
  // 9. Simple-web paths.
  if (!path.empty() && path.find('.') == std::string::npos && !IsRoute(path)) {
    std::string arg = "&path=" + UrlEncode("/" + path);
    if (arg.size() > 255) arg.resize(255);
    extra += arg;
    path = WebBlockInt("SimpleWebBlock", "EnableSimpleWeb") != 0 ? "WebSimple.qsl" : "Web.qsl";
  }
  // 11. The kind; a folder gets its start page.
  bool updating = false;
  int kind = WebFileType(path, &updating);
  if (kind != kHttpMerrow) {
    bool folder = path.empty();
    if (!path.empty() && kind != kHttpQsl) {
      if (IsWebCustFolder(path)) {
        if (path.back() != '/' && path.back() != '\\') path += '/';
        folder = true;
      }
    }
    if (folder) {
      // The start page of the settings, else the built-in one.
      const bool wap = GetCodeArgumentWeb(raw, "Accept:", 255).find("vnd.wap") != std::string::npos;
      std::string start = WebBlockText("WebControlBlock", wap ? "WapStartPageOrFunc" : "StartPageOrFunc");
      if (start.empty()) start = wap ? "WebWapMain.qsl" : "WebMain.qsl";
      path += start;
      // The start page's kind; any other path keeps the kind it has.
      kind = WebFileType(path, &updating);
    }
  }
  out.path = path;
  // 12. AC level.
  out.acLevel = 3;
  if (Level2Route(path)) out.acLevel = 2;
  if (kind == kHttpQsl && updating) out.acLevel = 4;
  // A page showing a mail marks it read: a database write, which belongs
  // to the main thread.
  if (kind == kHttpHtml && strcasestr(out.arguments.c_str(), "mailnumber")) out.acLevel = 2;
  // API writes run on the main thread, one at a time.
  if (path.rfind("api/", 0) == 0 && out.method != "GET") out.acLevel = 2;
  // The path's own arguments, added once here (the headers may be read on
  // another thread).
  out.arguments += extra;
  out.line.kind = kind;
  return kind;
}

int AnalyseHttpHeaders(socket_ref socket, const std::string& raw, std::string& screened, AnalysedRequest& out) {
  const std::string& version = out.line.version;
  const std::string& host = out.line.host;
  const std::string& linkText = out.line.linkText;
  const std::string& linkSignature = out.line.linkSignature;
  const std::string& path = out.path;
  int kind = out.line.kind;
  SetThreadTreatingWebMessage(1);
  // 14. Headers.
  ThreadWebReply().if_modified_since = 0;
  {
    const std::string ims = GetCodeArgumentWeb(raw, "If-Modified-Since:", 255);
    if (!ims.empty()) {
      DateM4TimeZoneRec d;
      const char* cursor = ims.c_str();
      if (date_time(&cursor, &d)) ThreadWebReply().if_modified_since = ToTime(d);
    }
  }
  const std::string accept = GetCodeArgumentWeb(raw, "Accept:", 255);
  ThreadWebReply().wap = accept.find("vnd.wap") != std::string::npos;
  ServedRequest served;
  served.socket = socket;
  {
    const std::string langs = GetCodeArgumentWeb(raw, "Accept-Language:", 255);
    size_t from = 0;
    for (int i = 0; i < 3 && from < langs.size(); i++) {
      size_t end = langs.find(',', from);
      if (end == std::string::npos) end = langs.size();
      std::string code = Trim(langs.substr(from, end - from));
      const size_t semi = code.find(';');
      if (semi != std::string::npos) code.resize(semi);
      served.languages[i] = code;
      from = end + 1;
    }
  }
  // 19. Version and keep-alive.
  const uint8_t keep = HttpKeepsConnection(version, raw) ? 1 : 0;
  const int httpVersion = keep ? 2 : 1;
  bool gzip = false;
  {
    const std::string enc = GetCodeArgumentWeb(raw, "Accept-Encoding:", 255);
    size_t from = 0;
    while (from <= enc.size()) {
      size_t end = enc.find(',', from);
      if (end == std::string::npos) end = enc.size();
      std::string part = Trim(enc.substr(from, end - from));
      const size_t semi = part.find(';');
      if (semi != std::string::npos) part = Trim(part.substr(0, semi));
      if (part == "gzip") gzip = true;
      from = end + 1;
    }
  }
  // No compression for HTTP/1.0: its replies are never chunked.
  if (httpVersion != 2) gzip = false;
  served.method = out.method;
  served.host = host;
  served.agent = GetCodeArgumentWeb(raw, "User-Agent:", 255);
  served.referer = GetCodeArgumentWeb(raw, "Referer:", 255);
  // The header block: the lines after the request line, as received.
  const size_t headEnd = raw.find("\r\n\r\n");
  const size_t rawLineEnd = raw.find("\r\n");
  out.headerBlock = raw.substr(0, headEnd == std::string::npos ? raw.size() : headEnd);
  if (rawLineEnd != std::string::npos && headEnd != std::string::npos && rawLineEnd < headEnd) {
    size_t from = rawLineEnd + 2;
    while (from < headEnd) {
      size_t end = raw.find("\r\n", from);
      if (end == std::string::npos || end > headEnd) end = headEnd;
      const std::string h = raw.substr(from, end - from);
      const size_t colon = h.find(':');
      if (colon != std::string::npos) served.headers.emplace_back(h.substr(0, colon), Trim(h.substr(colon + 1)));
      from = end + 2;
    }
  }
  // 15. The web session of the "ZSESSION" cookie, or a new one.
  std::string cookieValue;
  {
    const std::string cookies = GetCodeArgumentWeb(raw, "Cookie:", 1024);
    size_t from = 0;
    while (from <= cookies.size()) {
      size_t end = cookies.find(';', from);
      if (end == std::string::npos) end = cookies.size();
      const std::string piece = cookies.substr(from, end - from);
      const size_t eq = piece.find('=');
      if (eq != std::string::npos) {
        const std::string name = Trim(piece.substr(0, eq));
        const std::string value = Trim(piece.substr(eq + 1));
        if (strcasecmp(name.c_str(), "ZSESSION") == 0 && !value.empty() && cookieValue.empty()) cookieValue = value;
      }
      from = end + 1;
    }
  }
  // A session that recorded this Authorization value (a header login) is
  // the request's, before any cookie.
  const std::string authorization = GetCodeArgumentWeb(raw, "Authorization:", 255);
  const bool basic = strncasecmp(authorization.c_str(), "basic ", 6) == 0;
  std::string peer;
  {
    // One hold of the server mutex for the slot's parts: the reply's area
    // made anew, the kind, a body too large for memory that the intake
    // kept in a file, and the caller's address for a Basic login. The
    // areas are made and freed outside it.
    m4area* fresh = NewM4Area();
    m4area* old = nullptr;
    {
      ServerLock lock;
      m4socket* s = Slot(socket);
      if (s) {
        old = s->reply_area;
        s->reply_area = fresh;
        fresh = nullptr;
      }
      served.secure = s && s->use == s_https;
      out.bodyFd = HttpRequestBodyFile(socket, &out.bodySize);
      peer = WebPeerAddressLocked(socket);
    }
    FreeM4Area(old);
    FreeM4Area(fresh);
  }
  // A Basic login of an API path logs in to the company the path names.
  const int loginCompany = basic ? std::max(1, WebApiCompanyOfPath(path)) : 1;
  const std::string authRecord = WebAuthRecordText(authorization, loginCompany);
  m4session* session = authRecord.empty() ? nullptr : FindWebSessionWithAuth(authRecord);
  bool refusedBasic = false;
  if (session && strncasecmp(authorization.c_str(), "basic ", 6) != 0) {
    // A bearer token's session holds while the token is valid.
    std::string user;
    if (!OAuthTokenIsValid(BearerToken(authorization), &user) || user.empty()) {
      ReleaseWebSession(session);
      session = nullptr;
    }
  } else if (session && !WebRememberedLoginHoldsAt(peer, authorization)) {
    // Basic credentials that worked once are held back like any login
    // while the guessing limit holds their name here.
    ReleaseWebSession(session);
    session = nullptr;
    refusedBasic = true;
  }
  if (!session && !cookieValue.empty()) session = FindWebSession(cookieValue);
  // 21-23. Bodies.
  const size_t screenedHeadEnd = screened.find("\r\n\r\n");
  const bool rawBodyWanted = path == "svccall" || path == "cloudcall" || strncasecmp(path.c_str(), "ZMS", 3) == 0;
  // Each body is made once and shared: a body that screening or the
  // conversion leaves as it is, is the same text.
  if (headEnd != std::string::npos && headEnd + 4 < raw.size()) out.rawBody = raw.substr(headEnd + 4);
  if (rawBodyWanted || screened.size() == raw.size()) {
    out.screenedBody = out.rawBody;
  } else if (screenedHeadEnd != std::string::npos) {
    out.screenedBody = screened.substr(screenedHeadEnd + 4);
  }
  {
    const std::string ct = GetCodeArgumentWeb(screened, "Content-Type:", 255);
    out.postContentType = ct;
    ContentType parsed;
    const char* cursor = ct.c_str();
    const bool typed = !ct.empty() && get_ContentType(&cursor, &parsed);
    bool ascii = true;
    for (char c : out.screenedBody.str())
      if (static_cast<unsigned char>(c) >= 0x80) {
        ascii = false;
        break;
      }
    if (typed && parsed.subtype == HdrToken("binary")) {
      out.convertedBody = SharedBody();
    } else if ((typed && strcasecmp(parsed.charset, "utf-8") == 0) || ascii) {
      out.convertedBody = out.screenedBody;
    } else if (!typed || parsed.charset[0] == 0 || strcasecmp(parsed.charset, "iso-8859-1") == 0) {
      out.convertedBody = Latin1ToUtf8(out.screenedBody);
    } else {
      out.convertedBody = SharedBody();
    }
  }
  served.body_fd = out.bodyFd;
  served.body_size = out.bodySize;
  served.post_data = out.convertedBody;
  served.raw_post_data = out.rawBody;
  // The thread's request state.
  served.args = out.arguments;
  served.session = nullptr;
  out.served = std::move(served);
  BeginServedRequest(out.served);
  SetThreadTreatingWebMessage(1);
  SetThreadHTTPVersion(httpVersion);
  SetThreadHTTPMode(keep);
  SetThreadWebEncoding(kWebEncoding(gzip ? 1 : 0));
  ThreadWebReply().keep_alive = keep;
  ClearPendingWebSession();
  SetWebRequestPeer(peer);
  // A session starts where a page may use it: a page, a script page or a
  // route; a file (style sheet, picture, script, download) starts none.
  const bool sessionPage = kind == kHttpHtml || kind == kHttpQsl || kind == kHttpWml || IsRoute(path);
  if (!session) {
    // The session is made when the request uses it (a routine, a signed
    // link, a login); until then the request holds only its identifier.
    m4_uuid_t issued{};
    if (!cookieValue.empty() && WebSessionIdIssued(cookieValue, &issued)) {
      SetPendingWebSession(issued);
    } else if (sessionPage) {
      // (Written with the request's last line, in one write; the log's
      // form of an absent cookie is made once.)
      static const std::string kNoCookie = SessionIdForLog("");
      LogSocketToFileLater(socket, "finding session ZSESSION = " +
                                       (cookieValue.empty() ? kNoCookie : SessionIdForLog(cookieValue)) +
                                       " res = not found");
      issued = IssueWebSessionId();
      SetPendingWebSession(issued);
      const std::string id = WebSessionIdText(issued);
      hstring name, value, comment;
      name.copyc("ZSESSION");
      value.copy_data(id.data(), int(id.size()));
      comment.copyc("Session ID");
      SetCCookie(name, value, comment, 0);
    }
  }
  SetThreadCurrentWebSession(session);
  out.served.session = session;
  // A request that changes data on the word of another site's page (a
  // link, a picture or a form there, followed by a browser holding this
  // server's session cookie or login) is not served.
  if (WebRequestChangesData(out.method, path, kind, out.acLevel)) {
    const std::string from = CrossSiteSource(out.served.headers, host, out.served.secure);
    if (!from.empty()) {
      LogCText(("Cross-site request refused: " + out.method + " /" + path + " (" + from + ")").c_str(), kVerbSilent,
               nullptr);
      // The connection ends with the answer, as for every request answered
      // here.
      uint8_t keepAlive = 0;
      WebFileNotFound(socket, path, false, &keepAlive, 403);
      FlushSlotReply(socket);
      ThreadWebReply().keep_alive = 0;
      out.result = kAnalyseAnswered;
      return kAnalyseAnswered;
    }
  }
  // 16. A login by header belongs to the main thread. Credentials a session
  // recorded log in again once the login they made has ended (logged out
  // when idle, or by the user).
  if (!refusedBasic && !authRecord.empty() &&
      (!WebSessionAuthIs(session, authRecord) || WebCallerClass(findSessionID(0, session->uuid)) == 0)) {
    if (!IsMainThread()) out.acLevel = 2;
    else refusedBasic = !WebHeaderLogin(socket, authorization, loginCompany);
  }
  if (refusedBasic) {
    // Refused credentials get 401 whatever the path, alike for an unknown
    // name, a wrong password and a name held by the guessing limit.
    uint8_t keepAlive = keep;
    WebSendContentType(socket, 0, 0, &keepAlive, 401, time(nullptr), false);
    ThreadWebReply().keep_alive = keepAlive;
    out.result = kAnalyseAnswered;
    return kAnalyseAnswered;
  }
  if (gzip) {
    ServerLock lock;
    if (m4socket* s = Slot(socket)) {
      if (!s->deflating) {
        std::memset(&s->deflate_stream, 0, sizeof s->deflate_stream);
        if (deflateInit2(&s->deflate_stream, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK) s->deflating = 1;
        else SetThreadWebEncoding(kWebEncoding(0));
      }
    }
  }
  // 17. The link signature (the log line never shows the expected one).
  // A session not made yet has signed no link: its check fails without
  // making it.
  if (!linkText.empty() && !linkSignature.empty()) {
    out.linkVerified = false;
    if (session) {
      hstring key, text, expected;
      SessionKeyString(key);
      text.copy_data(linkText.data(), int(linkText.size()));
      HMACSHA1String(key, text, expected);
      const std::string want(expected.data() ? expected.data() : "", size_t(expected.length()));
      bool same = want.size() == linkSignature.size();
      unsigned char diff = 0;
      for (size_t i = 0; same && i < want.size(); i++) diff |= static_cast<unsigned char>(want[i] ^ linkSignature[i]);
      out.linkVerified = same && diff == 0;
    }
    LogCText(("VerifyHMAC: \"" + linkText + "\" " + (out.linkVerified ? " OK" : " FAILED")).c_str(), kVerbSilent,
             nullptr);
  }
  SetThreadWebPostDataCt(out.postContentType.c_str());
  if (path == "svccall" || path == "cloudcall") {
    out.serviceVersion = std::atoi(GetCodeArgumentWeb(raw, "x-svccall-version:", 255).c_str());
    out.serviceCookie = GetCodeArgumentWeb(raw, "x-svccall-cookie:", 255);
  }
  // 20. While the database cannot serve requests only files are served.
  if (WebDatabaseUnavailable()) kind = kAnalyseNoDatabase;
  out.result = kind;
  return kind;
}

int AnalyseHttpMessage(socket_ref socket, const std::string& raw, std::string& screened, AnalysedRequest& out) {
  const int kind = AnalyseHttpRequestLine(socket, raw, screened, out);
  if (kind < 0) return kind;
  return AnalyseHttpHeaders(socket, raw, screened, out);
}

bool (*gWebRequestsWhileImporting)() = [] { return false; };

bool HttpKeepsConnection(const std::string& version, const std::string& raw) {
  if (version != "HTTP/1.1") return false;
  const std::string connection = Trim(GetCodeArgumentWeb(raw, "Connection:", 255));
  return strcasecmp(connection.c_str(), "close") != 0 && !(gbasep && gbasep->cmd.noHttpServerPersist);
}

bool WebDatabaseUnavailable() {
  bool unavailable = false;
  if (GetThreadIsExporting()) {
    LogCText("Trying to treat web request during export", kVerbSilent, nullptr);
    unavailable = true;
  }
  if (ServerImportRunning() && !gWebRequestsWhileImporting()) {
    LogCText("Trying to treat web request during import", kVerbSilent, nullptr);
    unavailable = true;
  }
  if (gbasep && gdefsp && gbasep->cmd.server && !BlockDatabaseOpen(1)) {
    LogCText("Trying to treat web request when DB is Closed", kVerbSilent, nullptr);
    unavailable = true;
  }
  return unavailable;
}
