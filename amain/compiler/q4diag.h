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

#include <string>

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
// One error (or warning) of the listing, for a normal compilation. The
// lines go to the program log and, through the listing registered by the
// report layer, to the "QSL Errors" report window: for the first message
// of a unit (number 1, and no listing open yet: a unit's first warning
// after its errors does not start it again) "Compiling failed 1" and
// "File:" with the source name; for a message on another line than the
// previous one an empty line, "Error in line:" with the line and the
// source line; then the text. sourceLine and text are length-byte strings.
void CompilerErrMessage(short errorNumber, int line, int previousLine, const void* sourceLine, const void* text);
// Ends the error listing of the calling thread: the report job ends, which
// shows the window. Nothing when no listing is open.
void EndCompErrs();

// Where the listing goes beside the log, registered once at start-up (and
// in the test set-ups) by the report layer (output/r4comperrs) before any
// other thread runs. Without it (the compiler's own tests and tools) the
// log alone keeps the listing.
struct CompileErrorListing {
  // Starts the calling thread's listing of the source file: the report
  // job, "Compiling failed 1" and "File:". False when no listing starts
  // here (the log alone then keeps this unit's messages).
  bool (*start)(const std::string& file) = [](const std::string&) { return false; };
  // The empty line, "Error in line:" with the line, and the source line.
  void (*errorLine)(int line, const std::string& source) = [](int, const std::string&) {};
  // One message's text.
  void (*text)(const std::string& text) = [](const std::string&) {};
  // Ends the listing's job, which shows it.
  void (*end)() = [] {};
};
void SetCompileErrorListing(const CompileErrorListing& listing);
