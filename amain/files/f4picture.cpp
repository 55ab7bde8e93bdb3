#include "files/f4picture.h"

#include <cstring>
#include <memory>

#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "values/m4pack.h"

namespace {

constexpr int kMaxSide = 32767;

using HandlePtr = std::unique_ptr<handle_dummy_struct, void (*)(handle_dummy_struct*)>;
void free_handle(handle_dummy_struct* h) { m4free(h); }

bool read_exact(int file, void* out, int n) {
  int got = n;
  return F4Read(file, &got, out) == 0;
}

// Appends one set entry for an unpacked picture; false (nothing added)
// when its size or dimensions do not agree.
bool add_entry(handle_dummy_struct** set, const uint8_t id[2], const uint8_t second[2], handle_dummy_struct* pic) {
  int size = pic ? m4blocksize(pic) : 0;
  if (size < 4) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pic);
  int width = p[0] << 8 | p[1];
  int height = p[2] << 8 | p[3];
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return false;
  int64_t rowBytes = int64_t(width) * 4;
  int64_t pixels = rowBytes * height;
  if (pixels != size - 4) return false;
  int old = m4blocksize(*set);
  if (!HM2SetSize(set, old + kPictureEntryHeader + int(pixels))) return false;
  uint8_t* out = reinterpret_cast<uint8_t*>(*set) + old;
  std::memcpy(out, id, 2);
  std::memcpy(out + 2, second, 2);
  int32_t count = int32_t(pixels);
  std::memcpy(out + 4, &count, 4);
  std::memcpy(out + 8, p, 4);
  uint8_t* rows = out + kPictureEntryHeader;
  for (int row = 0; row < height; row++) {
    std::memcpy(rows + int64_t(row) * rowBytes, p + 4 + int64_t(height - 1 - row) * rowBytes, size_t(rowBytes));
  }
  return true;
}

}  // namespace

handle_dummy_struct* LoadM4Pix(const char* path) {
  int file = F4OpenC(path, F4FILE_READ);
  if (!F4IsValid(file)) return nullptr;
  handle_dummy_struct* set = nullptr;
  uint8_t id[2];
  while (read_exact(file, id, 2) && (id[0] | id[1]) != 0) {
    uint8_t second[2], len[4];
    if (!read_exact(file, second, 2) || !read_exact(file, len, 4)) break;
    uint32_t n = uint32_t(len[0]) << 24 | uint32_t(len[1]) << 16 | uint32_t(len[2]) << 8 | len[3];
    if (n == 0 || n > 536870896u) break;
    handle_dummy_struct* raw = nullptr;
    if (!HM2SetSize(&raw, int(n))) break;
    HandlePtr packed(raw, free_handle);
    if (!read_exact(file, packed.get(), int(n))) break;
    HandlePtr picture(M4UnpackHandle(packed.get(), 0), free_handle);
    if (!add_entry(&set, id, second, picture.get())) {
      LogCText("picture record skipped: it cannot be unpacked or its size is wrong", kVerbSilent, nullptr);
    }
  }
  AddToHandleSz(&set, "\0\0", 2);
  F4Close(file);
  return set;
}
