#include "wire/c4memreader.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "defs/d8dict.h"
#include "engine/d4pack.h"
#include "files/f4log.h"
#include "records/m4byteturn.h"
#include "records/m4image.h"

void mem_reader::set(const void* bytes, int32_t n, int32_t position) {
  data = static_cast<const unsigned char*>(bytes);
  length = n < 0 ? 0 : n;
  pos = position < 0 ? 0 : (position > length ? length : position);
  failed = 0;
}

void mem_reader::clear() { set(nullptr, 0, 0); }

void mem_reader::read(void* out, int32_t n) {
  unsigned char* o = static_cast<unsigned char*>(out);
  if (n >= 2 && pos < length && (pos & 1)) {
    // Writer and reader disagree: nothing further in this message can be
    // trusted. The caller sees the failure flag.
    if (!failed) LogCText("unaligned get", kVerbSilent, nullptr);
    failed = 1;
    std::memset(o, 0, size_t(n));
    pos += n;
    return;
  }
  int32_t k = length - pos;
  if (k > n) k = n;
  if (k < 0) k = 0;
  if (k > 0) std::memcpy(o, data + pos, size_t(k));
  if (k < n) std::memset(o + k, 0, size_t(n - k));
  pos += n;
  if (pos > length) failed = 1;
}

int16_t mem_reader::get_int() {
  unsigned char b[2];
  read(b, 2);
  return int16_t((b[0] << 8) | b[1]);
}

uint8_t mem_reader::get_bool() {
  unsigned char b[2];
  read(b, 2);
  return b[1];
}

int32_t mem_reader::get_long() {
  unsigned char b[4];
  read(b, 4);
  return int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
}

uint64_t mem_reader::get_uint64() {
  const uint64_t high = uint32_t(get_long());
  const uint64_t low = uint32_t(get_long());
  return (high << 32) | low;
}

void mem_reader::get_string(hstring& out) {
  int32_t n = get_long();
  if (n < 0) n = 0;
  if (n > length - pos) {
    failed = 1;
    return;
  }
  out.copy_data(data + pos, n);
  pos += n;
  if (pos & 1) pos++;
  if (pos > length) failed = 1;
}

void mem_reader::get_to_pstring(unsigned char* out, int max) {
  int32_t total = get_long();
  if (total < 0) total = 0;
  int32_t n = total < max ? total : max;
  if (n > 255) n = 255;
  read(out + 1, n);
  out[0] = uint8_t(n);
  int32_t skip = total - n;
  if (skip > length - pos) skip = length - pos;
  if (skip > 0) pos += skip;
  if (pos & 1) pos++;
}

void mem_reader::get_cstring(char* out, int max) {
  unsigned char p[256];
  get_to_pstring(p, max > 255 ? 255 : max);
  std::memcpy(out, p + 1, p[0]);
  out[p[0]] = 0;
}

void mem_reader::get_handle(handle_dummy_struct** h, int32_t* size) {
  if (IsLoadedHandle(*h)) m4free(*h);
  *h = nullptr;
  int32_t n = get_long();
  if (size) *size = 0;
  if (n <= 0) return;
  if (n > length - pos) {
    // A handle longer than the message: refuse it rather than allocate what
    // the peer claims.
    failed = 1;
    pos = length;
    return;
  }
  *h = static_cast<handle_dummy_struct*>(m4malloc(n));
  read(*h, n);
  if (pos & 1) pos++;
  if (size) *size = n;
}

bool mem_reader::get_post(FileDesc2* reg, void* image, unsigned char lenient) {
  (void)lenient;
  const int32_t n = get_long();
  if (image) DisposePostHandle(reg, image);
  if (n == 0 || n == -1) {
    if (image) RecordClear(reg, image);
    return true;
  }
  if (n < 0 || n > length - pos) {
    LogCText("mem_reader::get_post: record longer than the message", kVerbSilent, nullptr);
    failed = 1;
    pos = length;
    if (image) RecordClear(reg, image);
    return false;
  }
  bool ok = true;
  if (image) {
    // Outside bytes: the unpacker refuses instead of reporting damage.
    ok = D4RecordUnpack(reg, image, data + pos, n, true);
    if (ok) {
      Do_ByteTurnPost(reg, image, kTurnToHost);
    } else {
      hstring text;
      text.copyc("mem_reader::get_post: record does not unpack: ");
      text.cat_data(D4UnpackWhy().data(), int(D4UnpackWhy().size()));
      LogText(text, kVerbSilent, nullptr);
      failed = 1;
      D4ClearImage(reg, image);
      RecordClear(reg, image);
    }
  }
  pos += n;
  if (pos & 1) pos++;
  if (pos > length) pos = length;
  return ok;
}
