// Web requests for scripts: the synchronous calls, the asynchronous
// submission to the web-request threads, the gates every script call
// passes (the central-service stop list; no calls during an export, an
// import or with the database closed) and the client credentials.
//
// Client credentials (certificate chain file, private key file, key
// password) belong to one execution context: the script built-ins store
// them for their own context, and only that context's next request takes
// them (and empties them). A request built without a context carries none.
// The extra header lines of the thread (SETWEBHEADERS) are taken the same
// way by the thread's next request.
#pragma once

#include <cstdint>
#include <string>

#include "mail/n4webreq.h"

struct glExecType;
struct m4area;

// One call's arguments. Areas are the caller's; the body is copied.
struct WebCall {
  glExecType* exec = nullptr;   // the calling context (credentials)
  std::string host;
  int32_t port = 0;
  bool tls = false;
  std::string method;
  std::string path;
  std::string contentType;
  std::string soapAction;
  bool keepForIdle = false;
  const m4area* body = nullptr;
  m4area* reply = nullptr;        // emptied and filled; null: dropped
  m4area* headerArea = nullptr;   // emptied and filled; null: none
  int32_t timeoutSeconds = 20;
  kCallbackType callbackType = kCallbackPlain;
  kSSLClientVersion tlsVersion = 0;
  bool raw = false;
  bool binary = false;            // a binary exchange (no HTTP, no extras)
  int64_t expectedSize = 0;       // binary: the reply size to wait for
  std::string callback;           // asynchronous: the reply routine
};

// The port a call with a plain port uses: the plain port when TLS is off
// and it is positive, else the port.
int32_t EffectivePort(int32_t port, int32_t plainPort, bool tls);
// Whether a port can be connected to (1..65535).
bool PortInRange(int64_t port);

// 0 when a call to the script path may go, else the stop value (logged).
int StopInternetServices(const std::string& name);

// The synchronous calls (HTTP, raw HTTP, binary): true when a reply came
// and was split into the caller's areas. Refused (false, nothing sent)
// during an export or an import, with the database closed, for a port
// outside 1..65535, an empty host, or a CR, LF or NUL in a request text.
bool SendWebRequest(const WebCall& call);
// The named forms: the HTTP core (never binary), raw mode (the body
// brings its own header lines; no header area), a binary exchange.
bool SendWebRequest2(const WebCall& call);
bool SendRawWebRequest(const WebCall& call);
bool SendBinaryWebRequest(const WebCall& call);
// Queues a binary exchange (expectedSize, callback) without the gate of
// asynchronous HTTP requests.
bool SendBinaryWebRequestUpper(const WebCall& call);
// Whether an asynchronous request may be queued now (logged when not).
bool ShouldAllowSendWebRequest(const std::string& path);
// Builds the request and queues it to the web-request threads; its reply
// reaches call.callback on the main thread. False when refused.
bool SendWebRequestUpper(const WebCall& call);

// The context's credentials. Each setter refuses (logged, the previous
// value kept) a text with CR, LF or NUL. The context is never null.
void SetClientCertificate(glExecType* exec, const std::string& file);
void SetClientPrivateKey(glExecType* exec, const std::string& file);
void SetClientKeyPassword(glExecType* exec, const std::string& password);
// Moves the context's credentials into the request (they apply to this
// request only); nothing for a null context.
void TakeClientCredentials(glExecType* exec, WebRequest* request);
// Forgets a context's credentials (the context ends).
void DropClientCredentials(glExecType* exec);

// Replaces the thread's extra header lines; refused (logged, previous
// kept) when they are not plain "Name: value" lines.
bool SetThreadRequestHeaders(const std::string& lines);

// The reply kept for the idle hook by a call with keepForIdle (body and
// header text); false when none. Taking empties it.
bool TakeKeptWebReply(std::string* body, std::string* headers);
