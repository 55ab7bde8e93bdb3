// The fatal stop and the error trace in their text and integer forms, for
// the lowest layers. The forms with a value of any field type are in
// records/m4fatal.h and end here.
//
// The text of a diagnostic: the message, then a blank and the value's text;
// the fatal form puts the blank also after an empty message, the trace
// only after a non-empty one. Texts are cut to 255 bytes.
#pragma once

#include <cstdint>

// Writes the line to standard error (without allocating: the allocator
// stops through here) and ends the program through M4Crash(cause).
[[noreturn]] void M4FatalLine(const char* line);
[[noreturn]] void M4Fatal(const char* text);
[[noreturn]] void M4Fatal(const char* text, int32_t value);

// Shows the line to the user as a system error when show is set and the
// registered rule allows it, and always writes it to the log at level 3.
void M4TraceLine(const char* line, bool show);
// Shown traces.
void M4Trace(const char* text);
void M4Trace(const char* text, int32_t value);

// The rule that shows a trace to the user (the client layer registers it:
// InstallTraceShowRule); nothing is shown while none is registered.
void SetM4TraceShowHook(void (*show)(const char* line));

// The text of a diagnostic whose value is already text (valueText null: no
// value), into out (256 bytes).
void M4DiagnosticLine(const char* text, const char* valueText, bool fatalForm, char* out);
