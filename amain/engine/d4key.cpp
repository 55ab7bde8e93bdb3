#include "engine/d4key.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4collate.h"
#include "base/m4thread.h"
#include "engine/d4desc.h"
#include "engine/d4format.h"
#include "engine/d4hooks.h"
#include "engine/d4index.h"
#include "engine/d4ixops.h"
#include "engine/d4keycmp.h"
#include "engine/d4recint.h"
#include "engine/d4state.h"
#include "engine/d4fatal.h"
#include "values/m4serial.h"
#include "values/m4val.h"

namespace {

// Texts kept as they stand (or expanded) rather than by collation.
bool ByteText(int type) { return type == M4RLink || type == M4PrcStr || type == M4RebStr; }

// The bytes of segment index of a key into seg; their length, or -1 for a
// type that has no key form. room: the bytes a text segment may take at
// most.
int SegmentBytes(FileDesc2* fd, KeyDesc* kd, int index, KeySeg* sd, const uint8_t* img, uint8_t* seg, int room,
                 D4ImageWeights* weights = nullptr) {
  int type = sd->segType;
  int base = BaseType(type);
  if (base == M4Str) {
    if (room < 1) return -1;
    // The field's text is read where it lies (a key is built for every
    // index of every record written: no copy of it).
    hstring synthetic;
    const hstring* text;
    if (sd->segFo < 0) {
      unsigned char synth[256] = {0};
      gEngineHooks.syntheticField(img, kd->name, synth);
      synthetic.copy_data(reinterpret_cast<char*>(synth + 1), synth[0]);
      text = &synthetic;
    } else {
      text = static_cast<const hstring*>(GetKeySegmentAddr(fd, kd->name, index, img, sd->segFo));
    }
    int n;
    if (ByteText(type)) {
      const char* bytes = text->data() ? text->data() : "";
      int length = text->length() > 255 ? 255 : text->length();
      hstring expanded;
      if (type != M4RLink) {
        gEngineHooks.unpackText(reinterpret_cast<const unsigned char*>(bytes), length, expanded);
        bytes = expanded.data() ? expanded.data() : "";
        length = expanded.length();
      }
      n = length > 254 ? 254 : length;
      std::memcpy(seg, bytes, size_t(n));
    } else {
      // The weights follow the thread's language order, which a change of
      // language mode between the keys of one image changes. A synthetic
      // text lives here only: it is not kept.
      const bool keeps = weights && sd->segFo >= 0;
      const void* order = keeps ? ThreadWeightOrder(nullptr) : nullptr;
      const uint8_t* known = keeps ? weights->find(text, order) : nullptr;
      unsigned char own[kMaxWeightBytes + 4];
      unsigned char* w = own;
      if (!known) {
        if (keeps) w = weights->keep(text, order);
        get_weight_string(nullptr, nullptr, *text, w, kKeyWeightBytes);
        known = w;
      }
      n = known[0];
      std::memcpy(seg, known + 1, size_t(n));
    }
    if (n > room - 1) n = room - 1;
    seg[n] = 0;
    return n + 1;
  }
  const uint8_t* p = img + sd->segFo;
  if (sd->segFo < 0) return -1;
  switch (base) {
    case M4Val:
      GetSortVal(reinterpret_cast<const m4val*>(p), seg);
      return 16;
    case M4Chk: case M4Rad: case M4Int:
      seg[0] = p[0] ^ 0x80;
      seg[1] = p[1];
      return 2;
    case M4Long:
      std::memcpy(seg, p, 4);
      seg[0] ^= 0x80;
      return 4;
    case M4Date:
      if (p[4] == 0 && p[5] == 0) {
        static const uint8_t blank[6] = {0x80, 0, 0x80, 0, 0x80, 0};
        std::memcpy(seg, blank, 6);
        return 6;
      }
      seg[0] = p[4] ^ 0x80, seg[1] = p[5];
      seg[2] = p[2] ^ 0x80, seg[3] = p[3];
      seg[4] = p[0] ^ 0x80, seg[5] = p[1];
      return 6;
    case M4DateTime:
      for (int i = 0; i < 6; i++) {
        seg[2 * i] = p[2 * i + 1] ^ 0x80;
        seg[2 * i + 1] = p[2 * i];
      }
      return 12;
    case M4Dummy:
      return 0;
    case M4Time:
      if (p[0] & 0x80) {
        std::memset(seg, 0x7F, 4);
      } else {
        for (int i = 0; i < 4; i++) seg[i] = p[i] ^ 0x80;
      }
      return 4;
    case M4UUID:
      std::memcpy(seg, p, 20);
      return 20;
    case M4CalPeriod:
      PeriodToSort(p, seg);
      return 12;
    case M4Duration:
      if (p[0] == 0xFF && p[1] == 0xFF) {
        static const uint8_t blank[6] = {0x7F, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F};
        std::memcpy(seg, blank, 6);
        return 6;
      }
      seg[0] = p[0] ^ 0x80;
      seg[1] = p[1];
      seg[2] = p[2] ^ 0x80;
      seg[3] = p[3] ^ 0x80;
      seg[4] = p[4] ^ 0x80;
      seg[5] = 0;
      return 6;
    case M4ULong64:
      std::memcpy(seg, p, 8);
      return 8;
    default:
      return -1;
  }
}

}  // namespace

