// The server's cases of the client-connection requests: the company list
// asked before registration (94) and the client's language state (126,
// 2001). Request 94 names no company and no session: reception serves it
// before it checks the header's company, like the registrations.
//
// Request 94 body (frozen): 16-bit 0; 32-bit protocol version A; 32-bit
// version B; the block name (C string, at most 255 bytes read). Only
// "CompaniesBlock" is served, every row's "EnqKey" emptied: the list is
// asked without a session, so no key text and no other settings block
// leave the server. Another name gets an empty body and status 13
// (logged); versions other than A 8532 with B in 8500..8599 get status 3.
//
// Requests 126 and 2001 carry a language state (client/m4langstate.h wire
// form); it becomes the state kept for the session slot that sent it. A
// body that does not hold a whole state is refused with 13 and the slot's
// state stays as it was.

#pragma once

#include <cstdint>

#include "base/m4thread.h"

#include "base/m4slot.h"

struct m4area;
struct mem_reader;
struct m4LangState;

// Whether the request number has a case here.
bool IsClientConnectionRequest(int16_t type);
// Serves it; the reply body goes to out. Returns the reply status.
int16_t DoClientConnectionRequest(int16_t type, mem_reader& in, m4area* out);
// The server's "CompaniesBlock" as a block image with every row's
// "EnqKey" empty; an empty handle when no such block is declared.
void WriteCompanyListWithoutKeys(m4area* out);
