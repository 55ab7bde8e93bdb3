#include "records/m4compare.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "defs/d8dict.h"
#include "defs/d8types.h"
#include "engine/d4keycmp.h"
#include "engine/d4pack.h"
#include "files/f4log.h"
#include "records/m4hooks.h"
#include "records/m4image.h"
#include "records/m4runpack.h"

namespace {

const hstring& Str(const void* p) { return *static_cast<const hstring*>(p); }

bool SameText(const void* a, const void* b) {
  const hstring& x = Str(a);
  const hstring& y = Str(b);
  return x.length() == y.length() && (x.length() == 0 || std::memcmp(x.data(), y.data(), size_t(x.length())) == 0);
}

// A percentage text as packing and unpacking leave it.
void PrcForm(const void* field, hstring& out) {
  const hstring& s = Str(field);
  unsigned char in[256], form[256];
  const int n = s.length() > 255 ? 255 : s.length();
  in[0] = uint8_t(n);
  if (n) std::memcpy(in + 1, s.data(), size_t(n));
  PackPrcStr(in, form);
  RUnpack(form + 1, form[0], out);
}

bool SameRowText(int type, const void* a, const void* b) {
  if (type != M4PrcStr) return SameText(a, b);
  hstring x, y;
  PrcForm(a, x);
  PrcForm(b, y);
  return SameText(&x, &y);
}

std::string Name(const unsigned char* lengthByte) { return std::string(reinterpret_cast<const char*>(lengthByte + 1), lengthByte[0]); }

bool IsHandleBase(int base) {
  return base == M4Matrix || base == M4StatMat || base == M4Dummy || base == M4TextField || base == M4Blob ||
         base == M4Pict || base == M4Softvars || base == M4PackedMatrix;
}

// Bytes of a text handle without its trailing zero bytes.
int TextLength(M4Handle h) {
  if (!IsLoadedHandle(h)) return 0;
  int n = HandleSize(h);
  const char* p = reinterpret_cast<const char*>(h);
  while (n > 0 && p[n - 1] == 0) n--;
  return n;
}

void LogDiff(const std::string& head) { LogCText(head.c_str(), kVerbDebug, nullptr); }

}  // namespace

bool DoCompareField(int type, const void* a, const void* b) {
  const int base = BaseType(type);
  switch (base) {
    case M4Str: return SameText(a, b);
    case M4StatMat: case M4Blob: case M4Pict: case M4Softvars:
      return CompM4Handle(GetSlot(a), GetSlot(b)) == 1;
    case M4TextField: {
      M4Handle x = GetSlot(a), y = GetSlot(b);
      const int n = TextLength(x);
      return n == TextLength(y) && (n == 0 || std::memcmp(x, y, size_t(n)) == 0);
    }
    case M4Dummy: return true;
    case M4PackedMatrix: return CompPackedMatrix(GetSlot(a), GetSlot(b));
  }
  return D4DataCompare(type, a, b) == 0;
}

bool CompMatrix(const ArDesc* matrix, const void* rowsA, const void* rowsB, int32_t size, const uint8_t* skipColumns,
                int* column, int* row, bool log) {
  if (!matrix) {
    LogCText("CompareMatrix (vc name on next line) arp==NIL", kVerbSilent, nullptr);
    return false;
  }
  M4Handle ha = static_cast<M4Handle>(const_cast<void*>(rowsA));
  M4Handle hb = static_cast<M4Handle>(const_cast<void*>(rowsB));
  const int32_t sizeA = IsLoadedHandle(ha) ? HandleSize(ha) : 0;
  const int32_t sizeB = IsLoadedHandle(hb) ? HandleSize(hb) : 0;
  if (size == -1) size = sizeA;
  if (sizeA < size || sizeB != size) {
    LogDiff("CompareMatrix (vc name on next line) sizes differs arsz: " + std::to_string(size) +
            ", h1: " + std::to_string(sizeA) + ", h2: " + std::to_string(sizeB));
    return false;
  }
  const int32_t rowLength = matrix->rowLength;
  if (size == 0 || rowLength <= 0) return true;
  // 32-bit: a 16-bit count wraps past 32,767 rows and compares nothing.
  const int32_t rows = size / rowLength;
  const RowFieldDesc* fields = RowFields(matrix);
  for (int32_t r = 0; r < rows; r++) {
    const char* ra = reinterpret_cast<const char*>(ha) + int64_t(r) * rowLength;
    const char* rb = reinterpret_cast<const char*>(hb) + int64_t(r) * rowLength;
    int rowType = 1;
    if (matrix->rowTypes >= 2) {
      int16_t stp;
      std::memcpy(&stp, ra, 2);
      rowType = stp;
    }
    for (int i = 0; i < matrix->rowFieldCount; i++) {
      if (skipColumns && skipColumns[i]) continue;
      if (i > 0 && fields[i].rowType != rowType) continue;
      const void* fa = ra + fields[i].fo;
      const void* fb = rb + fields[i].fo;
      const bool same = BaseType(fields[i].type) == M4Str ? SameRowText(fields[i].type, fa, fb)
                                                          : D4DataCompare(fields[i].type, fa, fb) == 0;
      if (same) continue;
      if (column) *column = i;
      if (row) *row = int(r);
      if (log)
        LogDiff("CompareMatrix (vc name on next line) field: " + Name(fields[i].name) + " on row " +
                std::to_string(r) + " differs");
      return false;
    }
  }
  return true;
}