const uint8_t* D4ImageWeights::find(const void* text, const void* order) const {
  for (int i = 0; i < count_; i++)
    if (kept_[i].text == text && kept_[i].order == order) return kept_[i].weights;
  return nullptr;
}

uint8_t* D4ImageWeights::keep(const void* text, const void* order) {
  Kept& k = kept_[next_];
  next_ = (next_ + 1) % kKept;
  if (count_ < kKept) count_++;
  k.text = text;
  k.order = order;
  return k.weights;
}

const void* GetKeySegmentAddr(const FileDesc2* fd, const unsigned char* keyName, int segment, const void* image,
                              int offset) {
  (void)keyName;
  if (!image || offset < 0) return nullptr;
  const char* at = static_cast<const char*>(image) + offset;
  if (!fd || !fd->custCodeFallback || segment != 1 || offset != fd->invoiceCodeFo) return at;
  if (reinterpret_cast<const hstring*>(at)->length() > 0) return at;
  return static_cast<const char*>(image) + fd->custCodeFo;
}

void PrepareKeySegmentFallback(FileDesc2* fd) {
  if (!fd) return;
  fd->custCodeFallback = 0;
  fd->invoiceCodeFo = fd->custCodeFo = -1;
  if (std::strcmp(fd->cname, "ORVc") != 0 && std::strcmp(fd->cname, "COVc") != 0) return;
  const FieldDesc* fields = FileFields(fd);
  int invoice = -1, cust = -1;
  for (int i = 0; fields && i < fd->fieldCount; i++) {
    if (BaseType(fields[i].type) != M4Str) continue;
    const std::string name(reinterpret_cast<const char*>(fields[i].name + 1), fields[i].name[0]);
    if (name == "InvoiceCode") invoice = fields[i].fo;
    else if (name == "CustCode") cust = fields[i].fo;
  }
  if (invoice < 0 || cust < 0) return;
  fd->invoiceCodeFo = invoice;
  fd->custCodeFo = cust;
  fd->custCodeFallback = 1;
}

void PeriodToSort(const uint8_t* period, uint8_t* out) {
  std::memcpy(out, period, 8);
  int32_t length;
  std::memcpy(&length, period + 8, 4);
  D4Put32(out + 8, uint32_t(length));
  out[8] ^= 0x80;
}

