#include "net/s4tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "net/s4listen.h"
#include "net/s4reqsock.h"
#include "net/s4socket.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"

namespace {

std::mutex g_tls_mutex;             // the two contexts and the passwords
SSL_CTX* g_client_ctx = nullptr;    // GUARDED_BY(g_tls_mutex) for replacement
SSL_CTX* g_server_ctx = nullptr;    // GUARDED_BY(g_tls_mutex); only a usable one
std::string g_trust_file;           // GUARDED_BY(g_tls_mutex)
std::string g_client_password;      // GUARDED_BY(g_tls_mutex)
bool g_library_done = false;
std::atomic<bool> g_client_port_tls{false};
std::set<std::string> g_tls_servers;    // GUARDED_BY(g_tls_mutex): host:port that spoke TLS
std::set<std::string> g_plain_servers;  // GUARDED_BY(g_tls_mutex): host:port logged as plain
LinesPerKind g_handshake_end_lines;  // under the server mutex

void log_silent(const std::string& text) { LogText(hstring().copyc(text.c_str()), kVerbSilent, nullptr); }

bool verify_on() { return !(gbasep && gbasep->sw.noTlsVerify); }

bool is_ip_literal(const std::string& host) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

std::string pstr(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The first queued library error as text; the queue is emptied.
std::string library_error() {
  unsigned long code = ERR_peek_error();
  std::string text;
  if (code) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  ERR_clear_error();
  return text;
}

// Copies a password into the library's buffer: below size, at most 255
// bytes, never cutting a UTF-8 sequence.
int copy_password(const std::string& password, char* buf, int size) {
  if (password.empty() || size <= 0) return 0;
  size_t n = password.size();
  size_t cap = size_t(size - 1) < 255 ? size_t(size - 1) : 255;
  if (n > cap) {
    n = cap;
    while (n > 0 && (static_cast<unsigned char>(password[n]) & 0xC0) == 0x80) n--;
  }
  std::memcpy(buf, password.data(), n);
  buf[n] = 0;
  return int(n);
}

// Every context, server and client: TLS 1.2 at least, and only suites
// with forward secrecy and authenticated encryption (ECDHE with AES-GCM or
// ChaCha20-Poly1305; TLS 1.3's own three), named here rather than left to
// the library's defaults.
constexpr const char kTls12Suites[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
constexpr const char kTls13Suites[] = "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";

bool set_tls_policy(SSL_CTX* ctx) {
  const bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                  SSL_CTX_set_cipher_list(ctx, kTls12Suites) == 1 && SSL_CTX_set_ciphersuites(ctx, kTls13Suites) == 1;
  if (!ok) log_silent("TLS protocol and suites could not be set: " + library_error());
  return ok;
}

SSL_CTX* make_client_ctx(const std::string& trust_file) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  if (!set_tls_policy(ctx)) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_default_verify_paths(ctx);
  if (!trust_file.empty() && SSL_CTX_load_verify_locations(ctx, trust_file.c_str(), nullptr) != 1)
    log_silent("TLS trust file could not be loaded: " + trust_file + " " + library_error());
  // Installed always: the password may be set after the context exists.
  SSL_CTX_set_default_passwd_cb(ctx, SSLWebrequestCallbackPassword);
  ERR_clear_error();
  return ctx;
}

// A client session checking the peer against name (a host name or an
// address literal) unless checks are off; SNI carries the name when it is
// a host name.
SSL* new_client_session(const std::string& name, bool verify) {
  SSL_CTX* ctx = ClientTlsContext();
  if (!ctx) return nullptr;
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return nullptr;
  bool literal = is_ip_literal(name);
  if (verify && verify_on()) {
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    bool ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1
                      : SSL_set1_host(ssl, name.c_str()) == 1;
    if (!ok) {
      SSL_free(ssl);
      ERR_clear_error();
      return nullptr;
    }
  } else {
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
  }
  if (!literal && !name.empty()) SSL_set_tlsext_host_name(ssl, name.c_str());
  return ssl;
}

// Logs why a client handshake failed: the verification error when the
// peer was refused, else the library's reason.
void log_client_failure(SSL* ssl, const std::string& host, int port) {
  long result = SSL_get_verify_result(ssl);
  std::string where = host + ":" + std::to_string(port);
  if (result != X509_V_OK) {
    ERR_clear_error();
    log_silent("TLS verification failed for " + where + ": " + X509_verify_cert_error_string(result));
    return;
  }
  std::string why = library_error();
  log_silent("TLS handshake failed for " + where + ": " + (why.empty() ? "connection closed" : why));
}

bool is_client_kind(int kind) {
  return kind == s_http_client || kind == s_line_queue || kind == s_binary || kind == s_web_poll_client ||
         kind == s_server;
}

std::string server_key(const char* host, int port) { return std::string(host ? host : "") + ":" + std::to_string(port); }

// The name the peer's certificate must carry: the request's server name
// when it gives one, else the host connected to.
std::string peer_name(m4socket* s) {
  if ((s->use == s_http_client || s->use == s_binary) && s->kind_data[0]) {
    const auto* request = reinterpret_cast<RequestSocketTls*>(s->kind_data[0]);
    if (!request->serverName.empty()) return request->serverName;
  }
  return pstr(s->request_host);
}

// Waits up to ms for the descriptor to become ready in the direction the
// session asks for.
void wait_for(int fd, int ssl_error, int ms) {
  struct pollfd p = {fd, short(ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
  poll(&p, 1, ms);
}

}  // namespace

void OsInitSSL() {
  std::lock_guard<std::mutex> lock(g_tls_mutex);
  if (!g_library_done) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    g_library_done = true;
    if (!verify_on()) log_silent("Outgoing TLS does not verify certificates (EnNoTlsVerify)");
    if (gbasep && gbasep->cmd.tlsCaFile.length() > 0)
      g_trust_file.assign(gbasep->cmd.tlsCaFile.data(), size_t(gbasep->cmd.tlsCaFile.length()));
  }
  if (!g_client_ctx) g_client_ctx = make_client_ctx(g_trust_file);
}

SSL_CTX* ClientTlsContext() {
  if (!g_client_ctx) OsInitSSL();
  std::lock_guard<std::mutex> lock(g_tls_mutex);
  return g_client_ctx;
}

void SetTlsTrustFile(const char* path) {
  if (!g_library_done) OsInitSSL();
  std::lock_guard<std::mutex> lock(g_tls_mutex);
  g_trust_file = path ? path : "";
  SSL_CTX* fresh = make_client_ctx(g_trust_file);
  if (!fresh) return;
  // Sessions hold their own reference: the old context lives as long as they.
  if (g_client_ctx) SSL_CTX_free(g_client_ctx);
  g_client_ctx = fresh;
}

void SetSSLClientPrivateKeyPassword(const char* password) {
  std::lock_guard<std::mutex> lock(g_tls_mutex);
  g_client_password = password ? password : "";
}

int SSLCallbackPassword(char* buf, int size, int, void*) {
  std::string password;
  if (gbasep) password.assign(gbasep->cmd.webClientSSLPrivKeyPassword.data(), size_t(gbasep->cmd.webClientSSLPrivKeyPassword.length()));
  return copy_password(password, buf, size);
}

int SSLWebrequestCallbackPassword(char* buf, int size, int, void* userdata) {
  // A request's own key password (its context set it) comes as userdata.
  if (userdata) return copy_password(*static_cast<const std::string*>(userdata), buf, size);
  std::string password;
  {
    std::lock_guard<std::mutex> lock(g_tls_mutex);
    password = g_client_password;
  }
  return copy_password(password, buf, size);
}

uint64_t ServerTlsRefusedProtocols() {
  // The protocol floor (TLS 1.2) refuses all three already: the switches
  // only add their options. SSL 2 is no longer offered by the library.
  auto on = [](const char* field) {
    int64_t value = 0;
    return M4BlockGetInt(kInstallationBlocks, "ProgramStatusBlock", field, &value) && value != 0;
  };
  uint64_t options = 0;
  if (on(kTlsNoSSL3Field)) options |= SSL_OP_NO_SSLv3;
  if (on(kTlsNoTLS1Field)) options |= SSL_OP_NO_TLSv1;
  (void)on(kTlsNoSSL2Field);
  return options;
}

bool CreateSSLServerCTX() {
  OsInitSSL();
  std::lock_guard<std::mutex> lock(g_tls_mutex);
  if (g_server_ctx) return true;
  std::string cert, key;
  if (gbasep) {
    cert.assign(gbasep->cmd.webClientSSLCertFile.data(), size_t(gbasep->cmd.webClientSSLCertFile.length()));
    key.assign(gbasep->cmd.webClientSSLPrivKeyFile.data(), size_t(gbasep->cmd.webClientSSLPrivKeyFile.length()));
  }
  if (cert.size() > 255) cert.resize(255);
  if (key.size() > 255) key.resize(255);
  if (cert.empty() || key.empty()) {
    log_silent("ssl needs a certificate file and a private key file");
    return false;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return false;
  SSL_CTX_set_default_passwd_cb(ctx, SSLCallbackPassword);
  bool ok = set_tls_policy(ctx);
  if (ok && SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
    log_silent("ssl failed to load public key: " + cert + " (" + library_error() + ")");
    ok = false;
  } else if (ok && SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    log_silent("ssl failed to load private key: " + key);
    ok = false;
  } else if (ok && SSL_CTX_check_private_key(ctx) != 1) {
    log_silent("ssl private key is invalid");
    ok = false;
  }
  ERR_clear_error();
  if (!ok) {
    // A context without a key pair fails every handshake: none is kept.
    SSL_CTX_free(ctx);
    return false;
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  (void)SSL_CTX_set_options(ctx, ServerTlsRefusedProtocols());
  g_server_ctx = ctx;
  return true;
}

void ResetSSLServerCTX() {
  std::lock_guard<std::mutex> lock(g_tls_mutex);
  if (g_server_ctx) SSL_CTX_free(g_server_ctx);
  g_server_ctx = nullptr;
}

void StartSSLAccept(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s || s->ssl) return;
  SSL_CTX* ctx;
  {
    std::lock_guard<std::mutex> lock(g_tls_mutex);
    ctx = g_server_ctx;
  }
  SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
  if (!ssl) {
    CloseSocketNoMutexFn(ref, true, "StartSSLAccept");
    return;
  }
  SSL_set_fd(ssl, s->fd);
  SSL_set_accept_state(ssl);
  s->ssl = ssl;
  s->tls_ready = 0;
  TlsAcceptStep(ref);
}

void LogAcceptedHandshakeEnd(socket_ref ref, const char* why) {
  const m4socket* s = Slot(ref);
  if (!s) return;
  // A peer without TLS (or with a broken one) at a port that requires it:
  // said at most once a second for each kind of port, as a flood of them
  // could fill the log, and the next line counts those left unsaid.
  if (!g_handshake_end_lines.Take(s->use)) return;
  hstring line;
  line.catc(s->use == s_client ? "TLS handshake of a client failed, connection closed: "
                               : "TLS handshake failed, connection closed: ");
  CatSocketRemoteIP(ref, line, true);
  line.catc(" (").catc(why).catchr(')');
  if (s->use != s_client) CatListenerSuffix(line, s->use);
  g_handshake_end_lines.CatHeldBack(line, s->use);
  LogText(line, kVerbSilent, nullptr);
}

int TlsAcceptStep(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s) return -1;
  if (!s->ssl) {
    StartSSLAccept(ref);
    return s->ssl && s->tls_ready ? 1 : (s->ssl ? 0 : -1);
  }
  if (s->tls_ready) return 1;
  SSL* ssl = static_cast<SSL*>(s->ssl);
  ERR_clear_error();
  int rc = SSL_accept(ssl);
  if (rc > 0) {
    s->tls_ready = 1;
    return 1;
  }
  int err = SSL_get_error(ssl, rc);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return 0;
  std::string why = library_error();
  if (gbasep && gbasep->cmd.debugSockets) DebugLogSocket(ref, s->fd, ("TLS accept failed: " + why).c_str());
  LogAcceptedHandshakeEnd(ref, why.empty() ? "connection closed" : why.c_str());
  CloseSocketNoMutexFn(ref, true, "PollSSLAccept");
  return -1;
}

void OsPollSSL(socket_ref ref, bool* busy) {
  m4socket* s = Slot(ref);
  if (!s || !s->use_tls || is_client_kind(s->use) || s->tls_ready || s->dead_line != -1) return;
  TlsAcceptStep(ref);
  if (busy) *busy = true;
}

void StartConnectSocketSSL(socket_ref ref, m4socket* s, RequestSocketTls* request) {
  if (!s) return;
  SSL* ssl = nullptr;
  bool ok = s->use_tls != 0;
  std::string cert, key, password;
  if (request) {
    cert = request->tls_certificate;
    key = request->tls_key;
    password = request->clientKeyPassword;
  }
  if (ok) ok = (ssl = new_client_session(peer_name(s), true)) != nullptr;
  if (ok && !password.empty()) SSL_set_default_passwd_cb_userdata(ssl, &password);
  if (ok && s->tls_client_version == 3) SSL_set_min_proto_version(ssl, TLS1_2_VERSION);
  // Version 2 once allowed TLS 1.0 and 1.1: the context's TLS 1.2 stays.
  if (ok && !cert.empty() && SSL_use_certificate_chain_file(ssl, cert.c_str()) != 1) {
    log_silent("ssl failed to load public key: " + cert);
    ok = false;
  }
  if (ok && !key.empty()) {
    if (SSL_use_PrivateKey_file(ssl, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      log_silent("ssl failed to load private key: " + key);
      ok = false;
    } else if (SSL_check_private_key(ssl) != 1) {
      log_silent("ssl private key is invalid: " + key);
      ok = false;
    }
  }
  if (ok) ok = SSL_set_fd(ssl, s->fd) == 1;
  if (!ok) {
    ERR_clear_error();
    if (ssl) SSL_free(ssl);
    MarkRequestSocketFailed(s);
    DebugLogSocket(ref, s->fd, "TLS set-up failed");
    return;
  }
  SSL_set_connect_state(ssl);
  s->ssl = ssl;
  s->tls_ready = 0;
  s->state = 4;
}

int TlsConnectStep(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s || !s->ssl) return -1;
  if (s->tls_ready) return 1;
  SSL* ssl = static_cast<SSL*>(s->ssl);
  ERR_clear_error();
  int rc = SSL_connect(ssl);
  if (rc > 0) {
    s->tls_ready = 1;
    return 1;
  }
  int err = SSL_get_error(ssl, rc);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return 0;
  log_client_failure(ssl, peer_name(s), s->port);
  return -1;
}

int OsSSLSocketReceive(socket_ref ref, OS_SOCKET, void* buf, int size, int, bool* again) {
  *again = false;
  m4socket* s = Slot(ref);
  if (!s) return -1;
  if (!is_client_kind(s->use) && !s->tls_ready) {
    int step = TlsAcceptStep(ref);
    if (step < 0) return -1;
    if (step == 0) {
      *again = true;
      return -1;
    }
  }
  if (!s->ssl || !s->tls_ready) {
    *again = true;
    return -1;
  }
  SSL* ssl = static_cast<SSL*>(s->ssl);
  ERR_clear_error();
  int rc = SSL_read(ssl, buf, size);
  if (rc > 0) return rc;
  int err = SSL_get_error(ssl, rc);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    *again = true;
    return -1;
  }
  ERR_clear_error();
  // The peer's close notification, or the stream ending without one.
  if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && rc == 0)) return 0;
  return -1;
}

