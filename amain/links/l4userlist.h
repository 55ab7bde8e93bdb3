// The users of a login e-mail address, as the business logic lists them.
#pragma once

#include <cstdint>
#include <string>

struct m4area;

// Runs the script routine "GetUsersForEmailAddr"(address, option, VAR
// area) on the thread's execution context with a fresh area and appends
// what the routine wrote to area. Nothing is appended when the routine is
// missing or fails. The list's format belongs to the scripts.
void Do_GetUserList(const std::string& email, int16_t option, m4area* area);
// The same for the thread's company wherever its data lives: a client
// company asks its server (request 2004: the address and the option; the
// reply is the list as one block) and appends the list to area; other
// companies run Do_GetUserList here. False when the server was not
// reached or its reply did not read (nothing appended then).
bool GetUserList(const std::string& email, int16_t option, m4area* area);
