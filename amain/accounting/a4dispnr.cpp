#include "accounting/a4dispnr.h"

#include <cstring>

#include "base/hstring.h"
#include "defs/d8dict.h"
#include "records/m4convert.h"
#include "records/m4fields.h"

namespace {

bool DisplayNumber(const FileDesc2* reg, const void* image, const char* numberField, unsigned char* out) {
  out[0] = 0;
  const FieldDesc* year = FieldFdescC(reg, "IntYc");
  const FieldDesc* number = FieldFdescC(reg, numberField);
  if (!year || !number) return false;
  const char* base = static_cast<const char*>(image);
  hstring text, part;
  M4DToHStr(base + year->fo, M4Type(year->type), 0, text, 0);
  if (text.length() > 0) text.catc(".");
  M4DToHStr(base + number->fo, M4Type(number->type), 0, part, 0);
  text.cat(part);
  text.topstr(reinterpret_cast<char*>(out), 255);
  return true;
}

}  // namespace

bool TRExtYc(const FileDesc2* reg, const void* image, unsigned char* out) {
  return DisplayNumber(reg, image, "Number", out);
}

bool LiqInfoExtYc(const FileDesc2* reg, const void* image, unsigned char* out) {
  return DisplayNumber(reg, image, "TransNr", out);
}
