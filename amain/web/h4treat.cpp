#include "web/h4treat.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "net/s4message.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "engine/d4open.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "mail/n4rfc822.h"
#include "net/s4events.h"
#include "net/s4net.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4workq.h"
#include "web/h4analyse.h"
#include "web/h4args.h"
#include "web/h4reply.h"
#include "web/h4router.h"
#include "web/h4served.h"
#include "web/h4session.h"
#include "web/h4svccall.h"
#include "web/h4weblocal.h"
#include "web/h4weblog.h"

namespace {

HttpRequestHandler g_handler = nullptr;
bool g_main_thread_serves = false;  // set once at start
// The slot's HTTP stage while its request waits for the main thread.
constexpr int32_t kHttpStageMainQueued = 3;

// A request an HTTP thread hands over to the main thread, in one block
// (freed as any event's data is): the request as received, its screened
// text and what the HTTP thread's analysis of the request line found, so
// the main thread goes on with the headers instead of starting again.
char* PutField(char* at, const std::string& field) {
  const uint32_t n = uint32_t(field.size());
  std::memcpy(at, &n, sizeof n);
  std::memcpy(at + sizeof n, field.data(), n);
  return at + sizeof n + n;
}

bool GetField(const char*& at, const char* end, std::string* field) {
  uint32_t n = 0;
  if (end - at < ptrdiff_t(sizeof n)) return false;
  std::memcpy(&n, at, sizeof n);
  at += sizeof n;
  if (uint64_t(end - at) < n) return false;
  field->assign(at, n);
  at += n;
  return true;
}

void* PackHandedOver(const std::string& raw, const std::string& screened, const AnalysedRequest& analysed) {
  const std::string levels = std::to_string(analysed.acLevel) + " " + std::to_string(analysed.line.kind);
  const std::initializer_list<const std::string*> fields = {
      &raw, &screened, &analysed.method, &analysed.path, &analysed.arguments, &analysed.line.version,
      &analysed.line.host, &analysed.line.linkText, &analysed.line.linkSignature, &levels};
  // Sized first, then each field written straight into the block.
  size_t size = 0;
  for (const std::string* field : fields) size += sizeof(uint32_t) + field->size();
  auto* block = static_cast<char*>(m4malloc(int(size)));
  char* at = block;
  for (const std::string* field : fields) at = PutField(at, *field);
  return block;
}

struct HandedOver {
  std::string raw, screened;
  AnalysedRequest analysed;
};

bool UnpackHandedOver(const void* data, HandedOver* out) {
  const char* at = static_cast<const char*>(data);
  const int size = data ? m4blocksize(const_cast<void*>(data)) : 0;
  if (size <= 0) return false;
  const char* end = at + size;
  AnalysedRequest& a = out->analysed;
  std::string levels;
  for (std::string* field : {&out->raw, &out->screened, &a.method, &a.path, &a.arguments, &a.line.version,
                             &a.line.host, &a.line.linkText, &a.line.linkSignature, &levels})
    if (!GetField(at, end, field)) return false;
  return std::sscanf(levels.c_str(), "%d %d", &a.acLevel, &a.line.kind) == 2;
}

bool TreatWebRequest(socket_ref socket, const std::string& raw, HandedOver* handed, TimingData* timing);

// Whether an HTTP thread hands the request to the main thread: logins, the
// session-slot table and database writes belong there; so does every
// request while a commit was answered that this thread's copy of the
// committed version does not hold (delayed database flushes: the journal
// has it, the database file not yet), so that a read sees every write
// answered before it.
// lags: D4CommittedViewLags, asked once per request.
bool ForMainThread(const AnalysedRequest& analysed, bool lags) {
  if (IsMainThread() || !g_main_thread_serves) return false;
  return analysed.acLevel == 2 || analysed.acLevel == 4 || lags;
}

// Whether the request is surely one the HTTP threads hand to the main
// thread: an API request by another method than GET (a database write).
// The main thread's listener queues such a one to the main thread itself;
// any it takes wrongly is still served right there (treated from its
// start, as without HTTP threads), only not on an HTTP thread.
bool ApiWriteRequest(const char* request, int size) {
  const std::string_view text(request, size_t(size > 0 ? size : 0));
  const size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return false;
  const std::string_view method = text.substr(0, space);
  return method != "GET" && text.compare(space + 1, 5, "/api/") == 0;
}

// The main thread's treatment of a request handed over by an HTTP thread,
// or queued to it by its own listener (marked so; treated from its start).
int TreatHandedOverRequest(kTxMessageType, void* data, socket_ref socket, TimingData* timing) {
  const int size = data ? m4blocksize(data) : 0;
  uint32_t mark = 0;
  if (size > int(sizeof mark)) std::memcpy(&mark, data, sizeof mark);
  if (mark == kHttpRawRequestMark) {
    (void)TreatHttpMessage(nullptr, socket, static_cast<char*>(data) + sizeof mark, size - int(sizeof mark) - 1,
                           timing, nullptr);
    m4free(data);
    return 0;
  }
  HandedOver handed;
  if (UnpackHandedOver(data, &handed)) {
    (void)TreatWebRequest(socket, handed.raw, &handed, timing);
  } else {
    LogCText("A web request handed to the main thread could not be read", kVerbSilent, nullptr);
    HttpRequestDone(socket);
  }
  m4free(data);
  return 0;
}

// Ends the request at its thread; with close the connection ends once the
// reply has left (bytes of further requests are dropped).
void FinishRequest(socket_ref socket, bool close) {
  if (close) {
    // Marked closing before the request is done: the connection is not
    // read again nor handed to a reader meanwhile, so a request the peer
    // sent after the reply is never served.
    ServerLock lock;
    if (m4socket* s = Slot(socket); s && s->use != s_unused) {
      s->received = 0;
      s->keep_alive = 0;
      s->close_when_sent = 1;
      CloseSocketNoMutexFn(socket, false, "TreatHttpMessage", false);
    }
  }
  HttpRequestDone(socket);
  // Closed now when its reply has left, else by the sender once it has.
  if (close) CloseAnsweredHttp(socket);
}

void AnswerBadRequest(socket_ref socket, const char* why) {
  hstring line;
  line.catc(why).catc(" from ");
  CatSocketRemoteIP(socket, line, true);
  LogText(line, kVerbSilent, nullptr);
  static const char kBad[] = "HTTP/1.1 400\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  SendData4(kBad, int64_t(sizeof kBad - 1), socket);
}

bool ScreenedType(const std::string& raw) {
  const size_t headEnd = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, headEnd == std::string::npos ? raw.size() : headEnd);
  const std::string value = GetCodeArgumentWeb(head, "Content-Type:", 255);
  if (value.empty()) return true;
  ContentType ct;
  const char* cursor = value.c_str();
  if (!get_ContentType(&cursor, &ct)) return false;
  const int major = ct.type, minor = ct.subtype;
  return (major == HdrToken("application") && minor == HdrToken("x-www-form-urlencoded")) ||
         (major == HdrToken("multipart") && minor == HdrToken("form-data")) ||
         (major == HdrToken("text") && minor == HdrToken("plain"));
}

