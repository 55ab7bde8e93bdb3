// The calls of the TLS library (libssl) that the program makes (net/s4tls.cpp
// and the certificate look-up of net/s4conncache.cpp), defined here under
// the library's own names and forwarded to libssl, which is loaded at the
// first call (base/m4dynlib.h) instead of being linked. Linked, its
// thousands of relocations, bound at load, are paid by every start, while
// only the runs that open a TLS connection or an HTTPS listener use it.
// libcrypto stays linked: the whole core uses it.
//
// The definitions are hidden: only our own calls reach them, and the
// library's calls between its own functions (and those of libraries that
// bring libssl themselves) stay inside it.
//
// When the library cannot be loaded, the first call logs why
// ("TLS (libssl) is not available: ..."), and the calls that start
// something fail as the library fails them: OPENSSL_init_ssl gives 0,
// the method and context calls null, so no context is made and every TLS
// connection or listener is refused with its usual logged error. The other
// calls are only reached with a context or session that the library made.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <iterator>

#include "base/m4dynlib.h"

namespace {

struct TlsLibrary {
  decltype(&OPENSSL_init_ssl) init_ssl;
  decltype(&TLS_client_method) client_method;
  decltype(&TLS_server_method) server_method;
  decltype(&SSL_CTX_new) ctx_new;
  decltype(&SSL_CTX_free) ctx_free;
  decltype(&SSL_CTX_ctrl) ctx_ctrl;
  decltype(&SSL_CTX_set_cipher_list) ctx_cipher_list;
  decltype(&SSL_CTX_set_ciphersuites) ctx_ciphersuites;
  decltype(&SSL_CTX_set_options) ctx_set_options;
  decltype(&SSL_CTX_set_default_verify_paths) ctx_default_verify_paths;
  decltype(&SSL_CTX_load_verify_locations) ctx_load_verify_locations;
  decltype(&SSL_CTX_set_default_passwd_cb) ctx_passwd_cb;
  decltype(&SSL_CTX_use_certificate_chain_file) ctx_use_chain_file;
  decltype(&SSL_CTX_use_PrivateKey_file) ctx_use_key_file;
  decltype(&SSL_CTX_check_private_key) ctx_check_key;
  decltype(&SSL_new) ssl_new;
  decltype(&SSL_free) ssl_free;
  decltype(&SSL_ctrl) ssl_ctrl;
  decltype(&SSL_set_verify) set_verify;
  decltype(&SSL_get0_param) get0_param;
  decltype(&SSL_set1_host) set1_host;
  decltype(&SSL_get_verify_result) get_verify_result;
  decltype(&SSL_get1_peer_certificate) get1_peer_certificate;
  decltype(&SSL_set_default_passwd_cb_userdata) passwd_cb_userdata;
  decltype(&SSL_use_certificate_chain_file) use_chain_file;
  decltype(&SSL_use_PrivateKey_file) use_key_file;
  decltype(&SSL_check_private_key) check_key;
  decltype(&SSL_set_fd) set_fd;
  decltype(&SSL_get_state) get_state;
  decltype(&SSL_get_fd) get_fd;
  decltype(&SSL_set_accept_state) set_accept_state;
  decltype(&SSL_set_connect_state) set_connect_state;
  decltype(&SSL_accept) accept;
  decltype(&SSL_connect) connect;
  decltype(&SSL_read) read;
  decltype(&SSL_write) write;
  decltype(&SSL_get_error) get_error;
  decltype(&SSL_has_pending) has_pending;
  decltype(&SSL_get_shutdown) get_shutdown;
  decltype(&SSL_shutdown) shutdown;
};

// The library's functions, or null when it cannot be loaded (logged once).
const TlsLibrary* LoadedTls() {
  static TlsLibrary lib;
  static const bool loaded = [] {
    const M4DynSymbol symbols[] = {
        {"OPENSSL_init_ssl", M4DynSlot(lib.init_ssl)},
        {"TLS_client_method", M4DynSlot(lib.client_method)},
        {"TLS_server_method", M4DynSlot(lib.server_method)},
        {"SSL_CTX_new", M4DynSlot(lib.ctx_new)},
        {"SSL_CTX_free", M4DynSlot(lib.ctx_free)},
        {"SSL_CTX_ctrl", M4DynSlot(lib.ctx_ctrl)},
        {"SSL_CTX_set_cipher_list", M4DynSlot(lib.ctx_cipher_list)},
        {"SSL_CTX_set_ciphersuites", M4DynSlot(lib.ctx_ciphersuites)},
        {"SSL_CTX_set_options", M4DynSlot(lib.ctx_set_options)},
        {"SSL_CTX_set_default_verify_paths", M4DynSlot(lib.ctx_default_verify_paths)},
        {"SSL_CTX_load_verify_locations", M4DynSlot(lib.ctx_load_verify_locations)},
        {"SSL_CTX_set_default_passwd_cb", M4DynSlot(lib.ctx_passwd_cb)},
        {"SSL_CTX_use_certificate_chain_file", M4DynSlot(lib.ctx_use_chain_file)},
        {"SSL_CTX_use_PrivateKey_file", M4DynSlot(lib.ctx_use_key_file)},
        {"SSL_CTX_check_private_key", M4DynSlot(lib.ctx_check_key)},
        {"SSL_new", M4DynSlot(lib.ssl_new)},
        {"SSL_free", M4DynSlot(lib.ssl_free)},
        {"SSL_ctrl", M4DynSlot(lib.ssl_ctrl)},
        {"SSL_set_verify", M4DynSlot(lib.set_verify)},
        {"SSL_get0_param", M4DynSlot(lib.get0_param)},
        {"SSL_set1_host", M4DynSlot(lib.set1_host)},
        {"SSL_get_verify_result", M4DynSlot(lib.get_verify_result)},
        {"SSL_get1_peer_certificate", M4DynSlot(lib.get1_peer_certificate)},
        {"SSL_set_default_passwd_cb_userdata", M4DynSlot(lib.passwd_cb_userdata)},
        {"SSL_use_certificate_chain_file", M4DynSlot(lib.use_chain_file)},
        {"SSL_use_PrivateKey_file", M4DynSlot(lib.use_key_file)},
        {"SSL_check_private_key", M4DynSlot(lib.check_key)},
        {"SSL_set_fd", M4DynSlot(lib.set_fd)},
        {"SSL_get_state", M4DynSlot(lib.get_state)},
        {"SSL_get_fd", M4DynSlot(lib.get_fd)},
        {"SSL_set_accept_state", M4DynSlot(lib.set_accept_state)},
        {"SSL_set_connect_state", M4DynSlot(lib.set_connect_state)},
        {"SSL_accept", M4DynSlot(lib.accept)},
        {"SSL_connect", M4DynSlot(lib.connect)},
        {"SSL_read", M4DynSlot(lib.read)},
        {"SSL_write", M4DynSlot(lib.write)},
        {"SSL_get_error", M4DynSlot(lib.get_error)},
        {"SSL_has_pending", M4DynSlot(lib.has_pending)},
        {"SSL_get_shutdown", M4DynSlot(lib.get_shutdown)},
        {"SSL_shutdown", M4DynSlot(lib.shutdown)},
    };
    return M4DynLoad("SSL", "libssl.so.3", "TLS (libssl)", symbols, int(std::size(symbols)));
  }();
  return loaded ? &lib : nullptr;
}

}  // namespace

