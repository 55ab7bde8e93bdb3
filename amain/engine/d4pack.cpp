#include "engine/d4pack.h"
#include "engine/d4desc.h"
#include "engine/d4pack_int.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "engine/d4slots.h"
#include "base/growbytes.h"
#include "engine/d4damage.h"
#include "engine/d4format.h"
#include "engine/d4hooks.h"
#include "files/f4log.h"
#include "values/m4numtext.h"
#include "values/m4val.h"

namespace {

thread_local std::string tWhy;

void* const kSkipMarker = reinterpret_cast<void*>(intptr_t(-1));

// The buffer D4RecordPack writes a record into: the thread's bytes, kept
// from record to record, appended to inline (std::string's append is a
// call of the library for every field).
using PackOut = GrowBytes;

// The writers below take either a PackOut (records) or a std::string (the
// settings-block form of d4blockpack.cpp): both append the same bytes.
template <class Out>
void PutU32(Out& out, uint32_t v) {
  uint8_t b[4];
  D4Put32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}
template <class Out>
void PutU16(Out& out, uint16_t v) {
  uint8_t b[2];
  D4Put16(b, v);
  out.append(reinterpret_cast<const char*>(b), 2);
}
template <class Out>
void PutBytes(Out& out, const void* p, size_t n) {
  if (n) out.append(static_cast<const char*>(p), n);
}

const char* Refuse(const char* why) {
  LogCText(why, kVerbosity(3), nullptr);
  return why;
}

// ---- Writing ----

template <class Out>
bool AddText(Out& out, const char* data, int32_t length) {
  if (length > kMaxPackedText) {
    Refuse("D4RecordPack: a text over 10000 bytes cannot be stored");
    return false;
  }
  PutU32(out, uint32_t(length));
  PutBytes(out, data, size_t(length));
  return true;
}

template <class Out>
void AddVal(Out& out, const uint8_t* v) {
  static const uint8_t zero[16] = {};
  if (v[15] == 0x0B && std::memcmp(v, zero, 15) == 0) {
    out.push_back(0);
  } else if (std::memcmp(v, zero, 15) == 0 && (v[15] & 0xF0) == 0) {
    out.push_back(1);  // all 31 digit nibbles zero, whatever the state
  } else if (std::memcmp(v, zero, 8) != 0) {
    out.push_back(2);
    PutBytes(out, v, 16);
  } else {
    out.push_back(3);
    PutBytes(out, v + 8, 8);
  }
}

template <class Out>
void AddBlob(Out& out, void* h) {
  if (h == nullptr || h == kSkipMarker) {
    PutU32(out, 0xFFFFFFFFu);
    return;
  }
  int32_t n = m4blocksize(h);
  PutU32(out, uint32_t(n));
  PutBytes(out, h, size_t(n));
}

template <class Out>
bool AddField(Out& out, int type, int length, const uint8_t* p) {
  int base = BaseType(type);
  if (base == M4Str) {
    const hstring* s = reinterpret_cast<const hstring*>(p);
    if (type == M4PrcStr && length > 0) {
      unsigned char in[256], form[256];
      int n = s->length() > 255 ? 255 : s->length();
      in[0] = uint8_t(n);
      if (n) std::memcpy(in + 1, s->data(), size_t(n));
      PackPrcStr(in, form);
      return AddText(out, reinterpret_cast<const char*>(form + 1), form[0]);
    }
    return AddText(out, s->data(), s->length());
  }
  if (type == M4PackedMatrix) {
    AddBlob(out, *reinterpret_cast<void* const*>(p));
    return true;
  }
  int len = ImageLength(type);
  if (len == 0) return true;
  switch (base) {
    case M4Val:
      AddVal(out, p);
      break;
    case M4CalPeriod: {
      int32_t periodLength;
      std::memcpy(&periodLength, p + 8, 4);
      PutBytes(out, p, 8);
      PutU32(out, uint32_t(periodLength));
      break;
    }
    default:
      PutBytes(out, p, size_t(len));
  }
  return true;
}

// The kind of a row of a matrix with several kinds: its first 16 bits
// big-endian (images here are in stored order), else the same bits the
// other way round when that is a declared kind. 0 for a zero kind word
// (only field 0 belongs to such a row); -1 when the word is no declared
// kind either way. 1 for matrices of one kind.
int RowKind(const ArDesc* ad, const uint8_t* row) {
  if (ad->rowTypes < 2) return 1;
  int be = (row[0] << 8) | row[1];
  if (be == 0) return 0;
  if (be <= ad->rowTypes) return be;
  int le = row[0] | (row[1] << 8);
  if (le >= 1 && le <= ad->rowTypes) return le;
  return -1;
}



// ---- Reading ----

struct Reader {
  const uint8_t* p;
  int32_t size;
  int32_t pos;
  bool tolerant;
  int32_t left() const { return size - pos; }
  bool fail(const char* why) {
    tWhy = why;
    if (tolerant) LogCText(why, kVerbosity(3), nullptr);
    else DBDamSoftTrace(why);
    return false;
  }
  bool need(int32_t n, const char* why) { return n >= 0 && n <= left() ? true : fail(why); }
  uint32_t u32() {
    uint32_t v = D4Get32(p + pos);
    pos += 4;
    return v;
  }
};

bool GetVal(Reader& r, uint8_t* dest, bool skip) {
  if (!r.need(1, "bc>tsz: packed decimal")) return false;
  uint8_t tag = r.p[r.pos++];
  uint8_t v[16] = {};
  if (tag == 0) {
    v[15] = 0x0B;
  } else if (tag == 1) {
  } else if (tag == 3) {
    if (!r.need(8, "bc>tsz: packed decimal")) return false;
    std::memcpy(v + 8, r.p + r.pos, 8);
    r.pos += 8;
  } else {
    if (!r.need(16, "bc>tsz: packed decimal")) return false;
    std::memcpy(v, r.p + r.pos, 16);
    r.pos += 16;
  }
  if (!skip) std::memcpy(dest, v, 16);
  return true;
}

bool GetBlob(Reader& r, void** dest) {
  if (!r.need(4, "bc>tsz: blob")) return false;
  uint32_t n = r.u32();
  bool skip = *dest == kSkipMarker;
  if (!skip && *dest) m4free(*dest);
  *dest = nullptr;
  if (n == 0xFFFFFFFFu || n == 0) return true;
  if (!r.need(int32_t(n > 0x7FFFFFFF ? -1 : int32_t(n)), "bc>tsz: blob count past the end")) return false;
  if (!skip) {
    *dest = m4malloc(int32_t(n));
    std::memcpy(*dest, r.p + r.pos, n);
  }
  r.pos += int32_t(n);
  return true;
}

bool GetField(Reader& r, int type, int length, uint8_t* dest, bool skip) {
  int base = BaseType(type);
  if (base == M4Str) {
    if (!r.need(4, "bc>tsz: text")) return false;
    uint32_t n = r.u32();
    if (n > uint32_t(kMaxPackedText)) return r.fail("Very long string in GetField");
    if (!r.need(int32_t(n), "bc>tsz: text past the end")) return false;
    hstring* s = reinterpret_cast<hstring*>(dest);
    if (!skip) {
      if (type == M4PrcStr) {
        gEngineHooks.unpackText(r.p + r.pos, int(n > 255 ? 255 : n), *s);
      } else {
        s->copy_data(r.p + r.pos, int(n));
      }
    }
    r.pos += int32_t(n);
    return true;
  }
  if (type == M4PackedMatrix) {
    void* none = kSkipMarker;
    return GetBlob(r, skip ? &none : reinterpret_cast<void**>(dest));
  }
  int len = ImageLength(type);
  if (len == 0) return true;
  if (base == M4Val) {
    // Read by its tag whatever the declared length; a declared length that
    // the value does not fit in keeps that many zero bytes.
    bool tooShort = length > 0 && len > length + 1;
    if (!GetVal(r, dest, skip || tooShort)) return false;
    if (tooShort && !skip) std::memset(dest, 0, size_t(length));
    return true;
  }
  if (!r.need(len, "bc>tsz: field past the end")) return false;
  if (length > 0 && len > length + 1) {
    if (!skip) std::memset(dest, 0, size_t(length));
  } else if (!skip) {
    std::memcpy(dest, r.p + r.pos, size_t(len));
    if (base == M4CalPeriod) {
      int32_t periodLength = int32_t(D4Get32(r.p + r.pos + 8));
      std::memcpy(dest + 8, &periodLength, 4);
    }
  }
  r.pos += len;
  return true;
}

bool GetMatrixAt(ArDesc* ad, void** rows, Reader& r) {
  if (!r.need(4, "bc>tsz 2: matrix")) return false;
  uint32_t size = r.u32();
  bool skip = *rows == kSkipMarker;
  if (!skip) D4FreeRows(ad, rows);
  *rows = nullptr;
  if (size == 0xFFFFFFFFu || ad == nullptr || ad->rowLength <= 0) return true;
  if (!r.need(2, "bc>tsz 2: matrix")) return false;
  int16_t count = int16_t(D4Get16(r.p + r.pos));
  r.pos += 2;
  if (count < 0) return r.fail("rwcnt<0");
  // Every row takes at least its 4-byte field count.
  if (!r.need(int32_t(count) * 4, "bc>tsz 2: more rows than bytes")) return false;
  if (count == 0) return true;
  int32_t rowLength = ad->rowLength;
  uint8_t* buf = static_cast<uint8_t*>(m4malloc(int32_t(count) * rowLength));
  std::memset(buf, 0, size_t(count) * size_t(rowLength));
  RowFieldDesc* rf = RowFields(ad);
  bool ok = true;
  int row = 0;
  for (; row < count && ok; row++) {
    uint8_t* img = buf + size_t(row) * size_t(rowLength);
    if (!r.need(4, "bc>tsz 2: row")) { ok = false; break; }
    int32_t c = int32_t(r.u32());
    if (c < 0) { ok = r.fail("flds2<0"); break; }
    if (c > ad->rowFieldCount) { ok = r.fail("flds2>arp->fldcount"); break; }
    int kind = 1;
    for (int i = 0; i < ad->rowFieldCount; i++) {
      if (i == 1) kind = RowKind(ad, img);
      if (i > 0 && ad->rowTypes >= 2 && rf[i].rowType != kind) continue;
      if (i < c) {
        if (!GetField(r, rf[i].type, rf[i].length, img + rf[i].fo, skip)) { ok = false; break; }
      } else {
        M4DSetDefault(nullptr, img + rf[i].fo, rf[i].type);
      }
      if (i == 0 && RowKind(ad, img) < 0) { ok = r.fail("matrix row of no declared kind"); break; }
    }
    // A field of the row's kind that overlays the kind word must leave the
    // same kind, or the row's fields could later be taken for another
    // kind's (a decimal freed as a text).
    if (ok && !skip && ad->rowTypes >= 2 && ad->rowFieldCount > 1 && RowKind(ad, img) != kind)
      ok = r.fail("matrix row changes its kind");
    if (!ok) {
      // The failed row is freed by the kind it was read as, then cleared,
      // so that freeing the rows below reads no stale kind word.
      if (!skip) DisposeRowBuffersOfType(ad, img, kind);
      std::memset(img, 0, size_t(rowLength));
    }
  }
  void* h = buf;
  if (!ok || skip) {
    // Rows read so far are freed with their texts; the matrix stays empty.
    D4FreeRows(ad, &h);
    *rows = nullptr;
    return ok;
  }
  *rows = h;
  return true;
}

}  // namespace

