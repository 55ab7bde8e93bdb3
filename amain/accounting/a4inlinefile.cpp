#include "accounting/a4inlinefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "files/f4log.h"
#include "impex/i4attachname.h"
#include "impex/i4ilreader.h"
#include "impex/i4textout.h"
#include "records/m4record.h"
#include "server/s4transfer_int.h"

namespace {

constexpr size_t kPiece = 48;
constexpr size_t kMaxLineBytes = 500;

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

int Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 of one data line: characters outside the alphabet are skipped,
// "=" ends the data; at most kMaxLineBytes bytes.
std::string DecodeLine(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int d = Digit(c);
    if (d < 0) continue;
    bits = (bits << 6) | uint32_t(d);
    count += 6;
    if (count >= 8) {
      count -= 8;
      if (out.size() >= kMaxLineBytes) break;
      out.push_back(char((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace

bool InlineFilePathOk(const std::string& path) {
  for (const char* folder : {"Attach/", "Attach2/"}) {
    const size_t n = std::strlen(folder);
    if (path.compare(0, n, folder) == 0) return transfer::AttachmentNameOk(path.substr(n));
  }
  return false;
}

bool OutAttachedFile(const record& attachment) {
  hstring name, path;
  GetAttachName(attachment, name);
  if (name.empty() || !FindAttachmentFile(name, path)) return false;
  const std::string file(path.data(), size_t(path.length()));
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ExpField("inline_file");
  ExpField(file);
  ExpLineEnd();
  char piece[kPiece];
  bool wrote = false;
  for (;;) {
    size_t got = 0;
    while (got < kPiece) {
      const ssize_t n = ::read(fd, piece + got, kPiece - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Log("inline file " + file + " could not be read to its end: " + std::strerror(errno));
        break;
      }
      if (n == 0) break;
      got += size_t(n);
    }
    if (got == 0) break;
    ExpFieldWhole(TBBase64Encode(piece, got));
    ExpLineEnd();
    wrote = true;
    if (got < kPiece) break;
  }
  ::close(fd);
  // An empty file is one empty data line.
  if (!wrote) ExpLineEnd();
  ExpLineEnd();
  return true;
}

void SkipPastInlineFile(M4ImportText& in) {
  while (!M4ILAtEnd(in)) {
    M4SkipToEOL(in);
    if (M4ILGet(in, 255).empty()) break;
  }
}

bool ImportInlineFile(M4ImportText& in) {
  const uint64_t at = M4ILPosition(in);
  const std::string path = M4ILGet(in, 255);
  if (!InlineFilePathOk(path)) {
    Log("inline file refused at position " + std::to_string(at) + ": it may only be a plain name under Attach/ or Attach2/");
    SkipPastInlineFile(in);
    return false;
  }
  (void)::mkdir(path.compare(0, 7, "Attach/") == 0 ? "Attach" : "Attach2", 0755);
  // A file already there is an attachment of a record (this one's from an
  // earlier import, or another's): it is kept, never written over.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST)
      Log("inline file " + path + " is already there: kept, the imported one is not written");
    else
      Log("inline file " + path + " could not be created: " + std::strerror(errno));
    SkipPastInlineFile(in);
    return false;
  }
  bool ok = true;
  while (!M4ILAtEnd(in)) {
    M4SkipToEOL(in);
    const std::string line = M4ILGet(in, 255);
    if (line.empty()) break;
    const std::string bytes = DecodeLine(line);
    if (ok && !bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
      Log("inline file " + path + " could not be written: " + std::strerror(errno));
      ok = false;
    }
  }
  ::close(fd);
  return ok;
}
