// TLS for every connection of the program, over OpenSSL.
//
// Two process-wide contexts: the client context of every outgoing TLS
// connection and the server context of the HTTPS listener.
//
// Outgoing connections verify the peer: the system's trust anchors
// (ca-certificates) plus the PEM file of --tls-ca-file=, the certificate
// chain, and the host name (or the IP address when the host is an address
// literal). The switch "EnNoTlsVerify" turns the checks off; a warning is
// logged once when the library starts. A verification failure is logged as
// "TLS verification failed for host:port: " + the X509 error text.
//
// The server context is usable only when its certificate chain and its
// private key loaded and match; without that no HTTPS listener is opened.
//
// Server side of an accepted slot (kinds 17 and 39, and 3 when the client
// port speaks TLS):
//   no session -> handshake pending (StartSSLAccept, on the first read
//   event) -> handshake done (tls_ready, StartSSLAccept or a later read
//   event, TlsAcceptStep) -> data read through OsSSLSocketReceive.
//   A fatal handshake error closes the slot at once; a peer that never
//   finishes is closed by the first-message time-out of the socket layer.
// Client side of a request socket: see s4reqsock.h (states 3 and 4); of a
// connection to a client port (kind 2): handshake before the slot is in
// use (OpenConnection, ClientLinkHandshake).
//
// Secrets (key passwords) are never logged.
#pragma once

#include <cstdint>

#include "base/m4thread.h"
#include "net/s4os.h"

struct m4socket;
struct RequestSocketTls;
class hstring;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// Starts the library and creates the client context (once); the first
// TLS connection, listener or certificate look-up calls it, which also
// loads libssl (net/s4tlsload.cpp; missing, the reason is logged once and
// no context is made). Safe to call again.
void OsInitSSL();
// The client context, created when missing. Never null after a success.
SSL_CTX* ClientTlsContext();
// Replaces the extra trust file of outgoing TLS (empty: the system's
// anchors only); sessions made afterwards use it. Start-up passes
// --tls-ca-file=.
void SetTlsTrustFile(const char* path);
// The client key password (the script built-in sets it); empty: none.
void SetSSLClientPrivateKeyPassword(const char* password);

// Creates the server context from the HTTPS key options once. True when
// it holds a usable key pair; false (reason logged) otherwise, and a later
// call tries again (so a corrected file is taken on the next start).
bool CreateSSLServerCTX();
// Forgets the server context (tests, a server restart with new files).
void ResetSSLServerCTX();

// The library's password callbacks: copy the server or client key password
// into buf, cut at a character boundary to at most 255 bytes and below
// size; its length, 0 when empty.
int SSLCallbackPassword(char* buf, int size, int rwflag, void* userdata);
int SSLWebrequestCallbackPassword(char* buf, int size, int rwflag, void* userdata);

// REQUIRES the server mutex. Server handshake of an accepted TLS slot.
void StartSSLAccept(socket_ref ref);
// REQUIRES the server mutex. Logs that an accepted slot's TLS handshake
// failed or did not finish (why says which), at most once a second for
// each kind of port.
void LogAcceptedHandshakeEnd(socket_ref ref, const char* why);
// REQUIRES the server mutex. Advances a server handshake: 1 done (data
// may be read), 0 still pending, -1 failed (the slot is closed at once).
int TlsAcceptStep(socket_ref ref);
// REQUIRES the server mutex. TlsAcceptStep for the sender's round; busy is
// set when it did work. Client kinds are left alone.
void OsPollSSL(socket_ref ref, bool* busy);

// REQUIRES the server mutex. Client set-up of a request socket in state
// 3: a verifying session on the slot's descriptor, state 4; on any failure
// state 7 and the request's connection-failed flag.
void StartConnectSocketSSL(socket_ref ref, m4socket* s, RequestSocketTls* request);
// REQUIRES the server mutex. One non-blocking step of the client
// handshake (state 4): 1 done, 0 pending, -1 failed (reason logged).
int TlsConnectStep(socket_ref ref);

// REQUIRES the server mutex. SSL_read on the slot: > 0 bytes; 0 with again
// clear: the peer ended the session; < 0 with again clear: broken. again
// set: nothing now (also while a server handshake is pending).
int OsSSLSocketReceive(socket_ref ref, OS_SOCKET fd, void* buf, int size, int flags, bool* again);
// REQUIRES the server mutex. SSL_write: bytes taken (> 0); -1 with again
// set: later (retry with the same bytes); -1 with again clear: broken.
int OsSSLSocketSend(socket_ref ref, const void* data, int length, bool* again);
// Whether the session holds decrypted bytes not yet read.
bool OsSSLSocketMoreData(socket_ref ref);
void OsSendEOF(socket_ref ref);
// REQUIRES the server mutex. Frees the slot's session and drops its
// pending name resolution (when a slot is cleared); the descriptor stays.
void OsClearSocket(socket_ref ref);

