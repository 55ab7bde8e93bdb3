// Request reception on the server: one client request read, admitted and
// served, with its reply or status answer.
//
// Sessions are the slots of users/m4session.h. A registration takes a slot
// in its login (usage 4) with a new random session id bound to the socket
// it came on, a 32-byte re-attach token and a deadline (120 s) for its
// login; a request names its session and is served only on that socket
// (another connection naming it is refused and closed). At most 8
// connections of one address and 100 in all may be in their login. A
// login (granted only while the database has no users) makes the slot
// normal and clears the deadline. When the connection closes, a slot in
// its login ends; a normal slot may re-attach within 120 s (request 88
// with the token), after which the time-out scan logs it off.
//
// Registration (16, and 164 from programs of another version) is refused
// while the database is in recovery (21), for script files that differ
// from the server's (14), while a shutdown is announced (8), for an
// unknown company code (10) and for a machine logged in from another
// address (20). Requests that reception answers itself are in
// server/s4atreception.h; the rest go to the dispatcher (DoAC).
//
// Main thread only (reception, the dispatcher and the session table).
#pragma once

#include <cstdint>

#include "base/m4thread.h"
#include "wire/c4events.h"
#include "base/m4slot.h"

struct RequestHead;
struct glExecType;
class hstring;

// The class of a request (the access level it runs at): 1 reads, 2
// writes and everything without its own entry, 3 reports, 4 imports,
// exports and maintenance; -1 when the header cannot be read up to its
// timing name.
int16_t ClassifyMessage(const void* message, int length, RequestHead* head);
int16_t RequestClassOfType(int16_t type);
// The class of a report run by its routine: 4 when the script routine is
// declared updating, 3 otherwise (also when there is no such routine).
int16_t ClassifyReport(glExecType* exec, const hstring& routine);
// The class of a report request (13) from its body: a name, then the
// report criteria record, whose "repname" is classified as above; -1
// ("ClassifyReport2 got blank rcp" logged) when the record does not read.
int16_t ClassifyReportRequest(const void* body, int length);

// Serves one unpacked request (frame included). True when it is finished
// (answered, refused or needing no answer); false when it cannot be
// served now (the caller answers "try again" or postpones it). *requestId
// receives the request id (-1 when the header could not be read).
bool ReceiveDataSV(socket_ref socket, const void* message, int length, TimingData* timing, unsigned char* again,
                   int32_t* requestId);

// Whether this program serves clients (a server run, or set by tests).
void SetServesClients(bool on);
bool ServesClients();
// The connection of the slot closed (above).
void SlotConnectionClosed(m4_slot_id slot);
// The same for every slot bound to the socket.
void DropSessionsOfSocket(socket_ref socket);
// Session slots other than the system slot.
int SessionCount();
// Whether the request being served comes from a connection whose session
// has not logged in (false for requests made inside this process).
bool RequestBeforeLogin();
// Whether the request being served comes from a logged-in session.
bool RequestLoggedIn();
// The try-again text sent with status 1.
const char* RetryText();
// Whether a timed operation (a timed backup, the daily work) runs: then
// only the server delay (2016) and web-client announcements (131) are
// served and every other request waits for its end.
bool TimedOperationRunning();
// Whether reports run in parallel on versions of their own.
bool ParallelReportsOn();
// Whether the user of the request's session has no access to the register
// (isBlock false) or block of that name; a refusal is logged.
bool RequestAccessRefused(const char* name, bool isBlock);
// Whether the user of the request's session may not write the register:
// no access at all, or a level that reads only (2) or, for a change or a
// removal (insert false), one that only adds (3); a refusal is logged.
bool RequestWriteRefused(const char* registerName, bool insert);
// Whether the user of the request's session may not store the settings
// block of that name: no access, or a level that only reads it (2 or 3);
// a refusal is logged.
bool RequestBlockWriteRefused(const char* blockName);
// Sends the answers that script threads give to the requests handed to
// them (remote calls, documents) through the session's kept answers, so
// that a client that sends such a request again after a lost connection
// gets the answer instead of a second run.
void InstallLaterAnswers();
