// Routine descriptors of a unit and the automatic prototype.
#pragma once

#include <cstdint>

struct glCompType;
struct glExecType;

// Makes symbol a routine of the unit: a new routine descriptor and a
// statement-scope entry of the kind ('*' this unit, ',' by name, '1'
// remote). Returns the routine number, -1 when refused.
int Co_fundef(int symbol, char kind, bool global, bool updating, uint8_t webPublic, int callLevel,
              glExecType* exec, glCompType* comp);
// While an expression text is compiled for evaluation (and the automatic
// prototype is switched on), a new name that is a routine of the loaded
// objects is declared as a routine called by name, with its result and
// argument types from the routine's entry. True when it declared it.
bool AutoPrototype(int symbol, glExecType* exec, glCompType* comp);
