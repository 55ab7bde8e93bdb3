#include "engine/d4types.h"

#include <cstring>

#include "base/hstring.h"

namespace {

using d4types_detail::kTypes;
using d4types_detail::TypeRow;

constexpr bool InTable(int type) { return type >= 0 && type < kM4TypeCount; }

// Every row's base is itself a base of its own.
constexpr bool BasesAreRoots() {
  for (const TypeRow& r : kTypes)
    if (kTypes[r.base].base != r.base) return false;
  return true;
}
static_assert(BasesAreRoots());

}  // namespace

short BaseTypeSlow(short type) { return short(BaseType(type)); }

void M4TypName(M4Type type, hstring& out) {
  out.copyc("");
  if (type == M4NoType) out.copyc("M4NoType");
  else if (InTable(type)) out.copyc(kTypes[type].name);
}

int M4NameToTyp(const hstring& name) {
  for (int t = 0; t < kM4TypeCount; ++t)
    if (name.eqc(kTypes[t].name)) return t;
  return M4NoType;
}

int DataM4MaxLength(m4envtype*, short type, short) { return ImageLength(type); }

int TypeAlignment(int type) { return InTable(type) ? kTypes[type].align : 2; }

int DataM4MaxLength2(short type, short declaredLength, unsigned char) {
  if (type < 1 || type >= kM4TypeCount) return 0;
  const int seg = kTypes[type].keySeg;
  if (seg >= 0) return seg;
  return (declaredLength + 2) & ~1;
}

bool IsHandleType(int type) {
  switch (type) {
    case M4Matrix:
    case M4StatMat:
    case M4TextField:
    case M4Blob:
    case M4Pict:
    case M4Softvars:
    case M4PackedMatrix:
      return true;
    default:
      return false;
  }
}
