#include "links/l4recid.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "client/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4byteturn.h"
#include "engine/d4key.h"
#include "records/m4convert.h"
#include "files/f4log.h"
#include "impex/i4textout.h"
#include "records/m4image.h"
#include "engine/d4fatal.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4progtype.h"
#include "records/m4shared.h"

namespace {

// Appends n bytes unless the id would pass maxlen; false then.
bool Put(unsigned char* out, int* total, int maxlen, const void* bytes, int n) {
  if (*total + n > maxlen) return false;
  std::memcpy(out + *total, bytes, size_t(n));
  *total += n;
  return true;
}

}  // namespace

bool BuildRecordIdStr(const FileDesc2* desc, int company, const void* image, unsigned char* out, bool soft,
                      int maxlen, bool bycode) {
  if (!desc) return true;
  if (maxlen > 256) maxlen = 256;
  unsigned char id[256];
  int total = 1;
  char part[16];
  if (company < 0) {
    std::snprintf(part, sizeof part, " ");
  } else {
    int shown = company;
    if (desc->flags & kRegForAllCompanies) shown = desc->companyMap ? desc->companyMap[company] : 0;
    const std::string code = bycode ? GetCompanyCode(shown) : std::string();
    if (!code.empty() && code.size() < sizeof part) std::snprintf(part, sizeof part, "%s", code.c_str());
    else std::snprintf(part, sizeof part, "%d", shown);
  }
  const unsigned char partLength = uint8_t(std::strlen(part));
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

bool UnpackRecordIdBytes(const unsigned char* id, int n, FileDesc2** reg, handle_dummy_struct** image, int32_t* company) {
  *reg = nullptr;
  if (image) *image = nullptr;
  *company = 0;
  if (n > 255) n = 255;
  if (!id || n < 2) return false;
  const int partLength = id[0];
  if (partLength < 1 || 1 + partLength >= n) return false;
  // The company part: a company code, else a decimal number, else 0.
  char part[256];
  std::memcpy(part, id + 1, size_t(partLength));
  part[partLength] = 0;
  const int byCode = CompanyCodeToCompnr(part);
  if (byCode >= 0) {
    *company = byCode;
  } else {
    int32_t number = 0;
    for (int i = 0; i < partLength && part[i] >= '0' && part[i] <= '9' && number <= 99999; ++i)
      number = number * 10 + (part[i] - '0');
    *company = number;
  }
  int at = 1 + partLength;
  const auto* nameEnd = static_cast<const unsigned char*>(std::memchr(id + at, 0, size_t(n - at)));
  if (!nameEnd || nameEnd - (id + at) > kRegisterNameMax || nameEnd == id + at) return false;
  FileDesc2* found = NameToVc(gdefsp, reinterpret_cast<const char*>(id + at));
  if (!found || found->recLength <= 0) return false;
  *reg = found;
  if (!image) return true;
  *image = static_cast<handle_dummy_struct*>(m4malloc(found->recLength));
  std::memset(*image, 0, size_t(found->recLength));
  at = int(nameEnd - id) + 1;
  // The main-key values, as far as the identifier holds them whole.
  const KeyDesc* key = MainKeyKdp(found);
  for (int i = 0; key && i < key->segCount && at < n; ++i) {
    const KeySeg& seg = KeySegs(key)[i];
    if (seg.segFo < 0 || seg.segFo >= found->recLength) break;
    void* field = reinterpret_cast<char*>(*image) + seg.segFo;
    if (BaseType(seg.segType) == M4Str) {
      const int length = id[at];
      if (at + 1 + length > n) break;
      M4DFromStr(field, M4Type(seg.segType), 255, id + at, 0, 0);
      at += 1 + length;
    } else {
      const int length = DataM4Length(id + at, short(seg.segType));
      if (length <= 0 || length > 32 || at + length > n || seg.segFo + length > found->recLength) break;
      std::memcpy(field, id + at, size_t(length));
      ByteTurnField(seg.segType, length, field);
      at += length;
    }
  }
  return true;
}

bool UnpackRecordIdStrH(const hstring& id, FileDesc2** reg, handle_dummy_struct** image, int32_t* company) {
  return UnpackRecordIdBytes(reinterpret_cast<const unsigned char*>(id.data()), id.length(), reg, image, company);
}

bool UnpackRecordIdStr(const std::string& id, FileDesc2** reg, int32_t* company) {
  return UnpackRecordIdBytes(reinterpret_cast<const unsigned char*>(id.data()), int(id.size()), reg, nullptr,
                             company);
}

bool OutOneRecidStr(const hstring& id) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(id.data());
  const int n = id.length();
  if (!bytes || n < 1 || bytes[0] + 1 > n) return false;
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  if (!UnpackRecordIdBytes(bytes, n, &reg, &image, &company) || !reg || !image) {
    if (image) DisposePost(reg, &image);
    return false;
  }
  ExpField(std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]));
  ExpField(reg->tagname[0] ? std::string(reinterpret_cast<const char*>(reg->tagname + 1), reg->tagname[0])
                           : std::string(reg->cname));
  const KeyDesc* key = MainKeyKdp(reg);
  for (int i = 0; key && i < key->segCount; i++) {
    const KeySeg& seg = KeySegs(key)[i];
    ExpField(seg.segFo < 0 ? std::string() : ExpValueText(reinterpret_cast<char*>(image) + seg.segFo, seg.segType, seg.segLength));
  }
  ExpLineEnd();
  DisposePost(reg, &image);
  return true;
}

