// The server's cases of the saving and string-set requests: 19 (save a
// record), 64 (store a record) and 128 (the database's string-set block).
#pragma once

#include <cstdint>

struct m4area;
struct mem_reader;

bool IsSaveRequest(int16_t type);
int16_t DoSaveRequest(int16_t type, mem_reader& in, m4area* out);
