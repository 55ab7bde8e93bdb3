// File transfer requests: attachment blocks written and read under
// "Attach/" (47, 2030, 50), server files read by path and their sizes (50,
// 89), attachment removal (83), client package archives (".qa") read in
// blocks and measured (137, 138; 2031 takes the client's file map and
// changes nothing: archives are not filtered per client).
//
// Names from a client are checked before any file is touched:
//   - an attachment name is one path component of [A-Za-z0-9._-] that
//     does not begin with ".";
//   - a server path is relative, has no ".." component and stays inside
//     the working folder once links are resolved; the file itself is never
//     opened through a link;
//   - before a login (or without a session) only client package archives
//     (".qa") and script objects ("qob/", ".qob") are read.
// A block is at most 1 MiB and its offset is not negative. A refused name
// or size answers 13 and is logged.
#pragma once

#include <cstdint>

struct mem_reader;
struct m4area;

bool IsTransferRequest(int16_t type);
// The reply body of the request; 13 when it is refused.
int16_t DoTransferRequest(int16_t type, mem_reader& in, m4area* out);
