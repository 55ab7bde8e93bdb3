// Outgoing HTTP(S) requests and binary TCP exchanges.
//
// A WebRequest is one exchange with its reply. It is built by the script
// entry points (n4webscript.h) and the download starters, run on the
// calling thread (DoWebRequest) or on a web-request thread
// (n4webthreads.h), and released by FreeWebRequest, which decides whether
// its connection goes back to the socket layer's cache.
//
// The request runs on the socket layer's request sockets (kind 22 for
// HTTP, 34 for binary): the layer resolves, connects, sets up verified TLS
// with the request's own client certificate, key and key password, frames
// each whole reply and hands it to the request (the reply hooks installed
// by the first request). A reply over the layer's message-size limit ends
// the connection, and the request fails.
//
// Request text (BuildHttpRequest), each line ended by CR LF:
//   method SP path SP "HTTP/1.1" ("HTTP/1.0" with the setting below)
//   "Connection: keep-alive"
//   "Host: " host [":" port]       port left out for 443 with TLS, 80 without
//   "Content-Type: " type          only when not empty
//   "Content-Length: " n           raw mode: bytes after the body's own
//                                  header block ("\r\n\r\n"), at least 0
//   extra header lines             as given, a line end added when missing
//   "SOAPAction: \"" action "\""   only when not empty
//   empty line                     not in raw mode (the body supplies it)
//
// Every text that reaches the request line or a header (host, method,
// path, content type, SOAP action, extra headers' single lines) is free of
// CR, LF and NUL; ValidHeaderValue (mail/n4httphead.h) is the check the
// setters use.
//
// Lock rule: the reply list and the socket slot's owner word are touched
// only under the socket layer's server mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "base/m4thread.h"
#include "mail/n4httphead.h"
#include "base/m4slot.h"
#include "net/s4reqsock.h"

struct glExecType;
struct m4area;
struct handle_dummy_struct;

// Kinds of work a request carries (frozen: they name the delivery).
enum kWebRequestType : int32_t {
  kWebRequestHttp = 0,
  kWebRequestFile = 1,      // download into local_path
  kWebRequestPackage = 2,   // ".qa" package download, unpacked into a folder
  kWebRequestClientUpdate = 3,  // client installer for a platform
  kWebRequestNone = 4,
  kWebRequestBinary = 5,    // binary TCP exchange
  kWebRequestLocalizationLoad = 6,  // localisation package, installed, its objects loaded at once
  kWebRequestLocalization = 7,  // localisation package, installed without loading objects
};

// How a reply body reaches a callback: as it stands, or after the
// 9-byte central-service marker.
enum kCallbackType : int32_t { kCallbackPlain = 0, kCallbackZms = 1 };

// TLS protocol choice: 0/1 the library's default, 2 at least TLS 1.0,
// 3 at least TLS 1.2.
using kSSLClientVersion = int32_t;

// The TLS settings the socket layer reads when it opens the connection,
// and its connection-failed flag, come first (RequestSocketTls).
struct WebRequest : RequestSocketTls {
  // The exchange.
  kWebRequestType request_type = kWebRequestHttp;
  std::string host;
  int32_t port = 0;
  bool tls = false;
  kSSLClientVersion tls_version = 0;
  std::string method;
  std::string path;
  std::string content_type;
  std::string soap_action;
  std::string extraHeaders;
  bool raw = false;             // the body starts with header lines of its own
  bool keep_for_idle = false;    // copies of the reply kept for the idle hook
  m4area* body = nullptr;       // owned until handed to the send
  m4area* bodyCopy = nullptr;   // kept for a retry on a new connection
  int64_t expectedSize = 0;     // binary: the reply size to wait for
  int32_t timeoutSeconds = 20;
  std::string header_text;      // built request line and headers
  // Send progress: the bytes of the request (header text and body) and how
  // many of them the connection took; shown in the main thread's progress
  // window, when one is open, from the window's transfer position on.
  bool progress_shown = false;
  int32_t bytes_sent = 0;
  int32_t bytes_total = 0;
  int32_t progress_base = 0;