int OsSSLSocketSend(socket_ref ref, const void* data, int length, bool* again) {
  *again = false;
  m4socket* s = Slot(ref);
  if (!s || !s->ssl) return -1;
  if (!s->tls_ready) {
    *again = true;
    s->tls_write_wants_read = 1;
    return -1;
  }
  SSL* ssl = static_cast<SSL*>(s->ssl);
  ERR_clear_error();
  int rc = SSL_write(ssl, data, length);
  s->tls_write_wants_read = 0;
  if (rc > 0) return rc;
  int err = SSL_get_error(ssl, rc);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    // Waiting for room is the socket's writability; waiting for the peer's
    // bytes (a renegotiation, a handshake still running) is not.
    s->tls_write_wants_read = err == SSL_ERROR_WANT_READ;
    *again = true;
    return -1;
  }
  ERR_clear_error();
  return -1;
}

bool OsSSLSocketMoreData(socket_ref ref) {
  m4socket* s = Slot(ref);
  return s && s->ssl && SSL_has_pending(static_cast<SSL*>(s->ssl)) == 1;
}

void OsSendEOF(socket_ref) {}

void OsClearSocket(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s) return;
  ReleaseRequestResolve(s);
  if (!s->ssl) return;
  SSL* ssl = static_cast<SSL*>(s->ssl);
  // One non-blocking close notification; the descriptor closes anyway.
  if (s->tls_ready && s->fd >= 0) SSL_shutdown(ssl);
  SSL_free(ssl);
  ERR_clear_error();
  s->ssl = nullptr;
  s->tls_ready = 0;
}

