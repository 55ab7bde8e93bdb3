#include "records/m4recid.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4byteturn.h"
#include "engine/d4fatal.h"
#include "engine/d4key.h"
#include "files/f4log.h"
#include "records/m4convert.h"
#include "records/m4fields.h"
#include "records/m4rechooks.h"
#include "records/m4image.h"
#include "records/m4shared.h"

namespace {

// Appends n bytes unless the id would pass maxlen; false then.
bool Put(unsigned char* out, int* total, int maxlen, const void* bytes, int n) {
  if (*total + n > maxlen) return false;
  std::memcpy(out + *total, bytes, size_t(n));
  *total += n;
  return true;
}

std::string CompanyCodeOf(int company) { return gRecordsHooks.companyCode(company); }

}  // namespace


bool BuildRecordIdStr(const FileDesc2* desc, int company, const void* image, unsigned char* out, bool soft,
                      int maxlen, bool bycode) {
  if (!desc) return true;
  if (maxlen > 256) maxlen = 256;
  unsigned char id[256];
  int total = 1;
  // The company part: its code, or its number in decimal (written by
  // hand: every journaled write builds an id).
  char part[16];
  size_t partSize = 0;
  if (company < 0) {
    part[partSize++] = ' ';
  } else {
    int shown = company;
    if (desc->flags & kRegForAllCompanies) shown = desc->companyMap ? desc->companyMap[company] : 0;
    const std::string code = bycode ? CompanyCodeOf(shown) : std::string();
    if (!code.empty() && code.size() < sizeof part) {
      std::memcpy(part, code.data(), code.size());
      partSize = code.size();
    } else {
      partSize = size_t(std::to_chars(part, part + sizeof part, shown).ptr - part);
    }
  }
  const unsigned char partLength = uint8_t(partSize);
  bool fits = Put(id, &total, maxlen, &partLength, 1) && Put(id, &total, maxlen, part, partLength) &&
              Put(id, &total, maxlen, desc->cname, int(std::strlen(desc->cname)) + 1);
  const KeyDesc* key = image ? MainKeyKdp(desc) : nullptr;
  for (int i = 0; fits && key && i < key->segCount; ++i) {
    const KeySeg& seg = KeySegs(key)[i];
    if (seg.segFo < 0) M4Fatal("BuildRecordIdStr syntfield", nullptr, M4NoType);
    const void* field = static_cast<const char*>(image) + seg.segFo;
    if (BaseType(seg.segType) == M4Str) {
      field = GetKeySegmentAddr(desc, key->name, i, image, seg.segFo);
      unsigned char text[256];
      M4DToStr(field, M4Type(seg.segType), 0, text, 0);
      fits = Put(id, &total, maxlen, text, text[0] + 1);
    } else {
      unsigned char value[32];
      const int n = DataM4Length(field, short(seg.segType));
      std::memcpy(value, field, size_t(n));
      ByteTurnField(seg.segType, n, value);
      fits = Put(id, &total, maxlen, value, n);
    }
  }
  if (!fits) {
    if (soft) return false;
    M4Fatal("BuildRecordIdStr koff>maxlen;", &total, M4Long);
  }
  id[0] = uint8_t(total - 1);
  std::memcpy(out, id, size_t(total));
  return true;
}