const std::string& D4UnpackWhy() { return tWhy; }

void PackPrcStr(const unsigned char* text, unsigned char* out) {
  int n = text[0];
  hstring s;
  s.copy_data(text + 1, n);
  bool percent = n > 0 && text[n] == '%';
  hstring number;
  number.copy_data(text + 1, percent ? n - 1 : n);
  m4val v;
  StrToVal(number, &v);
  static const uint8_t zero[15] = {};
  bool blank = v.b[15] == 0x0B && std::memcmp(v.b, zero, 15) == 0;
  if (blank && n > 0) {
    std::memcpy(out, text, size_t(n) + 1);
    return;
  }
  out[0] = percent ? 18 : 17;
  out[1] = 0x06;
  std::memcpy(out + 2, v.b, 16);
  if (percent) out[18] = '%';
}

namespace {

template <class Out>
bool AddMatrixTo(ArDesc* ad, const void* rows, int32_t rowsSize, Out& out) {
  if (rows == nullptr || rows == kSkipMarker || ad == nullptr || ad->rowLength <= 0) {
    PutU32(out, 0xFFFFFFFFu);
    return true;
  }
  int32_t count = rowsSize / ad->rowLength;
  if (count > kMaxMatrixRows) {
    Refuse("AddMatrix: more than 32767 rows cannot be stored");
    return false;
  }
  PutU32(out, uint32_t(rowsSize));
  PutU16(out, uint16_t(count));
  RowFieldDesc* rf = RowFields(ad);
  for (int row = 0; row < count; row++) {
    const uint8_t* img = static_cast<const uint8_t*>(rows) + size_t(row) * size_t(ad->rowLength);
    int kind = RowKind(ad, img);
    if (kind < 0) {
      Refuse("AddMatrix: a matrix row of no declared kind cannot be stored");
      return false;
    }
    auto own = [&](int i) { return i == 0 || ad->rowTypes < 2 || rf[i].rowType == kind; };
    auto stored = [&](int i) {
      int t = rf[i].type;
      return !(IsHandleType(t) && t != M4PackedMatrix);
    };
    int c = ad->rowFieldCount;
    while (c > 0 && (!own(c - 1) || !stored(c - 1) || M4DIsDefault(img + rf[c - 1].fo, rf[c - 1].type))) c--;
    PutU32(out, uint32_t(c));
    for (int i = 0; i < c; i++) {
      if (!own(i) || !stored(i)) continue;
      if (!AddField(out, rf[i].type, rf[i].length, img + rf[i].fo)) return false;
    }
  }
  return true;
}

}  // namespace