bool StartClientPortTls(int port) {
  const bool has_certificate = gbasep && gbasep->cmd.webClientSSLCertFile.length() > 0;
  const bool on = has_certificate && CreateSSLServerCTX();
  g_client_port_tls.store(on);
  std::string line = "Client port " + std::to_string(port) + ": ";
  if (on) {
    line += "TLS with the server's certificate";
  } else if (has_certificate) {
    line += "messages travel without TLS, the server's certificate could not be used";
  } else {
    line += "messages travel without TLS, the server has no certificate";
  }
  log_silent(line);
  return on;
}

bool ClientPortTls() { return g_client_port_tls.load(); }

void ResetClientLinkTls() {
  g_client_port_tls.store(false);
  std::lock_guard<std::mutex> lock(g_tls_mutex);
  g_tls_servers.clear();
  g_plain_servers.clear();
}

int TlsClientHandshake(OS_SOCKET fd, const char* host, int port, int64_t dead_line_ms, SSL** session) {
  *session = nullptr;
  const std::string name = host ? host : "";
  SSL* ssl = new_client_session(name, true);
  if (!ssl) {
    log_silent("TLS could not be set up for " + server_key(host, port) + ": " + library_error());
    return -1;
  }
  SSL_set_fd(ssl, fd);
  SSL_set_connect_state(ssl);
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_connect(ssl);
    if (rc > 0) break;
    const int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      const int64_t left = dead_line_ms - NetNowMs();
      if (left <= 0) {
        ERR_clear_error();
        log_silent("TLS handshake with " + server_key(host, port) + " timed out");
        SSL_free(ssl);
        return -2;
      }
      wait_for(fd, err, int(left > 100 ? 100 : left));
      continue;
    }
    // No answer to the hello: the peer ended the connection there, as a
    // server without a certificate does.
    if (SSL_get_state(ssl) == TLS_ST_CW_CLNT_HELLO) {
      ERR_clear_error();
      SSL_free(ssl);
      return 0;
    }
    log_client_failure(ssl, name, port);
    SSL_free(ssl);
    return -1;
  }
  *session = ssl;
  return 1;
}