  // Delivery.
  glExecType* exec = nullptr;   // a waiting script, or null
  m4area* replyArea = nullptr;  // where a waiting script's reply goes
  std::string callback;         // routine called with the reply; empty: none
  kCallbackType callback_type = kCallbackPlain;
  std::string localPath;        // download target
  std::string lockBase;         // localisation: the file the package is for
  std::string platform;         // client update: the platform's installer
  bool digestRefused = false;   // the package did not match its published digest
  int16_t company = 0;
  m4_slot_id slot = 0;

  // Outcome.
  std::deque<handle_dummy_struct*> replies;  // GUARDED_BY(server mutex)
  socket_ref sockidx = -1;
  bool result = false;
  bool timedOut = false;
  bool wr_success = false;      // decides reuse of the connection
  int32_t httpStatus = 0;       // status of a download
  // CancelAllWebRequests marks only cancellable requests (all but the
  // localisation packages, which are installed whatever happens).
  bool cancellable = true;
  std::atomic<uint8_t> cancelled{0};             // set by another thread
  const std::atomic<uint8_t>* cancel = nullptr;  // nonzero: stop waiting
  bool reusedConnection = false; // the last call-out took a cached connection
  int retries = 0;               // resends after a vanished connection
};

// A new request with the fields filled by the caller afterwards, then
// InitWebRequest. Owned by the caller until FreeWebRequest.
WebRequest* NewWebRequest();
// Finishes the set-up: time-out below 1 becomes 20, the header text is
// built (HTTP requests), the request joins the live list. False when a
// text that reaches the request line or a header carries CR, LF or NUL
// (logged; the request must not be run).
[[nodiscard]] bool InitWebRequest(WebRequest* request);
// Releases the request: frees its body and replies; its connection is
// cached when the exchange succeeded on a kept-alive sound connection,
// else closed. Null does nothing.
void FreeWebRequest(WebRequest* request);

// The request's log line (only with the switch "EnabLOGT"): the socket
// and a blank when one is given, the text, host ":" port, the path, START.
void LogWebRequest(const std::string& text, const std::string& host, int port, const std::string& path,
                   socket_ref socket);
// Whether the field "HTTPVersion" of the settings block "WebRequestsBlock"
// is 1: requests then say HTTP/1.0.
bool WebRequestsUseHttp10();
// The request text of an HTTP request (see the grammar above).
std::string BuildHttpRequest(const WebRequest& request);

// Runs the exchange: up to six attempts, retrying only a connection that
// vanished before anything came. GET, HEAD, PUT, DELETE and OPTIONS are
// sent again on any connection; other methods (POST, PATCH) and binary
// exchanges only when the vanished connection was a cached one, so a
// request that may have reached the server is never sent twice on a fresh
// connection. True when a reply arrived (then in replies).
bool DoWebRequest(WebRequest* request);
// Whether a request whose connection vanished before any reply byte may be
// sent again (the rule above).
bool MayResendWebRequest(const WebRequest& request);
// Takes the first reply piece (null when none); the caller frees it.
handle_dummy_struct* TakeWebReply(WebRequest* request);

// Moves one reply piece into the areas: the header block (without its
// blank line) into headerArea (emptied first; null: dropped) and the body
// into bodyArea (emptied first), chunked bodies decoded. In raw mode the
// body area gets the header block first. Binary requests append the whole
// piece to bodyArea. callbackType 1 skips the 9-byte marker.
void AddReplyToArea(const WebRequest& request, const handle_dummy_struct* reply, m4area* bodyArea,
                    m4area* headerArea, bool raw);
// The HTTP status of a reply piece after any 100 blocks; 0 when it has no
// status line (a binary exchange).
int ReplyHttpStatus(const handle_dummy_struct* reply);
// Whether a request that got a reply with this status succeeded, for the
// script that asked: 2xx only. A redirect (3xx) is not followed; like an
// error status it is a failed request, its reply in the areas all the same.
bool HttpStatusSucceeded(int status);

// Marks every live request but localisation packages cancelled; their
// deliveries are dropped. True.
bool CancelAllWebRequests();
// Live requests (tests and the status log).
int LiveWebRequestCount();
