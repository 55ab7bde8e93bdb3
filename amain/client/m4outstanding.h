// Outstanding client requests and the request path over the server
// socket.
//
// A request is framed with the request header (wire/c4reqheader.h), packed
// with the connection's key and sent on the client's server socket; the
// caller then waits for the reply whose message id matches. The main
// thread stores replies (TreatInClientMessage) while the sender waits: on
// the main thread the wait runs the poll step itself and sleeps on the
// main-event descriptor; other threads sleep on a condition.
//
// States of one request:
//   listed, sent (send_m4) -> answered (add_reply: done) -> taken out and
//   freed by its sender;
//   a "try again" or "timed op is running" answer -> resent every
//   kResendMs until the request time-out;
//   the connection lost, a broken frame or the time-out -> failed (status
//   msgConnectionLost); a reply arriving later finds no request and is
//   dropped.
// Invariants:
//   1. the list and the id counter are guarded by one mutex; a request
//      is freed only by its sender, after it left the list;
//   2. id -1 is never handed out (it marks the old path).
#pragma once

#include <cstdint>

#include "base/m4thread.h"
#include "wire/c4outstanding.h"
#include "wire/c4request.h"

struct m4area;
struct handle_dummy_struct;
struct mem_reader;

constexpr int kResendMs = 500;

// The request time-out in milliseconds (default 30000).
void SetRequestTimeoutMs(int ms);
int RequestTimeoutMs();

// The client's connection to its server: the slot (-1 none) and the
// company number the server gave at registration.
socket_ref ClientServerSocket();
void SetClientServerSocket(socket_ref ref, int16_t serverCompany);
int16_t ClientServerCompany();

// Makes the socket path the transport of client requests
// (SetM4Transport). The reply body (after the reply head) comes back as
// the reply handle; status msgConnectionLost when no usable reply came.
void UseSocketTransport();

// Several requests outstanding on the server connection at once: each is
// sent now and its reply waited for later (replies are matched by their
// ids, in any order), so a long run of requests does not wait a round trip
// per request. Null when requests do not go over the socket path (another
// transport is set): the caller asks the ordinary way. Every started
// request is finished exactly once: the wait, the resends, the reconnect
// and the status are those of SendM4MessageStatus; the reply body goes to
// *reply (the caller frees it).
struct PipelinedRequest;
PipelinedRequest* StartPipelinedRequest(int16_t type, const m4area* body);
int16_t FinishPipelinedRequest(PipelinedRequest* request, handle_dummy_struct** reply);

// The id a new request gets (skips -1 on wrap).
int32_t NewMsgId();
// Number of requests in the list (tests).
int OutstandingCount();

// Fails every request waiting on the socket (connection lost, broken
// frame): they end with status msgConnectionLost.
void FailRequestsOnSocket(socket_ref ref, const char* reason);
// Requests whose answer goes to a callback (m4message in
// wire/c4outstanding.h): the request is listed and sent, not waited for;
// the main thread runs the callback when the answer arrives (server frame
// 24 or 14) and frees the request after it. window (-1 none) lets a
// closing window wait for its requests. False when it could not be sent
// (the request is freed, the callback never runs).
bool SendAsyncM4Message(int16_t type, const m4area* body, m4message::Callback callback, void* context,
                        int window = -1);
// The same with the request's context numbers set before it leaves (the
// callback reads them back from the request).
bool SendAsyncM4Message(int16_t type, const m4area* body, m4message::Callback callback, void* context, int window,
                        int64_t contextLong, int32_t contextInt);
// A listed file-transfer request with a new id on socket (kind 30); takes
// the body (freed). The caller sets its callback and context, then
// send_ft.
m4message* NewFTRequest(socket_ref socket, m4area* body);
// A listed request with a new id, for senders that set their own callback
// and context before send_m4.
m4message* NewM4Request(int16_t type, const m4area* body);
// Completes an asynchronous request from an answer of server frame 14 (the
// reader stands at its start: id, status, a skipped word, a text, the
// body). Answers for unknown ids are dropped (logged).
void DoAsyncReply(mem_reader& reader);