bool AddMatrix(ArDesc* ad, const void* rows, int32_t rowsSize, std::string& out) {
  return AddMatrixTo(ad, rows, rowsSize, out);
}

bool GetMatrix(ArDesc* ad, void** rows, const uint8_t* packed, int32_t* pos, int32_t size, bool tolerant) {
  Reader r{packed, size, *pos, tolerant};
  bool ok = GetMatrixAt(ad, rows, r);
  *pos = r.pos;
  return ok;
}

handle_dummy_struct* D4RecordPack(FileDesc2* fd, const void* image) {
  const uint8_t* img = static_cast<const uint8_t*>(image);
  FieldDesc* f = FileFields(fd);
  int n = fd->fieldCount;
  while (n > 0 && M4DIsDefault(img + f[n - 1].fo, f[n - 1].type)) n--;
  // The packing buffer is the thread's, taken and given back, so that it
  // keeps its room from record to record (a record larger than kKeep does
  // not leave its room behind).
  constexpr size_t kKeep = 64 * 1024;
  thread_local PackOut tBuffer;
  PackOut out = std::move(tBuffer);
  out.clear();
  if (out.capacity() < 1024) out.reserve(1024);
  PutU32(out, uint32_t(n));
  for (int i = 0; i < n; i++) {
    const uint8_t* p = img + f[i].fo;
    bool ok;
    if (f[i].type == M4Matrix) {
      void* rows = *reinterpret_cast<void* const*>(p);
      ok = AddMatrixTo(FileMatrix(fd), rows, rows && rows != kSkipMarker ? m4blocksize(rows) : 0, out);
    } else if (IsHandleType(f[i].type)) {
      AddBlob(out, *reinterpret_cast<void* const*>(p));
      ok = true;
    } else {
      ok = AddField(out, f[i].type, f[i].length, p);
    }
    if (!ok) return nullptr;
  }
  void* h = m4malloc(int32_t(out.size()));
  std::memcpy(h, out.data(), out.size());
  if (out.capacity() <= kKeep) tBuffer = std::move(out);
  return static_cast<handle_dummy_struct*>(h);
}

