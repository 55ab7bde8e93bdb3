#include "links/l4recid.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "records/m4companies.h"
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

UnpackedRecordId::UnpackedRecordId(const hstring& id) {
  if (!UnpackRecordIdStrH(id, &reg, &image, &company)) reg = nullptr;
}

UnpackedRecordId::~UnpackedRecordId() {
  if (reg && image) DisposePost(reg, &image);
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
    const std::string text = std::string(" ").append(SegmentText(reg, key, i, image));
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
