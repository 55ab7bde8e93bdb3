// Compile diagnostics.
//
// Every compile error goes through Co_err_row: it is counted, numbered
// ("Error " + count + ":" + message) and sent to one place: the source
// editor's colouring (colouring mode marks the line), the caller's error
// buffer (evaluation mode keeps the first error's text), or the compile
// error listing (CompilerErrMessage). Errors never stop a unit; the unit
// fails at its end when any was counted.
//
// A compiler limit (operator or value-type stack, code store, nesting) is
// reported by Co_fatal as a compile error and halts the unit: the lexer
// then gives end of source, so every loop and recursion unwinds. Source
// texts come from users (report formulas, evaluated texts), so no limit
// stops the process.
#pragma once

#include "engine/d4fatal.h"

struct glCompType;

// Reports message at the current line.
void Co_err(const char* message, glCompType* comp);
// message immediately followed by the value as text of the field type.
void Co_err(const char* message, const void* value, M4Type type, glCompType* comp);
// Reports at a 1-based line.
void Co_err_row(const char* message, int line, glCompType* comp);
// A warning ("Warning " + count + ":" + message) at a 1-based line; it is
// counted apart from the errors and fails the unit as they do.
void Co_warn_row(const char* message, int line, glCompType* comp);
// A limit passed: the error "Fatal: " + message + " FILE: " + the source
// name, and the unit halts.
void Co_fatal(const char* message, glCompType* comp);
// A non-fatal script message.
void CompilerCMessage(const char* message);
// One error (or warning) of the listing. Until the report window exists the
// lines go to the program log: for error 1 "Compiling failed 1" and
// "File:" with the source name; for an error on another line than the
// previous one an empty line, "Error in line:" with the line and the
// source line; then the text. sourceLine and text are length-byte strings.
void CompilerErrMessage(short errorNumber, int line, int previousLine, const void* sourceLine, const void* text);
// Ends the error listing of the calling thread.
void EndCompErrs();