bool HexPair(char a, char b, const char* pair) {
  return a == pair[0] && (b == pair[1] || b == char(std::tolower(static_cast<unsigned char>(pair[1]))));
}

// (The serving thread's own area: see ServedReplyArea.)
void FreeSlotArea(socket_ref socket) {
  m4area* area = nullptr;
  if (m4socket* s = Slot(socket)) {
    area = s->reply_area;
    s->reply_area = nullptr;
  }
  FreeM4Area(area);
}

// While the database cannot serve requests: a file of the web source as
// binary, else the not-found page.
void ServeWithoutDatabase(socket_ref socket, AnalysedRequest& request) {
  uint8_t* keep = &ThreadWebReply().keep_alive;
  WebSource page;
  if (!OpenWebSource(request.path, &page)) {
    WebFileNotFound(socket, request.path, true, keep, 404);
  } else {
    {
      ServerLock lock;
      if (m4socket* s = Slot(socket); s && s->reply_area) AddToM4Area(s->reply_area, page.data, int(page.size));
    }
    // The file goes out as it is, with its own length.
    SetThreadWebEncoding(kWebEncoding(0));
    WebSendContentType(socket, -2, int64_t(page.size), keep, 200, page.modified, false);
    CloseWebSource(&page);
  }
  FlushSlotReply(socket);
}

}  // namespace

void ServeHandedOverHttpOnMainThread() {
  SetMessageHandler(msg_updating_http, TreatHandedOverRequest);
  g_main_thread_serves = true;
  SetHttpMainThreadRequests(ApiWriteRequest, msg_updating_http);
}

void SetHttpRequestHandler(HttpRequestHandler handler) { __atomic_store_n(&g_handler, handler, __ATOMIC_RELEASE); }

namespace {

// The bytes a screened request does not keep as they are: the markup
// characters and the '%' that may start their escapes.
struct ScreenedBytes {
  bool marked[256] = {};
  constexpr ScreenedBytes() {
    for (const char c : {'"', '\'', '<', '>', '%'}) marked[static_cast<unsigned char>(c)] = true;
  }
};
constexpr ScreenedBytes kScreenedBytes;

}  // namespace