int BuildKey(FileDesc2* fd, KeyDesc* kd, const void* image, uint8_t* out, const void** keyPtr, int maxLength,
             const unsigned char* mailbox, D4ImageWeights* weights) {
  (void)mailbox;
  const uint8_t* img = static_cast<const uint8_t*>(image);
  if (keyPtr) *keyPtr = image;
  int n = kd ? kd->segCount : 0;
  if (n <= 0 || n > 255) return 0;
  int at = n;
  for (int j = 0; j < n; j++) {
    KeySeg* sd = &KeySegs(kd)[j];
    uint8_t seg[300];
    // Header bytes hold segment ends up to 255.
    int room = 255 - (at - n);
    int len = SegmentBytes(fd, kd, j, sd, img, seg, room < 256 ? room : 256, weights);
    if (len < 0) {
      if (BaseType(sd->segType) == M4Str) return 0;  // no room left for the text's end
      M4Fatal("Unkown datatype in AddSegmentToKey ", &sd->segType, M4Type(M4Long));
    }
    if (at - n + len > 255 || at + len > maxLength) return 0;
    std::memcpy(out + at, seg, size_t(len));
    at += len;
    out[j] = uint8_t(at - n);
  }
  if (at & 1) {
    if (at + 1 > maxLength + 3) return 0;
    out[at++] = 0;
  }
  if (at & 2) {
    out[at++] = 0;
    out[at++] = 0;
  }
  if (keyPtr) *keyPtr = out;
  return at;
}

bool D4KeySourcesEqual(FileDesc2* fd, KeyDesc* kd, const void* a, const void* b) {
  const int n = kd ? kd->segCount : 0;
  if (n <= 0 || n > 255) return false;
  for (int j = 0; j < n; j++) {
    KeySeg* sd = &KeySegs(kd)[j];
    if (sd->segFo < 0) return false;
    if (BaseType(sd->segType) == M4Str) {
      // The key bytes of a text are made from the text alone.
      const hstring* sa = static_cast<const hstring*>(GetKeySegmentAddr(fd, kd->name, j, a, sd->segFo));
      const hstring* sb = static_cast<const hstring*>(GetKeySegmentAddr(fd, kd->name, j, b, sd->segFo));
      if (!sa || !sb || sa->length() != sb->length()) return false;
      if (sa->length() > 0 && std::memcmp(sa->data(), sb->data(), size_t(sa->length())) != 0) return false;
      continue;
    }
    uint8_t x[300], y[300];
    const int lx = SegmentBytes(fd, kd, j, sd, static_cast<const uint8_t*>(a), x, 256);
    const int ly = SegmentBytes(fd, kd, j, sd, static_cast<const uint8_t*>(b), y, 256);
    if (lx < 0 || lx != ly || std::memcmp(x, y, size_t(lx)) != 0) return false;
  }
  return true;
}

handle_dummy_struct* AllocAndBuildKey(FileDesc2* fd, KeyDesc* kd, const void* image) {
  uint8_t buf[kBuildKeyMax + 8];
  int n = BuildKey(fd, kd, image, buf, nullptr, kBuildKeyMax);
  void* h = m4malloc(n);
  if (n > 0) std::memcpy(h, buf, size_t(n));
  return static_cast<handle_dummy_struct*>(h);
}

namespace {

// The full index name of a key named by length bytes of text.
bool FullKeyName(FileDesc2* fd, const char* keyText, size_t keyLength, unsigned char* out, int company) {
  // Built in place, without a string: every read by key names its index.
  char number[16];
  const std::to_chars_result r = std::to_chars(number, number + sizeof number, company);
  size_t n = 0;
  auto put = [&](char c) {
    if (n < size_t(kMaxFullKeyName)) out[1 + n] = uint8_t(c);
    n++;
  };
  for (const char* p = number; p < r.ptr; p++) put(*p);
  put(':');
  for (const char* p = fd->cname; *p; p++) put(*p);
  put(':');
  for (size_t i = 0; i < keyLength; i++) put(char(std::toupper(static_cast<unsigned char>(keyText[i]))));
  out[0] = 0;
  if (n > size_t(kMaxFullKeyName)) {
    M4Trace("key too long", nullptr, M4NoType);
    return false;
  }
  out[0] = uint8_t(n);
  return true;
}

}  // namespace

bool GetFullCKey(FileDesc2* fd, const char* keyText, unsigned char* out, int company) {
  return FullKeyName(fd, keyText, std::strlen(keyText), out, company);
}