bool Comp2Posts(FileDesc2* reg, const void* a, const void* b, int32_t size, bool log) {
  const FieldDesc* fields = reg ? FileFields(reg) : nullptr;
  if (!fields) return true;
  bool equal = true;
  for (int i = 0; i < reg->fieldCount; i++) {
    const void* fa = static_cast<const char*>(a) + fields[i].fo;
    const void* fb = static_cast<const char*>(b) + fields[i].fo;
    const bool same = BaseType(fields[i].type) == M4Matrix
                          ? CompMatrix(FileMatrix(reg), GetSlot(fa), GetSlot(fb), size, nullptr, nullptr, nullptr, log)
                          : DoCompareField(fields[i].type, fa, fb);
    if (same) continue;
    if (log) LogDiff(std::string("CompareField vc: ") + reg->cname + " field: " + Name(fields[i].name) + " differs");
    equal = false;
    if (!log) break;
  }
  return equal;
}

bool CompPosts(FileDesc2* reg, void* a, void* b, int32_t size, bool log) {
  CopyProtectedFields(reg, b, a);
  return Comp2Posts(reg, a, b, size, log);
}

bool CompPostNoMath(FileDesc2* reg, const void* a, const void* b) {
  const FieldDesc* fields = reg ? FileFields(reg) : nullptr;
  for (int i = 0; fields && i < reg->fieldCount; i++) {
    const int base = BaseType(fields[i].type);
    if (IsHandleBase(base)) continue;
    const void* fa = static_cast<const char*>(a) + fields[i].fo;
    const void* fb = static_cast<const char*>(b) + fields[i].fo;
    if (base == M4Str ? !SameText(fa, fb) : D4DataCompare(fields[i].type, fa, fb) != 0) return false;
  }
  return true;
}

bool CompBlocks(const BlockDesc* block, const void* a, const void* b, const void* rowsA, const void* rowsB, bool log) {
  if (!block) return false;
  if (block->kind == 0) return CompMatrix(BlockMatrix(block), rowsA, rowsB, -1, nullptr, nullptr, nullptr, log);
  const FieldDesc* fields = BlockFields(block);
  for (int i = 0; fields && i < block->fieldCount; i++) {
    const int base = BaseType(fields[i].type);
    if (IsHandleBase(base)) continue;
    const void* fa = static_cast<const char*>(a) + fields[i].fo;
    const void* fb = static_cast<const char*>(b) + fields[i].fo;
    if (base == M4Str ? SameText(fa, fb) : D4DataCompare(fields[i].type, fa, fb) == 0) continue;
    if (log) LogDiff(std::string("CompSBlocks (block name on next line) field: ") + Name(fields[i].name) + " differs");
    return false;
  }
  return true;
}

bool CompRows(FileDesc2* reg, const void* rowA, const void* rowB) {
  const ArDesc* matrix = reg ? FileMatrix(reg) : nullptr;
  if (!matrix || !rowA || !rowB) return false;
  const RowFieldDesc* fields = RowFields(matrix);
  for (int i = 0; i < matrix->rowFieldCount; i++) {
    if (fields[i].type == M4Dummy || fields[i].type == M4PackedMatrix) continue;
    const void* fa = static_cast<const char*>(rowA) + fields[i].fo;
    const void* fb = static_cast<const char*>(rowB) + fields[i].fo;
    const bool same = BaseType(fields[i].type) == M4Str ? SameRowText(fields[i].type, fa, fb)
                                                        : D4DataCompare(fields[i].type, fa, fb) == 0;
    if (!same) return false;
  }
  return true;
}