std::string ScreenHttpRequest(const std::string& raw) {
  if (!ScreenedType(raw)) return raw;
  std::string out;
  out.reserve(raw.size() + 16);
  const size_t n = raw.size();
  for (size_t i = 0; i < n; i++) {
    // A run of bytes that are their own screened form goes in at once.
    size_t run = i;
    while (run < n && !kScreenedBytes.marked[static_cast<unsigned char>(raw[run])]) run++;
    if (run > i) {
      out.append(raw, i, run - i);
      i = run;
      if (i == n) break;
    }
    const char c = raw[i];
    if (c == '"') out += "&quot;";
    else if (c == '\'') out += "&apos;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '%' && i + 2 < n) {
      const char a = raw[i + 1], b = raw[i + 2];
      if (HexPair(a, b, "22")) out += "&quot;";
      else if (HexPair(a, b, "27")) out += "&apos;";
      else if (HexPair(a, b, "3E")) out += "&gt;";
      else if (HexPair(a, b, "3C")) out += "&lt;";
      else {
        out += c;
        continue;
      }
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnscreenHttpText(const std::string& screened) {
  static constexpr std::pair<const char*, char> kEntities[] = {
      {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  if (screened.find('&') == std::string::npos) return screened;
  std::string out;
  out.reserve(screened.size());
  for (size_t i = 0; i < screened.size(); i++) {
    bool replaced = false;
    if (screened[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        const size_t n = std::strlen(entity);
        if (screened.compare(i, n, entity) == 0) {
          out += c;
          i += n - 1;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += screened[i];
  }
  return out;
}

namespace {

// The thread's state of the request it treated goes back to that of no
// request: the slot's reply area, the web session, the reply and its
// transfer state, and the thread's slot as it was before.
void EndThreadRequest(socket_ref socket, m4_slot_id savedSlot) {
  SendHeldHeader();
  FreeSlotArea(socket);
  if (m4session* session = GetThreadCurrentWebSession()) ReleaseWebSession(session);
  ClearPendingWebSession();
  SetWebRequestPeer(std::string());
  EndServedRequest();
  ResetThreadWebReply();
  SetThreadTreatingWebMessage(0);
  SetThreadContentAlreadySent(0);
  SetThreadHTTPTransEncChunkf(0);
  SetThreadWebEncoding(kWebEncoding(0));
  SetThreadSlotno(savedSlot);
}

}  // namespace

bool TreatHttpMessage(glExecType*, socket_ref socket, char* request, int size, TimingData* timing, unsigned char*) {
  HttpRequestHandler handler = __atomic_load_n(&g_handler, __ATOMIC_ACQUIRE);
  if (!request || size < 0) size = 0;
  const std::string raw(request ? request : "", size_t(size));
  if (handler) {
    handler(socket, request, size);
    HttpRequestDone(socket);
    return true;
  }
  if (bool keep = true; ServeServiceCallRequest(socket, request, size, &keep)) {
    FinishRequest(socket, !keep);
    return true;
  }
  return TreatWebRequest(socket, raw, nullptr, timing);
}

namespace {

// Treats a request; handed: one an HTTP thread handed over, its line
// analysed there already.
bool TreatWebRequest(socket_ref socket, const std::string& raw, HandedOver* handed, TimingData* timing) {
  // The request's first log line goes with its last in one write; every
  // way out writes what is left.
  struct FlushLogAtEnd {
    ~FlushLogAtEnd() { FlushSocketLog(); }
  } flushLog;
  LogSocketToFileLater(socket, "starting to treat http message");
  if (raw.size() >= 11 && raw.compare(0, 11, "keepalive\r\n") == 0) {
    HttpRequestDone(socket);
    return true;
  }
  if (raw.compare(0, 8, "pollid2 ") == 0) {
    char line[96];
    std::snprintf(line, sizeof line, "Got cc polling request on HTTP socket %d", int(socket));
    LogCText(line, kVerbSilent, nullptr);
    static const char kBad[] = "HTTP/1.1 400\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    SendData4(kBad, int64_t(sizeof kBad - 1), socket);
    FinishRequest(socket, true);
    return true;
  }
  if (raw.size() <= 5) {
    FinishRequest(socket, true);
    return true;
  }
  ServeWebReadsOnThisThread();
  const WebRequestLookups lookups;
  const m4_slot_id savedSlot = GetThreadSlotno();
  const auto started = std::chrono::steady_clock::now();
  EndServedRequest();
  ResetThreadWebReply();
  SetThreadHTTPSocket(socket);
  SetThreadContentAlreadySent(0);
  SetThreadHTTPVersion(0);
  SetThreadHTTPMode(0);
  SetThreadHTTPTransEncChunkf(0);
  SetThreadCurAreaSize(0);
  SetThreadWebEncoding(kWebEncoding(0));

  AnalysedRequest own;
  std::string ownScreened;
  AnalysedRequest& analysed = handed ? handed->analysed : own;
  std::string& screened = handed ? handed->screened : ownScreened;
  int kind = 0;
  const bool lags = !handed && !IsMainThread() && D4CommittedViewLags();
  if (handed) {
    kind = AnalyseHttpHeaders(socket, raw, screened, analysed);
  } else {
    screened = ScreenHttpRequest(raw);
    kind = AnalyseHttpRequestLine(socket, raw, screened, analysed);
    // A request the main thread serves is handed over with its line
    // analysed: the headers are read there (its session, its login).
    if (kind >= 0 && !ForMainThread(analysed, lags)) kind = AnalyseHttpHeaders(socket, raw, screened, analysed);
  }
  // This thread's descriptor of a body kept in a file (the intake keeps
  // the file itself until the request is done).
  struct CloseBodyFile {
    int fd;
    ~CloseBodyFile() {
      if (fd >= 0) close(fd);
    }
  } bodyFile{analysed.bodyFd};
  bool keep = false;
  if (kind != kAnalyseBad && kind != kAnalyseAnswered && ForMainThread(analysed, lags)) {
    // Logins, the session-slot table and database writes belong to the
    // main thread: the request goes there with what its line gave, and
    // the main thread reads its headers. The connection stays open for it
    // (the slot's count of requests at a thread is lowered when the main
    // thread is done).
    EndThreadRequest(socket, savedSlot);
    void* block = PackHandedOver(raw, screened, analysed);
    {
      ServerLock lock;
      if (m4socket* s = Slot(socket)) {
        if (s->use == s_http || s->use == s_https) s->kind_data[0] = kHttpStageMainQueued;
        DebugLogSocket(socket, s->fd, "queueing http to main thread");
      }
    }
    EnqueueMessage(block, msg_updating_http, socket, 0);
    return true;
  }
  if (kind == kAnalyseBad) {
    AnswerBadRequest(socket, "HTTP request that does not parse");
  } else {
    if (timing) {
      const size_t n = analysed.path.size() < sizeof timing->name - 1 ? analysed.path.size() : sizeof timing->name - 1;
      std::memcpy(timing->name, analysed.path.data(), n);
      timing->name[n] = 0;
    }
    bool givenUp = false;  // the full disk gave the request's writes up
    if (kind != kAnalyseAnswered) {
      SetThreadHTTPCtType("");
      SetThreadHTTPCtDisp("");
      SetThreadHTTPTransEncChunkf(0);
      SetThreadHTTPOutputFormatf(1);
      SetThreadCurAreaSize(0);
      // Requests served on the main thread (logins, the slot table,
      // updating routines) run inside one hold on the database, as
      // updating remote calls do: their writes are committed together at
      // the end. Other threads meanwhile read the last committed state.
      // Their answer leaves once those writes are committed: a client that
      // was told of a write finds it in its next read, and a write that a
      // crash would lose was never acknowledged.
      const bool hold = IsMainThread() && (analysed.acLevel == 2 || analysed.acLevel == 4);
      if (kind == kAnalyseNoDatabase) {
        ServeWithoutDatabase(socket, analysed);
      } else {
        std::optional<D4DiskFullWatch> disk;
        if (hold) {
          disk.emplace();
          HoldSocketOutput(socket, true);
          D4DiskHold();
        }
        GetGETHtml(socket, kind, analysed);
        if (hold) {
          D4DiskFlush();
          // The full disk gave the request's writes up (logged where a
          // write was refused): the reply it made would tell of them.
          if (disk->Full()) {
            DropHeldOutput(socket);
            static const char kFull[] =
                "HTTP/1.1 507\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 53\r\nConnection: "
                "close\r\n\r\nThe disk is full: nothing of this request was stored\n";
            (void)SendData4(kFull, int64_t(sizeof kFull - 1), socket);
            givenUp = true;
          }
          HoldSocketOutput(socket, false);
        }
      }
    }
    keep = ThreadWebReply().keep_alive != 0 && kind != kAnalyseAnswered && !givenUp;
    if (gbasep && gbasep->sw.logWebRequests) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      hstring line, peer;
      CatSocketRemoteIP(socket, peer, true);
      char secs[32];
      std::snprintf(secs, sizeof secs, "%.3f", seconds);
      line.catc(secs).catc("\t").cat(peer).catc("\t");
      line.cat_data(analysed.path.data(), int(analysed.path.size())).catc("\t");
      line.cat_data(analysed.arguments.data(), int(analysed.arguments.size())).catc("\t");
      line.cat(GetThreadWebAgentRef()).catc("\t").catlong(int32_t(analysed.screenedBody.size())).catc("\t");
      line.cat_data(analysed.serviceRoutine.data(), int(analysed.serviceRoutine.size()));
      LogTextToFile(line, "web.log");
    }
  }
  EndThreadRequest(socket, savedSlot);
  LogSocketToFile(socket, "finished treating http message");
  FinishRequest(socket, !keep);
  return true;
}

}  // namespace
