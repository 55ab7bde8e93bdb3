#include "links/l4recid.h"

#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "records/m4byteturn.h"
#include "records/m4convert.h"
#include "records/m4fatal.h"
#include "records/m4fields.h"
#include "records/m4progtype.h"

bool IsOstrel2(bool flag) {
  const int type = ProgramType();
  const bool inGroup = type == 7 || type == 8 || type == 13;
  return inGroup ? flag : !flag;
}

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
                      int maxlen) {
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
    std::snprintf(part, sizeof part, "%d", shown);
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
  BuildRecordIdStr(desc, company, image, p, false, 120);
  id.copy_data(p + 1, p[0]);
  return true;
}

bool UnpackRecordIdStr(const std::string& id, FileDesc2** reg, int32_t* company) {
  int32_t c = 0;
  for (char ch : id) {
    if (ch < '0' || ch > '9' || c > 99999) break;
    c = c * 10 + (ch - '0');
  }
  *company = c;
  *reg = nullptr;
  return false;
}
