#include "net/s4ccpoll.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/osthread.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4time.h"
#include "files/f4log.h"
#include "net/s4message.h"
#include "net/s4recv.h"
#include "net/s4reqsock.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "records/m4blocks.h"
#include "values/m4sha.h"

namespace {

constexpr char kConnected[] = "connected\r\n";
constexpr size_t kConnectedBytes = sizeof kConnected - 1;
constexpr char kKeepAlive[] = "keepalive\r\n\r\n";
constexpr int64_t kNegotiationMs = 90000;  // the log line says 60s: kept
constexpr int64_t kKeepAliveMs = 60000;
constexpr int kIdleSleepMs = 10;

void Log(const std::string& line, kVerbosity level) { LogCText(line.c_str(), level, nullptr); }

// Sleeps seconds in steps of at most 1 s; false when quit was asked.
bool SleepChecked(const CcPollEnv& env, int seconds) {
  for (int i = 0; i < seconds; i++) {
    if (env.quit()) return false;
    env.sleepMs(1000);
  }
  return !env.quit();
}

std::atomic<bool> g_stop{false};
std::atomic<bool> g_running{false};

}  // namespace

void CcBackoffFailed(CcBackoff& b) {
  b.attempts++;
  if (b.attempts > 300) b.seconds = 60;
  else if (b.attempts > 60) b.seconds = 10;
  else b.seconds = 1;
}

void CcBackoffReset(CcBackoff& b) { b = CcBackoff{}; }

CcAnswer CcCheckAnswer(const char* bytes, size_t held, size_t* used, std::string* line) {
  *used = 0;
  const size_t n = held < kConnectedBytes ? held : kConnectedBytes;
  if (std::memcmp(bytes, kConnected, n) == 0) {
    if (held < kConnectedBytes) return kCcNeedMore;
    *used = kConnectedBytes;
    return kCcConnected;
  }
  // Not the answer: the line as far as it goes (for the log), once it is
  // whole or the hold is full.
  size_t end = 0;
  while (end + 1 < held && !(bytes[end] == '\r' && bytes[end + 1] == '\n')) end++;
  const bool whole = end + 1 < held;
  if (line) line->assign(bytes, whole ? end + 2 : (held < kCcAnswerHold ? held : kCcAnswerHold));
  return kCcBadAnswer;
}

std::vector<int> CcPollPorts(const std::string& text) {
  std::vector<int> ports;
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(at, comma - at);
    char* end = nullptr;
    const long port = std::strtol(item.c_str(), &end, 10);
    if (!item.empty() && port >= 1 && port <= 65535) ports.push_back(int(port));
    at = comma + 1;
  }
  return ports;
}

std::string CcPollLine(const std::string& apiKey, const std::string& nodeCode) {
  hstring key, message, digest;
  key.copy_data(apiKey.data(), int(apiKey.size()));
  message.copy_data(nodeCode.data(), int(nodeCode.size()));
  HMACSHA1String(key, message, digest);
  return "pollid2 " + std::string(digest.data() ? digest.data() : "", size_t(digest.length())) + "\r\n\r\n";
}

std::string CcShownId(const std::string& pollLine) {
  std::string id = pollLine.compare(0, 8, "pollid2 ") == 0 ? pollLine.substr(8) : pollLine;
  return id.substr(0, 6) + "...";
}

std::string CcShownLine(const std::string& line) {
  std::string shown = line.substr(0, 64);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '.';
  return shown;
}

CcPollSettings CcPollSettingsFromBlock() {
  CcPollSettings s;
  auto text = [](const char* field) {
    hstring value;
    if (!M4BlockGetText(kInstallationBlocks, "CloudSettingsBlock", field, value)) return std::string();
    return std::string(value.data() ? value.data() : "", size_t(value.length()));
  };
  // A number field as its value (a text field as its digits); an absent
  // or unreadable one as 0.
  auto number = [&](const char* field) {
    int64_t value = 0;
    if (M4BlockGetInt(kInstallationBlocks, "CloudSettingsBlock", field, &value)) return long(value);
    return std::strtol(text(field).c_str(), nullptr, 10);
  };
  s.address = text("CCAddr");
  // The controller's ports: its reverse HTTPS port (when above 0), then
  // the list of further ports.
  const long port = number("CCRevHTTPSPort");
  const std::string list = text("CCRevHTTPSPortList");
  if (port > 0) s.ports = std::to_string(port);
  if (!list.empty()) s.ports += (s.ports.empty() ? "" : ",") + list;
  s.apiKey = text("APIKey");
  s.nodeCode = text("NodeCode");
  s.pollingFlag = number("PollingFlag") != 0;
  return s;
}

