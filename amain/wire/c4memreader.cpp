#include "wire/c4memreader.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "files/f4log.h"
#include "engine/d4slots.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "wire/c4hooks.h"

namespace {

// Fault kinds, each logged once per reader.
constexpr uint8_t kLoggedDamage = 1;
constexpr uint8_t kLoggedPastEnd = 2;

int32_t Advance(int32_t pos, int64_t n) {
  const int64_t p = int64_t(pos) + n;
  return p > INT32_MAX ? INT32_MAX : int32_t(p);
}

}  // namespace

void mem_reader::set(const void* bytes, int32_t n, int32_t position) {
  data = static_cast<const unsigned char*>(bytes);
  length = n < 0 || !bytes ? 0 : n;
  pos = position < 0 ? 0 : (position > length ? length : position);
  failed = 0;
  past_end = 0;
  logged = 0;
  no_reply = 0;
  lost = 0;
}

void mem_reader::clear() {
  set(nullptr, 0, 0);
  owner = nullptr;
}

void mem_reader::damage(const char* text) {
  failed = 1;
  if (logged & kLoggedDamage) return;
  logged |= kLoggedDamage;
  LogCText(text, kVerbSilent, nullptr);
}

void mem_reader::read(void* out, int32_t n) {
  unsigned char* o = static_cast<unsigned char*>(out);
  if (n <= 0) return;
  if (n >= 2 && pos < length && (pos & 1)) {
    // Writer and reader disagree: nothing further in this message can be
    // trusted.
    damage("unaligned get");
    std::memset(o, 0, size_t(n));
    pos = Advance(pos, n);
    return;
  }
  int32_t k = length - pos;
  if (k > n) k = n;
  if (k < 0) k = 0;
  if (k > 0) std::memcpy(o, data + pos, size_t(k));
  if (k < n) {
    std::memset(o + k, 0, size_t(n - k));
    past_end = 1;
    if (!(logged & kLoggedPastEnd)) {
      logged |= kLoggedPastEnd;
      LogCText("mem_reader: read past the end of the message", kVerbDebug, nullptr);
    }
  }
  pos = Advance(pos, n);
}

int16_t mem_reader::get_int_checked() {
  unsigned char b[2];
  read(b, 2);
  return int16_t((b[0] << 8) | b[1]);
}

uint8_t mem_reader::get_bool_checked() {
  unsigned char b[2];
  read(b, 2);
  return b[1];
}

int8_t mem_reader::get_byte_item() {
  unsigned char b[2];
  read(b, 2);
  return int8_t(b[0]);
}

int32_t mem_reader::get_long_checked() {
  unsigned char b[4];
  read(b, 4);
  return int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
}

uint64_t mem_reader::get_uint64() {
  const uint64_t high = uint32_t(get_long());
  const uint64_t low = uint32_t(get_long());
  return (high << 32) | low;
}

void mem_reader::get_val(m4val* out) { read(out, 16); }

// The bytes of the next string and the position past them; false, the
// reader failed, when the peer claims more than it sent (refused rather
// than allocated).
bool mem_reader::string_at(const char** bytes, int32_t* n) {
  int32_t k = get_long();
  if (k < 0) k = 0;
  if (k > length - pos) {
    damage("mem_reader: string longer than the message");
    return false;
  }
  *bytes = reinterpret_cast<const char*>(data) + pos;
  *n = k;
  pos += k;
  if (pos & 1) {
    if (pos >= length) past_end = 1;
    pos = Advance(pos, 1);
  }
  return true;
}

void mem_reader::get_string(hstring& out) {
  const char* bytes = nullptr;
  int32_t n = 0;
  if (!string_at(&bytes, &n)) return;
  if (n == 0 && out.length() == 0) return;
  out.copy_data(bytes, n);
}

std::string_view mem_reader::get_string_view_checked() {
  const char* bytes = nullptr;
  int32_t n = 0;
  if (!string_at(&bytes, &n)) return {};
  return {bytes, size_t(n)};
}

