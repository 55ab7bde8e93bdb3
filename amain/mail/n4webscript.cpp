#include "mail/n4webscript.h"

#include <map>
#include <mutex>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "files/f4log.h"
#include "mail/n4webthreads.h"
#include "net/s4start.h"
#include "vm/m4exechooks.h"

namespace {

void log_line(const std::string& text, kVerbosity level) { LogCText(text.c_str(), level, nullptr); }

struct Credentials {
  std::string cert, key, password;
};

// Per execution context; guarded by its mutex. A context that ends drops
// what it set and did not use, so a later context made at the same
// address starts without them.
std::mutex g_credentials_mutex;
std::map<const glExecType*, Credentials>& credentials() {
  static auto* table = [] {
    AddExecEndHook(DropClientCredentials);
    return new std::map<const glExecType*, Credentials>;
  }();
  return *table;
}

std::mutex g_kept_mutex;
std::string g_kept_body, g_kept_headers;  // GUARDED_BY(g_kept_mutex)
bool g_kept = false;                      // GUARDED_BY(g_kept_mutex)

std::string area_text(const m4area* area) {
  hstring text;
  M4AreaToHStr(area, text);
  return std::string(text.data() ? text.data() : "", size_t(text.length()));
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The refusals of an export, an import or a closed database; who names
// the calling core in the log.
bool refused_now(const char* who) {
  if (gbasep && gbasep->toolRun) return false;
  bool refused = false;
  if (GetThreadIsExporting()) {
    log_line(std::string("Trying to call ") + who + " during export", kVerbDebug);
    refused = true;
  }
  if (gbasep && gbasep->importRunning) {
    log_line(std::string("Trying to call ") + who + " during import", kVerbDebug);
    refused = true;
  }
  if (!CurDBisOpen()) {
    log_line(std::string("Trying to call ") + who + " when DB is Closed", kVerbDebug);
    refused = true;
  }
  return refused;
}

void set_credential(glExecType* exec, std::string Credentials::*field, const std::string& value, const char* what) {
  if (!ValidHeaderValue(value)) {
    log_line(std::string("The client ") + what + " was refused: it holds a line break or NUL", kVerbSilent);
    return;
  }
  std::lock_guard<std::mutex> lock(g_credentials_mutex);
  credentials()[exec].*field = value;
}

// A request of the call with the context's credentials and the thread's
// headers (not for binary exchanges, which carry neither), which are
// emptied; null when a text of the request is refused.
WebRequest* build(const WebCall& call) {
  // Checked before the credentials and headers are taken, so a refused
  // request leaves them for the next one.
  for (const std::string* text : {&call.host, &call.method, &call.path, &call.contentType, &call.soapAction}) {
    if (!ValidHeaderValue(*text)) {
      log_line("Web request refused: a line break or NUL in the request line or a header", kVerbSilent);
      return nullptr;
    }
  }
  WebRequest* r = NewWebRequest();
  r->request_type = call.binary ? kWebRequestBinary : kWebRequestHttp;
  r->host = call.host;
  r->port = call.port;
  r->tls = call.tls;
  r->tls_version = call.tlsVersion;
  r->method = call.method;
  r->path = call.path;
  r->content_type = call.contentType;
  r->soap_action = call.soapAction;
  r->keep_for_idle = call.keepForIdle;
  r->raw = call.raw;
  r->timeoutSeconds = call.timeoutSeconds;
  r->callback_type = call.callbackType;
  r->expectedSize = call.expectedSize;
  r->callback = call.callback;
  if (call.body && M4AreaGetSize(call.body) > 0) r->body = DupM4Area(call.body);
  if (!call.binary) {
    TakeClientCredentials(call.exec, r);
    hstring& headers = GetThreadWebHeadersRef();
    r->extraHeaders.assign(headers.data() ? headers.data() : "", size_t(headers.length()));
    headers.copyc("");
  }
  if (!InitWebRequest(r)) {
    FreeWebRequest(r);
    return nullptr;
  }
  return r;
}

}  // namespace

int32_t EffectivePort(int32_t port, int32_t plainPort, bool tls) { return !tls && plainPort > 0 ? plainPort : port; }

bool PortInRange(int64_t port) { return port >= 1 && port <= 65535; }

int StopInternetServices(const std::string& name) {
  if (ends_with(name, "ZMSFindNewerVersion.qsl")) return 0;
  if (!gbasep || !gbasep->sw.stopInternetServices) return 0;
  const std::string allow(gbasep->sw.stoppedServices.data() ? gbasep->sw.stoppedServices.data() : "",
                          size_t(gbasep->sw.stoppedServices.length()));
  size_t start = 0;
  while (start <= allow.size() && !allow.empty()) {
    size_t comma = allow.find(',', start);
    std::string element = allow.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!element.empty() && (element.back() == '\n' || element.back() == '\r' || element.back() == ' '))
      element.pop_back();
    if (!element.empty()) {
      const std::string with_ext = ends_with(element, ".qsl") ? element : element + ".qsl";
      if (ends_with(name, with_ext) || name.compare(0, element.size(), element) == 0) return 0;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  log_line("cloud service: " + name + " is blocked " + std::to_string(int(gbasep->sw.stopInternetServices)),
           kVerbDebugDetailed);
  return gbasep->sw.stopInternetServices;
}

bool SendWebRequest(const WebCall& call) {
  if (call.headerArea) M4AreaSetSize(call.headerArea, 0);
  if (StopInternetServices(call.path)) return false;
  if (refused_now("SendWebRequest2")) return false;
  if (call.host.empty() || !PortInRange(call.port)) {
    log_line("Web request refused: no host or a port outside 1..65535", kVerbDebug);
    return false;
  }
  WebRequest* r = build(call);
  if (!r) return false;
  if (!call.binary) LogWebRequest(call.raw ? "SendRawWebRequest" : "SendWebRequest", call.host, call.port, call.path, -1);
  m4area* headers = NewM4Area();
  bool ok = DoWebRequest(r);
  // A reply came: the connection is sound whatever its status says.
  bool answered = ok;
  if (ok) {
    handle_dummy_struct* piece = TakeWebReply(r);
    if (!piece) {
      log_line("SendWebRequest2 wmp==NIL", kVerbSilent);
      ok = answered = false;
    } else {
      m4area* reply = call.reply ? call.reply : NewM4Area();
      AddReplyToArea(*r, piece, reply, headers, r->raw);
      if (!call.binary) {
        // The script sees a request that the server refused (4xx, 5xx) or
        // sent elsewhere (3xx, not followed) as failed; the reply and its
        // headers are in its areas all the same.
        r->httpStatus = ReplyHttpStatus(piece);
        if (!HttpStatusSucceeded(r->httpStatus)) {
          ok = false;
          log_line("Sync call to " + r->host + ":" + std::to_string(r->port) + " Call: " + r->path + " answered HTTP " +
                       std::to_string(r->httpStatus),
                   kVerbDebug);
        }
      }
      if (r->keep_for_idle) {
        std::lock_guard<std::mutex> lock(g_kept_mutex);
        if (!g_kept) {
          g_kept_body = area_text(reply);
          g_kept_headers = area_text(headers);
          g_kept = true;
        }
      }
      if (!call.reply) FreeM4Area(reply);
      m4free(piece);
    }
  }
  const char* kind = call.binary ? "(2)" : "(1)";
  char line[600];
  std::snprintf(line, sizeof line, "%s Sync call to %s:%d Call: %s Timeout: %ds", ok ? "Success" : "Timeout",
                r->host.c_str(), r->port, r->path.c_str(), r->timeoutSeconds);
  if (!answered) log_line(std::string(line).replace(0, 7, std::string("Timeout ") + kind), kVerbDebug);
  else if (ok && gbasep && gbasep->sw.logWebRequests) log_line(std::string("Success ") + kind + (line + 7), kVerbDebug);
  r->wr_success = answered;
  FreeWebRequest(r);
  if (call.headerArea) {
    M4AreaSetSize(call.headerArea, 0);
    MergeAreas(call.headerArea, headers);
  }
  FreeM4Area(headers);
  return ok;
}

bool ShouldAllowSendWebRequest(const std::string& path) {
  if (gbasep && gbasep->sw.noVtlWebRequests && (path == "/ZMSElearningQuery.qsl" || path == "/ZMSRegisterPresence.qsl"))
    return false;
  if (StopInternetServices(path)) return false;
  if (refused_now("SendWebRequestUpper")) return false;
  if (!TcpRunning()) InitTCP(false);
  return TcpRunning();
}

bool SendWebRequestUpper(const WebCall& call) {
  if (!call.binary && !ShouldAllowSendWebRequest(call.path)) return false;
  if (call.host.empty() || !PortInRange(call.port)) {
    log_line("Web request refused: no host or a port outside 1..65535", kVerbDebug);
    return false;
  }
  WebRequest* r = build(call);
  if (!r) return false;
  LogWebRequest(call.callback.empty() ? "WebRequestThread sync" : "WebRequestThread async", call.host, call.port,
                call.path, -1);
  QueueWebRequest(nullptr, r);
  return true;
}

void SetClientCertificate(glExecType* exec, const std::string& file) {
  set_credential(exec, &Credentials::cert, file, "certificate");
}
void SetClientPrivateKey(glExecType* exec, const std::string& file) {
  set_credential(exec, &Credentials::key, file, "private key");
}
void SetClientKeyPassword(glExecType* exec, const std::string& password) {
  set_credential(exec, &Credentials::password, password, "key password");
}

void TakeClientCredentials(glExecType* exec, WebRequest* request) {
  if (!exec) return;
  std::lock_guard<std::mutex> lock(g_credentials_mutex);
  auto found = credentials().find(exec);
  if (found == credentials().end()) return;
  request->tls_certificate = std::move(found->second.cert);
  request->tls_key = std::move(found->second.key);
  request->clientKeyPassword = std::move(found->second.password);
  credentials().erase(found);
}

void DropClientCredentials(glExecType* exec) {
  std::lock_guard<std::mutex> lock(g_credentials_mutex);
  credentials().erase(exec);
}

bool SetThreadRequestHeaders(const std::string& lines) {
  if (!ValidHeaderLines(lines)) {
    log_line("SETWEBHEADERS refused: the headers hold a NUL, a bare CR or an empty line", kVerbSilent);
    return false;
  }
  GetThreadWebHeadersRef().copyc(lines.c_str());
  return true;
}

bool TakeKeptWebReply(std::string* body, std::string* headers) {
  std::lock_guard<std::mutex> lock(g_kept_mutex);
  if (!g_kept) return false;
  *body = std::move(g_kept_body);
  *headers = std::move(g_kept_headers);
  g_kept_body.clear();
  g_kept_headers.clear();
  g_kept = false;
  return true;
}

bool SendWebRequest2(const WebCall& call) {
  WebCall http = call;
  http.binary = false;
  return SendWebRequest(http);
}

bool SendRawWebRequest(const WebCall& call) {
  WebCall raw = call;
  raw.raw = true;
  raw.binary = false;
  raw.headerArea = nullptr;
  return SendWebRequest(raw);
}

bool SendBinaryWebRequest(const WebCall& call) {
  WebCall binary = call;
  binary.binary = true;
  return SendWebRequest(binary);
}

bool SendBinaryWebRequestUpper(const WebCall& call) {
  WebCall binary = call;
  binary.binary = true;
  return SendWebRequestUpper(binary);
}
