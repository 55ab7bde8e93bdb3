#include "records/m4compare.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "defs/d8dict.h"
#include "engine/d4types.h"
#include "engine/d4keycmp.h"
#include "engine/d4pack.h"
#include "values/m4numtext.h"
#include "files/f4log.h"
#include "records/m4hooks.h"
#include "records/m4convert.h"
#include "records/m4image.h"
#include "records/m4record.h"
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

// The text of one value in a difference line: amounts with 7 decimals and
// their trailing zeros cut down to two decimals (a decimal character left
// last goes too); every other type as the field shows it.
std::string ValueText(int type, int length, const void* value) {
  if (BaseType(type) == M4Val) {
    hstring text;
    ValToStr(static_cast<const m4val*>(value), 7, text);
    std::string out(text.data() ? text.data() : "", size_t(text.length()));
    const size_t point = out.rfind(ThreadDecimalChar());
    if (point != std::string::npos) {
      while (out.size() - point - 1 > 2 && out.back() == '0') out.pop_back();
      if (out.size() == point + 1) out.pop_back();
    }
    return out;
  }
  unsigned char text[256];
  M4DToStr(value, M4Type(type), short(length), text, 0);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// ", "a" <> "b"": the two values of a difference line.
std::string BothValues(int type, int length, const void* a, const void* b) {
  return std::string("\"").append(ValueText(type, length, a)).append("\" <> \"").append(ValueText(type, length, b)).append("\"");
}

// Row n of a rows handle; null past its end.
const char* RowAt(M4Handle rows, int32_t n, int32_t rowLength) {
  const int32_t size = IsLoadedHandle(rows) ? HandleSize(rows) : 0;
  if (int64_t(n + 1) * rowLength > size) return nullptr;
  return reinterpret_cast<const char*>(rows) + int64_t(n) * rowLength;
}

int RowTypeOf(const ArDesc* matrix, const char* row) {
  if (matrix->rowTypes < 2) return 1;
  int16_t stp;
  std::memcpy(&stp, row, 2);
  return stp;
}

// The matrix compared row by row up to the larger row count (a missing
// row is a cleared row); rows of different types differ. column and row
// receive the first difference.
bool CompRowByRow(const FileDesc2* reg, M4Handle ha, M4Handle hb, const uint8_t* skipColumns, int* column,
                  int* row) {
  const ArDesc* matrix = FileMatrix(reg);
  const int32_t rowLength = matrix ? matrix->rowLength : 0;
  if (rowLength <= 0) return true;
  const int32_t countA = IsLoadedHandle(ha) ? HandleSize(ha) / rowLength : 0;
  const int32_t countB = IsLoadedHandle(hb) ? HandleSize(hb) / rowLength : 0;
  // A cleared row of the other side's row type stands in for a missing
  // one; its texts are empty, so it owns nothing.
  std::string cleared(size_t(rowLength), '\0');
  const RowFieldDesc* fields = RowFields(matrix);
  for (int32_t r = 0; r < std::max(countA, countB); r++) {
    const char* ra = RowAt(ha, r, rowLength);
    const char* rb = RowAt(hb, r, rowLength);
    if (!ra || !rb) {
      std::fill(cleared.begin(), cleared.end(), '\0');
      ClearRow2(cleared.data(), reg, int16_t(RowTypeOf(matrix, ra ? ra : rb)));
      (ra ? rb : ra) = cleared.data();
    }
    const int rowType = RowTypeOf(matrix, ra);
    if (rowType != RowTypeOf(matrix, rb)) {
      if (column) *column = 0;
      if (row) *row = int(r);
      return false;
    }
    for (int i = 0; i < matrix->rowFieldCount; i++) {
      if (skipColumns && skipColumns[i]) continue;
      if (i > 0 && fields[i].rowType != rowType) continue;
      if (D4DataCompare(fields[i].type, ra + fields[i].fo, rb + fields[i].fo) == 0) continue;
      if (column) *column = i;
      if (row) *row = int(r);
      return false;
    }
  }
  return true;
}

// Field i of two record images; column and row receive where a matrix
// differs (row stays as it is for a header field).
bool CompareField(FileDesc2* reg, const FieldDesc* fields, int i, const void* a, const void* b, int32_t size,
                  const uint8_t* skipColumns, int* column, int* row, bool log) {
  const void* fa = static_cast<const char*>(a) + fields[i].fo;
  const void* fb = static_cast<const char*>(b) + fields[i].fo;
  bool same;
  if (BaseType(fields[i].type) == M4Matrix) {
    M4Handle ha = static_cast<M4Handle>(GetSlot(fa)), hb = static_cast<M4Handle>(GetSlot(fb));
    same = size == -2 ? CompRowByRow(reg, ha, hb, skipColumns, column, row)
                      : CompMatrix(FileMatrix(reg), ha, hb, size, skipColumns, column, row, log);
  } else {
    same = DoCompareField(fields[i].type, fa, fb);
  }
  if (!same && log)
    LogDiff(std::string("CompareField vc: ") + reg->cname + " field: " + Name(fields[i].name) + " differs, " +
            BothValues(fields[i].type, fields[i].length, fa, fb));
  return same;
}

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
                std::to_string(r) + " differs, " + BothValues(fields[i].type, fields[i].length, fa, fb));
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
    if (CompareField(reg, fields, i, a, b, size, nullptr, nullptr, nullptr, log)) continue;
    equal = false;
    if (!log) break;
  }
  return equal;
}

