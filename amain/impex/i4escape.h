// Escaping of field values in export files and its undoing on import, by
// the calling thread's escape modes (0 at start, set by scripts):
//   0  the bytes 9 to 13 are dropped (nothing to undo)
//   1  TAB, LF, FF and CR become "\x" and two upper-case hexadecimal
//      digits, a backslash is doubled; on import "\u" and four hex digits
//      gives that code point in UTF-8, "\x" and two one byte, a backslash
//      and any other byte that byte
//   2  the bytes 0 to 31 become "<TB>", "<LF>", "<CR>" or "<" two decimal
//      digits ">", '<' becomes "<60>" and '>' "<62>"; on import a group of
//      four bytes '<' c1 c2 '>' gives one byte: "CR" 13, "LF" 10, "TB" 9,
//      else 10 x h(c1) + h(c2) cut to 8 bits (h a hexadecimal digit's
//      value, -1 for any other byte); any other '<' stays
// Any other mode leaves the text as it is. Decoding modes 1 and 2
// restores the text exactly.
#pragma once

#include <string>

// The thread's export escape mode (every field ExpField writes).
void SetEscapeMode(int mode);
int EscapeMode();
// The thread's import escape mode (every field M4ILGet reads).
void SetImportEscapeMode(int mode);
int ImportEscapeMode();

std::string EscapeAndCleanExportString(const std::string& text, int mode);
// The n bytes at text come out of EscapeAndCleanExportString as they are:
// mode 0 on a text without the bytes 9 to 13 (nearly every field), or a
// mode that changes nothing.
bool ExportStringStaysAsIs(const char* text, size_t n, int mode);
std::string FixupImportEscapes(const std::string& text, int mode);
