// The import reader over a text in memory: fields of the import text
// format read in order.
//
// Grammar:
//   text  = { line }
//   line  = field { TAB field } ( CR | LF | CR LF | end of text )
//   field = any bytes but TAB, CR and LF
// A field longer than the caller's limit is cut to it; the rest of the
// field is passed over. Each field is then decoded by the thread's import
// escape mode (impex/i4escape.h; none by default). Past the end every
// field reads empty.
#pragma once

#include <cstddef>
#include <string>

struct M4ImportText {
  const char* bytes = nullptr;
  size_t size = 0;
  size_t at = 0;
  bool lineEnded = false;  // the last field read ended its line
};

// A reader over size bytes (not copied: they must outlive the reader).
M4ImportText M4ILStart(const char* bytes, size_t size);
// The next field of the current line, at most max bytes; empty once the
// line has ended (until M4SkipToEOL moves to the next line).
std::string M4ILGet(M4ImportText& in, size_t max);
// Moves to the start of the next line.
void M4SkipToEOL(M4ImportText& in);
// Whether the text is read to its end.
bool M4ILAtEnd(const M4ImportText& in);
// Whether the current line holds nothing but TABs (or the text ended).
bool M4ILLineBlank(const M4ImportText& in);