bool GetRLinkFields(const unsigned char* id, FileDesc2** reg, int32_t* company) {
  FileDesc2* found = nullptr;
  int32_t number = 0;
  const bool known = id && UnpackRecordIdBytes(id + 1, id[0], &found, nullptr, &number);
  if (reg) *reg = found;
  if (company) *company = number;
  return known && found;
}

bool GetRLinkFields(const hstring& id, FileDesc2** reg, int32_t* company) {
  FileDesc2* found = nullptr;
  int32_t number = 0;
  const bool known = UnpackRecordIdBytes(reinterpret_cast<const unsigned char*>(id.data()), id.length(), &found,
                                         nullptr, &number);
  if (reg) *reg = found;
  if (company) *company = number;
  return known && found;
}

namespace {

// The text of main-key segment i of the image (host order); a text
// segment's value as the key builder takes it.
std::string SegmentText(const FileDesc2* reg, const KeyDesc* key, int i, const void* image) {
  const KeySeg& seg = KeySegs(key)[i];
  if (seg.segFo < 0) return std::string();
  const void* field = BaseType(seg.segType) == M4Str ? GetKeySegmentAddr(reg, key->name, i, image, seg.segFo)
                                                     : static_cast<const char*>(image) + seg.segFo;
  unsigned char text[256] = {0};
  M4DToStr(field, M4Type(seg.segType), 0, text, 0);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// The company number of an id's company part (code-or-number), even when
// its register is unknown.
int32_t CompanyOf(const hstring& id) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(id.data());
  const int n = id.length();
  if (!bytes || n < 2 || bytes[0] < 1 || 1 + bytes[0] > n) return 0;
  const std::string part(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
  const int byCode = CompanyCodeToCompnr(part.c_str());
  if (byCode >= 0) return byCode;
  int32_t number = 0;
  for (size_t i = 0; i < part.size() && part[i] >= '0' && part[i] <= '9' && number <= 99999; ++i)
    number = number * 10 + (part[i] - '0');
  return number;
}

}  // namespace

void GetRLinkDebugString(const hstring& id, std::string& out) {
  out.clear();
  if (id.length() <= 0) return;
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  const bool known = UnpackRecordIdStrH(id, &reg, &image, &company) && reg;
  out = std::to_string(known ? company : CompanyOf(id)) + "|";
  if (!known) return;
  out += std::string(reg->cname) + "|";
  // An id without key values ends after the register name's zero byte.
  const auto* bytes = reinterpret_cast<const unsigned char*>(id.data());
  const int at = 1 + bytes[0] + int(std::strlen(reg->cname)) + 1;
  const KeyDesc* key = at < id.length() ? MainKeyKdp(reg) : nullptr;
  for (int i = 0; key && image && i < key->segCount; i++) {
    if (i > 0) out += "|";
    out += SegmentText(reg, key, i, image);
  }
  DisposePost(reg, &image);
}

bool FirstFieldRecordIdStr(const hstring& id, unsigned char* out) {
  out[0] = 0;
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  if (!UnpackRecordIdStrH(id, &reg, &image, &company) || !reg) return false;
  const KeyDesc* key = MainKeyKdp(reg);
  if (key && image && key->segCount > 0) {
    const std::string text = SegmentText(reg, key, 0, image);
    out[0] = uint8_t(text.size() > 255 ? 255 : text.size());
    std::memcpy(out + 1, text.data(), out[0]);
  }
  if (image) DisposePost(reg, &image);
  return true;
}

void AddMainKeyFields(const FileDesc2* reg, const void* image, unsigned char* out) {
  const KeyDesc* key = reg && image ? MainKeyKdp(reg) : nullptr;
  for (int i = 0; key && i < key->segCount; i++) {
    const std::string text = " " + SegmentText(reg, key, i, image);
    const size_t room = size_t(255 - out[0]);
    const size_t n = text.size() < room ? text.size() : room;
    std::memcpy(out + 1 + out[0], text.data(), n);
    out[0] = uint8_t(out[0] + n);
  }
}

void AppendRLinkRecordDebugString(const void* image, std::string& out) {
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  if (!links || !image) return;
  for (const char* name : {"FromRecidStr", "ToRecidStr"}) {
    const FieldDesc* f = FieldNameDescC(links, name);
    std::string text;
    if (f) GetRLinkDebugString(*reinterpret_cast<const hstring*>(static_cast<const char*>(image) + f->fo), text);
    out += name[0] == 'F' ? " fromrecid: " : " torecid: ";
    out += text;
  }
}
