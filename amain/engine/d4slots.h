// Handle slots, blank field values and row buffers of record images: the
// part of the image rules the stored record encoding reads and writes
// (records/m4image.h holds the rest: clearing, copying and fixing up whole
// images, rows and blocks).
//
// A handle slot is 64 bits inside an image (not aligned). It may hold the
// not-loaded marker (all ones): the handle was not read with the record.
// It is never freed or copied and compares as null.
// A matrix row owns separate buffers only for its base M4Str fields and
// its M4PackedMatrix fields; in a matrix with two or more row types only
// the fields of the row's own type ("stp", its first 16-bit field) apply.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/d4desc.h"

class hstring;
struct ImageLayout;
struct handle_dummy_struct;
using M4Handle = handle_dummy_struct*;

// The not-loaded marker of a handle slot.
inline M4Handle NotLoadedMarker() { return reinterpret_cast<M4Handle>(intptr_t(-1)); }
inline bool IsLoadedHandle(M4Handle h) { return h && h != NotLoadedMarker(); }
// The handle in a slot of an image (slots need not be aligned).
M4Handle GetSlot(const void* field);
void SetSlot(void* field, M4Handle h);
// The size of a handle; 0 for null and the marker.
int HandleSize(M4Handle h);

// The stored default of a field value (the record encoding drops trailing
// defaults and fills missing fields with them).
bool M4DIsDefault(const void* value, int type);
void M4DSetDefault(const FileDesc2* desc, void* value, int type);

// The text of a string field of an image as a length-byte string cut to
// 255 bytes.
void GetDBPStr(const hstring* field, unsigned char* out);

// Frees a row's strings and packed matrices.
void DisposeRowBuffers(const ArDesc* matrix, void* row);
// The same for a row of type stp whatever its "stp" field holds (images in
// stored byte order carry it big-endian).
void DisposeRowBuffersOfType(const ArDesc* matrix, void* row, int stp);

// Field-level helpers the image operations share.
namespace d4slot {

inline char* At(void* image, int fo) { return static_cast<char*>(image) + fo; }
inline const char* At(const void* image, int fo) { return static_cast<const char*>(image) + fo; }
// Frees the string buffer of a field; the field becomes the empty string.
void FreeStr(void* field);
// Frees the handle of a slot (not the marker); the slot becomes null.
void FreeSlot(void* field);
// The row type of a row ("stp", its first 16-bit field, host order).
inline int16_t RowStp(const void* row) {
  int16_t stp;
  std::memcpy(&stp, row, 2);
  return stp;
}
// True when the row field applies to a row of type stp.
inline bool Applies(const ArDesc* a, const RowFieldDesc& f, int stp) { return a->rowTypes < 2 || f.rowType == stp; }
// Sets the blank value of a field (not strings and handles); M4ULong64 is
// all ones in a record, 0 in a row.
void SetBlank(void* field, int type, bool inRecord);
inline const ArDesc* MatrixOf(const FileDesc2* desc) { return desc ? FileMatrix(desc) : nullptr; }
// Calls f with every whole row of a rows handle.
template <typename F>
void ForEachRow(M4Handle rows, int rowLength, F f) {
  if (!IsLoadedHandle(rows) || rowLength <= 0) return;
  const int count = HandleSize(rows) / rowLength;
  for (int i = 0; i < count; ++i) f(reinterpret_cast<char*>(rows) + i * rowLength);
}
// Frees the rows and their buffers of a matrix slot; the slot becomes null.
void DisposeMatrixSlot(const FileDesc2* desc, void* field);
// Frees what every row of a rows handle of the plan's register owns (the
// handle stays).
void DisposeRowsBuffers(const ImageLayout& layout, M4Handle rows);

}  // namespace d4slot
