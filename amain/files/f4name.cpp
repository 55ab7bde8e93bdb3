#include "files/f4name.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <memory>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4crash.h"
#include "base/m4hand.h"
#include "files/f4file.h"
#include "files/f4filesenv.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4path.h"
#include "base/m4fatal.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "platform/osfiles.h"

namespace {

// The largest piece read into an area at once: the room of one chunk.
constexpr int kAreaPiece = 8124;

void add_folder(hstring& name, const char* folder) {
  name.copyc(folder ? folder : "");
  if (!name.empty() && name.data()[name.length() - 1] != '/') name.catchr('/');
}

void append_from_file(int file, uint64_t offset, int length, m4area* area) {
  if (length <= 0) return;
  F4SetPos(file, offset);
  char piece[kAreaPiece];
  int remaining = length;
  while (remaining > 0) {
    int count = remaining < kAreaPiece ? remaining : kAreaPiece;
    int16_t err = F4Read(file, &count, piece);
    if (count > 0) AddToM4Area(area, piece, count);
    remaining -= count;
    if (err != 0 || count == 0) break;
  }
}

}  // namespace

void GenerateFileName(const char* folder, hstring& name, const char* baseName, const char* extension,
                      const char* otherExtension, bool hiddenToo) {
  hstring base, last;
  base.copyc(baseName ? baseName : "");
  GetFileFromPath(base, last);
  for (long i = 0;; i++) {
    char number[24];
    snprintf(number, sizeof number, "%ld", i);
    hstring candidate;
    add_folder(candidate, folder);
    candidate.cat(last).catc(number);
    hstring companion = candidate;
    candidate.catc(extension ? extension : "");
    if (F4FileExists(candidate)) continue;
    if (otherExtension) {
      companion.catc(otherExtension);
      if (F4FileExists(companion)) continue;
    }
    if (hiddenToo) {
      hstring hidden;
      add_folder(hidden, folder);
      hidden.catchr('.').cat(last).catc(number).catc(extension ? extension : "");
      if (F4FileExists(hidden)) continue;
    }
    name = std::move(candidate);
    return;
  }
}

void CreateTempFile(const char* prefix, const char* extension, hstring& name, int* fileNumber) {
  // The data folder set-up makes "tmp"; a run without it still gets its
  // temporary files.
  if (!F4DirExistsC("tmp")) F4CreateCDir("tmp");
  for (int attempt = 0;; attempt++) {
    if (attempt >= 65535) {
      char cause[600];
      snprintf(cause, sizeof cause, "Failed creating temporary file with prefix %s, extension %s", prefix ? prefix : "",
               extension ? extension : "");
      M4Crash(cause);
    }
    hstring candidate;
    GenerateFileName("tmp/", candidate, prefix, extension, nullptr, false);
    int file;
    if (F4Create(candidate, &file, F4FILE_EXCLUSIVE, 0, 0) != 0) continue;
    name = std::move(candidate);
    if (fileNumber) {
      *fileNumber = file;
    } else {
      F4Close(file);
    }
    return;
  }
}

int F4CreateC(const char* path) {
  unsigned char p[256];
  CToLocalP(path, p);
  int file;
  return F4Create(p, &file, F4FILE_TRUNCATE, 0, 0) == 0 ? file : F4InvalidFile();
}

bool F4GetFileMD5(const unsigned char* path, unsigned char* digest) {
  int file;
  if (F4Open(path, &file, F4FILE_READ) != 0) return false;
  // The size in 64 bits: a file of 2 GiB or more is digested whole.
  int64_t remaining = F4GetEof(file);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  char piece[65536];
  while (remaining > 0) {
    int count = remaining < int64_t(sizeof piece) ? int(remaining) : int(sizeof piece);
    if (F4Read(file, &count, piece) != 0) {
      F4Close(file);
      return false;
    }
    EVP_DigestUpdate(ctx.get(), piece, size_t(count));
    remaining -= count;
  }
  F4Close(file);
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest + 1, &length);
  digest[0] = 16;
  return true;
}

void MakeQobPath(hstring& name) {
  hstring path = gfilesp->qobFolder;
  path.cat(name);
  name = std::move(path);
}

void MakeQobPathC(const char* name, char* path) {
  hstring full;
  full.copyc(name);
  MakeQobPath(full);
  full.tocstr(path, 255);
}

