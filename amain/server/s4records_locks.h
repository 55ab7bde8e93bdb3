// The server's cases of the lock requests (9, 27, 30, 32, 33, 53, 81).
#pragma once

#include <cstdint>

struct m4area;
struct mem_reader;

bool IsLockRequest(int16_t type);
int16_t DoLockRequest(int16_t type, mem_reader& in, m4area* out);