// The client link: the program's own messages between a client (and a
// server connecting to another server) and a server's client port.
//
// A server with a usable certificate (the HTTPS listener's options) speaks
// TLS on its client port and accepts nothing else; one without speaks the
// plain messages, as before. StartClientPortTls decides at start and logs
// the decision once.
//
// A client opens every connection to a client port with a TLS hello and
// verifies the server as all outgoing TLS does (trust anchors, name or
// address, "EnNoTlsVerify"). A server without a certificate reads the
// hello as a malformed message and closes at once: the client then
// connects again without TLS and logs it, once per server. A server that
// spoke TLS to this process is never spoken to in the clear again in the
// same run, so a relay cannot turn a reconnection into a plain one.
//
// True when the client port of this process speaks TLS; the decision is
// logged ("Client port P: ...").
bool StartClientPortTls(int port);
bool ClientPortTls();
// Forgets the decision and the servers remembered as speaking TLS (tests).
void ResetClientLinkTls();
// Client handshake on a connected non-blocking descriptor, until the
// millisecond deadline (NetNowMs clock). 1: done, *session set; 0: the
// peer closed without a TLS answer (a server without a certificate), the
// descriptor is spent; -1: failed (logged), e.g. the certificate did not
// verify; -2: no answer before the deadline (logged). host is the name
// (or address) the certificate must carry.
int ClientLinkHandshake(OS_SOCKET fd, const char* host, int port, int64_t dead_line_ms, SSL** session);
// The handshake alone, with the same results, for any outgoing connection
// that speaks TLS from its start (the servers met are not remembered).
int TlsClientHandshake(OS_SOCKET fd, const char* host, int port, int64_t dead_line_ms, SSL** session);
// Whether a plain connection to host:port may follow a handshake that
// found no TLS there: false once that server spoke TLS in this run or to a
// company that keeps it (records/m4companies.h); each refusal is logged.
// The first plain connection to a server is logged.
bool ClientLinkMayBePlain(const char* host, int port);
// Whether host:port spoke TLS in this run or to a company that keeps it:
// a hello it ends without an answer is then a connection cut on its way
// (a server starting again, a link that dropped) as much as a server that
// no longer offers TLS. Asks only; nothing is logged.
bool ClientLinkSpokeTls(const char* host, int port);

// Blocking TLS client stream (mail clients, certificate look-up): connect
// with 10 s socket time-outs and a verified handshake. False (reason
// logged, nothing left open) when the connection or the handshake fails.
// With verify false the peer is not checked (certificate look-up only).
bool OpenSSLConnection(const char* host, int port, SSL** session, bool verify = true);
// Writes all bytes; waits for the socket while the session wants it and
// gives up after timeout_s seconds without progress. Bytes written.
int WriteSSL(SSL* session, const void* data, int length, int timeout_s, OS_SOCKET fd);
// The raw line writers over a TLS session: the text, then CR LF, each
// with WriteSSL and a 30-second time-out; a copy to trace when it is a
// valid file. The result of the CR LF write (0 when nothing went).
int PrintSSLLine(SSL* ssl, const unsigned char* pstr, int trace, OS_SOCKET fd);
int PrintSSLMLine(SSL* ssl, const hstring& text, int trace, OS_SOCKET fd);
int PrintSSLCLine(SSL* ssl, const char* text, int trace, OS_SOCKET fd);
// One read: bytes (> 0); 0 or less with failed set on an error, on the end
// of the session or when nothing came within the stream's 10 s.
int ReadSSL2(SSL* session, void* buf, int size, bool* failed);
int ReadSSL(SSL* session, void* buf, int size, OS_SOCKET fd);
// Sends the close notification, frees the session and closes its
// descriptor. 0.
int CloseSSLConnection(SSL* session);

// The server context's three protocol switches of "ProgramStatusBlock"
// (installation settings): refuse SSL 3, refuse TLS 1.0, refuse SSL 2
// (the last changes nothing: the library has no SSL 2). The options the
// switches that are on add; the server context never goes below TLS 1.2.
constexpr const char* kTlsNoSSL3Field = "NoSSLv3";
constexpr const char* kTlsNoTLS1Field = "NoTLSv1";
constexpr const char* kTlsNoSSL2Field = "NoSSLv2";
uint64_t ServerTlsRefusedProtocols();

