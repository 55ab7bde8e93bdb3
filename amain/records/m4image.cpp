#include "records/m4image.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4exit.h"
#include "base/m4hand.h"
#include "base/m4runmodes.h"
#include "records/m4companies.h"
#include "engine/d4layout.h"
#include "engine/d4slots.h"
#include "files/f4log.h"
#include "records/m4convert.h"
#include "records/m4progtype.h"
#include "values/m4date.h"
#include "values/m4val.h"

namespace {

hstring* Str(void* field) { return static_cast<hstring*>(field); }
const hstring* Str(const void* field) { return static_cast<const hstring*>(field); }

// Whether a text field keeps its bytes in place: hstring's inline form,
// whose form byte (after the 32-bit length) is 0. A raw copy of such a
// field owns its bytes already.
bool TextInPlace(const void* field) { return static_cast<const unsigned char*>(field)[4] == 0; }

// A copy of the bytes the field points at, placed in the field without
// freeing what it pointed at (it belongs to the source).
void OwnStrCopy(void* field) {
  if (TextInPlace(field)) return;
  alignas(hstring) char bytes[sizeof(hstring)];
  std::memcpy(bytes, field, sizeof bytes);
  new (field) hstring(*reinterpret_cast<const hstring*>(bytes));
}

void DupSlot(void* field) {
  M4Handle h = GetSlot(field);
  if (IsLoadedHandle(h)) SetSlot(field, DupM4Handle(h));
}

int RowLengthOf(const FileDesc2* desc) {
  const ArDesc* a = d4slot::MatrixOf(desc);
  return a ? a->rowLength : 0;
}

// Frees what a field of the layout plan's owned list owns.
void DisposeOwned(const FileDesc2* desc, void* field, ImageLayout::Owner kind) {
  switch (kind) {
    case ImageLayout::kOwnsText:
      d4slot::FreeStr(field);
      return;
    case ImageLayout::kOwnsRows:
      d4slot::DisposeMatrixSlot(desc, field);
      return;
    case ImageLayout::kOwnsHandle:
      d4slot::FreeSlot(field);
      return;
  }
}

// Gives a raw copy of an owned field its own buffer.
void FixupOwned(const FileDesc2* desc, void* field, ImageLayout::Owner kind) {
  switch (kind) {
    case ImageLayout::kOwnsRows: {
      M4Handle from = GetSlot(field);
      if (!IsLoadedHandle(from)) return;
      M4Handle to = nullptr;
      CopyMatrix(desc, &from, &to, M4Matrix);
      SetSlot(field, to);
      return;
    }
    case ImageLayout::kOwnsHandle:
      DupSlot(field);
      return;
    case ImageLayout::kOwnsText:
      OwnStrCopy(field);
      return;
  }
}

// Gives every row of a raw copy of a register's rows its own buffers.
void FixupRows(const ImageLayout& l, M4Handle rows) {
  const ArDesc* a = l.matrix;
  if (!l.rowsUniform) {
    d4slot::ForEachRow(rows, a->rowLength, [&](char* row) { FixupRow(a, row); });
    return;
  }
  if (l.rowOwnedCount == 0) return;
  d4slot::ForEachRow(rows, a->rowLength, [&](char* row) {
    for (int k = 0; k < l.rowOwnedCount; ++k) {
      char* field = row + l.rowOwned[k].fo;
      if (l.rowOwned[k].kind == ImageLayout::kOwnsText) OwnStrCopy(field);
      else DupSlot(field);
    }
  });
}

void ReportCopyToNull() {
  static const unsigned char kText[] = "\x15" "CopyPost topostp==NIL";
  if (CompanyProgMode(0, 0) == 0 && ServingClient()) LogCText("CopyPost topostp==NIL", kVerbSilent, nullptr);
  else SysErrorStr(kText);
}

}  // namespace

// ---------------------------------------------------------------------------
// Register images

void ClearRecord(const FileDesc2* desc, void* image) {
  if (!desc || !image) return;
  const FieldDesc* fields = FileFields(desc);
  for (int i = 0; i < desc->fieldCount; ++i) {
    void* field = d4slot::At(image, fields[i].fo);
    if (BaseType(fields[i].type) == M4Str) d4slot::FreeStr(field);
    else d4slot::SetBlank(field, fields[i].type, true);
  }
}

