// Switching the calling thread to a company: a local company is made
// current; a server company is opened on its server first, on the
// connection another company of the same server already holds when there
// is one, else on a new one.
#pragma once

#include <cstdint>

#include "base/m4thread.h"

class hstring;

// The full switch: makes company the thread's company. A number below 1
// switches to no company (true). Once a home company is set, a company on
// another server is refused (false, logged). A number past the list is
// refused (false, logged, the thread's company unchanged). A local company
// is opened here (SetOneComp) and its language made current; a client
// company is opened on its server (registered and logged in once; its
// session id and server company number go into every later request
// header); when its server cannot be reached the answer is false and the
// thread stays in the company it was in.
bool DoSetCompany(int16_t company, bool withLogin);
bool SetCompany(int16_t company);               // DoSetCompany(company, true)
bool SetCompanyWithoutLogin(int16_t company);   // DoSetCompany(company, false)
// The full switch with login as the record openers call it before
// opening a record of another company: DoSetCompany(company, true).
bool SetCompanyAndCheckKey(int16_t company);
// Opens company index + 1 on its server: a new connection, or the one
// another company of the same server holds (re-attaching the session the
// company had when reRegister is set or it had one). The company's socket,
// or -1 (logged) when it could not be opened.
socket_ref OpenClientM4File(int16_t index, bool reRegister, int timeoutSeconds, int previousCompany);
// Opens company index + 1 in this program (the first time: its language,
// character set and lock level from its "CYBlock" when its data is here);
// a program working for itself takes the company's server session id.
// Always true; a negative index does nothing.
bool SetOneComp(int16_t index);
// SetOneComp for every local company.
void SetAllLocalOpen();
// Makes the key of the company's "EnqKey" the current network key; false
// for a company outside the table.
bool SetCompEnqKey(int16_t company);
// The current user's sign.
void SetUserSignH(hstring& out);

// The client's goodbye: every open client company whose connection lives
// sends request 29 (no answer comes) with its own session id.
void Client_CloseDB();
// Whether the session the thread's requests name has said its goodbye:
// the server logged it out and gave back its locks, and refuses whatever
// the session sends after it.
bool ClientSessionLeft();
// A session the server has just handed out is live, also when its id is
// one that said its goodbye before.
void ForgetSessionLeft(int32_t session);
// Closes every company connection, clears the run-time fields of every
// entry and rebuilds the table from "CompaniesBlock".
void CloseAllConnections();

// In a client company: sends the thread's language state to its server
// (request 2001, no answer), with the client-format flag given; nothing
// in a local company. False when it could not be sent.
bool ReloadClientLangState(bool clientFormat);