bool CompPosts(FileDesc2* reg, void* a, void* b, int32_t size, bool log) {
  CopyProtectedFields(reg, b, a);
  return Comp2Posts(reg, a, b, size, log);
}

bool SyncCompPosts(FileDesc2* reg, void* a, void* b, int32_t size, bool log) {
  SyncCopyProtectedFields(reg, b, a);
  return Comp2Posts(reg, a, b, size, log);
}

bool Comp3Posts(FileDesc2* reg, const void* a, const void* b, int32_t size, const uint8_t* skipFields,
                const uint8_t* skipColumns, int* field, int* row, bool log) {
  const FieldDesc* fields = reg ? FileFields(reg) : nullptr;
  for (int i = 0; fields && i < reg->fieldCount; i++) {
    if (skipFields && skipFields[i]) continue;
    int column = -1, at = -1;
    if (CompareField(reg, fields, i, a, b, size, skipColumns, &column, &at, log)) continue;
    const bool inRow = BaseType(fields[i].type) == M4Matrix && at >= 0;
    if (row) *row = inRow ? at : -1;
    if (field) *field = inRow ? column : i;
    return false;
  }
  return true;
}

bool DiffPosts(const record& local, const record& remote, record& conflict) {
  FileDesc2* reg = local.get_fnr();
  FileDesc2* into = conflict.get_fnr();
  if (!reg || !into || remote.get_fnr() != reg) return false;
  conflict.delete_all_rows();
  row line(into);
  hstring text;
  auto add = [&](int32_t rowNumber, const unsigned char* name, const hstring* localValue,
                 const hstring* remoteValue) {
    line.clear();
    line.set_long("Row", rowNumber);
    hstring fieldName;
    fieldName.copyp(reinterpret_cast<const char*>(name));
    line.set_string("FieldName", fieldName);
    line.set_string("LocalValue", localValue ? *localValue : hstring());
    line.set_string("RemoteValue", remoteValue ? *remoteValue : hstring());
    conflict.add_row(line);
  };
  const FieldDesc* fields = FileFields(reg);
  for (int i = 0; fields && i < reg->fieldCount; i++) {
    hstring l, r;
    local.get_as_string(i, l);
    remote.get_as_string(i, r);
    add(-1, fields[i].name, &l, &r);
  }
  if (const ArDesc* matrix = FileMatrix(reg)) {
    const RowFieldDesc* rowFields = RowFields(matrix);
    const int countL = local.count_rows(), countR = remote.count_rows();
    row l(reg), r(reg);
    for (int n = 0; n < std::max(countL, countR); n++) {
      if (n < countL) local.get_row(n, l);
      if (n < countR) remote.get_row(n, r);
      for (int f = 0; f < matrix->rowFieldCount; f++) {
        hstring lv, rv;
        if (n < countL) l.get_as_string(f, lv);
        if (n < countR) r.get_as_string(f, rv);
        add(n, rowFields[f].name, n < countL ? &lv : nullptr, n < countR ? &rv : nullptr);
      }
    }
  }
  hstring vcName;
  vcName.copyc(reg->cname);
  conflict.set_string("Vc", vcName);
  // Equal pairs are dropped from the last row to the first, so the numbers
  // of the rows still to look at do not move.
  row check(into);
  for (int n = conflict.count_rows() - 1; n >= 0; n--) {
    conflict.get_row(n, check);
    hstring l, r;
    check.get_string("LocalValue", l);
    check.get_string("RemoteValue", r);
    if (SameText(&l, &r)) conflict.delete_row(n);
  }
  return conflict.count_rows() > 0;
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
    if (log)
      LogDiff(std::string("CompSBlocks (block name on next line) field: ") + Name(fields[i].name) + " differs, " +
              BothValues(fields[i].type, fields[i].length, fa, fb));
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