void RecordClear(const FileDesc2* desc, void* image) {
  if (!desc || !image) return;
  const ImageLayout& l = LayoutOf(desc);
  // The buffers go first; the blank image then leaves the empty texts and
  // null handles, so a text kept in place needs nothing here.
  for (int i = 0; i < l.ownedCount; ++i) {
    void* field = d4slot::At(image, l.owned[i].fo);
    if (l.owned[i].kind != ImageLayout::kOwnsText || !TextInPlace(field)) DisposeOwned(desc, field, l.owned[i].kind);
  }
  std::memcpy(image, l.blank, size_t(l.recLength));
}

void DisposePostHandle(const FileDesc2* desc, void* image) {
  if (!desc || !image) return;
  const ImageLayout& l = LayoutOf(desc);
  for (int i = 0; i < l.ownedCount; ++i) DisposeOwned(desc, d4slot::At(image, l.owned[i].fo), l.owned[i].kind);
}

void DisposeFidePostHandle(const FileDesc2* desc, void* image) { DisposePostHandle(desc, image); }

void DisposePost(const FileDesc2* desc, M4Handle* handle) {
  if (!handle || !*handle) return;
  if (*handle != NotLoadedMarker()) {
    DisposePostHandle(desc, *handle);
    m4free(*handle);
  }
  *handle = nullptr;
}

void DisposeFidePost(const FileDesc2* desc, M4Handle* handle) { DisposePost(desc, handle); }

void Dispose2PostHandle(const FileDesc2* desc, void* image) {
  if (!desc || !image) return;
  const bool localMail = std::strcmp(desc->cname, "LocalMailVc") == 0;
  const bool mail = std::strcmp(desc->cname, "MailVc") == 0;
  const FieldDesc* fields = FileFields(desc);
  for (int i = 0; i < desc->fieldCount; ++i) {
    const FieldDesc& f = fields[i];
    if (!IsHandleType(f.type)) continue;
    if ((localMail && f.fo == 48) || (mail && f.fo == 80)) continue;
    void* field = d4slot::At(image, f.fo);
    if (GetSlot(field) == NotLoadedMarker()) continue;
    if (f.type == M4Matrix) d4slot::DisposeMatrixSlot(desc, field);
    else d4slot::FreeSlot(field);
    SetSlot(field, NotLoadedMarker());
  }
}

void CopyPost(const FileDesc2* desc, const void* from, void* to) {
  if (!to) return ReportCopyToNull();
  if (from == to || !desc || !from) return;
  const ImageLayout& l = LayoutOf(desc);
  // What to owns goes first (a text kept in place owns nothing).
  for (int i = 0; i < l.ownedCount; ++i) {
    void* field = d4slot::At(to, l.owned[i].fo);
    if (l.owned[i].kind != ImageLayout::kOwnsText || !TextInPlace(field)) DisposeOwned(desc, field, l.owned[i].kind);
  }
  std::memcpy(to, from, size_t(desc->recLength));
  for (int i = 0; i < l.ownedCount; ++i) FixupOwned(desc, d4slot::At(to, l.owned[i].fo), l.owned[i].kind);
}

void CopyPostWithoutHandles(const FileDesc2* desc, const void* from, void* to) {
  if (!to) return ReportCopyToNull();
  if (!desc || !from) return;
  if (from == to) {
    // Nothing was copied: the handles to drop are this image's own.
    const FieldDesc* fields = FileFields(desc);
    for (int i = 0; i < desc->fieldCount; ++i)
      if (fields[i].type == M4Matrix) d4slot::DisposeMatrixSlot(desc, d4slot::At(to, fields[i].fo));
      else if (IsHandleType(fields[i].type) && fields[i].type != M4PackedMatrix) d4slot::FreeSlot(d4slot::At(to, fields[i].fo));
    return;
  }
  DisposePostHandle(desc, to);
  std::memcpy(to, from, size_t(desc->recLength));
  const FieldDesc* fields = FileFields(desc);
  for (int i = 0; i < desc->fieldCount; ++i) {
    const FieldDesc& f = fields[i];
    void* field = d4slot::At(to, f.fo);
    if (f.type == M4PackedMatrix) DupSlot(field);
    else if (IsHandleType(f.type)) SetSlot(field, nullptr);
    else if (BaseType(f.type) == M4Str) OwnStrCopy(field);
  }
}

