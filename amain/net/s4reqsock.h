// Asynchronous outgoing request sockets: a slot the owner describes (kind,
// host, port, TLS flag) and the sender thread connects, one step per round,
// without ever blocking: the name resolves on a resolver thread, the
// connect is non-blocking, the TLS handshake runs in non-blocking steps.
//
// States (slot field state), each advanced by OSPollAsyncRequestSocket:
//   0 prepared (NewRequestSocket) -> 1 resolving (start_resolve_request)
//   -> 2 connecting (OpenConnectionOnFD, socket made in the resolved
//   address's family) -> 3 TLS to set up (StartConnectSocketSSL) -> 4 TLS
//   handshake (TlsConnectStep) -> 5 connected. Plain slots go from 2 to 5.
//   6 closing (the close path). 7 failed: final; the owner closes the slot.
// Invariants:
//   1. Every way into 7 sets the attached web request's connection-failed
//      flag (kinds 22 and 34) (MarkRequestSocketFailed).
//   2. A slot in state 1 holds one reference to its resolve record; the
//      resolver thread holds the other. Tearing the slot down drops its
//      reference at once, so a slot never waits for a slow resolver.
//   3. States 2 to 4 last at most the connect time-out (--connect-timeout=,
//      10 s) from the start of the connect, then 7.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/m4thread.h"
#include "net/s4os.h"

struct m4socket;
struct s4resolve;

// What the owner of a request socket of kinds 22 and 34 (an outgoing web
// request) tells this layer for the TLS connection, and the flag this
// layer sets when the connection fails: the owner's request record starts
// with it, and the slot's first kind word points to it.
struct RequestSocketTls {
  std::string tls_certificate;  // PEM chain; empty: none
  std::string tls_key;          // PEM key; empty: none
  std::string clientKeyPassword;  // the key's password; never logged
  std::string serverName;       // sent as the TLS host name; empty: the host
  std::atomic<uint8_t> connectionFailed{0};  // set by the socket layer
};

// Connect time-out of states 2..4 in milliseconds (setting).
int64_t RequestConnectTimeoutMs();

// Reserves a slot and describes it as a request socket in state 0; the
// slot's number, or the allocator's negative value when the table is full.
// Takes the server mutex. The caller wakes the sender (WakeSender).
socket_ref NewRequestSocket(int kind, const char* host, int port, bool tls);

// REQUIRES the server mutex; sender thread. Advances the slot by one step:
// true when it is connected and data may be sent. busy is set when it did
// work. Slots that are not request sockets (and not kind 29) give true.
bool OSPollAsyncRequestSocket(socket_ref ref, bool* busy);
// Connects a descriptor: 0 failed, 1 connected, 2 in progress.
int OpenConnectionOnFD(OS_SOCKET fd, const m4_socket_address& address, bool blocking);
// REQUIRES the server mutex. Zero-wait check of a connect in progress.
void PollConnectSocket(socket_ref ref, m4socket* s);
// REQUIRES the server mutex. State 7 and the request's flag.
void MarkRequestSocketFailed(m4socket* s);

// Name resolution on the three "background name resolver" threads.
s4resolve* start_resolve_request(const char* host);
// While held, queued look-ups wait in the queue (a look-up already running
// ends); releasing lets them go. Lets a caller see a slot that is resolving.
void HoldNameResolutions(bool hold);
bool ResolveDone(const s4resolve* request);
m4_socket_address ResolvedAddress(const s4resolve* request);
// Drops the caller's reference; the record is freed with the last one.
void ReleaseResolve(s4resolve* request);
// REQUIRES the server mutex. Drops the slot's resolve record (teardown).
void ReleaseRequestResolve(m4socket* s);
