#include "net/s4conncache.h"

#include <openssl/asn1.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "files/f4log.h"
#include "net/s4listen.h"
#include "net/s4os.h"
#include "net/s4socket.h"
#include "net/s4tls.h"

namespace {

constexpr size_t kMaxPerKey = 8;

struct CacheEntry {
  socket_ref ref;
  int64_t added_ms;
};

// Made once and never destroyed: the sender thread may sweep it while the
// process ends.
struct Cache {
  std::mutex mutex;
  // Key -> entries, newest first.
  std::unordered_map<std::string, std::vector<CacheEntry>> map;  // GUARDED_BY(mutex)
};
Cache& cache() {
  static Cache* made = new Cache;
  return *made;
}

int64_t idle_limit_ms() {
  int seconds = gbasep && gbasep->cmd.connectionCacheIdle > 0 ? gbasep->cmd.connectionCacheIdle : 30;
  return int64_t(seconds) * 1000;
}

void log_key(socket_ref ref, const char* text, const std::string& key) {
  if (!(gbasep && gbasep->cmd.debugSockets)) return;
  std::string line = std::string(text) + " index " + key;
  DebugLogSocket(ref, Slot(ref) ? Slot(ref)->fd : -1, line.c_str());
}

}  // namespace

std::string BuildHttpRequestSocketCacheIndex(int kind, const char* host, int port, bool tls) {
  return std::to_string(kind) + ":" + (tls ? "1" : "0") + ":" + (host ? host : "") + ":" + std::to_string(port);
}

std::string BuildHttpRequestSocketCacheIndex(const m4socket* s) {
  std::string host(reinterpret_cast<const char*>(s->request_host + 1), s->request_host[0]);
  return BuildHttpRequestSocketCacheIndex(s->use, host.c_str(), s->port, s->use_tls != 0);
}

void LogSocketCache(socket_ref ref, const char* text) {
  if (ref < 0 || !Slot(ref)) {
    DebugLogSocket(ref, -1, text);
    return;
  }
  log_key(ref, text, BuildHttpRequestSocketCacheIndex(Slot(ref)));
}

void AddSocketToCache(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s) return;
  std::string key = BuildHttpRequestSocketCacheIndex(s);
  log_key(ref, "add", key);
  socket_ref evicted = -1;
  {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto& entries = cache().map[key];
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (it->ref == ref) {
        entries.erase(it);
        break;
      }
    entries.insert(entries.begin(), CacheEntry{ref, NetNowMs()});
    if (entries.size() > kMaxPerKey) {
      evicted = entries.back().ref;
      entries.pop_back();
    }
  }
  if (evicted >= 0) CloseSocketNoMutexFn(evicted, true, "AddSocketToCache");
}

socket_ref GetSocketFromCache(int kind, const char* host, int port, bool tls) {
  std::string key = BuildHttpRequestSocketCacheIndex(kind, host, port, tls);
  socket_ref found = -1;
  {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto it = cache().map.find(key);
    if (it != cache().map.end() && !it->second.empty()) {
      found = it->second.front().ref;
      it->second.erase(it->second.begin());
      if (it->second.empty()) cache().map.erase(it);
    }
  }
  if (found < 0) {
    log_key(-1, "get failed", key);
    return -1;
  }
  ServerLock lock;
  log_key(found, "get", key);
  m4socket* s = Slot(found);
  if (!s || s->use == s_unused || s->fd < 0 || SocketIsBad(s->fd)) {
    CloseSocketNoMutexFn(found, true, "GetSocketFromCache");
    return -1;
  }
  return found;
}

void RemoveSocketFromCache(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s) return;
  std::string key = BuildHttpRequestSocketCacheIndex(s);
  std::lock_guard<std::mutex> lock(cache().mutex);
  auto it = cache().map.find(key);
  if (it == cache().map.end()) return;
  for (auto e = it->second.begin(); e != it->second.end(); ++e)
    if (e->ref == ref) {
      log_key(ref, "remove", key);
      it->second.erase(e);
      break;
    }
  if (it->second.empty()) cache().map.erase(it);
}

