// The server's cases of the block requests: read a block (1), write a
// block (11) and the list of blocks (36). Unknown names are traced and
// answered with status 13 and an empty body; a block image that does not
// unpack is refused with 13, nothing stored.
#pragma once

#include <cstdint>

struct m4area;
struct mem_reader;

bool IsBlockRequest(int16_t type);
int16_t DoBlockRequest(int16_t type, mem_reader& in, m4area* out);
