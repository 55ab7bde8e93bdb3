// Named database cursors: the outside programs of the line command
// protocol open a cursor on a register and key, fetch records from where
// the last fetch stopped, and close it. 20 cursors for the process, under
// one mutex.
//
// Texts are length-byte strings; the start text and key name are kept to
// their first 20 characters. Names are compared exactly.
#pragma once

#include <cstdint>

struct FileDesc2;

constexpr int kDBCursors = 20;
constexpr int kDBCursorNameMax = 20;

// Opens the cursor, or reopens the one of that name (its last logical
// number back to 1). False, nothing changed, for an empty name or one over
// 20 characters, and when 20 other cursors are open.
bool NewDBCursor(const unsigned char* name, FileDesc2* reg, const unsigned char* startText,
                 const unsigned char* keyName);
// Records where the cursor stands; nothing for an unknown name.
void SetDBCursorLastLog(const unsigned char* name, int32_t logical);
// The cursor's register, start text, key name (256-byte buffers) and last
// logical number; none, empty and -1 for an unknown name (false).
bool GetDBCursor(const unsigned char* name, FileDesc2** reg, unsigned char* startText, unsigned char* keyName,
                 int32_t* logical);
// Closes the cursor; false when there is none of that name.
bool KillDBCursor(const unsigned char* name);
// Closes every cursor (the database layer's set-up).
void InitDBCursors();
