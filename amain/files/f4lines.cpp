#include "files/f4lines.h"

#include <cstring>
#include <climits>
#include <memory>
#include <string>
#include <new>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4path.h"

namespace {

// Case-insensitive (ASCII) search of needle in hay; -1 when absent.
int find_block(const char* hay, int hayLen, const char* needle, int needleLen) {
  if (needleLen <= 0) return -1;
  for (int i = 0; i + needleLen <= hayLen; i++) {
    int j = 0;
    while (j < needleLen) {
      unsigned char a = uint8_t(hay[i + j]), b = uint8_t(needle[j]);
      if (a >= 'a' && a <= 'z') a = uint8_t(a - 32);
      if (b >= 'a' && b <= 'z') b = uint8_t(b - 32);
      if (a != b) break;
      j++;
    }
    if (j == needleLen) return i;
  }
  return -1;
}

}  // namespace

int16_t F4WriteSLn(int file, const hstring& text, const char* lineEnd) {
  int16_t err = F4Write(file, text.data(), text.length());
  if (err == 0 && lineEnd) err = F4Write(file, lineEnd, int(std::strlen(lineEnd)));
  return err;
}

int16_t F4WriteSLn(int file, const hstring& text) { return F4WriteSLn(file, text, "\r"); }

int16_t F4WriteLn(int file, const unsigned char* text) {
  int16_t err = F4WriteP(file, text);
  if (err == 0) err = F4Write(file, "\r", 1);
  return err;
}

void F4WriteCLn(int file, const char* text) {
  if (F4WriteC(file, text) == 0) (void)F4Write(file, "\r", 1);
}

int16_t F4WriteC(int file, const char* text) { return F4Write(file, text, text ? int(std::strlen(text)) : 0); }

int16_t F4WriteP(int file, const unsigned char* text) { return F4Write(file, text + 1, text[0]); }

int16_t F4WritePos(int file, uint64_t offset, const void* data, int count) {
  F4SetPos(file, offset);
  return F4Write(file, data, count);
}

int16_t AddHandleToFile(handle_dummy_struct* h, int file) {
  if (!h) return 0;
  return F4Write(file, h, m4blocksize(h));
}

void WriteStringToFile(const char* name, const hstring& text, int flags) {
  unsigned char p[256];
  CToLocalP(name, p);
  int file;
  if (F4Create(p, &file, flags, 0, 0) != 0) return;
  (void)F4Write(file, text);
  F4Close(file);
}

bool F4ReadCLine(m4envtype*, int file, void* buffer, int size, const char* lineEnd) {
  if (!F4IsValid(file) || size < 2) return false;
  char* buf = static_cast<char*>(buffer);
  int64_t start = F4GetPos(file);
  int got = size - 1;  // room for the terminating zero
  int16_t err = F4Read(file, &got, buf);
  if (err == -1) return false;
  bool shortRead = err == -39;
  if (shortRead && got < 2) return false;
  int endLen = lineEnd ? int(std::strlen(lineEnd)) : 0;
  int at = find_block(buf, got, lineEnd, endLen);
  int lineLen;
  int skip;
  if (at >= 0) {
    lineLen = at;
    skip = endLen;
  } else {
    // No line end: at the end of the file the rest is the line; a line
    // longer than the buffer is delivered cut, the position after it.
    lineLen = got;
    skip = 0;
  }
  std::memset(buf + lineLen, 0, size_t(size - lineLen));
  F4SetPos(file, uint64_t(start + lineLen + skip));
  return true;
}

bool F4ReadCLine(m4envtype* env, int file, void* buffer, int size) {
  return F4ReadCLine(env, file, buffer, size, "\r");
}

int16_t F4FileToString(int file, hstring& out) {
  int64_t size = F4GetEof(file);
  if (size < 0) size = 0;
  // The string gets the file's length also when fewer bytes come.
  std::unique_ptr<char[]> buffer(new char[size_t(size) + 1]());
  int got = int(size);
  int16_t err = F4Read(file, &got, buffer.get());
  out.copy_data(buffer.get(), int(size));
  return err;
}

bool LoadFileAsString(const hstring& name, hstring& out, int offset, int length) {
  int file;
  // Only a regular file: a FIFO or device of that name never blocks the
  // reader.
  if (F4Open(name, &file, F4FILE_READ | F4FILE_REGULAR) != 0) return false;
  if (length == -1) {
    // The size in 64 bits: a text holds at most 2 GiB - 2 bytes.
    const int64_t size = F4GetEof(file);
    if (size > int64_t(INT32_MAX) - 1) {
      hstring line;
      line.copyc("LoadFileAsString: ").cat(name).catc(" is too large to read into memory (")
          .catc(std::to_string(size).c_str()).catc(" bytes)");
      LogText(line, kVerbSilent, nullptr);
      F4Close(file);
      return false;
    }
    length = int(size);
  }
  if (length < 0) length = 0;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(length) + 1]());
  if (!buffer) {
    hstring line;
    line.copyc("LoadFileAsString: no memory for ").cat(name);
    LogText(line, kVerbSilent, nullptr);
    F4Close(file);
    return false;
  }
  F4SetPos(file, uint64_t(offset < 0 ? 0 : offset));
  int got = length;
  int16_t err = F4Read(file, &got, buffer.get());
  F4Close(file);
  out.copy_data(buffer.get(), length);
  return err == 0 && got == length;
}

void* Load_file2(const char* name, handle_dummy_struct** h, bool showError, bool) {
  int file = F4OpenC(name, F4FILE_READ);
  if (!F4IsValid(file)) {
    if (showError) {
      hstring line;
      line.copyc("Error opening file: ").catc(name);
      // Shown as a user error once the interface exists; logged meanwhile.
      LogText(line, kVerbSilent, nullptr);
    }
    *h = nullptr;
    return nullptr;
  }
  int64_t size = F4GetEof(file);
  if (size < 0 || size > (1 << 29) - 16) {
    F4Close(file);
    *h = nullptr;
    return nullptr;
  }
  handle_dummy_struct* data = nullptr;
  HM2SetSize(&data, int(size) + 4);
  int got = int(size);
  (void)F4Read(file, &got, data);
  F4Close(file);
  std::memset(reinterpret_cast<char*>(data) + size, 0, 4);
  HM2SetSize(&data, int(size) + 1);
  *h = data;
  return data;
}

void* Load_file(const char* name, handle_dummy_struct** h) { return Load_file2(name, h, true, false); }