int ClientLinkHandshake(OS_SOCKET fd, const char* host, int port, int64_t dead_line_ms, SSL** session) {
  SSL* ssl = nullptr;
  const int rc = TlsClientHandshake(fd, host, port, dead_line_ms, &ssl);
  *session = nullptr;
  if (rc != 1) return rc;
  const std::string name = host ? host : "";
  {
    std::lock_guard<std::mutex> lock(g_tls_mutex);
    g_tls_servers.insert(server_key(host, port));
  }
  // The companies of this server keep it beyond the run.
  KeepCompanyServerTls(name, port);
  *session = ssl;
  return 1;
}

bool ClientLinkSpokeTls(const char* host, int port) {
  if (CompanyServerSpokeTls(host ? host : "", port)) return true;
  std::lock_guard<std::mutex> lock(g_tls_mutex);
  return g_tls_servers.count(server_key(host, port)) > 0;
}

bool ClientLinkMayBePlain(const char* host, int port) {
  const std::string key = server_key(host, port);
  // A server that spoke TLS in this run, or to a company that keeps it,
  // is not spoken to in the clear.
  const bool kept = CompanyServerSpokeTls(host ? host : "", port);
  bool refuse, first;
  {
    std::lock_guard<std::mutex> lock(g_tls_mutex);
    refuse = kept || g_tls_servers.count(key) > 0;
    first = !refuse && g_plain_servers.insert(key).second;
  }
  if (refuse) log_silent("The server " + key + " spoke TLS before and now offers none: connection refused");
  if (first) log_silent("The server " + key + " offers no TLS: its connection is not encrypted");
  return !refuse;
}