bool GetFullKey(FileDesc2* fd, const unsigned char* keyName, unsigned char* out, int company) {
  // The text up to a zero byte, as the C-string form reads it.
  const char* text = reinterpret_cast<const char*>(keyName + 1);
  return FullKeyName(fd, text, strnlen(text, keyName[0]), out, company);
}

bool GetCurKeyKdp(FileDesc2* fd, const char* keyText, KeyDesc** kd, bool mustExist, bool anyCase) {
  // The key's name is the text up to ':'; compared in place.
  const size_t wantLength = std::strcspn(keyText, ":");
  KeyDesc* k = FirstKey(fd);
  for (int n = 0; k && n <= fd->lastKey; n++, k = NextKey(k)) {
    const char* name = reinterpret_cast<const char*>(k->name + 1);
    bool same = size_t(k->name[0]) == wantLength;
    for (size_t i = 0; same && i < wantLength; i++)
      same = anyCase ? std::toupper(static_cast<unsigned char>(name[i])) ==
                           std::toupper(static_cast<unsigned char>(keyText[i]))
                     : name[i] == keyText[i];
    if (same) {
      *kd = k;
      return true;
    }
  }
  if (mustExist) {
    std::string trace = std::string(fd->cname) + ":" + std::string(keyText, wantLength);
    M4Trace("Error in key", nullptr, M4NoType);
    M4Trace(trace.c_str(), nullptr, M4NoType);
    M4Fatal("Error in key", nullptr, M4NoType);
  }
  *kd = FirstKey(fd);
  return false;
}

int32_t LongIntFromSearch(const uint8_t* p) {
  return int32_t(uint32_t((p[0] ^ 0x80) << 24) | uint32_t(p[1] << 16) | uint32_t(p[2] << 8) | p[3]);
}
int IntegerFromSearch(const uint8_t* p) { return ((p[0] << 8) | p[1]) - 0x8000; }
int CharFromSearch(const uint8_t* p) { return p[0] ^ 0x80; }

// ---- Unique keys ----

bool CheckKeysUnique2(FileDesc2* fd, void* image, unsigned char* clashName, bool excludeOwn, int32_t ownRecid) {
  if (clashName) clashName[0] = 0;
  if (!fd || !image || gbasep->cmd.assumeUniqueKeys) return true;
  const int company = gEngineHooks.actualFileCompany(fd, GetThreadCompno());
  DataBaseVersionType* v = D4E().MasterDVp;
  d4rec::LangRestore lang;
  d4rec::StoredOrder order(fd, image);
  KeyDesc* kd = fd->lastKey >= 0 ? FirstKey(fd) : nullptr;
  for (int i = 0; i <= fd->lastKey; i++, kd = NextKey(kd)) {
    // The base indexes refuse a second record under one key (ordinary
    // keys and the subset keys that have one); sequence keys have no index.
    if (!KeyHasBaseIndex(kd) || kd->segCount <= 0) continue;
    unsigned char name[kMaxFullKeyName + 1] = {};
    if (!GetFullKey(fd, kd->name, name, company)) continue;
    if (!gEngineHooks.recordInIndex(fd, name, image)) continue;
    SetIndexLangmode(name, company, v);
    uint8_t key[kBuildKeyMax] = {};
    const void* keyPtr = nullptr;
    const int length = BuildKey(fd, kd, image, key, &keyPtr, kStoreKeyMax);
    int32_t found = -1;
    const bool read = D4IndexSearch(fd, name, kd, length > 0 ? static_cast<const void*>(key) : image, 0,
                                    kIxMatchEqual, 1, &found, nullptr, nullptr, length, company, v);
    // An index that cannot be read takes nothing in: the caller refuses.
    if (read && (found < 0 || (excludeOwn && found == ownRecid))) continue;
    if (clashName) {
      const int n = kd->name[0] < 63 ? kd->name[0] : 63;
      clashName[0] = uint8_t(n);
      std::memcpy(clashName + 1, kd->name + 1, size_t(n));
    }
    return false;
  }
  return true;
}

bool CheckKeysUnique(FileDesc2* fd, void* image, unsigned char* clashName) {
  return CheckKeysUnique2(fd, image, clashName, false, -1);
}
