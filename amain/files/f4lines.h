// Line and whole-file input and output on open file numbers and by name.
// Lines written here end with a single carriage return "\r"; the default
// line end for reading is the same.
#pragma once

#include <cstdint>

class hstring;
struct m4envtype;
struct handle_dummy_struct;

// The string, then the line end; the line end only when the string was
// written. Results: the write status, 0 for success.
int16_t F4WriteSLn(int file, const hstring& text, const char* lineEnd);
int16_t F4WriteSLn(int file, const hstring& text);
// A length-byte string, then "\r".
int16_t F4WriteLn(int file, const unsigned char* text);
void F4WriteCLn(int file, const char* text);
int16_t F4WriteC(int file, const char* text);
int16_t F4WriteP(int file, const unsigned char* text);
// Sets the position, then writes.
int16_t F4WritePos(int file, uint64_t offset, const void* data, int count);
// The whole content of the handle (nothing for a null handle).
int16_t AddHandleToFile(handle_dummy_struct* h, int file);
// Creates or opens the named file (F4Create with flags: old content is cut
// only with F4FILE_TRUNCATE), writes the text at its start, closes it.
void WriteStringToFile(const char* name, const hstring& text, int flags);

// Reads the next line from the current position into buffer (size bytes,
// the line zero-terminated, the rest zeroed) and moves the position past
// the line end. False at the end (a last fragment of one byte is never
// delivered), on a read error or for an invalid file. A line longer than
// the buffer is delivered cut to size - 1 bytes, the position left after
// them.
bool F4ReadCLine(m4envtype* env, int file, void* buffer, int size, const char* lineEnd);
bool F4ReadCLine(m4envtype* env, int file, void* buffer, int size);
// Reads as many bytes as the file is long from the current position; the
// string's length is the file size. 0 complete, -39 short.
int16_t F4FileToString(int file, hstring& out);
// length -1: the whole file. True when all requested bytes were read.
bool LoadFileAsString(const hstring& name, hstring& out, int offset, int length);
// The whole file in a new handle of size + 1 bytes (a zero byte after the
// content); returns its data, or null (the handle then null) when the file
// cannot be opened; showError reports "Error opening file: " and the name
// as a user error.
void* Load_file2(const char* name, handle_dummy_struct** h, bool showError, bool unused);
void* Load_file(const char* name, handle_dummy_struct** h);
