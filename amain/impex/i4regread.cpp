#include "impex/i4regread.h"

#include <string>

#include "defs/d8dict.h"
#include "defs/d8types.h"
#include "records/m4convert.h"

bool RegisterRead(FileDesc2* reg, void* image, M4ImportText& in) {
  if (!reg || !image || M4ILAtEnd(in)) return false;
  auto* bytes = static_cast<unsigned char*>(image);
  FieldDesc* fields = FileFields(reg);
  for (int i = 0; fields && i < reg->fieldCount; i++) {
    const int type = fields[i].type;
    if (type == M4Matrix || type == M4TextField) continue;
    const std::string value = M4ILGet(in, 255);
    if (value.empty()) continue;
    M4DFromCStr(bytes + fields[i].fo, M4Type(type), fields[i].length, value.c_str(), 0, 1);
  }
  M4SkipToEOL(in);
  return true;
}
