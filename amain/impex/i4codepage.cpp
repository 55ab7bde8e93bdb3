#include "impex/i4codepage.h"

#include <atomic>
#include <map>
#include <mutex>

#include "base/m4codepage.h"
#include "base/m4thread.h"
#include "vm/m4exechooks.h"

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
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

void ImportBytesToUtf8(std::string& bytes) {
  if (!ImportBytesAscii(bytes)) ImportBytesToUtf8(bytes, ImportTextMap());
}

void ImportBytesToUtf8(std::string& bytes, const uint8_t* map) {
  if (!map || ImportBytesAscii(bytes)) return;
  // One byte becomes at most four UTF-8 bytes.
  std::string out(bytes.size() * 4 + 4, '\0');
  const int n = CpToUtf8(bytes.data(), int(bytes.size()), out.data(), int(out.size()), map);
  // A conversion that gave nothing (iconv refused the text) keeps the bytes.
  if (n <= 0) return;
  out.resize(size_t(n));
  bytes.swap(out);
}
