// Writing the content of a byte area (base/m4areaval.h) or a string to a
// file.
#pragma once

class hstring;
struct m4area;

// Each writes the whole content at the end of the file (append) or as its
// whole new content, converted to the export code page of the calling
// thread's script context when one is set (the string writer never
// converts). By name, the file is created when missing. The result is
// false when the file cannot be opened or cut, or a write or the close
// fails (a full disk), true otherwise.

[[nodiscard]] bool WriteAreaToFile(const m4area* area, int file, bool append);
[[nodiscard]] bool WriteAreaToFile(const m4area* area, const hstring& path, bool append);
// path: a length-byte string.
[[nodiscard]] bool WriteAreaToFile(const m4area* area, char* path, bool append);
// path: a C string.
[[nodiscard]] bool WriteAreaToFileC(const m4area* area, const char* path, bool append);
[[nodiscard]] bool WriteStringToFile(const hstring& text, const hstring& path, bool append);
