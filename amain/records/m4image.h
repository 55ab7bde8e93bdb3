// Record, row and block images at run time: what each field holds, who
// owns the separate buffers, the blank values, and the operations that
// clear, dispose, copy and fix up whole images, rows and blocks.
//
// An image is one flat buffer laid out by its descriptor (d8dict.h).
// What a field holds, by base type:
//   M4Str      an hstring in place (16 bytes: 32-bit length, 4 bytes, a
//              pointer to exactly that many bytes); the image owns them
//   M4Val      an m4val;  M4Long 32-bit;  M4Int 16-bit;  M4Time
//              M4TimeRec;  M4Duration M4DurationRec;  M4ULong64 64-bit
//   M4Matrix   a 64-bit handle slot: the record's matrix rows back to back
//              (row count = size / row length); the image owns the rows
//              and what they own
//   handle kinds (M4StatMat, M4TextField, M4Blob, M4Pict, M4Softvars,
//              M4PackedMatrix) a 64-bit handle slot owned by the image
//   all others the value's bytes in place
// A handle slot may hold the not-loaded marker (all ones): the handle was
// not read with the record. It is never freed or copied, compares as null
// and survives fix-up.
// A matrix row owns separate buffers only for its base M4Str fields and
// its M4PackedMatrix fields; in a matrix with two or more row types only
// the fields of the row's own type ("stp", its first 16-bit field) apply.
// A single block owns only its base M4Str fields; a block row its base
// M4Str and M4PackedMatrix fields.
//
// Blank values (clearing): strings empty, decimals blank (bytes 0..14
// zero, byte 15 0x0B), M4Long -1, M4Int 0 ("stp" of a row: its row type),
// times and durations blank, M4ULong64 all ones in a record (0 in a row),
// everything else zero bytes.
//
// A raw byte copy of an image must be followed by fix-up (or be one of the
// copies below) before either side is disposed. An image and its buffers
// belong to the thread working on it. Handle slots, the stored defaults
// and row buffers: engine/d4slots.h.
#pragma once

#include <cstdint>

#include "defs/d8dict.h"
#include "engine/d4slots.h"

struct ImageLayout;

// ---- Register images ----

// Frees every separate buffer, zeroes the image and sets every blank.
void RecordClear(const FileDesc2* desc, void* image);
// Sets the blank values field by field (freeing strings); other bytes stay.
void ClearRecord(const FileDesc2* desc, void* image);
// Frees every separate buffer, then the image (unless the marker); the
// handle becomes null. With a null descriptor only the buffer is freed.
void DisposePost(const FileDesc2* desc, M4Handle* handle);
void DisposeFidePost(const FileDesc2* desc, M4Handle* handle);
// Frees every separate buffer and keeps the image.
void DisposePostHandle(const FileDesc2* desc, void* image);
void DisposeFidePostHandle(const FileDesc2* desc, void* image);

// A cleared image of a register (none for a null register or one without a
// record length), freed with what it owns when the object ends.
class ScopedImage {
 public:
  explicit ScopedImage(const FileDesc2* reg);
  ~ScopedImage() { DisposePost(reg_, &h_); }
  ScopedImage(const ScopedImage&) = delete;
  ScopedImage& operator=(const ScopedImage&) = delete;
  void* get() { return h_; }

 private:
  const FileDesc2* reg_;
  M4Handle h_ = nullptr;
};
// An image of the register, all bytes zero (not the register's defaults:
// a read, a request or a search fills it), at least 8 bytes; none for a
// null register. Freed with everything it owns when the object ends.
class ZeroedImage {
 public:
  explicit ZeroedImage(const FileDesc2* reg);
  ~ZeroedImage() {
    if (reg_) DisposePost(reg_, &h_);
  }
  ZeroedImage(const ZeroedImage&) = delete;
  ZeroedImage& operator=(const ZeroedImage&) = delete;
  void* get() { return h_; }