namespace {

// Base types whose fields are stored as their image bytes, copied as they
// are: not texts, values, matrices, handles or calendar periods.
constexpr bool PlainBytes(int base) {
  switch (base) {
    case M4Str:
    case M4Val:
    case M4Matrix:
    case M4StatMat:
    case M4TextField:
    case M4Blob:
    case M4Pict:
    case M4Softvars:
    case M4PackedMatrix:
    case M4CalPeriod:
      return false;
    default:
      return base > 0 && base < kM4TypeCount;
  }
}

}  // namespace

bool D4RecordUnpack(FileDesc2* fd, void* image, const void* packed, int32_t size, bool tolerant) {
  Reader r{static_cast<const uint8_t*>(packed), size, 0, tolerant};
  uint8_t* img = static_cast<uint8_t*>(image);
  if (!r.need(4, "bc>tsz: record count")) return false;
  int32_t stored = int32_t(r.u32());
  if (stored < 0) return r.fail("negative field count");
  FieldDesc* f = FileFields(fd);
  int n = stored < fd->fieldCount ? stored : fd->fieldCount;
  for (int i = 0; i < n; i++) {
    uint8_t* p = img + f[i].fo;
    // Texts and plain fixed-size fields, the most of any record, are read
    // here when they read whole; anything else (and every fault) takes
    // the general way below, which reports as ever.
    const int type = f[i].type;
    const int base = BaseType(type);
    if (base == M4Str && type != M4PrcStr && r.left() >= 4) {
      const uint32_t length = D4Get32(r.p + r.pos);
      if (length <= uint32_t(kMaxPackedText) && int32_t(length) <= r.left() - 4) {
        reinterpret_cast<hstring*>(p)->copy_data(r.p + r.pos + 4, int(length));
        r.pos += 4 + int32_t(length);
        continue;
      }
    } else if (PlainBytes(base)) {
      const int len = ImageLength(type);
      if (len > 0 && !(f[i].length > 0 && len > f[i].length + 1) && len <= r.left()) {
        std::memcpy(p, r.p + r.pos, size_t(len));
        r.pos += len;
        continue;
      }
    }
    bool ok;
    if (f[i].type == M4Matrix) ok = GetMatrixAt(FileMatrix(fd), reinterpret_cast<void**>(p), r);
    else if (IsHandleType(f[i].type)) ok = GetBlob(r, reinterpret_cast<void**>(p));
    else ok = GetField(r, f[i].type, f[i].length, p, false);
    if (!ok) return false;
  }
  for (int i = n; i < fd->fieldCount; i++) {
    uint8_t* p = img + f[i].fo;
    if (f[i].type == M4Matrix) D4FreeRows(FileMatrix(fd), reinterpret_cast<void**>(p));
    else M4DSetDefault(nullptr, p, f[i].type);
  }
  return true;
}