void mem_reader::get_to_pstring(unsigned char* out, int max) {
  int32_t total = get_long();
  if (total < 0) total = 0;
  if (max > 255) max = 255;
  if (max < 0) max = 0;
  const int32_t n = total < max ? total : max;
  read(out + 1, n);
  out[0] = uint8_t(n);
  int64_t skip = int64_t(total) - n;
  const int64_t left = int64_t(length) - pos;
  if (skip > left) skip = left > 0 ? left : 0;
  pos = Advance(pos, skip);
  if (pos & 1) {
    // The pad byte of an odd text, cut off by the end: as string_at does.
    if (pos >= length) past_end = 1;
    pos = Advance(pos, 1);
  }
}

void mem_reader::get_cstring(char* out, int max) {
  unsigned char p[256];
  get_to_pstring(p, max > 255 ? 255 : max);
  std::memcpy(out, p + 1, p[0]);
  out[p[0]] = 0;
}

void mem_reader::get_real_pstring(unsigned char* out, int max) {
  unsigned char count = 0;
  read(&count, 1);
  if (max > 255) max = 255;
  if (max < 0) max = 0;
  const int n = count < max ? count : max;
  read(out + 1, n);
  out[0] = uint8_t(n);
  int64_t skip = count - n;
  const int64_t left = int64_t(length) - pos;
  if (skip > left) skip = left > 0 ? left : 0;
  pos = Advance(pos, skip);
}

void mem_reader::get_handle(handle_dummy_struct** h, int32_t* size) {
  if (IsLoadedHandle(*h)) m4free(*h);
  *h = nullptr;
  const int32_t n = get_long();
  if (size) *size = 0;
  if (n <= 0) return;
  if (n > length - pos) {
    damage("mem_reader: handle longer than the message");
    pos = length > pos ? length : pos;
    return;
  }
  *h = static_cast<handle_dummy_struct*>(m4malloc(n));
  read(*h, n);
  if (pos & 1) {
    // The pad byte of an odd handle, cut off by the end: as string_at does.
    if (pos >= length) past_end = 1;
    pos = Advance(pos, 1);
  }
  if (size) *size = n;
}

void mem_reader::get_area(m4area* area) {
  const int32_t n = get_long();
  if (n <= 0) return;
  const int32_t left = length - pos;
  if (n > left) {
    // What lies beyond the end is left out.
    if (left > 0) AddToM4Area(area, data + pos, left);
    past_end = 1;
    pos = Advance(pos, int64_t(n) + (n & 1));
    return;
  }
  AddToM4Area(area, data + pos, n);
  pos += n;
  if (pos & 1) {
    // The pad byte of an odd area, cut off by the end: as string_at does.
    if (pos >= length) past_end = 1;
    pos = Advance(pos, 1);
  }
}

void mem_reader::get_date(m4date* out) {
  const uint16_t year = uint16_t(get_int());
  out->reserved = 0;
  if (year == 0xFFFF) {
    out->day = -1;
    out->month = -1;
    out->year = 0;
    return;
  }
  out->year = int16_t(year);
  out->month = get_int();
  out->day = get_int();
}

void mem_reader::get_time(M4TimeRec* out) {
  out->hour = get_byte_item();
  if (out->hour == -1) {
    out->minute = out->second = out->hundredths = -1;
    return;
  }
  out->minute = get_byte_item();
  out->second = get_byte_item();
  out->hundredths = get_byte_item();
}

void mem_reader::get_duration(M4DurationRec* out) {
  out->hours = get_int();
  out->reserved = 0;
  if (out->hours == -1) {
    out->minutes = out->seconds = out->hundredths = -1;
    out->reserved = 0xFF;
    return;
  }
  out->minutes = get_byte_item();
  out->seconds = get_byte_item();
  out->hundredths = get_byte_item();
}

void mem_reader::get_val_rect(ValRect* out) {
  read(&out->l, 16);
  read(&out->t, 16);
  read(&out->r, 16);
  read(&out->b, 16);
}

void* mem_reader::get_pointer() { return reinterpret_cast<void*>(uintptr_t(get_uint64())); }

