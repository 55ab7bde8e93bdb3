// The server's cases of the record requests that the search, record
// links, registers and housekeeping add: 69 wildcard search, 54 the
// server's disk space and database size, 39 and 71 the client's poll.
#pragma once

#include <cstdint>

struct m4area;
struct mem_reader;

bool IsRecordsRestRequest(int16_t type);
int16_t DoRecordsRestRequest(int16_t type, mem_reader& in, m4area* out);
