// The import reader over a text in memory: fields of the import text
// format read in order.
//
// Grammar:
//   text  = { line }
//   line  = field { TAB field } ( CR | LF | CR LF | end of text )
//   field = any bytes but TAB, CR and LF
// A field longer than the caller's limit is cut to it (without a code
// page before a UTF-8 character rather than inside it); the rest of the
// field is passed over. Each field is then decoded by the thread's import
// escape mode (impex/i4escape.h; none by default), after the reader's
// code page (none by default) made it UTF-8. Past the end every
// field reads empty.
//
// The text is either held in memory or drawn from a feed (a file read
// through the import input, impex/i4impinput.h): the reader then holds a
// window of the file that grows as it reads and drops what was read when
// the reader's owner releases it (between records, where no one holds a
// position inside the window).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A source of more bytes for a reader.
struct M4ImportFeed {
  virtual ~M4ImportFeed() = default;
  // Appends the next bytes to buffer; false when nothing more comes (the
  // end of the source, or a failed read, which ends it).
  virtual bool More(std::string& buffer) = 0;
  // The window reached windowMax bytes and was to grow on: a field or line
  // of the source runs on that long without its end. The feed ends there
  // (the text is not drawn into memory without bound); the owner says so.
  virtual void TooLong() {}
  std::string buffer;  // the window: the source's bytes from base on
  uint64_t base = 0;
  uint64_t total = 0;  // the source's length as known at the start
  bool ended = false;
  // Twice the largest field an import takes (impex/i4regread.h) and the
  // window's release step: a line holding such fields fits.
  size_t windowMax = (size_t(1024) << 20) + (size_t(1) << 20);
};

struct M4ImportText {
  const char* bytes = nullptr;
  size_t size = 0;
  size_t at = 0;
  bool lineEnded = false;  // the last field read ended its line
  M4ImportFeed* feed = nullptr;
  // The 8-bit code page the text is in (a to-Unicode map, base/m4codepage.h):
  // every field is converted to UTF-8 before its escapes are undone. Null:
  // UTF-8 is read as it stands, other bytes in the default code page
  // (impex/i4codepage.h).
  const uint8_t* codePage = nullptr;
};

// A reader over size bytes (not copied: they must outlive the reader).
M4ImportText M4ILStart(const char* bytes, size_t size);
// A reader over a feed (not taken over: it must outlive the reader).
M4ImportText M4ILStartFeed(M4ImportFeed* feed);
// Makes at least n bytes from the position readable (bytes[at .. at+n));
// false when the text ends before.
bool M4ILFill(M4ImportText& in, size_t n);
// Makes the rest of the current line readable (up to its line end or the
// end of the text).
void M4ILFillLine(M4ImportText& in);
// The position in the whole text and the bytes left after it.
uint64_t M4ILPosition(const M4ImportText& in);
uint64_t M4ILLeft(const M4ImportText& in);
// Forgets the bytes before the position (a feed's window shrinks; a text
// in memory is unchanged). Offsets into the window taken before are void.
void M4ILRelease(M4ImportText& in);
// The next field of the current line, at most max bytes; empty once the
// line has ended (until M4SkipToEOL moves to the next line).
std::string M4ILGet(M4ImportText& in, size_t max);
// The same field into out, whose room is kept for the next one.
void M4ILGetInto(M4ImportText& in, size_t max, std::string& out);
// Moves to the start of the next line.
void M4SkipToEOL(M4ImportText& in);
// Whether the text is read to its end.
bool M4ILAtEnd(const M4ImportText& in);
// Whether the current line holds nothing but TABs (or the text ended).
bool M4ILLineBlank(const M4ImportText& in);