 private:
  const FileDesc2* reg_;
  M4Handle h_ = nullptr;
};
// Turns a full image into a list image: every matrix and handle slot is
// freed and gets the marker, except the handle at offset 48 of LocalMailVc
// and at offset 80 of MailVc.
void Dispose2PostHandle(const FileDesc2* desc, void* image);
// Deep copy: to owns copies of every string, row and handle of from. A null
// to is reported "CopyPost topostp==NIL"; from == to does nothing.
void CopyPost(const FileDesc2* desc, const void* from, void* to);
// Deep copy without the matrix, text, blob, picture, static-matrix and
// variable-pool handles (their slots null); packed matrices are copied.
void CopyPostWithoutHandles(const FileDesc2* desc, const void* from, void* to);
// Copy whose handle slots share from's handles: strings and packed
// matrices are copied. REQUIRES: to is never disposed as a whole.
void CopyPostIgnoreHandles(const FileDesc2* desc, const void* from, void* to);
// True when no field shows any text (or there is no descriptor or field).
bool IsRecordCorrupted(const void* image, const FileDesc2* desc, const BlockDesc* block);

// ---- Matrix rows of a record ----

// Frees the buffers of every row (type M4Matrix and a loaded slot); the
// rows handle stays.
void ClearMatrix(const FileDesc2* desc, M4Handle* slot, int type);
// Frees one row's buffers (strings, packed matrices; a marker becomes
// null); other bytes stay.
void ClearMatRow(const FileDesc2* desc, void* row, void* context);
// *to = a new handle with a copy of *from; for M4Matrix every row then
// owns copies of its strings and packed matrices. A null from gives null.
void CopyMatrix(const FileDesc2* desc, const M4Handle* from, M4Handle* to, int type);
// A new row of the register cleared for row type stp, stored in *handle
// and returned; null without matrix or for row length 0.
void* EmptyMatRow(const FileDesc2* desc, short n, M4Handle* handle, short stp);
int MatRowSiz(const FileDesc2* desc, short n);
void DisposeMatRow(const FileDesc2* desc, short n, M4Handle* handle);
void CopyMatRow(const FileDesc2* desc, short n, const void* from, void* to);
// Frees the row's buffers, then blanks it for row type stp (register row:
// zeroed first; block row of a row block: blanked field by field).
void ClearRow(void* row, const FileDesc2* desc, const BlockDesc* block, short stp);
void ClearRow2(void* row, const FileDesc2* desc, short stp);
// The deep copy of rowLength bytes of a row: to's old buffers are freed,
// then to owns copies. The matrix descriptor gives the fields.
void CopyRowDeep(const ArDesc* matrix, int rowLength, const void* from, void* to);
// Gives a raw copy of a row its own strings and packed matrices.
void FixupRow(const ArDesc* matrix, void* row);
// The same for a row of the plan's register (engine/d4layout.h).
void FixupRowOf(const ImageLayout& layout, void* row);

// ---- Blocks ----

// A zeroed single-block image (null for length 0), or null for a row
// block; stored in *handle and returned.
void* EmptyBlock(const BlockDesc* block, M4Handle* handle);
void DisposeBlock(const BlockDesc* block, M4Handle* handle);
// Frees the text fields a single block's image owns; the image stays.
void DisposeBlockStrings(const BlockDesc* block, void* image);
void ClearBlockRow(const BlockDesc* block, void* row);
// Sets every M4Long-based field of a single block to -1.
void BlockClear(const BlockDesc* block, void* image);
void CopySBlock(const BlockDesc* block, const void* from, void* to);
// Copies one field value between images: strings get their own copy
// (nothing for the same field), others their value's bytes.
void CopyM4DData(void* to, const void* from, int type, int length);
void CopyBlockRow(const BlockDesc* block, const void* from, void* to);
// Makes *to hold the length bytes of rows of from (deep copies; rows cut
// off are disposed first).
void CopyHBlock(const BlockDesc* block, const void* from, int length, M4Handle* to);

// ---- Handles ----

// 1 when equal: null, the marker and an empty handle are all equal;
// otherwise both sizes and all bytes.
int CompM4Handle(M4Handle a, M4Handle b);
// Equality of the contents of two packed matrices (a big-endian 32-bit
// content length, then the content).
bool CompPackedMatrix(M4Handle a, M4Handle b);
// Sets the handle's size, zeroing the bytes added.
void SetM4HandleSize(M4Handle* handle, int size);
