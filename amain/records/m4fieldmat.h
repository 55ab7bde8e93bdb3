// Records kept inside other records: a record of one register packed in
// the stored record encoding (D4RecordPack) and held as the handle of a
// packed-matrix field (type M4PackedMatrix) of a record or of a matrix row
// of another register, and read back from there.
#pragma once

struct FileDesc2;
class hstring;

enum class FieldMatrixResult {
  kDone,       // packed, unpacked, or an empty field cleared the record
  kNoField,    // the name names no packed-matrix field of the container
  kRefused,    // the record cannot be packed (the packer logged why)
  kDamaged,    // the field's bytes do not unpack: the record was cleared
};

// Packs the inner record (host byte order; unchanged afterwards) into the
// named packed-matrix field of the outer record. The field keeps its own
// copy of the packed bytes; on any result but kDone the field is as it
// was.
[[nodiscard]] FieldMatrixResult PackRecordFieldMatrix(void* image, const FileDesc2* reg, const hstring& name,
                                                      FileDesc2* inner, void* innerImage);
// The same into a field of a row of reg's matrix.
[[nodiscard]] FieldMatrixResult PackRowFieldMatrix(void* row, const FileDesc2* reg, const hstring& name,
                                                   FileDesc2* inner, void* innerImage);

// Unpacks the named field of the outer record into the inner record (host
// byte order). An empty field clears the inner record. Bytes that do not
// unpack (the field may come from an import or another register) clear the
// inner record and give kDamaged with a log line; they never stop the
// program. kNoField leaves the inner record alone.
[[nodiscard]] FieldMatrixResult UnpackRecordFieldMatrix(const void* image, const FileDesc2* reg, const hstring& name,
                                                        FileDesc2* inner, void* innerImage);
// The same from a field of a row of reg's matrix.
[[nodiscard]] FieldMatrixResult UnpackRowFieldMatrix(const void* row, const FileDesc2* reg, const hstring& name,
                                                     FileDesc2* inner, void* innerImage);
