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
// Argument lists: a definition declares the arguments as variables, a
// prototype gives their types only.
enum kCoRecdefMode : int { kCoRecdefDefinition = 0, kCoRecdefPrototype = 1 };
// Reads "(" argument list ")" into routine's descriptor. Unless entryKind
// is 0 it first writes the routine's entry into the code part (linked from
// the previous entry) and then the argument bytes, and patches the entry's
// length and argument count.
void Co_recdef(int mode, int routine, int entryKind, bool final, uint8_t webPublic, int callLevel, glExecType* exec,
               glCompType* comp);
// routine-definition: [GLOBAL] [FINAL] [WEBPUBLIC] [UPDATING]
//   (PROCEDURE | FUNCTION [type [length]]) name ["(" arguments ")"] BEGIN ...
// keyword is the first word, already read. The body's END returns.
void Co_routine_def(int keyword, glExecType* exec, glCompType* comp);
// prototype: (FORWARD | EXTERNAL | REMOTE) [INNER] [OUTER] [WEBPUBLIC]
//   [UPDATING] (PROCEDURE | FUNCTION [type [length]]) name ["(" types ")"] ";"
// kind is '*', ',' or '1', keyword the entry kind (16, 18, 34).
void Co_prototype(char kind, int keyword, glExecType* exec, glCompType* comp);
// While an expression text is compiled for evaluation (and the automatic
// prototype is switched on), a new name that is a routine of the loaded
// objects is declared as a routine called by name, with its result and
// argument types from the routine's entry. True when it declared it.
bool AutoPrototype(int symbol, glExecType* exec, glCompType* comp);
