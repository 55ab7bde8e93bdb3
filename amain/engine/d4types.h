// Field types of the data dictionary: the M4Type values with their names,
// base types, image lengths, alignments and key-segment lengths.
//
// The values and names are frozen: text backups write the names into their
// field definitions, packed value strings and the stored record encoding
// carry the values.
#pragma once

#include <cstdint>

class hstring;
struct m4envtype;

enum M4Type : int32_t {
  M4NoType = -1,
  M4InvalidType = 0,
  M4Str = 1,
  M4Val = 2,
  M4Chk = 3,
  M4Rad = 4,
  M4Long = 5,
  M4Date = 6,
  M4DateTime = 7,
  M4DVal = 8,
  M4CVal = 9,
  M4Int = 10,
  M4xxx1 = 11,
  M4Label = 12,
  M4Bool = 13,
  M4Prcnt = 14,
  M4TVal = 15,
  M4MVal = 16,
  M4UStr = 17,
  M4Mark = 18,
  M4NLong = 19,
  M41Val = 20,
  M40Val = 21,
  M4Period = 22,
  M4UVal = 23,
  M4longDateTime = 24,
  M4Star = 25,
  M4longDate = 26,
  M4Code = 27,
  M4AppCode = 28,
  M423Val = 29,
  M4Set = 30,
  M4Matrix = 31,
  M4StatMat = 32,
  M4XStr = 33,
  M4NegVal = 34,
  M4Rate = 35,
  M45Val = 36,
  M4UPrcnt = 37,
  M4Dummy = 38,
  M4StrSet = 39,
  M4TextField = 40,
  M4Blob = 41,
  M4CStr = 42,
  M4Time = 43,
  M4STime = 44,
  M4Pict = 45,
  M4RLink = 46,
  M4PrcStr = 47,
  M4String = 48,
  M4Qty = 49,
  M4UUID = 50,
  M4CalPeriod = 51,
  M4Duration = 52,
  M4List = 53,
  M4Level = 54,
  M4Image = 55,
  M4Softvars = 56,
  M4PackedMatrix = 57,
  M4MlStr = 58,
  M4ULong64 = 59,
  M4TokenList = 60,
  M4PhoneNo = 61,
  M4RebStr = 62,
};

constexpr int kM4TypeCount = 63;  // values 0..62

// The type table, read through the functions below.
namespace d4types_detail {

struct TypeRow {
  const char* name;
  int8_t base;       // own value when the type is its own base
  int8_t image;      // image length
  int8_t align;      // alignment in an image
  int8_t keySeg;     // key-segment length; -1: declared length + 1, even
};

// One row per value 0..62, in value order.
inline constexpr TypeRow kTypes[kM4TypeCount] = {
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

}  // namespace d4types_detail

// The type's base type: the type whose storage it shares. Values outside
// 0..62 come back unchanged. Inline: every field of every image asks it.
inline int BaseType(int type) {
  return type >= 0 && type < kM4TypeCount ? d4types_detail::kTypes[type].base : type;
}
// The same, under the name the definitions and the engine call.
short BaseTypeSlow(short type);
// The type's name into out; empty for a value outside -1..62.
void M4TypName(M4Type type, hstring& out);
// The type of the name, compared exactly; -1 (M4NoType) when none.
int M4NameToTyp(const hstring& name);
// The bytes a field of the type takes in a record image (its base type's);
// 0 outside 1..62. The first and third arguments are not read.
int DataM4MaxLength(m4envtype* env, short type, short unused);
inline int ImageLength(int type) {
  if (type < 0 || type >= kM4TypeCount) return 0;
  const int base = d4types_detail::kTypes[type].base;
  return base >= 1 ? d4types_detail::kTypes[base].image : 0;
}
// The alignment of a field of the type in an image (the type's own, not
// its base type's): 2, 4 or 8. 2 outside 0..62.
int TypeAlignment(int type);
// The bytes a key segment over a field of the type takes: for string types
// the declared length + 1 rounded up to even. 0 outside 1..62.
int DataM4MaxLength2(short type, short declaredLength, unsigned char unused);

// Field types whose image slot holds an allocator handle (or the
// not-loaded marker): the matrix rows and the handle kinds.
bool IsHandleType(int type);
