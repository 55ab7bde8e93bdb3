#include "defs/d8types.h"

#include <cstring>

#include "base/hstring.h"

namespace {

struct TypeRow {
  const char* name;
  int8_t base;       // own value when the type is its own base
  int8_t image;      // image length
  int8_t align;      // alignment in an image
  int8_t keySeg;     // key-segment length; -1: declared length + 1, even
};

// One row per value 0..62, in value order.
constexpr TypeRow kTypes[kM4TypeCount] = {
    {"M4InvalidType", 0, 0, 2, 0},   {"M4Str", 1, 16, 8, -1},        {"M4Val", 2, 16, 4, 16},
    {"M4Chk", 3, 0, 2, 0},           {"M4Rad", 4, 0, 2, 0},          {"M4Long", 5, 4, 4, 4},
    {"M4Date", 6, 8, 4, 8},          {"M4DateTime", 7, 16, 4, 16},   {"M4DVal", 2, 16, 4, 16},
    {"M4CVal", 2, 16, 4, 16},        {"M4Int", 10, 2, 2, 2},         {"M4xxx1", 11, 0, 2, 0},
    {"M4Label", 12, 0, 2, 0},        {"M4Bool", 13, 0, 2, 0},        {"M4Prcnt", 2, 16, 4, 16},
    {"M4TVal", 2, 16, 4, 16},        {"M4MVal", 2, 16, 4, 16},       {"M4UStr", 1, 16, 8, -1},
    {"M4Mark", 10, 2, 2, 2},         {"M4NLong", 5, 4, 4, 4},        {"M41Val", 2, 16, 4, 16},
    {"M40Val", 2, 16, 4, 16},        {"M4Period", 1, 16, 2, 0},      {"M4UVal", 2, 16, 4, 16},
    {"M4longDateTime", 5, 4, 4, 4},  {"M4Star", 1, 16, 8, -1},       {"M4longDate", 26, 0, 2, 0},
    {"M4Code", 1, 16, 8, -1},        {"M4AppCode", 28, 0, 2, 0},     {"M423Val", 2, 16, 4, 16},
    {"M4Set", 10, 2, 2, 2},          {"M4Matrix", 31, 8, 8, 8},      {"M4StatMat", 32, 8, 8, 8},
    {"M4XStr", 1, 16, 2, 0},         {"M4NegVal", 2, 16, 4, 16},     {"M4Rate", 2, 16, 4, 16},
    {"M45Val", 2, 16, 4, 16},        {"M4UPrcnt", 2, 16, 2, 0},      {"M4Dummy", 38, 0, 2, 0},
    {"M4StrSet", 1, 16, 8, 62},      {"M4TextField", 40, 8, 8, 8},   {"M4Blob", 41, 8, 8, 8},
    {"M4CStr", 1, 16, 8, -1},        {"M4Time", 43, 4, 4, 4},        {"M4STime", 43, 4, 4, 4},
    {"M4Pict", 45, 8, 8, 8},         {"M4RLink", 1, 16, 8, -1},      {"M4PrcStr", 1, 16, 8, -1},
    {"M4String", 48, 0, 2, 0},       {"M4Qty", 2, 16, 4, 16},        {"M4UUID", 50, 20, 4, 20},
    {"M4CalPeriod", 51, 12, 4, 12},  {"M4Duration", 52, 6, 2, 6},    {"M4List", 1, 16, 8, -1},
    {"M4Level", 2, 16, 4, 16},       {"M4Image", 10, 2, 2, 2},       {"M4Softvars", 56, 8, 8, 8},
    {"M4PackedMatrix", 57, 8, 8, 8}, {"M4MlStr", 1, 16, 8, -1},      {"M4ULong64", 59, 8, 8, 8},
    {"M4TokenList", 1, 16, 8, -1},   {"M4PhoneNo", 1, 16, 8, -1},    {"M4RebStr", 1, 16, 8, -1},
};

constexpr bool InTable(int type) { return type >= 0 && type < kM4TypeCount; }

// Every row's base is itself a base of its own.
constexpr bool BasesAreRoots() {
  for (const TypeRow& r : kTypes)
    if (kTypes[r.base].base != r.base) return false;
  return true;
}
static_assert(BasesAreRoots());

}  // namespace

int BaseType(int type) { return InTable(type) ? kTypes[type].base : type; }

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

int ImageLength(int type) {
  if (!InTable(type)) return 0;
  const int base = kTypes[type].base;
  return base >= 1 ? kTypes[base].image : 0;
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
