// Serving one HTTP request handed over by the socket layer: screening,
// classification (web/h4analyse.h), the router (web/h4router.h), the web
// log line, and closing or keeping the connection.
//
// Every request gets an answer: 400 and a close for one that does not
// parse (or a client/server poll sent to the web port), the router's
// answer otherwise. A keep-alive probe ("keepalive\r\n") gets none.
#pragma once

#include <string>

#include "base/m4thread.h"
#include "wire/c4events.h"

struct glExecType;

// Serves the request (size bytes, its trailing NUL not counted) of the
// slot; when done, lowers the slot's count of requests at a thread (which
// lets the connection's next request through). True when treated.
bool TreatHttpMessage(glExecType* job, socket_ref socket, char* request, int size, TimingData* timing,
                      unsigned char* flag);

// Requests of the main thread's kinds (logins, pages whose routine runs
// on the main thread) that reach an HTTP thread are handed to the main
// thread as events from now on; called on the main thread at the start of
// a server.
void ServeHandedOverHttpOnMainThread();

// A replacement for the answer: called with the request; must send its
// reply (SendData4) itself. Null restores the web server.
using HttpRequestHandler = void (*)(socket_ref socket, const char* request, int size);
void SetHttpRequestHandler(HttpRequestHandler handler);

// The screened form of a request: quotes, apostrophes and angle brackets
// (also as %22, %27, %3C, %3E in either case) become entities, for bodies
// of forms and text (or none); other content types pass unchanged.
std::string ScreenHttpRequest(const std::string& raw);

// A screened text as it was sent: the entities screening writes become
// their characters again. Exact for request texts whose own ampersands
// within values are escaped (%26), as a query's and a form's are.
std::string UnscreenHttpText(const std::string& screened);
