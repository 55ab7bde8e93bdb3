// Handle slots, blank values and row buffers of record images.

#include "engine/d4slots.h"

#include <cstring>
#include <new>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "engine/d4layout.h"
#include "values/m4date.h"
#include "values/m4val.h"

namespace d4slot {

// Frees the string buffer of a field; the field becomes the empty string.
void FreeStr(void* field) {
  static_cast<hstring*>(field)->~hstring();
  new (field) hstring();
}

void FreeSlot(void* field) {
  M4Handle h = GetSlot(field);
  if (IsLoadedHandle(h)) m4free(h);
  SetSlot(field, nullptr);
}

void SetBlank(void* field, int type, bool inRecord) {
  switch (BaseType(type)) {
    case M4Val:
      SetM4ValBlank(static_cast<m4val*>(field));
      break;
    case M4Long: {
      const int32_t v = -1;
      std::memcpy(field, &v, 4);
      break;
    }
    case M4Int:
      std::memset(field, 0, 2);
      break;
    case M4Time:
      std::memset(field, 0xFF, 4);
      break;
    case M4Duration:
      std::memset(field, 0xFF, sizeof(M4DurationRec));
      break;
    case M4ULong64:
      std::memset(field, inRecord ? 0xFF : 0, 8);
      break;
    default:
      break;
  }
}

void DisposeRowsBuffers(const ImageLayout& l, M4Handle rows) {
  const ArDesc* a = l.matrix;
  if (!a) return;
  if (!l.rowsUniform) {
    ForEachRow(rows, a->rowLength, [&](char* row) { DisposeRowBuffers(a, row); });
    return;
  }
  if (l.rowOwnedCount == 0) return;
  ForEachRow(rows, a->rowLength, [&](char* row) {
    for (int k = 0; k < l.rowOwnedCount; ++k) {
      char* at = row + l.rowOwned[k].fo;
      if (l.rowOwned[k].kind != ImageLayout::kOwnsText) FreeSlot(at);
      else if (at[4] != 0) FreeStr(at);  // a text kept in place owns nothing
    }
  });
}

// Frees the rows and their buffers of a matrix slot; the slot becomes null.
void DisposeMatrixSlot(const FileDesc2* desc, void* field) {
  M4Handle h = GetSlot(field);
  if (IsLoadedHandle(h)) {
    // The rows go with the handle: only the blocks they own are freed.
    if (desc) DisposeRowsBuffers(LayoutOf(desc), h);
    m4free(h);
  }
  SetSlot(field, nullptr);
}

}  // namespace d4slot

M4Handle GetSlot(const void* field) {
  M4Handle h;
  std::memcpy(&h, field, sizeof h);
  return h;
}

void SetSlot(void* field, M4Handle h) { std::memcpy(field, &h, sizeof h); }

int HandleSize(M4Handle h) { return IsLoadedHandle(h) ? m4blocksize(h) : 0; }

bool M4DIsDefault(const void* value, int type) {
  switch (BaseType(type)) {
    case M4Str:
      return static_cast<const hstring*>(value)->length() == 0;
    case M4Val:
      return M4ValBlankTest(static_cast<const m4val*>(value));
    case M4Long: {
      int32_t v;
      std::memcpy(&v, value, 4);
      return v == -1;
    }
    case M4Date:
      return static_cast<const m4date*>(value)->year == 0;
    case M4Int: {
      int16_t v;
      std::memcpy(&v, value, 2);
      return v == 0;
    }
    case M4Matrix:
    case M4StatMat:
    case M4TextField:
    case M4Blob:
    case M4Softvars:
    case M4PackedMatrix:
      return HandleSize(GetSlot(value)) == 0;
    case M4Time:
      return static_cast<const uint8_t*>(value)[0] == 0xFF;
    case M4Duration: {
      int16_t v;
      std::memcpy(&v, value, 2);
      return v == -1;
    }
    case M4ULong64: {
      uint64_t v;
      std::memcpy(&v, value, 8);
      return v == 0;
    }
    case M4Dummy:
      return true;
    default:
      return false;
  }
}

void M4DSetDefault(const FileDesc2* desc, void* value, int type) {
  switch (BaseType(type)) {
    case M4Str:
      d4slot::FreeStr(value);
      return;
    case M4Val:
      SetM4ValBlank(static_cast<m4val*>(value));
      return;
    case M4Long:
      d4slot::SetBlank(value, M4Long, true);
      return;
    case M4Date:
      static_cast<m4date*>(value)->year = 0;
      return;
    case M4Int:
      std::memset(value, 0, 2);
      return;
    case M4Matrix:
      if (type == M4Matrix) d4slot::DisposeMatrixSlot(desc, value);
      else d4slot::FreeSlot(value);
      return;
    case M4StatMat:
    case M4TextField:
    case M4Blob:
    case M4Softvars:
    case M4PackedMatrix:
      d4slot::FreeSlot(value);
      return;
    case M4Time:
      static_cast<uint8_t*>(value)[0] = 0xFF;
      return;
    case M4Duration: {
      const int16_t v = -1;
      std::memcpy(value, &v, 2);
      return;
    }
    case M4ULong64:
      std::memset(value, 0, 8);
      return;
    default:
      return;
  }
}

void DisposeRowBuffers(const ArDesc* matrix, void* row) {
  if (!matrix || !row) return;
  DisposeRowBuffersOfType(matrix, row, d4slot::RowStp(row));
}

void DisposeRowBuffersOfType(const ArDesc* matrix, void* row, int stp) {
  if (!matrix || !row) return;
  const RowFieldDesc* fields = RowFields(matrix);
  for (int i = 0; i < matrix->rowFieldCount; ++i) {
    const RowFieldDesc& f = fields[i];
    if (!d4slot::Applies(matrix, f, stp)) continue;
    if (BaseType(f.type) == M4Str) d4slot::FreeStr(d4slot::At(row, f.fo));
    else if (f.type == M4PackedMatrix) d4slot::FreeSlot(d4slot::At(row, f.fo));
  }
}

void GetDBPStr(const hstring* field, unsigned char* out) { field->topstr(reinterpret_cast<char*>(out), 255); }
