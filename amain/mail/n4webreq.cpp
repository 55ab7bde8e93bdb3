#include "mail/n4webreq.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <strings.h>
#include <thread>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4hand.h"
#include "files/f4log.h"
#include "net/s4conncache.h"
#include "records/m4blocks.h"
#include "net/s4recv.h"
#include "net/s4reqsock.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

// The live requests; guarded by its own mutex (never held while the
// server mutex is taken).
std::mutex g_live_mutex;
std::set<WebRequest*>& live() {
  static auto* requests = new std::set<WebRequest*>;
  return *requests;
}

void log_line(const std::string& text, kVerbosity level) { LogCText(text.c_str(), level, nullptr); }

// Waiting requests sleep here until a reply piece arrives; the count of
// arrivals lets a waiter see one that came between its look and its wait.
// Lock rule: taken after the server mutex, never the other way round.
std::mutex g_arrival_mutex;
std::condition_variable g_arrival_cv;
uint64_t g_arrivals = 0;

uint64_t arrivals() {
  std::lock_guard<std::mutex> lock(g_arrival_mutex);
  return g_arrivals;
}

// Reply hooks of the socket layer: called with the server mutex held;
// owner is the slot's first kind word, the request's RequestSocketTls.
void append_reply(void* owner, handle_dummy_struct* reply) {
  static_cast<WebRequest*>(static_cast<RequestSocketTls*>(owner))->replies.push_back(reply);
  {
    std::lock_guard<std::mutex> lock(g_arrival_mutex);
    g_arrivals++;
  }
  g_arrival_cv.notify_all();
}
int64_t expected_reply_size(const void* owner) {
  return static_cast<const WebRequest*>(static_cast<const RequestSocketTls*>(owner))->expectedSize;
}

void install_hooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    s4RequestReplyHooks hooks;
    hooks.append = append_reply;
    hooks.expected_size = expected_reply_size;
    SetRequestReplyHooks(hooks);
  });
}

// The main thread's open progress window, 0 when there is none (and on
// any other thread).
int progress_window() {
  if (!ThisIsMainThread()) return 0;
  const int wn = Wst().progressWn;
  return wn > 0 && WindowDesc(wn) ? wn : 0;
}

// The request's bytes the connection has taken so far, from what its send
// queue still holds (server mutex held).
void note_bytes_sent(WebRequest* r, const m4socket* s) {
  const int64_t left = s ? s->queued_bytes : 0;
  r->bytes_sent = int32_t(std::clamp<int64_t>(int64_t(r->bytes_total) - left, 0, r->bytes_total));
}

