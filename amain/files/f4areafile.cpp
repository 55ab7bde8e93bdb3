#include "files/f4areafile.h"

#include <cstdint>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4areaval.h"
#include "base/m4codepage.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4shutdown.h"

namespace {

// Opens by name the way the file writers do: an existing file for
// appending, else created when missing.
bool open_for_writing(const hstring& path, bool append, int* file) {
  int flags = F4FILE_READ | F4FILE_WRITE;
  if (!(append && F4FileExists(path))) flags |= F4FILE_CREATE;
  return F4Open(path, file, flags) == 0;
}

// Moves to the end, or cuts the file to nothing and starts at 0.
bool position_for_writing(int file, bool append) {
  if (append) {
    int64_t end = F4GetEof(file);
    if (end < 0) return false;
    F4SetPos(file, uint64_t(end));
    return true;
  }
  if (F4SetEof(file, 0) != 0) return false;
  F4SetPos(file, 0);
  return true;
}

// Closes and keeps the first failure.
bool close_file(int file, bool ok) { return F4Close(file) == 0 && ok; }

}  // namespace

bool WriteAreaToFile(const m4area* area, int file, bool append) {
  if (!position_for_writing(file, append)) return false;
  handle_dummy_struct* content = M4AreaToHandle(area);
  int n = m4blocksize(content);
  if (n == 0) return true;
  const char* bytes = reinterpret_cast<const char*>(content);
  char* converted = nullptr;
  if (const void* map = ExportCodePage()) {
    converted = static_cast<char*>(m4malloc(n));
    n = Utf8ToCp(bytes, n, converted, n, static_cast<const uint8_t*>(map));
    bytes = converted;
  }
  bool ok = F4Write(file, bytes, n) == 0;
  m4free(converted);
  m4free(content);
  return ok;
}

bool WriteAreaToFile(const m4area* area, const hstring& path, bool append) {
  int file = F4InvalidFile();
  if (!open_for_writing(path, append, &file)) return false;
  bool ok = WriteAreaToFile(area, file, append);
  return close_file(file, ok);
}

bool WriteAreaToFile(const m4area* area, char* path, bool append) {
  hstring name;
  name.copyp(path);
  return WriteAreaToFile(area, name, append);
}

bool WriteAreaToFileC(const m4area* area, const char* path, bool append) {
  hstring name;
  name.copyc(path);
  return WriteAreaToFile(area, name, append);
}

bool WriteStringToFile(const hstring& text, const hstring& path, bool append) {
  int file = F4InvalidFile();
  if (!open_for_writing(path, append, &file)) return false;
  bool ok = position_for_writing(file, append);
  if (ok && text.length() > 0) ok = F4Write(file, text.data(), text.length()) == 0;
  return close_file(file, ok);
}