bool D4RecordUnpackField(FileDesc2* fd, int fieldNr, void* image, const void* packed, int32_t size, bool tolerant) {
  if (fieldNr < 0 || fieldNr >= fd->fieldCount) return false;
  FieldDesc* f = FileFields(fd);
  for (int i = 0; i <= fieldNr; i++)
    if (f[i].type == M4Matrix) return false;
  Reader r{static_cast<const uint8_t*>(packed), size, 0, tolerant};
  if (!r.need(4, "bc>tsz: record count")) return false;
  int32_t stored = int32_t(r.u32());
  if (stored < 0) return r.fail("negative field count");
  uint8_t* p = static_cast<uint8_t*>(image) + f[fieldNr].fo;
  if (fieldNr >= stored) {
    M4DSetDefault(nullptr, p, f[fieldNr].type);
    return true;
  }
  for (int i = 0; i < fieldNr; i++) {
    void* none = kSkipMarker;
    const bool ok = IsHandleType(f[i].type) ? GetBlob(r, &none) : GetField(r, f[i].type, f[i].length, nullptr, true);
    if (!ok) return false;
  }
  if (IsHandleType(f[fieldNr].type)) return GetBlob(r, reinterpret_cast<void**>(p));
  return GetField(r, f[fieldNr].type, f[fieldNr].length, p, false);
}

int32_t D4PackedFieldEnd(FileDesc2* fd, int fieldNr, const void* packed, int32_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(packed);
  if (size < 4 || fieldNr < 0 || fieldNr >= fd->fieldCount) return -1;
  const int32_t stored = int32_t(D4Get32(p));
  int64_t pos = 4;
  if (stored < 0) return -1;
  if (fieldNr >= stored) return 4;
  FieldDesc* f = FileFields(fd);
  for (int i = 0; i <= fieldNr; i++) {
    const int type = f[i].type;
    if (type == M4Matrix) return -1;
    if (BaseType(type) == M4Str || IsHandleType(type)) {
      if (pos + 4 > size) return -1;
      const uint32_t n = D4Get32(p + pos);
      pos += 4;
      if (!(IsHandleType(type) && n == 0xFFFFFFFFu)) pos += n;
    } else if (BaseType(type) == M4Val) {
      if (pos + 1 > size) return -1;
      const uint8_t tag = p[pos++];
      pos += tag == 0 || tag == 1 ? 0 : tag == 3 ? 8 : 16;
    } else {
      pos += ImageLength(type);
    }
    if (pos > size) return -1;
  }
  return int32_t(pos);
}