// Shows the send progress in the progress window: the bytes sent from the
// window's transfer position on, of the window's transfer size.
void show_progress(const WebRequest* r) {
  if (!r->progress_shown) return;
  const int wn = progress_window();
  if (wn <= 0) return;
  const int size = GetWnLong(short(wn), "TransferSz");
  if (size != -1) SetProgressPos(r->bytes_sent + r->progress_base, size);
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int socket_kind(const WebRequest& r) { return r.request_type == kWebRequestBinary ? s_binary : s_http_client; }

// REQUIRES the server mutex. The request's slot while it is still the
// request's own connection; null once the layer closed or reused it.
m4socket* own_slot(const WebRequest* r) {
  m4socket* s = Slot(r->sockidx);
  const auto own = reinterpret_cast<intptr_t>(static_cast<const RequestSocketTls*>(r));
  if (!s || s->use != socket_kind(*r) || s->kind_data[0] != own) return nullptr;
  return s;
}

// The count once the sender's send under way has ended: a small send
// leaves the server mutex while it writes, so the peer's reply can come
// before the sender has counted those bytes off its queue.
void settle_bytes_sent(WebRequest* r) {
  for (;;) {
    {
      ServerLock lock;
      m4socket* s = own_slot(r);
      if (!s || !s->sending) {
        if (s) note_bytes_sent(r, s);
        return;
      }
    }
    std::this_thread::yield();
  }
}

// Offset of the first "\r\n\r\n" in bytes, -1 when none.
int64_t find_blank_line(const unsigned char* bytes, int64_t length) {
  for (int64_t i = 0; i + 3 < length; i++)
    if (bytes[i] == '\r' && bytes[i + 1] == '\n' && bytes[i + 2] == '\r' && bytes[i + 3] == '\n') return i;
  return -1;
}

std::string area_prefix(const m4area* area, int64_t limit) {
  std::string out;
  if (!area) return out;
  const m4area* c = area;
  do {
    int64_t take = std::min<int64_t>(c->used, limit - int64_t(out.size()));
    if (take <= 0) break;
    out.append(reinterpret_cast<const char*>(c->data), size_t(take));
    c = c->next;
  } while (c != area);
  return out;
}

// Whether a reply header announces a chunked body: the last coding of its
// Transfer-Encoding field is "chunked" (any case).
bool header_says_chunked(const char* head, int64_t length) {
  std::string value;
  if (!HttpHeaderValue(head, length, "Transfer-Encoding", &value)) return false;
  size_t comma = value.rfind(',');
  std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
  while (!last.empty() && (last[0] == ' ' || last[0] == '\t')) last.erase(0, 1);
  return strcasecmp(last.c_str(), "chunked") == 0;
}

int64_t message_cap() { return g_net.settings.max_message; }

// Whether an HTTP reply piece holds its whole body: the length its
// Content-Length announces, or a chunked body up to its last (zero) chunk.
// The socket layer hands over what it holds when the peer closes, so a
// body cut short arrives as a piece and is caught here. -1: malformed (a
// chunk size that is not one, a length that is negative or over the cap).
int reply_complete(const char* bytes, int64_t length) {
  if (length > 0 && bytes[length - 1] == 0) length--;
  int64_t at = 0;
  for (;;) {
    int64_t blank = find_blank_line(reinterpret_cast<const unsigned char*>(bytes + at), length - at);
    if (blank < 0) return 0;
    int major = 0, minor = 0, status = 0;
    if (!GetHttpResponseHeader(bytes + at, int(std::min<int64_t>(length - at, 64)), &major, &minor, &status))
      return -1;
    if (status == 100) {
      at += blank + 4;
      continue;
    }
    const char* head = bytes + at;
    const int64_t body = at + blank + 4;
    if (header_says_chunked(head, blank)) {
      int rc = DecodeChunkedBody(bytes + body, length - body, message_cap(), nullptr);
      return rc > 0 ? 1 : rc;
    }
    int64_t announced = 0;
    switch (HttpContentLength(head, blank, message_cap(), &announced)) {
      case -1: return -1;
      case 0: return 1;  // no length: the body runs to the end of the stream
      default: return length - body >= announced ? 1 : 0;
    }
  }
}


}  // namespace

WebRequest* NewWebRequest() {
  install_hooks();
  auto* r = new WebRequest;
  r->company = int16_t(GetThreadCompno());
  r->slot = GetThreadSlotno();
  return r;
}

void LogWebRequest(const std::string& text, const std::string& host, int port, const std::string& path,
                   socket_ref socket) {
  if (!gbasep || !gbasep->sw.logWebRequests) return;
  std::string line = socket >= 0 ? std::to_string(socket) + " " : std::string();
  line += text + " " + host + ":" + std::to_string(port) + " " + path + " START";
  log_line(line, kVerbVerbose);
}

bool WebRequestsUseHttp10() {
  int64_t version = 0;
  return M4BlockGetInt(GetThreadCompno() > 0 ? GetThreadCompno() : 1, "WebRequestsBlock", "HTTPVersion", &version) &&
         version == 1;
}

std::string BuildHttpRequest(const WebRequest& r) {
  std::string text = r.method + " " + r.path + (WebRequestsUseHttp10() ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  text += "Connection: keep-alive\r\n";
  text += "Host: " + r.host;
  if (!((r.port == 443 && r.tls) || (r.port == 80 && !r.tls))) text += ":" + std::to_string(r.port);
  text += "\r\n";
  if (!r.content_type.empty()) text += "Content-Type: " + r.content_type + "\r\n";
  int64_t length = M4AreaGetSize(r.body);
  if (r.raw) {
    std::string head = area_prefix(r.body, 256 * 1024);
    int64_t blank = find_blank_line(reinterpret_cast<const unsigned char*>(head.data()), int64_t(head.size()));
    length = blank < 0 ? length : std::max<int64_t>(0, length - blank - 4);
  }
  text += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!r.extraHeaders.empty()) {
    text += r.extraHeaders;
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
  }
  if (!r.soap_action.empty()) text += "SOAPAction: \"" + r.soap_action + "\"\r\n";
  if (!r.raw) text += "\r\n";
  return text;
}