uint32_t mem_reader::get_roundoff() {
  // Four byte items holding the rule's bytes 0, 3, 2, 1, as written.
  const uint32_t b0 = uint8_t(get_byte_item());
  const uint32_t b3 = uint8_t(get_byte_item());
  const uint32_t b2 = uint8_t(get_byte_item());
  const uint32_t b1 = uint8_t(get_byte_item());
  return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

bool RefuseSizedItem(mem_reader& reader, const char* what) {
  const int32_t n = reader.get_long();
  reader.damage(what);
  if (n > 0) reader.pos = Advance(reader.pos, int64_t(n) + (n & 1));
  if (reader.pos > reader.length) reader.pos = reader.length;
  return false;
}

// ---- Records, rows and settings blocks: the records layer decodes them ----

bool mem_reader::get_post(FileDesc2* reg, void* image, unsigned char lenient) {
  return gWireHooks.getPost(*this, reg, image, lenient);
}

void* mem_reader::get_row(FileDesc2* reg, BlockDesc* block, handle_dummy_struct** rows) {
  return gWireHooks.getRow(*this, reg, block, rows);
}

void* mem_reader::get_bln(BlockDesc* block, handle_dummy_struct** out, int* size) {
  return gWireHooks.getBln(*this, block, out, size);
}

// ---- Raw row-buffer readers ----

namespace {

bool RLRoom(int32_t* pos, int32_t end, int64_t n) {
  if (*pos < 0 || int64_t(*pos) + n > end) {
    *pos = end;
    return false;
  }
  return true;
}

}  // namespace

bool RLGetInt(int16_t* out, const void* buf, int32_t* pos, int32_t end) {
  const unsigned char* b = static_cast<const unsigned char*>(buf);
  if (!RLRoom(pos, end, 2)) {
    if (out) *out = 0;
    return false;
  }
  if (out) *out = int16_t((b[*pos] << 8) | b[*pos + 1]);
  *pos += 2;
  return true;
}

bool RLGetLong(int32_t* out, const void* buf, int32_t* pos, int32_t end) {
  const unsigned char* b = static_cast<const unsigned char*>(buf);
  if (!RLRoom(pos, end, 4)) {
    if (out) *out = 0;
    return false;
  }
  const unsigned char* p = b + *pos;
  if (out) *out = int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
  *pos += 4;
  return true;
}

namespace {

// The length and the place of the bytes of a string or handle item; false
// (logged, *pos at end) when the length is negative or passes the end.
bool RLItem(const void* buf, int32_t* pos, int32_t end, int32_t* n, int32_t* at) {
  int32_t len = 0;
  if (!RLGetLong(&len, buf, pos, end)) return false;
  if (len < 0 || !RLRoom(pos, end, len)) {
    LogCText("row buffer: item length negative or past the end", kVerbSilent, nullptr);
    *pos = end;
    return false;
  }
  *n = len;
  *at = *pos;
  *pos += len;
  if ((len & 1) && *pos < end) (*pos)++;
  return true;
}

}  // namespace

bool RLGetStrm(hstring* out, const void* buf, int32_t* pos, int32_t end) {
  int32_t n = 0, at = 0;
  const bool ok = RLItem(buf, pos, end, &n, &at);
  if (out) {
    if (ok) out->copy_data(static_cast<const char*>(buf) + at, n);
    else out->copy_data("", 0);
  }
  return ok;
}

bool RLGetStrp(unsigned char* out, const void* buf, int32_t* pos, int32_t end) {
  int32_t n = 0, at = 0;
  const bool ok = RLItem(buf, pos, end, &n, &at);
  if (out) {
    const int32_t kept = ok ? (n > 255 ? 255 : n) : 0;
    out[0] = uint8_t(kept);
    if (kept) std::memcpy(out + 1, static_cast<const char*>(buf) + at, size_t(kept));
  }
  return ok;
}

bool RLGetHandle(handle_dummy_struct** h, const void* buf, int32_t* pos, int32_t end) {
  if (IsLoadedHandle(*h)) m4free(*h);
  *h = nullptr;
  int32_t n = 0, at = 0;
  if (!RLItem(buf, pos, end, &n, &at)) return false;
  if (n > 0) {
    *h = static_cast<handle_dummy_struct*>(m4malloc(n));
    std::memcpy(*h, static_cast<const char*>(buf) + at, size_t(n));
  }
  return true;
}
