#include "engine/d4keycmp.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4collate.h"
#include "base/pstring.h"
#include "engine/d4desc.h"
#include "engine/d4byteturn.h"
#include "engine/d4damage.h"
#include "engine/d4format.h"
#include "engine/d4hooks.h"
#include "engine/d4index.h"
#include "engine/d4key.h"
#include "engine/d4pack.h"
#include "engine/d4slots.h"
#include "files/f4log.h"
#include "values/m4date.h"
#include "values/m4val.h"

namespace {

D4RecidReader gReader = nullptr;

// The key of an atom without stored key, built from its record into key.
// The key of a simple register's atom from its record's bytes in the atom,
// else of the record id's record read from the file.
bool RebuildKey(FileDesc2* fd, KeyDesc* kd, const uint8_t* atom, int32_t recid, std::vector<uint8_t>& key) {
  if (!fd) return false;
  std::vector<uint8_t> image(size_t(fd->recLength) + 8, 0);
  bool ok;
  if (atom && fd->simple) {
    int payload = D4Get16(atom + 12);
    ok = D4SimpleRecordUnpack(fd, image.data(), atom + kIndexAtomHeader, payload);
  } else {
    ok = !fd->simple && gReader && (gReader(fd, recid, image.data()) || gReader(fd, recid, image.data()));
  }
  if (ok) {
    handle_dummy_struct* h = AllocAndBuildKey(fd, kd, image.data());
    const uint8_t* b = reinterpret_cast<const uint8_t*>(h);
    key.assign(b, b + m4blocksize(h));
    m4free(h);
  }
  D4ClearImage(fd, image.data());
  return ok && !key.empty();
}

bool RebuildAtomKey(FileDesc2* fd, KeyDesc* kd, const uint8_t* atom, std::vector<uint8_t>& key) {
  return RebuildKey(fd, kd, atom, int32_t(D4Get32(atom + 8)), key);
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

std::vector<uint8_t> Expanded(const unsigned char* p) {
  hstring s;
  gEngineHooks.unpackText(p + 1, p[0], s);
  int n = s.length() > 255 ? 255 : s.length();
  std::vector<uint8_t> out(size_t(n) + 1);
  out[0] = uint8_t(n);
  if (n) std::memcpy(out.data() + 1, s.data(), size_t(n));
  return out;
}

}  // namespace

void D4SetRecidReader(D4RecidReader reader) { gReader = reader; }

bool D4AtomKey(FileDesc2* fd, KeyDesc* kd, const uint8_t* atom, std::vector<uint8_t>& key) {
  int keyLength = D4Get16(atom + 14);
  if (keyLength > 0) {
    key.assign(atom + kIndexAtomHeader, atom + kIndexAtomHeader + keyLength);
    return true;
  }
  return RebuildAtomKey(fd, kd, atom, key);
}

bool D4RecordKey(FileDesc2* fd, KeyDesc* kd, int32_t recid, std::vector<uint8_t>& key) {
  return recid >= 0 && RebuildKey(fd, kd, nullptr, recid, key);
}

int D4IndexNodeCompare(FileDesc2* fd, const uint8_t* x, KeyDesc* kd, const uint8_t* atom, int n, int dir, bool leaf,
                       int match, bool* failed) {
  if (!kd) return 0;
  int count = kd->segCount;
  if (count <= 0) return 0;
  int keyLength = D4Get16(atom + 14);
  const uint8_t* y = atom + kIndexAtomHeader;
  std::vector<uint8_t> rebuilt;
  if (keyLength == 0) {
    if (!RebuildAtomKey(fd, kd, atom, rebuilt)) {
      if (!fd) return -1;  // no register to rebuild with: the atom sorts after the search key
      DBDamSoftTrace("D4IndexNodeCompare D4RecordReadRecid failed");
      if (failed) *failed = true;
      return 0;
    }
    y = rebuilt.data();
    keyLength = int(rebuilt.size());
  }
  bool partial = n >= 1 && n < count;
  int m = partial ? n : count;
  if (keyLength < count || count + y[count - 1] > keyLength) {
    DBDamSoftTrace("index atom key runs past its bytes");
    if (failed) *failed = true;
    return 0;
  }
  int dx = x[m - 1], dy = y[m - 1];
  int length;
  if (match == kIxMatchList) {
    int sx = n >= 2 ? x[n - 2] : 0, sy = n >= 2 ? y[n - 2] : 0;
    int segment = n >= 2 ? n : 1;
    int c = BaseType(GetKeySegDesc(kd, segment)->segType) == M4Str ? 1 : 0;
    dx -= c;
    dy -= c;
    length = dx < dy ? dx : dy;
    int floor = sx > sy ? sx : sy;
    if (length < floor) length = floor;
  } else {
    length = dx < dy ? dx : dy;
  }
  if (length > 0) {
    int r = std::memcmp(x + count, y + count, size_t(length));
    if (r != 0) return r;
  }
  if (dx != dy) return dx - dy;
  if (leaf) return 0;
  return partial || match == kIxMatchList ? -dir : 0;
}

int CompM4LongInt(int32_t a, int32_t b) { return a > b ? 1 : a < b ? -1 : 0; }

int CompM4DateTime(const DateM4TimeRec* a, const DateM4TimeRec* b) {
  const int16_t fa[6] = {a->year, a->month, a->day, a->hour, a->minute, a->second};
  const int16_t fb[6] = {b->year, b->month, b->day, b->hour, b->minute, b->second};
  for (int i = 0; i < 6; i++) {
    int16_t d = int16_t(fa[i] - fb[i]);
    if (d) return d > 0 ? 1 : -1;
  }
  return 0;
}

int32_t DiffInMinutes(const m4date* dateA, const M4TimeRec* timeA, const m4date* dateB, const M4TimeRec* timeB) {
  auto days = [](const m4date* d) {
    static const int kMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t n = 0;
    for (int y = 1990; y < d->year; y++) n += DaysInYear(int16_t(y));
    for (int m = 1; m < d->month && m <= 12; m++) n += m == 2 && IsLeapYear(d->year) ? 29 : kMonth[m - 1];
    return n + d->day;
  };
  return (days(dateA) - days(dateB)) * 1440 + (timeA->hour * 60 + timeA->minute) -
         (timeB->hour * 60 + timeB->minute);
}

int D4DataCompare(int type, const void* a, const void* b) {
  if (!a || !b) return 0;
  if (type < 0 || type >= kM4TypeCount) {
    LogCText("D4DataCompare: unknown field type, taken as equal", kVerbosity(3), nullptr);
    return 0;
  }
  if (type == M4NegVal) return CompM4Val(static_cast<const m4val*>(b), static_cast<const m4val*>(a));
  if (type == M4PackedMatrix || IsHandleType(type)) {
    void* ha = *static_cast<void* const*>(a);
    void* hb = *static_cast<void* const*>(b);
    void* const skip = reinterpret_cast<void*>(intptr_t(-1));
    int32_t la = ha && ha != skip ? m4blocksize(ha) : 0;
    int32_t lb = hb && hb != skip ? m4blocksize(hb) : 0;
    int32_t n = la < lb ? la : lb;
    int r = n > 0 ? std::memcmp(ha, hb, size_t(n)) : 0;
    if (type == M4PackedMatrix) return r == 0 && la == lb ? 0 : 1;
    return r ? r : la - lb;
  }
  switch (BaseType(type)) {
    case M4Str: {
      auto pa = static_cast<const unsigned char*>(a), pb = static_cast<const unsigned char*>(b);
      if (type == M4RLink) return strpcomp(pa, pb);
      if (type == M4PrcStr || type == M4RebStr) return strpcomp(Expanded(pa).data(), Expanded(pb).data());
      if (type == M4CStr) return Str_comp(static_cast<const char*>(a), static_cast<const char*>(b));
      return sortstrpcomp(nullptr, nullptr, pa, pb);
    }
    case M4Val:
      return CompM4Val(static_cast<const m4val*>(a), static_cast<const m4val*>(b));
    case M4Chk: case M4Rad: case M4Int: {
      int16_t x, y;
      std::memcpy(&x, a, 2);
      std::memcpy(&y, b, 2);
      return Sign(x - y);
    }
    case M4Long: {
      int32_t x, y;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      return CompM4LongInt(x, y);
    }
    case M4ULong64: {
      uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return x > y ? 1 : x < y ? -1 : 0;
    }
    case M4Date:
      return DateComp(static_cast<const m4date*>(a), static_cast<const m4date*>(b));
    case M4DateTime:
      return CompM4DateTime(static_cast<const DateM4TimeRec*>(a), static_cast<const DateM4TimeRec*>(b));
    case M4Time:
      return TimeComp(static_cast<const M4TimeRec*>(a), static_cast<const M4TimeRec*>(b));
    case M4Duration:
      return DurationComp(static_cast<const M4DurationRec*>(a), static_cast<const M4DurationRec*>(b));
    case M4CalPeriod: {
      uint8_t x[12], y[12];
      PeriodToSort(static_cast<const uint8_t*>(a), x);
      PeriodToSort(static_cast<const uint8_t*>(b), y);
      return Sign(std::memcmp(x, y, 12));
    }
    case M4UUID:
      return Sign(std::memcmp(a, b, 20));
    default:
      return 0;  // types that hold no value
  }
}

int D4RecordDataCompare(int type, const hstring* a, const hstring* b) {
  if (!a || !b) return 0;
  if (BaseType(type) == M4Str) return a->ucmp(*b);
  return D4DataCompare(type, a, b);
}

int D4IndexCompareOld(FileDesc2* fd, KeyDesc* kd, const void* a, const void* b, int n, int dir, bool exact) {
  if (!fd || !kd || !a || !b) return 0;
  const int count = kd->segCount;
  if (count <= 0) return 0;
  const bool all = n < 1 || n >= count;
  const KeySeg* segs = KeySegs(kd);
  const auto* ia = static_cast<const unsigned char*>(a);
  const auto* ib = static_cast<const unsigned char*>(b);
  for (int i = 0; i < count; i++) {
    if (!all && i >= n) {
      if (!exact && dir != 0) return -dir;
      continue;
    }
    const KeySeg& seg = segs[i];
    if (BaseType(seg.segType) == M4Str) {
      unsigned char ta[256] = {0}, tb[256] = {0};
      if (seg.segFo >= 0) {
        // Both records' values as the key builder takes them.
        GetDBPStr(static_cast<const hstring*>(GetKeySegmentAddr(fd, kd->name, i, ia, seg.segFo)), ta);
        GetDBPStr(static_cast<const hstring*>(GetKeySegmentAddr(fd, kd->name, i, ib, seg.segFo)), tb);
      }
      if (const int c = D4DataCompare(seg.segType, ta, tb)) return c;
      continue;
    }
    if (seg.segFo < 0 || seg.segLength <= 0 || seg.segLength > 64) continue;
    unsigned char va[64], vb[64];
    std::memcpy(va, ia + seg.segFo, size_t(seg.segLength));
    std::memcpy(vb, ib + seg.segFo, size_t(seg.segLength));
    ByteTurnField(seg.segType, seg.segLength, va);
    ByteTurnField(seg.segType, seg.segLength, vb);
    if (const int c = D4DataCompare(seg.segType, va, vb)) return c;
  }
  return 0;
}

int D4ComparePostSorting(FileDesc2* fd, void* a, void* b, const char* keyName, int dir) {
  KeyDesc* kd = nullptr;
  if (!fd || !a || !b || !keyName || !GetCurKeyKdp(fd, keyName, &kd, false, false) || !kd) {
    std::string line = std::string("D4ComparePostSorting: no key ") + (keyName ? keyName : "") + " in " +
                       (fd ? fd->cname : "no register") + ", compared equal";
    LogCText(line.c_str(), kVerbSilent, nullptr);
    return 0;
  }
  Do_ByteTurnPost(fd, a, kTurnToStored);
  Do_ByteTurnPost(fd, b, kTurnToStored);
  const int result = D4IndexCompareOld(fd, kd, a, b, 1, dir, false);
  Do_ByteTurnPost(fd, a, kTurnToHost);
  Do_ByteTurnPost(fd, b, kTurnToHost);
  return result;
}
