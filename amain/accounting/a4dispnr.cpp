#include "accounting/a4dispnr.h"

#include <cstdint>
#include <cstring>

#include "accounting/a4transcodes.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "records/m4fields.h"

namespace {

// A 16- or 32-bit integer field at the offset, by its type.
int32_t IntAt(const void* image, int fo, int type) {
  const char* p = static_cast<const char*>(image) + fo;
  if (BaseType(type) == M4Long) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

bool DisplayNumber(const FileDesc2* reg, const void* image, const char* numberField, unsigned char* out) {
  out[0] = 0;
  const FieldDesc* year = FieldFdescC(reg, "IntYc");
  const FieldDesc* number = FieldFdescC(reg, numberField);
  if (!year || !number) return false;
  ToStrTRCode(out, int16_t(IntAt(image, year->fo, year->type)), IntAt(image, number->fo, number->type));
  return true;
}

const RowFieldDesc* RowField(const FileDesc2* reg, const char* name) {
  unsigned char p[64];
  const size_t n = std::strlen(name);
  p[0] = uint8_t(n);
  std::memcpy(p + 1, name, n);
  return RowFieldNameDesc(reg, p);
}

}  // namespace

bool TRExtYc(const FileDesc2* reg, const void* image, unsigned char* out) {
  return DisplayNumber(reg, image, "Number", out);
}

bool LiqInfoExtYc(const FileDesc2* reg, const void* image, unsigned char* out) {
  return DisplayNumber(reg, image, "TransNr", out);
}

void TRDExtYc(const FileDesc2* reg, const void* rowImage, unsigned char* out) {
  const RowFieldDesc* stp = RowField(reg, "stp");
  const RowFieldDesc* year = RowField(reg, "CorrYc");
  const RowFieldDesc* number = RowField(reg, "CorrNr");
  if (!stp || !year || !number) return;
  const int32_t type = IntAt(rowImage, stp->fo, stp->type);
  if (type != 3 && type != 4) return;
  ToStrTRCode(out, int16_t(IntAt(rowImage, year->fo, year->type)), IntAt(rowImage, number->fo, number->type));
}

void BankRecWExtYc(const FileDesc2* reg, const void* rowImage, unsigned char* out) {
  const RowFieldDesc* year = RowField(reg, "IntYc");
  const RowFieldDesc* number = RowField(reg, "Number");
  out[0] = 0;
  if (!year || !number) return;
  ToStrTRCode(out, int16_t(IntAt(rowImage, year->fo, year->type)), IntAt(rowImage, number->fo, number->type));
  if (out[0] == 1 && out[1] == '0') out[0] = 0;
}
