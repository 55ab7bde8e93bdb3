// The intake of requests on the web server's connections (kinds 9 and
// 17): each head is checked for sound framing before any of its body is
// read, and the body goes where its size and its caller allow.
//
// Framing (HTTP/1.1 message syntax): a header line that begins with a
// blank (a folded line), a header without ':' or with a blank before it,
// a Content-Length that is not digits alone or does not fit 63 bits, two
// Content-Lengths that differ, Content-Length together with
// Transfer-Encoding, or Transfer-Encoding in an HTTP/1.0 request are
// answered 400 and the connection ends; a transfer coding other than
// "chunked" alone is answered 501 and the connection ends. A chunked body
// is decoded as it arrives (chunk extensions and trailers are dropped).
//
// Bodies: one up to the body limit (--web-body-limit=, 1 MiB) is held in
// memory; all such bodies held at once on all connections stay under the
// body memory (--web-body-memory=, 64 MiB): a body that would pass it is
// answered 503. A larger body is taken only when the web server says the
// request may carry one (gHttpLargeBodyAllowed: a logged-in session
// posting to a script page), at most --max-message-bytes=, and goes to an
// unnamed file in the working folder as it arrives; otherwise it is
// answered 413 at once, before any of it is read. After 413 and 503 the
// rest of the body is read and dropped for a while (a client that sends
// its whole body before it reads then still gets the answer), and the
// connection ends.
//
// A whole request leaves as a handle holding its head and the body held
// in memory (none for a body in a file), and one NUL. Its body memory, and
// its body file, stay counted with the slot until the request is done
// (HttpRequestDone), and no further request of the connection is taken in
// meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4thread.h"

struct handle_dummy_struct;
struct m4socket;

// What a head says about its body.
struct HttpFraming {
  int status = 0;          // 0 sound; else the status to answer (400, 501)
  bool chunked = false;
  int64_t length = -1;     // Content-Length; -1 none
  uint8_t keep_alive = 0;  // "Connection: keep-alive"
  bool expect_continue = false;  // "Expect: 100-continue" on HTTP/1.1
  const char* why = "";    // the fault, for the log
};
// Pure: the framing of a head of n bytes (request line, header lines and
// the empty line).
HttpFraming CheckHttpFraming(const char* head, int64_t n);

enum HttpIntakeStatus : int32_t {
  kIntakeNeedMore = 0,  // wait for more bytes
  kIntakeMessage = 1,   // message holds a whole request
  kIntakeStop = 2,      // refused or closed: nothing more is taken now
};

struct HttpIntakeCut {
  HttpIntakeStatus status = kIntakeNeedMore;
  handle_dummy_struct* message = nullptr;
  uint8_t keep_alive = 0;
};

// REQUIRES the server mutex, which is let go while the web server is asked
// about a large body; the caller checks the slot's life afterwards.
// Takes the slot's received bytes on as far as they go.
HttpIntakeCut HttpIntakeNext(socket_ref ref);
// REQUIRES the server mutex. The slot's request is done: its body memory
// is given back, its body file closed, and the next request may come in.
void HttpIntakeRequestDone(m4socket* s);
// REQUIRES the server mutex. Drops everything the slot's intake holds
// (the slot is freed).
void FreeHttpIntake(m4socket* s);
// The time by which the slot's intake ends the connection (a refused
// body drained for too long, or not arriving any more); -1 none.
int64_t HttpIntakeDeadline(const m4socket& s);
// Whether the slot is between requests or reading a head (a request's
// body being read is not a head's slowness).
bool HttpIntakeInHead(const m4socket& s);
// The time by which the body the slot is reading must have come: grace_ms
// after its head, and a second more for each kHttpBodyMinRate bytes taken
// (a client that trickles a body holds its connection no longer than one
// that stops); -1 when no body is being read. *taken: its bytes so far;
// *since: when its head was taken.
constexpr int64_t kHttpBodyMinRate = 1024;
int64_t HttpBodyDeadline(const m4socket& s, int64_t grace_ms, int64_t* taken = nullptr, int64_t* since = nullptr);

// The body file of the slot's current request: a descriptor of its own
// for the caller to close, and the body's size; -1 when the body is not
// in a file. REQUIRES the server mutex.
int HttpRequestBodyFile(socket_ref ref, int64_t* size);

// Whether the request whose head is given may carry a body larger than
// the body limit. Called without the server mutex on a reading thread.
// Set by the web server at start; the default refuses.
extern bool (*gHttpLargeBodyAllowed)(socket_ref ref, const std::string& head);

// The bytes of request bodies held in memory now (takes the server mutex).
int64_t HttpBodyBytesHeld();