bool OpenSSLConnection(const char* host, int port, SSL** session, bool verify) {
  *session = nullptr;
  std::string name = host ? host : "";
  SSL* ssl = new_client_session(name, verify);
  if (!ssl) return false;
  OS_SOCKET fd = -1;
  if (OpenTCPstream3(name.c_str(), port, &fd, false, 10, true) != 0 || fd < 0) {
    SSL_free(ssl);
    return false;
  }
  SSL_set_fd(ssl, fd);
  ERR_clear_error();
  if (SSL_connect(ssl) <= 0) {
    log_client_failure(ssl, name, port);
    SSL_free(ssl);
    CloseTCPStream(&fd);
    return false;
  }
  *session = ssl;
  return true;
}

int WriteSSL(SSL* session, const void* data, int length, int timeout_s, OS_SOCKET fd) {
  if (!session || length <= 0) return 0;
  if (fd < 0) fd = SSL_get_fd(session);
  const char* bytes = static_cast<const char*>(data);
  int done = 0;
  int64_t progress = NetNowMs();
  while (done < length) {
    ERR_clear_error();
    int rc = SSL_write(session, bytes + done, length - done);
    if (rc > 0) {
      done += rc;
      g_net.bytes_sent += uint32_t(rc);
      g_net.send_calls++;
      progress = NetNowMs();
      continue;
    }
    int err = SSL_get_error(session, rc);
    if (err != SSL_ERROR_WANT_WRITE && err != SSL_ERROR_WANT_READ) break;
    if (NetNowMs() - progress > int64_t(timeout_s) * 1000) break;
    wait_for(fd, err, 1000);
  }
  ERR_clear_error();
  return done;
}

