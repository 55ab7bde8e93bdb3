// Serving one HTTP request handed over by the socket layer.
//
// Stand-in until the web server is built: every request is answered
// "HTTP/1.1 503 Service Unavailable" with an empty body, and the
// connection stays open. A handler may be set (tests, benchmarks).
#pragma once

#include "base/m4thread.h"
#include "wire/c4events.h"

struct glExecType;

// Serves the request (size bytes, its trailing NUL not counted) of the
// slot; when done, lowers the slot's count of requests at a thread (which
// lets the connection's next request through). True when treated.
bool TreatHttpMessage(glExecType* job, socket_ref socket, char* request, int size, TimingData* timing,
                      unsigned char* flag);

// A replacement for the answer: called with the request; must send its
// reply (SendData4) itself. Null restores the 503 answer.
using HttpRequestHandler = void (*)(socket_ref socket, const char* request, int size);
void SetHttpRequestHandler(HttpRequestHandler handler);
