// The session-slot table and the current user, as the start-up sequence
// sees them.
//
// Stand-in until users and sessions are built: the table holds no slot
// and there is no current user.
#pragma once

// The slot table and the socket map, made empty.
void InitSlotTable();
// The current user's sign (at most 20 characters) as a C string; empty
// without a session.
void SetUserSign(char* sign);
// Whether the user of the company (a client company of a server) has
// logged in; false without sessions.
bool CompanyUserLoggedIn(int company);