int ReadSSL2(SSL* session, void* buf, int size, bool* failed) {
  if (failed) *failed = false;
  if (!session) {
    if (failed) *failed = true;
    return 0;
  }
  int fd = SSL_get_fd(session);
  int64_t give_up = NetNowMs() + 10000;
  for (;;) {
    ERR_clear_error();
    int rc = SSL_read(session, buf, size);
    if (rc > 0) return rc;
    int err = SSL_get_error(session, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      // A blocking stream reports its 10 s time-out as WANT_READ: the
      // peer stays silent, so the read fails rather than waiting for ever.
      int64_t left = give_up - NetNowMs();
      if (left <= 0) break;
      wait_for(fd, err, int(left > 1000 ? 1000 : left));
      continue;
    }
    ERR_clear_error();
    if (failed) *failed = true;
    return err == SSL_ERROR_SSL ? rc : 0;
  }
  ERR_clear_error();
  if (failed) *failed = true;
  return 0;
}

int ReadSSL(SSL* session, void* buf, int size, OS_SOCKET) { return ReadSSL2(session, buf, size, nullptr); }

int CloseSSLConnection(SSL* session) {
  if (!session) return 0;
  OS_SOCKET fd = SSL_get_fd(session);
  if (!(SSL_get_shutdown(session) & SSL_SENT_SHUTDOWN)) SSL_shutdown(session);
  SSL_free(session);
  ERR_clear_error();
  if (fd >= 0) CloseTCPStream(&fd);
  return 0;
}

int PrintSSLMLine(SSL* ssl, const hstring& text, int trace, OS_SOCKET fd) {
  if (text.length() > 0) (void)WriteSSL(ssl, text.data(), text.length(), 30, fd);
  if (F4IsValid(trace)) {
    (void)F4Write(trace, text.data(), text.length());
    (void)F4Write(trace, "\r\n", 2);
  }
  return WriteSSL(ssl, "\r\n", 2, 30, fd);
}

int PrintSSLLine(SSL* ssl, const unsigned char* pstr, int trace, OS_SOCKET fd) {
  return PrintSSLMLine(ssl, hstring().copyp(reinterpret_cast<const char*>(pstr)), trace, fd);
}

int PrintSSLCLine(SSL* ssl, const char* text, int trace, OS_SOCKET fd) {
  return PrintSSLMLine(ssl, hstring().copyc(text ? text : ""), trace, fd);
}