bool InitWebRequest(WebRequest* r) {
  if (r->timeoutSeconds < 1) r->timeoutSeconds = 20;
  for (const std::string* text : {&r->host, &r->method, &r->path, &r->content_type, &r->soap_action}) {
    if (!ValidHeaderValue(*text)) {
      log_line("Web request refused: a line break or NUL in the request line or a header", kVerbSilent);
      return false;
    }
  }
  if (!ValidHeaderLines(r->extraHeaders)) {
    log_line("Web request refused: malformed extra header lines", kVerbSilent);
    return false;
  }
  if (r->request_type == kWebRequestHttp) r->header_text = BuildHttpRequest(*r);
  r->cancellable = r->request_type != kWebRequestLocalization && r->request_type != kWebRequestLocalizationLoad;
  r->progress_shown = false;
  r->bytes_sent = r->bytes_total = r->progress_base = 0;
  std::lock_guard<std::mutex> lock(g_live_mutex);
  live().insert(r);
  return true;
}

void FreeWebRequest(WebRequest* r) {
  if (!r) return;
  {
    ServerLock lock;
    if (m4socket* s = own_slot(r)) {
      s->kind_data[0] = 0;
      const bool sound = s->state == 5 && s->fd >= 0;
      if (r->wr_success && s->keep_alive && sound && r->tls_certificate.empty()) {
        AddSocketToCache(r->sockidx);
      } else {
        CloseSocketNoMutexFn(r->sockidx, true, "~WebRequest");
      }
    }
    r->sockidx = -1;
    for (handle_dummy_struct* piece : r->replies) m4free(piece);
    r->replies.clear();
  }
  FreeM4Area(r->body);
  FreeM4Area(r->bodyCopy);
  r->body = r->bodyCopy = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    live().erase(r);
  }
  delete r;
}