CcPollEnv CcPollRealEnv() {
  CcPollEnv env;
  env.nowMs = [] { return int64_t(MillisecondsSinceStart()); };
  env.sleepMs = [](int ms) { usleep(useconds_t(ms) * 1000); };
  env.quit = [] { return g_stop.load() || (gbasep && (gbasep->quitState != 0 || gbasep->restartRequest != 0)); };
  return env;
}

namespace {

// The thread's messages held between its construction and its end.
struct MessageBatch {
  MessageBatch() { OpenMessageBatch(); }
  ~MessageBatch() { CloseMessageBatch(); }
  MessageBatch(const MessageBatch&) = delete;
  MessageBatch& operator=(const MessageBatch&) = delete;
};

// One connection to the controller on one port, served until it breaks or
// quit is asked. True when it ever got "connected".
struct CcConnection {
  const CcPollSettings& settings;
  const CcPollEnv& env;
  const std::string& pollLine;
  int port;
  socket_ref ref = -1;
  bool connected = false;
  bool optionsSet = false;
  int64_t stamp = 0;

  std::string Where() const {
    return settings.address + ":" + std::to_string(port) + " with id " + CcShownId(pollLine) + " on socket " +
           std::to_string(ref);
  }
  void Close() {
    if (ref >= 0) CloseSocketNowFn(ref, "PollCCThread");
    ref = -1;
  }
  // Reserves the slot and queues the poll line; false when either failed.
  bool Open() {
    ref = NewRequestSocket(s_web_poll_client, settings.address.c_str(), port, true);
    Log("poll-cc new request socket " + std::to_string(ref), kVerbDebugDetailed);
    stamp = env.nowMs();
    bool sent = false;
    if (ref >= 0) {
      ServerLock lock;
      if (Slot(ref)) sent = SendDataNoLock(pollLine.data(), int64_t(pollLine.size()), ref);
    }
    WakeSender();
    if (!sent) Log("poll-cc failed to connect to " + Where(), kVerbSilent);
    return sent;
  }
  // One round; busy set when a message was handed on. False: broken.
  bool Round(bool* busy) {
    *busy = false;
    const int64_t now = env.nowMs();
    // While a request is cut from the slot its kind is a web one for a
    // moment: what the round takes goes to the main thread together once
    // the slot is the channel again and the mutex is let go (as the
    // listener's round hands on its messages), never in between, where
    // the main thread would take the request for a web server's own.
    const MessageBatch batch;
    {
      ServerLock lock;
      m4socket* s = Slot(ref);
      if (!s || s->use != s_web_poll_client) {
        Log("poll-cc socket " + std::to_string(ref) + " dead (" + (s ? "valid,unused" : "invalid") + ")", kVerbSilent);
        return false;
      }
      // Dead-lines are on the socket layer's clock, not the thread's.
      if (s->dead_line != -1 && s->dead_line < NetNowMs()) {
        Log("poll-cc socket " + std::to_string(ref) + " dead (valid,timed out)", kVerbSilent);
        return false;
      }
      if (s->state == 6 || s->state == 7) return false;
      if (!optionsSet && s->fd >= 0) {
        // A vanished controller is noticed by the kernel: keep-alive
        // probes and a 90 s limit on unacknowledged data.
        const int on = 1;
        const unsigned int limit = 90000;
        (void)setsockopt(s->fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        (void)setsockopt(s->fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
        optionsSet = true;
      }
      // A slot the listener reads just now is looked at again soon.
      if (s->received > 0 && s->reader != kReaderNone) *busy = true;
      if (s->received > 0 && s->reader == kReaderNone) {
        if (connected) {
          const int32_t before = s->queued_messages;
          const int32_t held = s->received;
          const uint32_t life = s->life;
          s->use = s_https;
          s->tls_ready = 1;
          // Nobody else reads the slot while it is cut as a web one.
          s->reader = kReaderListener;
          QueueMessagesFromSock(ref, NetNowMs());
          s = Slot(ref);
          if (s->life == life && s->reader == kReaderListener) s->reader = kReaderNone;
          if (s->life == life && s->use == s_https) s->use = s_web_poll_client;
          if (s && (s->queued_messages != before || s->received != held)) {
            *busy = true;
            Log("poll-cc handled data on socket " + std::to_string(ref), kVerbDebugDetailed);
          }
        } else {
          size_t used = 0;
          std::string line;
          const CcAnswer answer =
              CcCheckAnswer(reinterpret_cast<const char*>(s->receive_buffer), size_t(s->received), &used, &line);
          if (answer == kCcBadAnswer) {
            Log(std::string("poll-cc got bad message (") + (line.size() == kConnectedBytes ? "1" : "2") +
                    ") from controller '" + CcShownLine(line) + "' with id " + CcShownId(pollLine) + " on socket " +
                    std::to_string(ref),
                kVerbSilent);
            Log("poll-cc failed connect negotiation with " + Where(), kVerbSilent);
            return false;
          }
          if (answer == kCcConnected) {
            auto* bytes = reinterpret_cast<char*>(s->receive_buffer);
            std::memmove(bytes, bytes + used, size_t(s->received) - used);
            s->received -= int32_t(used);
            connected = true;
            stamp = now;
            Log("poll-cc got connected to " + Where(), kVerbDebug);
            *busy = s->received > 0;
          }
        }
        if ((s = Slot(ref))) s->dead_line = -1;
      }
    }
    if (!connected && now - stamp > kNegotiationMs) {
      Log("poll-cc connection timed out (60s) on socket " + std::to_string(ref), kVerbSilent);
      return false;
    }
    if (connected && now - stamp > kKeepAliveMs) {
      stamp = now;
      Log("poll-cc sent keepalive on socket " + std::to_string(ref), kVerbDebugDetailed);
      bool sent;
      {
        ServerLock lock;
        sent = SendDataNoLock(kKeepAlive, int64_t(sizeof kKeepAlive - 1), ref);
        if (sent)
          if (m4socket* s = Slot(ref)) s->dead_line = -1;
      }
      WakeSender();
      if (!sent) {
        Log("poll-cc failed to send keepalive to " + Where(), kVerbSilent);
        return false;
      }
    }
    return true;
  }
};

}  // namespace

void PollCCThreadWith(const CcPollSettings& settings, const CcPollEnv& env) {
  Log("CloudNode poll thread starting", kVerbSilent);
  const std::string pollLine = CcPollLine(settings.apiKey, settings.nodeCode);
  const std::vector<int> ports = CcPollPorts(settings.ports);
  if (ports.empty() || settings.address.empty()) {
    Log("poll-cc thread can't start because the host and port isn't set (" + settings.address + ":" +
            (ports.empty() ? std::string("0") : std::to_string(ports[0])) + ")",
        kVerbSilent);
    return;
  }
  CcBackoff backoff;
  size_t next = 0;
  while (!env.quit()) {
    CcConnection c{settings, env, pollLine, ports[next % ports.size()]};
    next++;
    Log("poll-cc thread trying port " + std::to_string(c.port), kVerbDebugDetailed);
    bool alive = c.Open();
    while (alive && !env.quit()) {
      bool busy = false;
      alive = c.Round(&busy);
      if (alive && !busy) env.sleepMs(kIdleSleepMs);
    }
    c.Close();
    if (env.quit()) break;
    if (c.connected) CcBackoffReset(backoff);
    // A refusing or unverifiable controller is not retried in a hot loop.
    if (!SleepChecked(env, backoff.seconds)) break;
    CcBackoffFailed(backoff);
  }
  Log("poll-cc quitting", kVerbSilent);
}

namespace {

// The settings come from the thread that starts the channel (the main
// thread, which owns the database); the channel itself reads nothing.
int CcPollThreadMain(void* arg) {
  InitThisThread(false);
  auto* settings = static_cast<CcPollSettings*>(arg);
  PollCCThreadWith(*settings, CcPollRealEnv());
  delete settings;
  g_running = false;
  return 0;
}

}  // namespace

bool StartCcPollThread() {
  if (g_running.exchange(true)) return true;
  g_stop = false;
  auto* settings = new CcPollSettings(CcPollSettingsFromBlock());
  if (m4thread_create(CcPollThreadMain, settings, "cc-poll") != 0) {
    delete settings;
    g_running = false;
    return false;
  }
  return true;
}

void StopCcPollThread() {
  g_stop = true;
  for (int i = 0; i < 300 && g_running.load(); i++) usleep(10000);
}