int D4SimpleRecordPack(FileDesc2* fd, const void* image, uint8_t* out) {
  const uint8_t* img = static_cast<const uint8_t*>(image);
  FieldDesc* f = FileFields(fd);
  int at = 0;
  for (int i = 0; i < fd->fieldCount; i++) {
    const uint8_t* p = img + f[i].fo;
    int len;
    if (BaseType(f[i].type) == M4Str) {
      const hstring* s = reinterpret_cast<const hstring*>(p);
      len = s->length() > 255 ? 255 : s->length();
      if (at + 1 + len > kMaxSimpleForm) {
        at = -1;
        break;
      }
      out[at] = uint8_t(len);
      if (len) std::memcpy(out + at + 1, s->data(), size_t(len));
      at += 1 + len;
      continue;
    }
    len = IsHandleType(f[i].type) ? 0 : ImageLength(f[i].type);
    if (at + len > kMaxSimpleForm) {
      at = -1;
      break;
    }
    if (len) std::memcpy(out + at, p, size_t(len));
    at += len;
  }
  if (at < 0 || at > kMaxSimpleForm) {
    Refuse("D4SimpleRecordPack: the record exceeds 130 bytes");
    return -1;
  }
  return at;
}

bool D4SimpleRecordUnpack(FileDesc2* fd, void* image, const uint8_t* packed, int32_t size) {
  Reader r{packed, size, 0, false};
  uint8_t* img = static_cast<uint8_t*>(image);
  FieldDesc* f = FileFields(fd);
  for (int i = 0; i < fd->fieldCount; i++) {
    uint8_t* p = img + f[i].fo;
    if (BaseType(f[i].type) == M4Str) {
      if (!r.need(1, "simple record past the end")) return false;
      int len = r.p[r.pos];
      if (!r.need(1 + len, "simple record past the end")) return false;
      reinterpret_cast<hstring*>(p)->copy_data(r.p + r.pos + 1, len);
      r.pos += 1 + len;
      continue;
    }
    int len = IsHandleType(f[i].type) ? 0 : ImageLength(f[i].type);
    if (!r.need(len, "simple record past the end")) return false;
    if (len) std::memcpy(p, r.p + r.pos, size_t(len));
    r.pos += len;
  }
  return true;
}

void D4FreeRows(const ArDesc* ad, void** rows) {
  void* h = *rows;
  *rows = nullptr;
  if (!IsLoadedHandle(static_cast<M4Handle>(h))) return;
  if (ad && ad->rowLength > 0) {
    int count = m4blocksize(static_cast<M4Handle>(h)) / ad->rowLength;
    for (int r = 0; r < count; r++) {
      uint8_t* row = static_cast<uint8_t*>(h) + size_t(r) * size_t(ad->rowLength);
      // The kind word is read as stored (RowKind), not in host order.
      DisposeRowBuffersOfType(ad, row, RowKind(ad, row));
    }
  }
  m4free(h);
}

void D4ClearImage(const FileDesc2* fd, void* image) {
  const FieldDesc* f = FileFields(fd);
  uint8_t* img = static_cast<uint8_t*>(image);
  for (int i = 0; i < fd->fieldCount; i++) {
    void* field = img + f[i].fo;
    if (f[i].type == M4Matrix) {
      void* rows = GetSlot(field);
      D4FreeRows(FileMatrix(fd), &rows);
      SetSlot(field, nullptr);
    } else if (BaseType(f[i].type) == M4Str) {
      static_cast<hstring*>(field)->~hstring();
      new (field) hstring();
    } else if (IsHandleType(f[i].type)) {
      M4Handle slot = GetSlot(field);
      if (IsLoadedHandle(slot)) m4free(slot);
      SetSlot(field, nullptr);
    }
  }
  std::memset(image, 0, size_t(fd->recLength));
}

// ---- One field in the settings-block form (d4pack_int.h) ----

bool D4AddBlockField(std::string& out, int type, int length, const void* value) {
  const uint8_t* p = static_cast<const uint8_t*>(value);
  if (IsHandleType(type)) {
    AddBlob(out, *reinterpret_cast<void* const*>(p));
    return true;
  }
  // Every text type is plain text in a block (no percentage form).
  return AddField(out, BaseType(type) == M4Str ? int(M4Str) : type, length, p);
}

bool D4GetBlockField(const uint8_t* packed, int32_t size, int32_t* pos, bool tolerant, int type, int length,
                     void* dest) {
  Reader r{packed, size, *pos, tolerant};
  uint8_t* p = static_cast<uint8_t*>(dest);
  bool ok = IsHandleType(type) ? GetBlob(r, reinterpret_cast<void**>(p))
                               : GetField(r, BaseType(type) == M4Str ? int(M4Str) : type, length, p, false);
  *pos = r.pos;
  return ok;
}

bool D4UnpackFail(const char* why, bool tolerant) {
  Reader r{nullptr, 0, 0, tolerant};
  return r.fail(why);
}