int64_t SweepConnectionCache(int64_t now_ms) {
  std::vector<socket_ref> expired;
  int64_t next = -1;
  {
    std::lock_guard<std::mutex> lock(cache().mutex);
    if (cache().map.empty()) return -1;
    int64_t limit = idle_limit_ms();
    for (auto it = cache().map.begin(); it != cache().map.end();) {
      auto& entries = it->second;
      for (auto e = entries.begin(); e != entries.end();) {
        if (now_ms - e->added_ms >= limit) {
          expired.push_back(e->ref);
          e = entries.erase(e);
        } else {
          if (next == -1 || e->added_ms + limit < next) next = e->added_ms + limit;
          ++e;
        }
      }
      it = entries.empty() ? cache().map.erase(it) : std::next(it);
    }
  }
  for (socket_ref ref : expired) CloseSocketNoMutexFn(ref, true, "SweepConnectionCache");
  return next;
}

int CachedConnectionCount(const char* key) {
  std::lock_guard<std::mutex> lock(cache().mutex);
  auto it = cache().map.find(key ? key : "");
  return it == cache().map.end() ? 0 : int(it->second.size());
}

socket_ref FindExistingConnection(const char* host, int port, int kind, bool held) {
  if (!held) FuncLockServerMutex();
  socket_ref found = -1;
  size_t n = host ? std::strlen(host) : 0;
  for (socket_ref i = 0; i < g_net.count && found < 0; i++) {
    const m4socket& s = g_net.socketTable[i];
    if (s.use == kind && s.port == port && s.dead_line == -1 && s.host[0] == n &&
        std::memcmp(s.host + 1, host, n) == 0)
      found = i;
  }
  if (!held) FuncUnlockServerMutex();
  return found;
}

void LocalIpAddresses(char** list, int max, int* count) {
  static std::mutex* mutex = new std::mutex;
  static char* built[255];
  static int built_count = -1;
  std::lock_guard<std::mutex> lock(*mutex);
  if (built_count < 0) {
    built_count = 0;
    DoGetLocalIpAddresses(built, 255, &built_count);
  }
  int n = max < built_count ? max : built_count;
  for (int i = 0; i < n; i++) {
    size_t length = std::strlen(built[i]);
    list[i] = static_cast<char*>(m4malloc(int(length + 1)));
    std::memcpy(list[i], built[i], length + 1);
  }
  *count = n < 0 ? 0 : n;
}

int FindAvailablePort(int from, int to) {
  for (int port = from; port < to; port++)
    if (TCPPortAvailable(port, "0.0.0.0")) return port;
  return -1;
}

bool CertificateExpiryFromText(const char* text, bool generalized, int* day, int* month, int* year) {
  size_t need = generalized ? 8 : 6;
  if (!text || std::strlen(text) < need) return false;
  for (size_t i = 0; i < need; i++)
    if (text[i] < '0' || text[i] > '9') return false;
  auto two = [&](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  size_t at;
  if (generalized) {
    *year = two(0) * 100 + two(2);
    at = 4;
  } else {
    int yy = two(0);
    *year = yy >= 70 ? 1900 + yy : 2000 + yy;
    at = 2;
  }
  *month = two(at);
  *day = two(at + 2);
  return true;
}

bool GetCertificateDetails(const char* host, int port, std::string& subject, std::string& issuer,
                           int* expiry_day, int* expiry_month, int* expiry_year) {
  SSL* session = nullptr;
  if (!OpenSSLConnection(host, port, &session, false)) return false;
  X509* cert = SSL_get1_peer_certificate(session);
  bool ok = cert != nullptr;
  if (ok) {
    char buf[1001];
    X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
    subject = buf;
    X509_NAME_oneline(X509_get_issuer_name(cert), buf, sizeof buf);
    issuer = buf;
    *expiry_day = *expiry_month = *expiry_year = 0;
    const ASN1_TIME* at = X509_get0_notAfter(cert);
    int type = ASN1_STRING_type(at);
    const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(at));
    if (type == V_ASN1_UTCTIME || type == V_ASN1_GENERALIZEDTIME)
      CertificateExpiryFromText(text, type == V_ASN1_GENERALIZEDTIME, expiry_day, expiry_month, expiry_year);
    X509_free(cert);
  }
  CloseSSLConnection(session);
  return ok;
}

void LogNetworkError(const char* text, int err, int verbosity) {
  char reason[256];
  GetOSErrorCString(reason, err);
  hstring line;
  line.catc(text).catc(" errno: ").catlong(err).catc(" (").catc(reason).catc(")");
  LogText(line, kVerbosity(verbosity), nullptr);
}

void LogLastNetworkError(const char* text, int verbosity) { LogNetworkError(text, GetOSNetError(), verbosity); }

bool HasConnectionToHost(const char*) { return true; }

bool GeoLocationForIp(const char*, std::string&) { return false; }
bool GeoLocationNameForIp(const char*, std::string&) { return false; }
