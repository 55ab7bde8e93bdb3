#include "accounting/a4companyinfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/hstring.h"
#include "engine/d4types.h"
#include "impex/i4blockread.h"
#include "impex/i4escape.h"
#include "impex/i4fixedformat.h"
#include "impex/i4ilreader.h"
#include "impex/i4scramble.h"
#include "engine/d4fatal.h"
#include "defs/d8lang.h"

namespace {

// A line longer than this keeps only its beginning (a values line of a
// block holds at most a few hundred fields of 255 bytes).
constexpr size_t kMaxLine = 1 << 20;

// Lines of a backup file, unscrambled from offset 10 on.
class BackupLines {
 public:
  explicit BackupLines(std::FILE* f) : f_(f) {}

  // The next line without its end; false at the end of the file.
  bool Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (at_ == buffer_.size() && !Fill()) return any;
      const char c = buffer_[at_++];
      any = true;
      if (c == '\r' || c == '\n') {
        if (c == '\r' && (at_ < buffer_.size() || Fill()) && buffer_[at_] == '\n') at_++;
        return true;
      }
      if (line.size() < kMaxLine) line += c;
    }
  }

 private:
  bool Fill() {
    buffer_.resize(65536);
    const size_t n = std::fread(buffer_.data(), 1, buffer_.size(), f_);
    buffer_.resize(n);
    at_ = 0;
    if (n == 0) return false;
    if (offset_ == 0) ScrambleMode();
    // Bytes before offset 10 are never scrambled.
    const int64_t start = offset_ < 10 ? 10 : offset_;
    const int64_t skip = start - offset_;
    if (mode_ != 0 && int64_t(n) > skip)
      UnscrambleImportBytes(reinterpret_cast<uint8_t*>(buffer_.data()) + skip, int(int64_t(n) - skip), start, mode_);
    offset_ += int64_t(n);
    return true;
  }
  // "enq" or "en=" and a number as the first tag of the file.
  void ScrambleMode() {
    const std::string head(buffer_.data(), buffer_.size() < 10 ? buffer_.size() : 10);
    const std::string tag = head.substr(0, head.find_first_of("\t\r\n"));
    if (tag == "enq") mode_ = 1;
    else if (tag.rfind("en=", 0) == 0) mode_ = std::atoi(tag.c_str() + 3);
  }

  std::FILE* f_;
  std::vector<char> buffer_;
  size_t at_ = 0;
  int64_t offset_ = 0;
  int mode_ = 0;
};

std::string FirstField(const std::string& line) {
  std::string tag = line.substr(0, line.find('\t'));
  if (tag.size() > 255) tag.resize(255);
  return FixupImportEscapes(tag, ImportEscapeMode());
}

}  // namespace

kCompanyInfoResult ReadCompanyInfoBlocksFromTB(const std::string& path, BlockDesc* block, void* image) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return kCompanyInfoNoFile;
  BackupLines lines(f);
  kCompanyInfoResult result = kCompanyInfoNotFound;
  std::string line;
  while (lines.Next(line)) {
    const std::string tag = FirstField(line);
    if (tag != "CYBlock" && tag != "cyblock2") continue;
    if (lines.Next(line)) {
      FixedExportFormat fixed;
      M4ImportText in = M4ILStart(line.data(), line.size());
      if (BlockRead(block, image, in)) result = kCompanyInfoRead;
    }
    break;
  }
  std::fclose(f);
  if (result == kCompanyInfoNotFound) {
    hstring text;
    UIText(text, 11109, "The company information was not found in the file.");
    M4Trace(std::string(text.data() ? text.data() : "", size_t(text.length())).c_str(), nullptr, M4NoType);
  }
  return result;
}
