// Request reception on the server: one client request read, admitted and
// served, with its reply or status answer.
//
// The least of session slots lives here until the users layer has them:
// a registration binds a new session id (from the cryptographic random
// source) to the socket it came on; a request names its session and is
// served only on that socket. A session is in login (usage 4) after its
// registration and normal (usage 1) after a login, which is granted only
// while the database has no users; a session ends with its connection.
//
// Main thread only (reception, the dispatcher and the session table).
#pragma once

#include <cstdint>

#include "base/m4thread.h"
#include "wire/c4events.h"

struct RequestHead;

// The class of a request (the access level it runs at): 1 reads, 2
// writes and everything without its own entry, 3 reports, 4 imports,
// exports and maintenance; -1 when the header cannot be read up to its
// timing name.
int16_t ClassifyMessage(const void* message, int length, RequestHead* head);
int16_t RequestClassOfType(int16_t type);

// Serves one unpacked request (frame included). True when it is finished
// (answered, refused or needing no answer); false when it cannot be
// served now (the caller answers "try again" or postpones it). *requestId
// receives the request id (-1 when the header could not be read).
bool ReceiveDataSV(socket_ref socket, const void* message, int length, TimingData* timing, unsigned char* again,
                   int32_t* requestId);

// Whether this program serves clients (a server run, or set by tests).
void SetServesClients(bool on);
bool ServesClients();
// Ends the sessions bound to the socket (its connection closed).
void DropSessionsOfSocket(socket_ref socket);
int SessionCount();
// The try-again text sent with status 1.
const char* RetryText();
