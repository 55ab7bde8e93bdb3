#include "files/f4path.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "base/hstring.h"
#include "files/f4log.h"

namespace {

bool is_sep(int c) { return c == '/' || c == '\\'; }

// Drops trailing separators; true when at least one went.
bool drop_trailing_separators(hstring& s) {
  int n = s.length();
  while (n > 0 && is_sep(s.data()[n - 1])) n--;
  bool dropped = n != s.length();
  s.left(n, s);
  return dropped;
}

}  // namespace

void FileNameToLocal(const unsigned char* src, unsigned char* dst) {
  int n = src[0];
  if (dst != src) std::memmove(dst, src, size_t(n) + 1);
  for (int i = 1; i <= n; i++) {
    if (dst[i] == '\\') dst[i] = '/';
  }
}

void FileNameToLocal(const hstring& name, hstring& out) {
  int n = name.length() < kF4MaxPath ? name.length() : kF4MaxPath;
  hstring local;
  local.copy_data(name.data(), n);
  for (int i = 0; i < n; i++) {
    if (local.data()[i] == '\\') local.data()[i] = '/';
  }
  out = std::move(local);
}

void CToLocalP(const char* name, unsigned char* dst) {
  size_t n = name ? strnlen(name, kF4MaxPath) : 0;
  dst[0] = uint8_t(n);
  if (n) std::memcpy(dst + 1, name, n);
  FileNameToLocal(dst, dst);
}

void HToLocalP(const hstring& name, unsigned char* dst) {
  int n = name.length() < kF4MaxPath ? name.length() : kF4MaxPath;
  dst[0] = uint8_t(n);
  if (n) std::memcpy(dst + 1, name.data(), size_t(n));
  FileNameToLocal(dst, dst);
}

void PToC(const unsigned char* src, char* dst) {
  int n = src ? src[0] : 0;
  if (n) std::memmove(dst, src + 1, size_t(n));
  dst[n] = 0;
}

void GetM4CurPath(unsigned char* out) {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) {
    LogCText("getcwd() failed...", kVerbSilent, nullptr);
    std::strcpy(buf, "/tmp");
  }
  size_t n = strnlen(buf, kF4MaxPath - 1);
  if (n == 0) {
    buf[0] = '.';
    n = 1;
  }
  std::memcpy(out + 1, buf, n);
  out[n + 1] = '/';
  out[0] = uint8_t(n + 1);
}

void BaseName(const hstring& path, hstring& out) {
  hstring s = path;
  if (s.empty()) {
    out = s;
    return;
  }
  if (drop_trailing_separators(s) && s.empty()) {
    out.copyc("/");
    return;
  }
  int start = 0;
  for (int i = 0; i < s.length(); i++) {
    if (s.data()[i] == '/') start = i + 1;
  }
  int start2 = start;
  for (int i = start; i < s.length(); i++) {
    if (s.data()[i] == '\\') start2 = i + 1;
  }
  hstring result;
  result.copy_data(s.data() + start2, s.length() - start2);
  out = std::move(result);
}

void DirName(const hstring& path, hstring& out) {
  hstring s = path;
  drop_trailing_separators(s);
  bool has_sep = false;
  for (int i = 0; i < s.length(); i++) has_sep |= is_sep(s.data()[i]);
  if (!has_sep) {
    out.copyc(".");
    return;
  }
  int n = s.length();
  while (n > 0 && !is_sep(s.data()[n - 1])) n--;
  n--;  // the one separator
  if (n <= 0) {
    out.copyc("/");
    return;
  }
  s.left(n, s);
  out = std::move(s);
}

void RemovePathComponent(hstring& path) {
  int n = path.length();
  while (n > 0 && !is_sep(path.data()[n - 1])) n--;
  path.left(n, path);
}

void AddPathComponent(hstring& path, const hstring& component) {
  if (!path.empty() && path.data()[path.length() - 1] != '/') path.catchr('/');
  path.cat(component);
}

void AddPathComponent(hstring& path, const char* component) {
  if (!path.empty() && path.data()[path.length() - 1] != '/') path.catchr('/');
  path.catc(component);
}

void MakeAbsolutePath(const hstring& path, hstring& out) {
  if (path.length() > 0 && (is_sep(path.data()[0]) || (path.length() > 1 && path.data()[1] == ':'))) {
    out = path;
    return;
  }
  unsigned char cur[256];
  GetM4CurPath(cur);
  hstring result;
  result.copy_data(cur + 1, cur[0]);
  result.cat(path);
  out = std::move(result);
}

void GetFileFromPath(const hstring& path, hstring& name) {
  int start = 0;
  for (int i = 0; i < path.length(); i++) {
    if (is_sep(path.data()[i])) start = i + 1;
  }
  hstring result;
  result.copy_data(path.data() + start, path.length() - start);
  name = std::move(result);
}
