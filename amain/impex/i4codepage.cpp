#include "impex/i4codepage.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "base/m4baseenv.h"
#include "base/m4codepage.h"
#include "base/m4thread.h"
#include "vm/m4exechooks.h"
#include "platform/ossystem.h"

namespace {

std::mutex mutex;
std::atomic<bool> utf8Import{false};

void Forget(glExecType* exec);

std::map<const glExecType*, const uint8_t*>& Maps() {
  static std::map<const glExecType*, const uint8_t*> maps = [] {
    AddExecEndHook(Forget);
    return std::map<const glExecType*, const uint8_t*>();
  }();
  return maps;
}

void Forget(glExecType* exec) {
  std::lock_guard<std::mutex> lock(mutex);
  Maps().erase(exec);
}

}  // namespace

void SetImportCodePage(const glExecType* exec, const uint8_t* map) {
  std::lock_guard<std::mutex> lock(mutex);
  if (map) Maps()[exec] = map;
  else Maps().erase(exec);
}

const uint8_t* ImportCodePage(const glExecType* exec) {
  std::lock_guard<std::mutex> lock(mutex);
  auto& maps = Maps();
  auto found = maps.find(exec);
  return found == maps.end() ? nullptr : found->second;
}

void SetImportUtf8(bool utf8) { utf8Import = utf8; }

bool ImportReadsUtf8() { return utf8Import; }

const uint8_t* ImportTextMap() { return utf8Import ? nullptr : ImportCodePage(GetThreadExec()); }

namespace {

bool ImportBytesAscii(const std::string& bytes) {
  // Eight bytes at a time: their top bits gathered, then looked at once.
  const char* const p = bytes.data();
  const size_t n = bytes.size();
  uint64_t high = 0;
  size_t i = 0;
  for (uint64_t w; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    high |= w;
  }
  for (; i < n; i++) high |= static_cast<unsigned char>(p[i]);
  return (high & 0x8080808080808080ull) == 0;
}

// The code page of text that names none and is no UTF-8: the set of the
// default language mode (0); without its table ISO-8859-1, whose bytes are
// their own code points.
const uint8_t* DefaultImportMap() {
  if (const uint8_t* map = tbl_touc(0, gbasep ? gbasep->charsetVariant : 0)) return map;
  return FindMapToUC(gbasep, reinterpret_cast<const unsigned char*>("\x0AISO-8859-1"));
}

void Latin1ToUtf8(std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(char(0xC0 | (b >> 6)));
      out.push_back(char(0x80 | (b & 0x3F)));
    }
  }
  bytes.swap(out);
}

}  // namespace

void ImportBytesToUtf8(std::string& bytes, const uint8_t* map) {
  if (ImportBytesAscii(bytes)) return;
  if (!map || (gbasep && map == gbasep->cpUtf8)) {
    // Read as UTF-8: text that is no UTF-8 is in the default code page,
    // never kept as broken text.
    if (OSValidUtf8(bytes)) return;
    map = DefaultImportMap();
    if (!map) {
      Latin1ToUtf8(bytes);
      return;
    }
  }
  // One byte becomes at most four UTF-8 bytes.
  std::string out(bytes.size() * 4 + 4, '\0');
  const int n = CpToUtf8(bytes.data(), int(bytes.size()), out.data(), int(out.size()), map);
  // A conversion that gave nothing (iconv refused the text) keeps the bytes.
  if (n <= 0) return;
  out.resize(size_t(n));
  bytes.swap(out);
}

void ImportBytesToUtf8(std::string& bytes) {
  if (!ImportBytesAscii(bytes)) ImportBytesToUtf8(bytes, ImportTextMap());
}
