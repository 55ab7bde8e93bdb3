// Records packed inside packed-matrix fields (see m4fieldmat.h). The field
// itself only stores and returns a handle (F4SetPackedMatrix and its
// siblings); the encoding is the one the database stores records in.
#include "records/m4fieldmat.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "engine/d4desc.h"
#include "engine/d4hooks.h"
#include "engine/d4types.h"
#include "engine/d4pack.h"
#include "files/f4log.h"
#include "engine/d4byteturn.h"
#include "records/m4fields.h"

namespace {

// Whether name is a packed-matrix field of the register, or of a row of
// its matrix.
bool FieldMatIsRecordField(const FileDesc2* reg, const hstring& name) {
  if (!reg) return false;
  // The same look-up as the field's setter and getter, without their stop.
  const int n = gEngineHooks.fieldNumber(reg, name);
  return n >= 0 && FileFields(reg)[n].type == M4PackedMatrix;
}

bool FieldMatIsRowField(const FileDesc2* reg, const hstring& name) {
  const ArDesc* matrix = reg ? FileMatrix(reg) : nullptr;
  if (!matrix) return false;
  const int n = gEngineHooks.rowFieldNumber(reg, name);
  return n >= 0 && n < matrix->rowFieldCount && RowFields(matrix)[n].type == M4PackedMatrix;
}

// The inner record packed from host order; the image is turned back, so
// the caller sees it unchanged. Null when the packer refused it.
handle_dummy_struct* FieldMatPack(FileDesc2* inner, void* innerImage) {
  Do_ByteTurnPost(inner, innerImage, kTurnToStored);
  handle_dummy_struct* packed = D4RecordPack(inner, innerImage);
  Do_ByteTurnPost(inner, innerImage, kTurnToHost);
  return packed;
}

// Replaces the inner record with the packed bytes (none: cleared).
FieldMatrixResult FieldMatUnpack(M4Handle packed, FileDesc2* inner, void* innerImage) {
  if (!packed) {
    RecordClear(inner, innerImage);
    return FieldMatrixResult::kDone;
  }
  // The unpacker replaces every text, blob and row of the image: free the
  // host-order ones first, as it would free them in stored order.
  DisposePostHandle(inner, innerImage);
  std::memset(innerImage, 0, size_t(inner->recLength));
  // Tolerant: the bytes may come from an import or from a record of
  // another register, so damage is refused, not fatal.
  if (!D4RecordUnpack(inner, innerImage, packed, HandleSize(packed), true)) {
    const std::string line = std::string("packed record in a field of ") + inner->cname +
                             " does not unpack, record cleared: " + D4UnpackWhy();
    LogCText(line.c_str(), kVerbSilent, nullptr);
    D4ClearImage(inner, innerImage);
    RecordClear(inner, innerImage);
    return FieldMatrixResult::kDamaged;
  }
  Do_ByteTurnPost(inner, innerImage, kTurnToHost);
  return FieldMatrixResult::kDone;
}

}  // namespace

FieldMatrixResult PackRecordFieldMatrix(void* image, const FileDesc2* reg, const hstring& name, FileDesc2* inner,
                                        void* innerImage) {
  if (!image || !inner || !innerImage || !FieldMatIsRecordField(reg, name)) return FieldMatrixResult::kNoField;
  handle_dummy_struct* packed = FieldMatPack(inner, innerImage);
  if (!packed) return FieldMatrixResult::kRefused;
  F4SetPackedMatrix(reg, image, name, packed);  // stores its own copy
  m4free(packed);
  return FieldMatrixResult::kDone;
}

FieldMatrixResult PackRowFieldMatrix(void* row, const FileDesc2* reg, const hstring& name, FileDesc2* inner,
                                     void* innerImage) {
  if (!row || !inner || !innerImage || !FieldMatIsRowField(reg, name)) return FieldMatrixResult::kNoField;
  handle_dummy_struct* packed = FieldMatPack(inner, innerImage);
  if (!packed) return FieldMatrixResult::kRefused;
  F4RowSetPackedMatrix(reg, row, name, packed);
  m4free(packed);
  return FieldMatrixResult::kDone;
}

FieldMatrixResult UnpackRecordFieldMatrix(const void* image, const FileDesc2* reg, const hstring& name,
                                          FileDesc2* inner, void* innerImage) {
  if (!image || !inner || !innerImage || !FieldMatIsRecordField(reg, name)) return FieldMatrixResult::kNoField;
  return FieldMatUnpack(F4GetPackedMatrix(reg, image, name), inner, innerImage);
}

FieldMatrixResult UnpackRowFieldMatrix(const void* row, const FileDesc2* reg, const hstring& name, FileDesc2* inner,
                                       void* innerImage) {
  if (!row || !inner || !innerImage || !FieldMatIsRowField(reg, name)) return FieldMatrixResult::kNoField;
  return FieldMatUnpack(F4RowGetPackedMatrix(reg, row, name), inner, innerImage);
}
