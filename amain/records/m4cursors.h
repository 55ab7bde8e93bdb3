// Named database cursors: the outside programs of the line command
// protocol open a cursor on a register and key, fetch records from where
// the last fetch stopped, and close it. Each cursor belongs to the session
// that opened it: its names are its own, another session neither sees nor
// closes them, and each session has at most 20 open. One mutex guards the
// table.
//
// Texts are length-byte strings; the start text and key name are kept to
// their first 20 characters. Names are compared exactly.
#pragma once

#include <cstdint>

struct FileDesc2;

constexpr int kDBCursors = 20;  // per session
constexpr int kDBCursorNameMax = 20;

// Opens the owner's cursor, or reopens its cursor of that name (its last
// logical number back to 1). False, nothing changed, for an empty name or
// one over 20 characters, and when the owner has 20 other cursors open.
bool NewDBCursor(int64_t owner, const unsigned char* name, FileDesc2* reg, const unsigned char* startText,
                 const unsigned char* keyName);
// Records where the owner's cursor stands; nothing for an unknown name.
void SetDBCursorLastLog(int64_t owner, const unsigned char* name, int32_t logical);
// The owner's cursor's register, start text, key name (256-byte buffers)
// and last logical number; none, empty and -1 for an unknown name (false).
bool GetDBCursor(int64_t owner, const unsigned char* name, FileDesc2** reg, unsigned char* startText,
                 unsigned char* keyName, int32_t* logical);
// Closes the owner's cursor; false when it has none of that name.
bool KillDBCursor(int64_t owner, const unsigned char* name);
// Closes every cursor of the owner (its session ended).
void KillDBCursorsOf(int64_t owner);
// Closes every cursor (the database layer's set-up).
void InitDBCursors();