namespace {

// Sends the request on a cached or new connection. False when no
// connection could be had.
bool call_out(WebRequest* r) {
  if (gbasep && gbasep->sw.sendWRLog) log_line(r->method + "\t" + r->soap_action + "\t", kVerbSilent);
  const int kind = socket_kind(*r);
  r->connectionFailed = 0;
  // A connection that showed a client certificate belongs to its request
  // alone: it is neither taken from the cache nor put back.
  const bool own_identity = !r->tls_certificate.empty();
  socket_ref ref = own_identity ? -1 : GetSocketFromCache(kind, r->host.c_str(), r->port, r->tls);
  r->reusedConnection = ref >= 0;
  if (ref < 0) ref = NewRequestSocket(kind, r->host.c_str(), r->port, r->tls);
  if (ref < 0) {
    log_line("WebRequest::CallOut: no socket slot is free", kVerbSilent);
    return false;
  }
  const int64_t total = int64_t(r->header_text.size()) + (r->body ? M4AreaGetSize(r->body) : 0);
  r->bytes_total = int32_t(std::min<int64_t>(total, INT32_MAX));
  r->bytes_sent = 0;
  const int window = progress_window();
  r->progress_shown = window > 0;
  r->progress_base = window > 0 ? std::max(0, GetWnLong(short(window), "TransferPos")) : 0;
  {
    ServerLock lock;
    m4socket* s = Slot(ref);
    // The socket layer reads the TLS settings through the slot.
    s->kind_data[0] = reinterpret_cast<intptr_t>(static_cast<RequestSocketTls*>(r));
    if (r->tls_version) s->tls_client_version = r->tls_version;
    r->sockidx = ref;
    LogWebRequest("WebRequest::CallOut", r->host, r->port, r->path, ref);
    if (!r->header_text.empty()) SendDataNoLock(r->header_text.data(), int64_t(r->header_text.size()), ref);
    WakeSender();
  }
  if (r->body && M4AreaGetSize(r->body) > 0) {
    if (!r->bodyCopy) r->bodyCopy = DupM4Area(r->body);
    SendArea(&r->body, ref, true);
  }
  FreeM4Area(r->body);
  r->body = nullptr;
  {
    ServerLock lock;
    WakeSender();
  }
  return true;
}

// Waits for a whole reply. retry is set when the connection vanished
// before anything came.
bool wait_for_answer(WebRequest* r, bool* retry) {
  *retry = false;
  const int64_t deadline = now_ms() + int64_t(r->timeoutSeconds) * 1000;
  for (;;) {
    const uint64_t seen = arrivals();
    {
      ServerLock lock;
      if (m4socket* s = own_slot(r)) note_bytes_sent(r, s);
      while (!r->replies.empty()) {
        handle_dummy_struct* piece = r->replies.front();
        const int32_t size = m4blocksize(piece);
        if (r->request_type == kWebRequestBinary) {
          if (r->expectedSize <= 0 || size >= r->expectedSize) return true;
          break;
        }
        int major = 0, minor = 0, status = 0;
        if (!GetHttpResponseHeader(reinterpret_cast<const char*>(piece), size, &major, &minor, &status)) {
          log_line("WaitForAnswer() GetHttpResponseHeader failed", kVerbSilent);
          return false;
        }
        if (status != 100) {
          const int complete = reply_complete(reinterpret_cast<const char*>(piece), size);
          if (complete > 0) return true;
          log_line(complete < 0 ? "WaitForAnswer() the reply is malformed" : "WaitForAnswer() the reply was cut short",
                   kVerbDebug);
          return false;
        }
        r->replies.pop_front();
        m4free(piece);
      }
      m4socket* s = own_slot(r);
      if (!s) {
        // The layer closed the connection (a kept one the server had
        // dropped, or a reply over the size limit).
        log_line("WaitForAnswer() is_valid_socket(sockidx)==false 1", kVerbDebugDetailed);
        r->sockidx = -1;
        *retry = true;
        return false;
      }
      if (r->connectionFailed) {
        log_line("WaitForAnswer(), the connection failed", kVerbDebug);
        return false;
      }
      if (s->state == 6 || s->state == 7) {
        // Closed by the peer before any reply came: the same as a slot the
        // layer has already freed, so the caller may send again.
        log_line("WaitForAnswer(), state is kDisconnected or kClosing", kVerbDebug);
        s->kind_data[0] = 0;
        CloseSocketNoMutexFn(r->sockidx, true, "WaitForAnswer");
        r->sockidx = -1;
        *retry = true;
        return false;
      }
      const int64_t now = now_ms();
      if (now >= deadline && NetNowMs() - s->last_active > int64_t(r->timeoutSeconds) * 1000) {
        log_line("WaitForAnswer() SSL: timedout = true (3)", kVerbDebugDetailed);
        r->timedOut = true;
        return false;
      }
      if ((gbasep && gbasep->quitState) || (r->cancel && *r->cancel)) return false;
    }
    show_progress(r);
    // Woken by the next arrival; a closed connection, the time-out and a
    // cancel are seen within 10 ms.
    std::unique_lock<std::mutex> lock(g_arrival_mutex);
    g_arrival_cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return g_arrivals != seen; });
  }
}

}  // namespace

