// The server's cases of the record requests: each decodes a client's
// request body, runs the same public operation locally (the thread's
// company is the request's company) and writes the reply body.
//
// A request naming an unknown register, carrying a record that does not
// unpack, or cut short answers status 13 ("not allowed") with an empty
// body; the request is outside input and never stops the program.
#pragma once

#include <cstdint>

struct m4area;
struct mem_reader;

// Serves one request by its number; the reply body goes to out. Returns
// the reply status: 0 answered, 13 refused (also for a request number
// that has no case here).
int16_t DoAC(int16_t type, mem_reader& in, m4area* out);
