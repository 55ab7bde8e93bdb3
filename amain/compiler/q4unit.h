// The compilation unit frame: what every compilation resets.
#pragma once

#include <cstdint>

struct glCompType;
struct glExecType;

// Prepares a compilation of a text that is not a file: the base symbol
// tables from the ice area, an empty code store (grown on demand), the
// execution context's emit position saved in *savedPc and set to 0, the
// per-unit state reset and the source set. Writes no code-part head and
// leaves the language state alone.
void StartCompiler(int32_t* savedPc, const char* text, int length, glExecType* exec, glCompType* comp);
// Resets the per-unit state of the context.
void Co_reset_unit(glCompType* comp);