// The old synchronous path: the request goes out with message id -1 on
// the client's server socket and its reply (server frame 0) is waited for
// in the single reply slot (net/s4roundtrip.h); one such request at a time
// is in flight (the send semaphore, ChangeSendLevel). A blocking request's
// reply head is read here: a server error number is shown (TreatTheErr)
// and given in *error_code; the reader then stands at the reply body and
// owns the reply handle (reader->owner), which SendM4MessageOld hands to
// *reply for the caller to free. counted: the request counts as client
// activity; companyValue: the company number in the header (0 none);
// wait: the time-out in milliseconds (< 1: the request time-out). A
// missing connection or a refused request fails (*ok 0, false).
bool DoSendM4MessageOld(int16_t type, m4area* body, mem_reader* reader, unsigned char* ok, unsigned char counted,
                        int16_t companyValue, int* error_code, unsigned char tolerate_no_connection, int wait);
bool SendM4MessageOld(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader,
                      unsigned char* ok, unsigned char tolerate_no_connection);
bool SendM4MessageOld(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader);

// The company's server connection: opens one to the company's stored
// server address when it has none (or its connection is gone), and makes
// the company's connection the client's server socket (-1 when it has
// none: an empty address leaves it unconnected). Returns that socket.
// timeout in seconds; *error the connect failure (0 none).
socket_ref AllocSocket(int16_t company, int timeout, int* error);
// A client connection (kind 2) to host:port: an open one to the same
// address is used again, else one is opened within timeout seconds. The
// slot, or -1 (logged) when it could not be opened.
socket_ref OpenServerConnectionIfNotTried(const char* host, int port, int timeout, int* error);

// Reconnection (the least of the client's keep-alive layer): the host and
// port the client last connected to; with reconnection on, a request that
// finds the connection gone connects again (and registers) before it is
// sent. The switch is set from this machine's settings at start
// (ReadReconnectSetting); a live-sync company never reconnects here.
void SetReconnect(bool on);
bool HasReconnect();
// Opens the connection to host:port (kind 2, TCP_NODELAY), registers,
// and makes it the client's server socket. False (logged) on failure.
// The requests still owed on server connections that are gone fail first
// (as in FailRequestsOnSocket): a reconnect sends those again, a new
// connection does not.
bool ConnectToServer(const char* host, int port, int timeoutSeconds);
// The same without the login: the session is registered, and the login
// (an interactive client's command-line user or login window) follows.
// *connectError: the connect failure (0 when connected). The requests
// owed on gone connections fail first here too.
bool ConnectAndRegister(const char* host, int port, int timeoutSeconds, int* connectError);
// Connects again to the host and port last used (re-attaching the
// session, else registering afresh), trying until it succeeds: after each
// failure it waits 100 ms, doubling the wait while it is below 10 000 ms.
// A quit, or reconnection switched off, ends the attempts (false). Only
// one reconnect runs at a time; a second caller gets false at once.
bool ReConnectToServer();
// The wait between reconnect attempts (tests record it); null restores
// the real one. Returns the one it replaces.
using ReconnectWaitFn = void (*)(int ms);
ReconnectWaitFn SetReconnectWait(ReconnectWaitFn wait);
// Runs on the main thread after a reconnect succeeded, the unanswered
// requests sent again: the windows layer refreshes its open record windows
// (set at start-up). Returns the one it replaces.
using ReconnectedFn = void (*)();
ReconnectedFn SetReconnectedHook(ReconnectedFn fn);
// Whether a reconnect runs now.
bool ClientReconnectingNow();
// The server company number the registration asks for (default 1).
void SetServerCompanyAsked(int16_t company);
// Binds a connected server socket to the company's session: re-attaches
// the session the company had (request 88 and its token) when reattach is
// set and it has one, else registers afresh and logs in. Makes the socket
// the client's server socket. False (logged) on failure.
bool AttachCompanySession(socket_ref ref, int16_t company, bool reattach);
// The login after a registration (the session is new: a first connection,
// or a reconnect whose session could not be re-attached). The users layer
// sets its login exchange here; true when the company is logged in. Until
// it is set, the least login (the user's name, request 35) is sent.
using ServerLoginFn = bool (*)(int16_t company);
void SetServerLogin(ServerLoginFn login);
// Whether the socket is a live connection to a server.
bool ServerSocketAlive(socket_ref ref);
// True when the server socket is gone (closed or never opened).
bool CheckForDeadServer();