void CopyPostIgnoreHandles(const FileDesc2* desc, const void* from, void* to) {
  if (!to) return ReportCopyToNull();
  if (!desc || !from || from == to) return;
  std::memcpy(to, from, size_t(desc->recLength));
  const FieldDesc* fields = FileFields(desc);
  for (int i = 0; i < desc->fieldCount; ++i) {
    const FieldDesc& f = fields[i];
    void* field = d4slot::At(to, f.fo);
    if (f.type == M4PackedMatrix) DupSlot(field);
    else if (BaseType(f.type) == M4Str) OwnStrCopy(field);
  }
}

bool IsRecordCorrupted(const void* image, const FileDesc2* desc, const BlockDesc*) {
  if (!desc || !image || desc->fieldCount == 0) return true;
  const FieldDesc* fields = FileFields(desc);
  for (int i = 0; i < desc->fieldCount; ++i) {
    const FieldDesc& f = fields[i];
    if (IsHandleType(f.type) || f.type == M4Dummy || f.type == M4MlStr) continue;
    if (f.name[0] == 6 && std::memcmp(f.name + 1, "Prntdf", 6) == 0) continue;
    unsigned char text[256];
    M4DToStr(d4slot::At(image, f.fo), M4Type(f.type), 0, text, 0);
    if (text[0]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Rows

void FixupRow(const ArDesc* matrix, void* row) {
  if (!matrix || !row) return;
  const int stp = d4slot::RowStp(row);
  const RowFieldDesc* fields = RowFields(matrix);
  for (int i = 0; i < matrix->rowFieldCount; ++i) {
    const RowFieldDesc& f = fields[i];
    if (!d4slot::Applies(matrix, f, stp)) continue;
    if (BaseType(f.type) == M4Str) OwnStrCopy(d4slot::At(row, f.fo));
    else if (f.type == M4PackedMatrix) DupSlot(d4slot::At(row, f.fo));
  }
}

void CopyRowDeep(const ArDesc* matrix, int rowLength, const void* from, void* to) {
  if (!from || !to || from == to) return;
  DisposeRowBuffers(matrix, to);
  std::memcpy(to, from, size_t(rowLength));
  FixupRow(matrix, to);
}

void ClearMatrix(const FileDesc2* desc, M4Handle* slot, int type) {
  if (type != M4Matrix || !slot || !IsLoadedHandle(*slot)) return;
  const ArDesc* a = d4slot::MatrixOf(desc);
  if (a) d4slot::ForEachRow(*slot, a->rowLength, [&](char* row) { DisposeRowBuffers(a, row); });
}

void ClearMatRow(const FileDesc2* desc, void* row, void*) { DisposeRowBuffers(d4slot::MatrixOf(desc), row); }

void CopyMatrix(const FileDesc2* desc, const M4Handle* from, M4Handle* to, int type) {
  if (!from || !IsLoadedHandle(*from)) {
    *to = nullptr;
    return;
  }
  *to = DupM4Handle(*from);
  if (type != M4Matrix || !desc) return;
  const ImageLayout& l = LayoutOf(desc);
  if (l.matrix) FixupRows(l, *to);
}

void FixupRowOf(const ImageLayout& l, void* row) {
  if (!l.matrix || !row) return;
  if (!l.rowsUniform) return FixupRow(l.matrix, row);
  for (int k = 0; k < l.rowOwnedCount; ++k) {
    char* field = static_cast<char*>(row) + l.rowOwned[k].fo;
    if (l.rowOwned[k].kind == ImageLayout::kOwnsText) OwnStrCopy(field);
    else DupSlot(field);
  }
}

void* EmptyMatRow(const FileDesc2* desc, short, M4Handle* handle, short stp) {
  const int length = RowLengthOf(desc);
  *handle = nullptr;
  if (length <= 0) return nullptr;
  *handle = static_cast<M4Handle>(m4malloc(length));
  std::memset(*handle, 0, size_t(length));
  ClearRow(*handle, desc, nullptr, stp);
  return *handle;
}

int MatRowSiz(const FileDesc2* desc, short) { return RowLengthOf(desc); }

void DisposeMatRow(const FileDesc2* desc, short, M4Handle* handle) {
  if (!handle || !*handle) return;
  DisposeRowBuffers(d4slot::MatrixOf(desc), *handle);
  m4free(*handle);
  *handle = nullptr;
}

void CopyMatRow(const FileDesc2* desc, short, const void* from, void* to) {
  CopyRowDeep(d4slot::MatrixOf(desc), RowLengthOf(desc), from, to);
}

namespace {

// Sets the blanks of the row fields of row type stp.
void BlankRow(const ArDesc* a, void* row, short stp) {
  const RowFieldDesc* fields = RowFields(a);
  for (int i = 0; i < a->rowFieldCount; ++i) {
    const RowFieldDesc& f = fields[i];
    if (!d4slot::Applies(a, f, stp)) continue;
    void* field = d4slot::At(row, f.fo);
    if (BaseType(f.type) == M4Int && f.name[0] == 3 && std::memcmp(f.name + 1, "stp", 3) == 0)
      std::memcpy(field, &stp, 2);
    else if (BaseType(f.type) != M4ULong64)
      d4slot::SetBlank(field, f.type, false);
  }
}

}  // namespace

void ClearRow2(void* row, const FileDesc2* desc, short stp) {
  const ArDesc* a = d4slot::MatrixOf(desc);
  if (!row || !a) return;
  if (a->rowFieldCount == 0) {
    std::memset(row, 0, size_t(a->rowLength));
    return;
  }
  DisposeRowBuffers(a, row);
  std::memset(row, 0, size_t(a->rowLength));
  BlankRow(a, row, stp);
}

void ClearRow(void* row, const FileDesc2* desc, const BlockDesc* block, short stp) {
  if (!row) return;
  if (desc) {
    ClearRow2(row, desc, stp);
  } else if (block && block->kind == 0 && BlockMatrix(block)) {
    const ArDesc* a = BlockMatrix(block);
    DisposeRowBuffers(a, row);
    BlankRow(a, row, stp);
  }
  if (desc && IsOstrel2(true) && std::strcmp(desc->cname, "AccessVc") == 0) {
    const int16_t one = 1;
    std::memcpy(row, &one, 2);
  }
}

// ---------------------------------------------------------------------------
// Blocks

void* EmptyBlock(const BlockDesc* block, M4Handle* handle) {
  *handle = nullptr;
  if (!block || block->kind != 1 || block->length <= 0) return nullptr;
  *handle = static_cast<M4Handle>(m4malloc(block->length));
  std::memset(*handle, 0, size_t(block->length));
  return *handle;
}

void DisposeBlockStrings(const BlockDesc* block, void* image) {
  if (!block || !image) return;
  const FieldDesc* fields = BlockFields(block);
  for (int i = 0; fields && i < block->fieldCount; ++i)
    if (BaseType(fields[i].type) == M4Str) d4slot::FreeStr(d4slot::At(image, fields[i].fo));
}

void DisposeBlock(const BlockDesc* block, M4Handle* handle) {
  if (!handle || !*handle) return;
  if (*handle != NotLoadedMarker()) {
    if (block && block->kind == 1) DisposeBlockStrings(block, *handle);
    else if (block)
      d4slot::ForEachRow(*handle, block->length, [&](char* row) { ClearBlockRow(block, row); });
    m4free(*handle);
  }
  *handle = nullptr;
}

void ClearBlockRow(const BlockDesc* block, void* row) {
  if (block) DisposeRowBuffers(BlockMatrix(block), row);
}

void BlockClear(const BlockDesc* block, void* image) {
  if (!block || !image) return;
  const FieldDesc* fields = BlockFields(block);
  for (int i = 0; fields && i < block->fieldCount; ++i)
    if (BaseType(fields[i].type) == M4Long) d4slot::SetBlank(d4slot::At(image, fields[i].fo), M4Long, true);
}

void CopyM4DData(void* to, const void* from, int type, int) {
  if (to == from) return;
  const int base = BaseType(type);
  if (base == M4Dummy) return;
  if (base == M4Str) {
    auto* dst = Str(to);
    const auto* src = Str(from);
    if (dst->data() && dst->data() == src->data()) {
      // Two fields sharing one buffer after a raw copy: the buffer belongs
      // to the source, the destination gets its own copy.
      new (to) hstring(*src);
    } else {
      *dst = *src;
    }
    return;
  }
  std::memmove(to, from, size_t(DataM4Length(from, short(type))));
}

void CopySBlock(const BlockDesc* block, const void* from, void* to) {
  if (!block || !from || !to) return;
  const FieldDesc* fields = BlockFields(block);
  for (int i = 0; fields && i < block->fieldCount; ++i)
    CopyM4DData(d4slot::At(to, fields[i].fo), d4slot::At(from, fields[i].fo), fields[i].type, fields[i].length);
}

void CopyBlockRow(const BlockDesc* block, const void* from, void* to) {
  if (block) CopyRowDeep(BlockMatrix(block), block->length, from, to);
}

void CopyHBlock(const BlockDesc* block, const void* from, int length, M4Handle* to) {
  if (!block || block->length <= 0 || length < 0) return;
  const int old = HandleSize(*to);
  if (*to == NotLoadedMarker()) *to = nullptr;
  if (length < old) {
    for (int at = length; at + block->length <= old; at += block->length)
      ClearBlockRow(block, reinterpret_cast<char*>(*to) + at);
    HM2SetSize(to, length);
  } else if (length > old) {
    SetM4HandleSize(to, length);
  }
  if (!from || from == *to) return;
  for (int i = 0; i < length / block->length; ++i)
    CopyBlockRow(block, d4slot::At(from, i * block->length), reinterpret_cast<char*>(*to) + i * block->length);
}

// ---------------------------------------------------------------------------
// Handles

int CompM4Handle(M4Handle a, M4Handle b) {
  const int sa = HandleSize(a), sb = HandleSize(b);
  if (sa != sb) return 0;
  return sa == 0 || std::memcmp(a, b, size_t(sa)) == 0 ? 1 : 0;
}

namespace {

// The content of a packed matrix: after the big-endian length when there
// are 4 bytes or more, else the handle itself.
void PackedContent(M4Handle h, const unsigned char** data, int* length) {
  const int size = HandleSize(h);
  const auto* p = reinterpret_cast<const unsigned char*>(h);
  if (size < 4) {
    *data = p;
    *length = size;
    return;
  }
  const uint32_t n = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  *data = p + 4;
  // A length beyond the handle is cut to what it holds.
  *length = int(n > uint32_t(size - 4) ? uint32_t(size - 4) : n);
}

}  // namespace

bool CompPackedMatrix(M4Handle a, M4Handle b) {
  const unsigned char *da, *db;
  int la, lb;
  PackedContent(a, &da, &la);
  PackedContent(b, &db, &lb);
  return la == lb && (la == 0 || std::memcmp(da, db, size_t(la)) == 0);
}

void SetM4HandleSize(M4Handle* handle, int size) {
  if (!IsLoadedHandle(*handle)) {
    *handle = nullptr;
    if (size <= 0) return;
  }
  // HM2SetSize zeroes what it adds.
  HM2SetSize(handle, size);
}

ZeroedImage::ZeroedImage(const FileDesc2* reg) : reg_(reg) {
  if (!reg) return;
  const int n = reg->recLength > 0 ? reg->recLength : 8;
  h_ = static_cast<M4Handle>(m4malloc(n));
  std::memset(h_, 0, size_t(n));
}

ScopedImage::ScopedImage(const FileDesc2* reg) : reg_(reg) {
  if (reg && reg->recLength > 0) {
    h_ = static_cast<M4Handle>(m4malloc(reg->recLength));
    std::memset(h_, 0, size_t(reg->recLength));
    RecordClear(reg, h_);
  }
}
