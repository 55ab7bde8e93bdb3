// Exchanges on a socket of the program's own (sync between servers, file
// transfers to another server, logins at another server, hosted company
// servers): registration with the version-independent request 164, which
// servers of every version understand, and requests sent on that socket.
//
// Both borrow the client's request path: the client's server socket (and
// its server company number) point at the given socket for the exchange
// and are put back when it ends, whatever the outcome. Reconnection is off
// meanwhile, so that a lost borrowed socket is never replaced by the
// client's own server. Main thread (one exchange at a time).
//
// Request 164 body (frozen): 16-bit 1; public host name (string, at most
// 255 bytes); company code (string); 32-bit 8532; 32-bit 8532; 32-bit
// client type (15 on a sync-poll socket, else 8); 32-bit 1 (operating
// system); 32-bit program type; 16-bit 1 (packed frames wanted); 32-bit
// 85321027 (client build). No operating-system text.
// Reply body: 16-bit byte-order mark; 32-bit session id; 32-bit server
// protocol; 32-bit protocol the client speaks; 16-bit server company;
// 32-bit server build; 32-bit web port; 200 reserved bytes, the first 32
// the token that re-attaches the session (request 88). A refusal for
// another version (status 3) has the short reply head (the status alone)
// and the same body.
#pragma once

#include <cstdint>

#include "base/m4thread.h"

struct m4area;
struct handle_dummy_struct;
struct mem_reader;

struct VIRegistration {
  int32_t session = 0;         // the session id, or the outcome code of a refusal
  int16_t serverCompany = 0;
  int32_t serverBuild = 0;
  int32_t serverVersion = 0;
  int32_t clientVersion = 0;
  int32_t webPort = 0;
  // The re-attach token of the reply (all zero: the reply carried none).
  uint8_t token[32] = {};
};

// The body of request 164 for the company code (tests read it).
void WriteVIRegisterBody(m4area* body, const char* companyCode, int clientType);
// Registers on socket for the company code; *serverCompany gives the
// header's company number and receives the server's. True when the reply
// body was read; a refusal logs its text and leaves its outcome code in
// out->session; a peer whose byte-order mark is not 0 is refused (logged),
// the program goes on.
bool CallVIRegisterAtSV(socket_ref socket, int16_t* serverCompany, const char* companyCode, VIRegistration* out);
// Sends the request with its finished body on socket and waits up to
// timeoutMs for the reply: *reply receives the reply body (the caller
// frees it) and the reader is set over it; *codeOut the outcome code of a
// refused status (0 none). False when no usable reply came.
bool SendM4Server2ServerMessage(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader,
                                int16_t serverCompany, socket_ref socket, int* codeOut, int timeoutMs);

// The announcements of this client on its print-server connection:
// request 65 (this machine's address text, the port, kind 14) on a new
// connection, request 72 (no body) on one already open. True when the
// request went through.
bool SendSocketInfo(socket_ref slot, int port);
bool SendSocketInfo2(socket_ref slot, int port);
