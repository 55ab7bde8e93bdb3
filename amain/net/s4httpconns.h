// The HTTP threads' own wait set of kept-alive web connections (kinds 9
// and 17).
//
// A connection's first request comes the usual way: the listener reads
// it and queues it to the HTTP threads. Once an HTTP thread has answered
// it, the connection leaves the listener's instance and joins the HTTP
// threads' own epoll instance (edge-triggered entries, kept there from
// then on; the listeners' are one-shot): its next request wakes one HTTP
// thread, which reads it, cuts it and serves it itself, so a
// kept-alive request costs the wake-up of one thread instead of the
// listener's and then an HTTP thread's. The same instance carries the
// wake of the HTTP request queue, so a thread waits on both at once.
//
// Reader marks (m4socket.reader): kReaderHttpParked while the connection
// waits in the set (nobody reads it), kReaderHttpBusy while one HTTP
// thread reads it or one of its requests is served. No other reader
// touches a slot with either mark; the listener's paths skip it. An event
// of a busy connection is left to the thread that has it: that thread
// reads the connection again before it parks it (the edge of bytes that
// came meanwhile was spent).
//
// The plain web listeners join the set as well once it opens (marked as
// a parked connection is): an HTTP thread accepts the new connection,
// reads its first request and serves it itself.
//
// A connection goes back to the listener's instance whenever it leaves
// the plain case: a body being read or refused, a request that ends the
// connection, replies the peer does not take (its reading pauses), held
// bytes after a request the main thread served, or the HTTP threads
// stopping. The bounds of the intake, the time-outs (decided by the
// sender from the slot's clock), the connection limits and the logging
// stay as they are: the set only changes who waits for the bytes.
#pragma once

#include <cstdint>

#include "base/m4thread.h"

struct m4socket;

// The set's descriptors, made once (the first request queued to the HTTP
// threads). The queue's wake descriptor is an eventfd that the request
// queue signals on each post.
void InitHttpConnSet();
int HttpConnSetInstance();
int HttpQueueWakeFd();

// What a wait on the set found: the queue's wake, or a connection.
struct HttpConnEvent {
  bool queue = false;
  socket_ref ref = -1;
  uint32_t life = 0;
  uint32_t bits = 0;  // the event's epoll bits
};
// Waits at most timeout_ms (-1 without end) for one event of the set;
// false on time-out. Empties the queue's wake when that fired.
bool WaitHttpConnSet(int timeout_ms, HttpConnEvent* event);

// The calling HTTP thread starts serving a request of the slot (whose
// life is given): further requests cut from it on this thread meanwhile
// stay with it (TakeHttpRequestForThread).
void BeginThreadHttpRequest(socket_ref ref, uint32_t life);
// REQUIRES the server mutex. A request cut on the thread that serves its
// slot is kept for that thread instead of being queued; true when taken.
bool TakeHttpRequestForThread(void* request, socket_ref ref);
// REQUIRES the server mutex. Called from HttpRequestDone for the slot's
// request: true when the set settled the slot (or leaves that to the
// thread serving it), so the caller does nothing more with it.
bool HttpConnRequestDone(socket_ref ref);
// After the thread's request of the slot was treated: the next request
// to serve on this thread (a pipelined one held; started as
// ReadParkedHttpConn's are), or null once the slot
// has been parked in the set, given back to the listener, or left to the
// thread that ends its request.
void* EndThreadHttpRequest();
// A connection event of the set: reads the parked slot and returns its
// request to serve on this thread (the thread then serves it as its own:
// its stage marked started, BeginThreadHttpRequest done), or null when nothing whole came (the slot
// waits again or went back to the listener). For a web listener's event:
// accepts a connection and returns its first request when it came with
// it. *slot: the slot whose request it is.
void* ReadParkedHttpConn(const HttpConnEvent& event, socket_ref* slot);
// Every parked connection goes back to the listener (the HTTP threads
// stop); no connection is parked until the set is opened again.
void CloseHttpConnSet();
void OpenHttpConnSet();
