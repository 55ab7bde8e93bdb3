// Window, event, enumeration and register-alias statements, and the unit's
// window and event tables.
//
// WINDOW name [":" number] [WTAG("tag", "value") {, WTAG(...)}] BEGIN ... END
//   writes a routine entry of kind 50 (no arguments; after the name a
//   32-bit tag count and the tag pairs as Pascal strings) and a body that
//   the straight-line code jumps over; its END returns like a routine's.
// EVENT STARTUP|DEFINEWINDOWS|ONLOAD BEGIN ... END
//   165 over the block, the event-type byte (30, 31, 32), then the body:
//   a frame one level below the enclosing block (96, level, 0, ...) and
//   128 0 three times at its END. Each event adds an entry to the event
//   table: the body's position and the event-type byte's position.
// ENUM [name] BEGIN A [= [-]n] {, B [= [-]n]} END ";"
//   named integer constants (symbol class SY_ENUM); no code.
// REGISTERALIAS register alias ";"
//   the execution context's register-alias map; no code.
// CODEBUGBREAK
//   the debugger trap when a debugger is attached; no code.
#pragma once

#include <string>

struct glCompType;
struct glExecType;

// Compiles the statement of keyword (WINDOW, EVENT, ENUM, REGISTERALIAS,
// CODEBUGBREAK; the token after the keyword is current). False when the
// keyword is none of them; nothing was read then.
bool Co_window_keyw(int keyword, glExecType* exec, glCompType* comp);
// END of an EVENT block (the token after END is current); false when the
// innermost open block is not one.
bool Co_event_end(glExecType* exec, glCompType* comp);
// Writes the window table and the event table of the unit, each ended by
// FF FF FF FF.
void Co_unit_tables(glExecType* exec, glCompType* comp);

// The register name an alias of the execution context stands for (names
// compared without regard to letter case); false when it has none.
bool RegisterAliasTarget(glExecType* exec, const char* alias, std::string* registerName);
// Frees the alias map of the context.
void FreeRegisterAliases(glExecType* exec);