bool MayResendWebRequest(const WebRequest& r) {
  if (r.reusedConnection) return true;
  if (r.request_type == kWebRequestBinary) return false;
  for (const char* method : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS"})
    if (strcasecmp(r.method.c_str(), method) == 0) return true;
  return false;
}

bool DoWebRequest(WebRequest* r) {
  if (!TcpRunning()) InitTCP(false);
  const int64_t start = now_ms();
  bool got = false;
  int retries = 0;
  for (int attempt = 0; attempt < 6; attempt++) {
    // A retry sends again: the body went to the first connection.
    if (attempt > 0 && r->bodyCopy) r->body = DupM4Area(r->bodyCopy);
    if (!call_out(r)) break;
    bool retry = false;
    got = wait_for_answer(r, &retry);
    if (got) settle_bytes_sent(r);
    if (got || !retry || r->timedOut || retries >= 5) break;
    if (!MayResendWebRequest(*r)) {
      log_line("Web request not sent again: " + r->method + " on a new connection may have reached the server",
               kVerbDebug);
      break;
    }
    retries++;
    r->retries = retries;
    log_line("Retrying web request due to communications error", kVerbDebug);
  }
  if (gbasep && gbasep->sw.logWebRequests) {
    char line[600];
    std::snprintf(line, sizeof line, "Got answer %s host=%s,port=%d,ssl=%d,call=%s", got ? "OK" : "FAILURE",
                  r->host.c_str(), r->port, r->tls ? 1 : 0, r->path.c_str());
    log_line(line, kVerbDebug);
  }
  if (ThisIsMainThread() && !(gbasep && gbasep->cmd.dontLogSlowness)) {
    char line[700];
    std::snprintf(line, sizeof line, "TIMINGS: blocking slow web-call (2) to %s%s:%d%s took %.1f seconds",
                  r->tls ? "https://" : "http://", r->host.c_str(), r->port, r->path.c_str(),
                  double(now_ms() - start) / 1000.0);
    log_line(line, kVerbDebug);
  }
  return got;
}

handle_dummy_struct* TakeWebReply(WebRequest* r) {
  ServerLock lock;
  if (r->replies.empty()) return nullptr;
  handle_dummy_struct* piece = r->replies.front();
  r->replies.pop_front();
  return piece;
}

void AddReplyToArea(const WebRequest& r, const handle_dummy_struct* reply, m4area* bodyArea, m4area* headerArea,
                    bool raw) {
  if (!reply) return;
  const auto* bytes = reinterpret_cast<const char*>(reply);
  int64_t length = m4blocksize(reply);
  if (r.request_type == kWebRequestBinary) {
    AddToM4Area(bodyArea, bytes, int(length));
    return;
  }
  if (length > 0 && bytes[length - 1] == 0) length--;  // the layer's trailing NUL
  int major = 0, minor = 0, status = 0;
  int64_t at = 0, head = 0;
  for (;;) {
    if (!GetHttpResponseHeader(bytes + at, int(std::min<int64_t>(length - at, 64)), &major, &minor, &status)) return;
    int64_t blank = find_blank_line(reinterpret_cast<const unsigned char*>(bytes + at), length - at);
    head = blank < 0 ? 0 : blank;
    if (status != 100 || blank < 0) break;
    at += blank + 4;
  }
  const char* header = bytes + at;
  if (headerArea) {
    M4AreaSetSize(headerArea, 0);
    AddToM4Area(headerArea, header, int(head));
  }
  const bool chunked = header_says_chunked(header, head);
  M4AreaSetSize(bodyArea, 0);
  if (raw) AddToM4Area(bodyArea, header, int(std::min<int64_t>(head + 4, length - at)));
  int64_t pos = at + head + (head ? 4 : 0);
  if (r.callback_type == kCallbackZms) pos += 9;
  if (pos >= length) return;
  if (!chunked) {
    AddToM4Area(bodyArea, bytes + pos, int(length - pos));
    return;
  }
  std::string decoded;
  DecodeChunkedBody(bytes + pos, length - pos, message_cap(), &decoded);
  AddToM4Area(bodyArea, decoded.data(), int(decoded.size()));
}

int ReplyHttpStatus(const handle_dummy_struct* reply) {
  if (!reply) return 0;
  const auto* bytes = reinterpret_cast<const char*>(reply);
  int64_t length = m4blocksize(reply);
  if (length > 0 && bytes[length - 1] == 0) length--;
  int64_t at = 0;
  for (;;) {
    int major = 0, minor = 0, status = 0;
    if (!GetHttpResponseHeader(bytes + at, int(std::min<int64_t>(length - at, 64)), &major, &minor, &status)) return 0;
    const int64_t blank = find_blank_line(reinterpret_cast<const unsigned char*>(bytes + at), length - at);
    if (status != 100 || blank < 0) return status;
    at += blank + 4;
  }
}

bool HttpStatusSucceeded(int status) { return status >= 200 && status <= 299; }

bool CancelAllWebRequests() {
  std::lock_guard<std::mutex> lock(g_live_mutex);
  for (WebRequest* r : live())
    if (r->cancellable) r->cancelled = 1;
  return true;
}

int LiveWebRequestCount() {
  std::lock_guard<std::mutex> lock(g_live_mutex);
  return int(live().size());
}