#define TARNO_TLS_CALL __attribute__((visibility("hidden")))

extern "C" {

// ---- Calls that start something: these meet a missing library ----

TARNO_TLS_CALL int OPENSSL_init_ssl(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->init_ssl(opts, settings) : 0;
}
TARNO_TLS_CALL const SSL_METHOD* TLS_client_method() {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->client_method() : nullptr;
}
TARNO_TLS_CALL const SSL_METHOD* TLS_server_method() {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->server_method() : nullptr;
}
TARNO_TLS_CALL SSL_CTX* SSL_CTX_new(const SSL_METHOD* method) {
  const TlsLibrary* lib = LoadedTls();
  return lib && method ? lib->ctx_new(method) : nullptr;
}

// ---- Calls on a context or session the library made ----
// A null library here means a caller passed something the library did not
// make; the answers are the library's own for a failed call.

TARNO_TLS_CALL void SSL_CTX_free(SSL_CTX* ctx) {
  if (const TlsLibrary* lib = LoadedTls()) lib->ctx_free(ctx);
}
TARNO_TLS_CALL long SSL_CTX_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->ctx_ctrl(ctx, cmd, larg, parg) : 0;
}
TARNO_TLS_CALL int SSL_CTX_set_cipher_list(SSL_CTX* ctx, const char* list) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->ctx_cipher_list(ctx, list) : 0;
}
TARNO_TLS_CALL int SSL_CTX_set_ciphersuites(SSL_CTX* ctx, const char* list) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->ctx_ciphersuites(ctx, list) : 0;
}
TARNO_TLS_CALL uint64_t SSL_CTX_set_options(SSL_CTX* ctx, uint64_t options) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->ctx_set_options(ctx, options) : 0;
}
TARNO_TLS_CALL int SSL_CTX_set_default_verify_paths(SSL_CTX* ctx) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->ctx_default_verify_paths(ctx) : 0;
}
TARNO_TLS_CALL int SSL_CTX_load_verify_locations(SSL_CTX* ctx, const char* file, const char* path) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->ctx_load_verify_locations(ctx, file, path) : 0;
}
TARNO_TLS_CALL void SSL_CTX_set_default_passwd_cb(SSL_CTX* ctx, pem_password_cb* cb) {
  if (const TlsLibrary* lib = LoadedTls()) lib->ctx_passwd_cb(ctx, cb);
}
TARNO_TLS_CALL int SSL_CTX_use_certificate_chain_file(SSL_CTX* ctx, const char* file) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->ctx_use_chain_file(ctx, file) : 0;
}
TARNO_TLS_CALL int SSL_CTX_use_PrivateKey_file(SSL_CTX* ctx, const char* file, int type) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->ctx_use_key_file(ctx, file, type) : 0;
}
TARNO_TLS_CALL int SSL_CTX_check_private_key(const SSL_CTX* ctx) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->ctx_check_key(ctx) : 0;
}
TARNO_TLS_CALL SSL* SSL_new(SSL_CTX* ctx) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->ssl_new(ctx) : nullptr;
}
TARNO_TLS_CALL void SSL_free(SSL* ssl) {
  if (const TlsLibrary* lib = LoadedTls()) lib->ssl_free(ssl);
}
TARNO_TLS_CALL long SSL_ctrl(SSL* ssl, int cmd, long larg, void* parg) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->ssl_ctrl(ssl, cmd, larg, parg) : 0;
}
TARNO_TLS_CALL void SSL_set_verify(SSL* ssl, int mode, SSL_verify_cb callback) {
  if (const TlsLibrary* lib = LoadedTls()) lib->set_verify(ssl, mode, callback);
}
TARNO_TLS_CALL X509_VERIFY_PARAM* SSL_get0_param(SSL* ssl) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->get0_param(ssl) : nullptr;
}
TARNO_TLS_CALL int SSL_set1_host(SSL* ssl, const char* hostname) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->set1_host(ssl, hostname) : 0;
}
TARNO_TLS_CALL long SSL_get_verify_result(const SSL* ssl) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->get_verify_result(ssl) : X509_V_ERR_UNSPECIFIED;
}
TARNO_TLS_CALL X509* SSL_get1_peer_certificate(const SSL* ssl) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->get1_peer_certificate(ssl) : nullptr;
}
TARNO_TLS_CALL void SSL_set_default_passwd_cb_userdata(SSL* ssl, void* userdata) {
  if (const TlsLibrary* lib = LoadedTls()) lib->passwd_cb_userdata(ssl, userdata);
}
TARNO_TLS_CALL int SSL_use_certificate_chain_file(SSL* ssl, const char* file) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->use_chain_file(ssl, file) : 0;
}
TARNO_TLS_CALL int SSL_use_PrivateKey_file(SSL* ssl, const char* file, int type) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->use_key_file(ssl, file, type) : 0;
}
TARNO_TLS_CALL int SSL_check_private_key(const SSL* ssl) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->check_key(ssl) : 0;
}
TARNO_TLS_CALL int SSL_set_fd(SSL* ssl, int fd) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->set_fd(ssl, fd) : 0;
}
TARNO_TLS_CALL OSSL_HANDSHAKE_STATE SSL_get_state(const SSL* ssl) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->get_state(ssl) : TLS_ST_BEFORE;
}
TARNO_TLS_CALL int SSL_get_fd(const SSL* ssl) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->get_fd(ssl) : -1;
}
TARNO_TLS_CALL void SSL_set_accept_state(SSL* ssl) {
  if (const TlsLibrary* lib = LoadedTls()) lib->set_accept_state(ssl);
}
TARNO_TLS_CALL void SSL_set_connect_state(SSL* ssl) {
  if (const TlsLibrary* lib = LoadedTls()) lib->set_connect_state(ssl);
}
TARNO_TLS_CALL int SSL_accept(SSL* ssl) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->accept(ssl) : -1;
}
TARNO_TLS_CALL int SSL_connect(SSL* ssl) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->connect(ssl) : -1;
}
TARNO_TLS_CALL int SSL_read(SSL* ssl, void* buf, int num) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->read(ssl, buf, num) : -1;
}
TARNO_TLS_CALL int SSL_write(SSL* ssl, const void* buf, int num) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->write(ssl, buf, num) : -1;
}
TARNO_TLS_CALL int SSL_get_error(const SSL* ssl, int ret_code) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->get_error(ssl, ret_code) : SSL_ERROR_SSL;
}
TARNO_TLS_CALL int SSL_has_pending(const SSL* ssl) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->has_pending(ssl) : 0;
}
TARNO_TLS_CALL int SSL_get_shutdown(const SSL* ssl) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->get_shutdown(ssl) : 0;
}
TARNO_TLS_CALL int SSL_shutdown(SSL* ssl) {
  const TlsLibrary* lib = LoadedTls();
  return lib ? lib->shutdown(ssl) : -1;
}

}  // extern "C"
#undef TARNO_TLS_CALL