void MakeQobPathP(const char* name, unsigned char* path) {
  hstring full;
  full.copyc(name);
  MakeQobPath(full);
  int n = full.length() < 255 ? full.length() : 255;
  path[0] = uint8_t(n);
  if (n) std::memcpy(path + 1, full.data(), size_t(n));
}

bool MakeRelativePath(const unsigned char* path, unsigned char* relative) {
  unsigned char cur[256];
  GetM4CurPath(cur);
  if (path[0] < cur[0] || std::memcmp(path + 1, cur + 1, cur[0]) != 0) return false;
  int n = path[0] - cur[0];
  std::memmove(relative + 1, path + 1 + cur[0], size_t(n));
  relative[0] = uint8_t(n);
  return true;
}

void GetFileTimestamp(const unsigned char* path, DateM4TimeRec* stamp) {
  m4date date;
  GetFileChangedDate(path, &date, stamp);
}

void GetFileTimestamp(const hstring& path, DateM4TimeRec* stamp) {
  unsigned char p[256];
  HToLocalP(path, p);
  GetFileTimestamp(p, stamp);
}

handle_dummy_struct* LoadFileAsHandle(const unsigned char* path, handle_dummy_struct** data, signed char) {
  *data = nullptr;
  hstring full;
  full.copy_data(path + 1, path[0]);
  char appDir[256];
  GetCurAppDir(appDir);
  bool absolute = full.length() > 0 && (full.data()[0] == '/' ||
                                        (full.length() > 1 && (full.data()[1] == ':' || full.data()[1] == '\\')));
  if (appDir[0] && !absolute) {
    hstring joined;
    joined.copyc(appDir);
    int last = joined.last_char();
    if (last != '/' && last != '\\') joined.catchr('/');
    joined.cat(full);
    full = std::move(joined);
  }
  int file;
  if (F4Open(full, &file, F4FILE_READ) != 0) {
    char line[300];
    full.tocstr(line, 255);
    std::strncat(line, " missing", sizeof line - std::strlen(line) - 1);
    M4Trace(line);
    return nullptr;
  }
  int64_t size = F4GetEof(file);
  if (size <= 0 || size > (1 << 29) - 16) {
    F4Close(file);
    return nullptr;
  }
  handle_dummy_struct* h = nullptr;
  if (!HM2SetSize(&h, int(size))) {
    F4Close(file);
    return nullptr;
  }
  int count = int(size);
  (void)F4Read(file, &count, h);
  F4Close(file);
  *data = h;
  return h;
}

handle_dummy_struct* LoadFileAsHandle(const hstring& path, handle_dummy_struct** data, signed char unused) {
  unsigned char p[256];
  int n = path.length() < 255 ? path.length() : 255;
  p[0] = uint8_t(n);
  if (n) std::memcpy(p + 1, path.data(), size_t(n));
  return LoadFileAsHandle(p, data, unused);
}

void AppendFilePartToArea(const hstring& path, const m4val& offset, int length, m4area* area) {
  int file;
  if (F4Open(path, &file, F4FILE_READ) != 0) return;
  uint64_t start = M4ValBlankTest(&offset) ? 0 : ValToULong64(&offset);
  int64_t size = F4GetEof(file);
  if (length < 0) length = size > int64_t(start) ? int(size - int64_t(start)) : 0;
  append_from_file(file, start, length, area);
  F4Close(file);
}

void LoadFileToArea(const hstring& path, uint64_t offset, int length, m4area* area) {
  M4AreaSetSize(area, 0);
  int file;
  if (F4Open(path, &file, F4FILE_READ) != 0) return;
  int64_t size = F4GetEof(file);
  if (length < 0) length = size > int64_t(offset) ? int(size - int64_t(offset)) : 0;
  append_from_file(file, offset, length, area);
  F4Close(file);
}

void AppendAreaToFile(const hstring& path, m4area* area) {
  if (!area) return;
  int file;
  if (F4Open(path, &file, F4FILE_READ | F4FILE_WRITE) != 0) return;
  F4SetPos(file, uint64_t(F4GetEof(file)));
  const m4area* chunk = area;
  do {
    if (chunk->used > 0 && F4Write(file, chunk->data, int(chunk->used)) != 0) break;
    chunk = chunk->next;
  } while (chunk != area);
  F4Close(file);
}

bool IsSafeRelativePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  for (unsigned char c : path) {
    if (c < 32 || c == 127 || c == '\\') return false;
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (path.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
    start = slash + 1;
  }
  return true;
}