bool BuildRecordIdStrH(const FileDesc2* desc, int company, const void* image, hstring& id) {
  if (!desc) return true;
  unsigned char p[256];
  if (!BuildRecordIdStr(desc, company, image, p, true, kRecordIdMaxH)) {
    // A main key too long for an id: the caller passes that record over.
    id.copyc("");
    LogCText((std::string("record id of ") + desc->cname + " is longer than " + std::to_string(kRecordIdMaxH) +
              " bytes; the record is passed over")
                 .c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  id.copy_data(p + 1, p[0]);
  return true;
}

namespace {

// The company and the register name of an id of n bytes (n at most 255):
// *nameAt the name's first byte, *nameEnd its closing zero. False when the
// id holds no such parts.
bool ParseIdHead(const unsigned char* id, int n, int32_t* company, const unsigned char** nameAt,
                 const unsigned char** nameEnd) {
  if (!id || n < 2) return false;
  const int partLength = id[0];
  if (partLength < 1 || 1 + partLength >= n) return false;
  // The company part: a company code, else a decimal number, else 0. A
  // code is one to four digits naming company 1 or above, which is the
  // number its digits read as: both come from the leading digits, read
  // in place.
  const unsigned char* part = id + 1;
  int32_t number = 0;
  for (int i = 0; i < partLength && part[i] >= '0' && part[i] <= '9' && number <= 99999; ++i)
    number = number * 10 + (part[i] - '0');
  *company = number;
  const int at = 1 + partLength;
  const auto* end = static_cast<const unsigned char*>(std::memchr(id + at, 0, size_t(n - at)));
  if (!end || end - (id + at) > kRegisterNameMax || end == id + at) return false;
  *nameAt = id + at;
  *nameEnd = end;
  return true;
}

// Puts the main-key values the id holds whole from at on into the
// zero-filled image of reg.
void FillIdKey(const FileDesc2* reg, const unsigned char* id, int at, int n, void* image) {
  const KeyDesc* key = MainKeyKdp(reg);
  for (int i = 0; key && i < key->segCount && at < n; ++i) {
    const KeySeg& seg = KeySegs(key)[i];
    if (seg.segFo < 0 || seg.segFo >= reg->recLength) break;
    void* field = static_cast<char*>(image) + seg.segFo;
    if (BaseType(seg.segType) == M4Str) {
      const int length = id[at];
      if (at + 1 + length > n) break;
      M4DFromStr(field, M4Type(seg.segType), 255, id + at, 0, 0);
      at += 1 + length;
    } else {
      const int length = DataM4Length(id + at, short(seg.segType));
      if (length <= 0 || length > 32 || at + length > n || seg.segFo + length > reg->recLength) break;
      std::memcpy(field, id + at, size_t(length));
      ByteTurnField(seg.segType, length, field);
      at += length;
    }
  }
}

}  // namespace

bool UnpackRecordIdBytes(const unsigned char* id, int n, FileDesc2** reg, handle_dummy_struct** image, int32_t* company) {
  *reg = nullptr;
  if (image) *image = nullptr;
  *company = 0;
  if (n > 255) n = 255;
  const unsigned char* nameAt = nullptr;
  const unsigned char* nameEnd = nullptr;
  if (!ParseIdHead(id, n, company, &nameAt, &nameEnd)) return false;
  FileDesc2* found = NameToVc(gdefsp, reinterpret_cast<const char*>(nameAt));
  if (!found || found->recLength <= 0) return false;
  *reg = found;
  if (!image) return true;
  *image = static_cast<handle_dummy_struct*>(m4malloc(found->recLength));
  std::memset(*image, 0, size_t(found->recLength));
  FillIdKey(found, id, int(nameEnd - id) + 1, n, *image);
  return true;
}

RecordIdImage::~RecordIdImage() {
  if (reg_ && image_) DisposePost(reg_, &image_);
}

bool RecordIdImage::unpack(const hstring& text, FileDesc2** reg, handle_dummy_struct** image, int32_t* company) {
  *reg = nullptr;
  *image = nullptr;
  *company = 0;
  const auto* id = reinterpret_cast<const unsigned char*>(text.data());
  const int n = text.length() > 255 ? 255 : text.length();
  const unsigned char* nameAt = nullptr;
  const unsigned char* nameEnd = nullptr;
  if (!ParseIdHead(id, n, company, &nameAt, &nameEnd)) return false;
  const size_t nameLength = size_t(nameEnd - nameAt);
  FileDesc2* found = reg_;
  if (!found || nameLength != nameLength_ || std::memcmp(name_, nameAt, nameLength) != 0) {
    found = NameToVc(gdefsp, reinterpret_cast<const char*>(nameAt));
    if (!found || found->recLength <= 0) return false;
    std::memcpy(name_, nameAt, nameLength);
    nameLength_ = nameLength;
  }
  if (found != reg_) {
    if (reg_ && image_) DisposePost(reg_, &image_);
    reg_ = found;
    image_ = static_cast<handle_dummy_struct*>(m4malloc(found->recLength));
    if (!image_) {
      reg_ = nullptr;
      return false;
    }
  } else {
    // What the last record read into the image owned goes first.
    DisposePostHandle(found, image_);
  }
  std::memset(image_, 0, size_t(found->recLength));
  FillIdKey(found, id, int(nameEnd - id) + 1, n, image_);
  *reg = found;
  *image = image_;
  return true;
}

bool UnpackRecordIdStrH(const hstring& id, FileDesc2** reg, handle_dummy_struct** image, int32_t* company) {
  return UnpackRecordIdBytes(reinterpret_cast<const unsigned char*>(id.data()), id.length(), reg, image, company);
}

bool UnpackRecordIdStr(const std::string& id, FileDesc2** reg, int32_t* company) {
  return UnpackRecordIdBytes(reinterpret_cast<const unsigned char*>(id.data()), int(id.size()), reg, nullptr,
                             company);
}

