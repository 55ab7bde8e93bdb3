// The one fatal-error routine and the trace of an error that lets the
// program go on.
#pragma once

// The field-type code of a value passed with a message.
enum M4Type : int {
  M4NoType = 0,
  M4Val = 2,       // m4val
  M4Long = 5,      // 32-bit integer
  M4Date = 6,      // m4date
  M4UVal = 23,     // m4val shown with at most 3 decimals
};

// Builds the text, with a blank and the value when one is given, shows it
// as a fatal error and ends the program through M4Crash. Does not return.
// Conditions that would damage data end here; input from outside never
// does (requests, connections and imports end with a logged error).
[[noreturn]] void M4Fatal(const char* text, const void* value, M4Type type);
// Builds the same text and, not being interactive, writes it to the log at
// level 3; returns.
void M4Trace(const char* text, const void* value, M4Type type);
