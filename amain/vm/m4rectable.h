// The one table through which the interpreter reaches record, row and
// block images of registers and settings blocks (the data dictionary of
// defs/ and the images of records/). The records layer installs its own
// operations at start-up (InitRecordsSeams), before any script runs; tests
// may install another table.
//
// Every operation takes the register, or null and the block of a block
// record. A static block (kind 1) is one fixed image; a handle block keeps
// its data, rows included, in one resizable handle. Field numbers are the
// indexes of the descriptor's field list; callers check them with
// FieldCount first, since the records layer stops the program on a bad
// number.
#pragma once

#include <atomic>
#include <cstdint>

class hstring;
struct FileDesc2;
struct BlockDesc;
struct handle_dummy_struct;
struct m4area;

struct RecordAccess {
  // The size of one record image (a block: its BlockSize); 0 when unknown.
  int (*RecordBytes)(FileDesc2* file, BlockDesc* block);
  // Writes an empty record into the image.
  void (*ClearRecord)(FileDesc2* file, BlockDesc* block, void* image);
  // Copies the record field by field (CopyPost, CopySBlock); handle blocks
  // go through CopyHBlock.
  void (*CopyRecord)(FileDesc2* file, BlockDesc* block, void* dst, const void* src);
  // Releases what the image's fields own (DisposePost / DisposeBlock); the
  // image memory itself is freed by the caller.
  void (*DisposeRecord)(FileDesc2* file, BlockDesc* block, void* image);

  // ---- Blocks ----
  // 1 static block, 0 handle block.
  int (*BlockKind)(BlockDesc* block);
  // A new empty block image owned by *handle (EmptyBlock).
  void* (*EmptyBlock)(BlockDesc* block, handle_dummy_struct** handle);
  // *to holds a deep copy of length bytes of from (CopyHBlock).
  void (*CopyHBlock)(BlockDesc* block, const void* from, int length, handle_dummy_struct** to);
  // Frees a block image and what it owns; *handle null (DisposeBlock).
  void (*DisposeBlock)(BlockDesc* block, handle_dummy_struct** handle);

  // ---- Fields of records and blocks ----
  // The number of fields (rows: of the matrix row); 0 none.
  int (*FieldCount)(FileDesc2* file, BlockDesc* block, bool row);
  // The field's number by name; -1 unknown (F4FieldNumber, B4FieldNumber,
  // F4RowFieldNumber without the fatal flag).
  int (*FieldNumber)(FileDesc2* file, BlockDesc* block, bool row, const char* name);
  // The field type of field n (M4Type).
  int (*FieldType)(FileDesc2* file, BlockDesc* block, bool row, int n);
  // The address of field n in the image or row (F4GetFP, B4GetFP,
  // F4GetRowFP, B4GetRowFP).
  void* (*FieldPtr)(FileDesc2* file, BlockDesc* block, bool row, int n, void* image);
  // Field n as text of at most 255 bytes, length-byte (F3Get, B3Get,
  // F3RowGet, B3RowGet).
  void (*GetText)(FileDesc2* file, BlockDesc* block, bool row, const void* image, int n, unsigned char* out);
  // Parses the text into field n (F3Set, B3Set, F3RowSet, B4RowSetStr).
  void (*SetText)(FileDesc2* file, BlockDesc* block, bool row, void* image, int n, const hstring& text);
  // Stores a value of the field's own storage form into field n through
  // the typed setters (F4SetBool, B4Set, F4RowSet, B4RowSet); for a
  // boolean the value is one byte.
  void (*SetValue)(FileDesc2* file, BlockDesc* block, bool row, void* image, int n, const void* value);

  // ---- Matrix and block rows ----
  // A new empty row owned by *handle (EmptyMatRow, EmptyBlockRow).
  void* (*EmptyRow)(FileDesc2* file, BlockDesc* block, handle_dummy_struct** handle);
  // Deep copy of one row (CopyMatRow, CopyBlockRow).
  void (*CopyRow)(FileDesc2* file, BlockDesc* block, const void* from, void* to);
  // Frees one row and what it owns (DisposeMatRow, DisposeBlockRow).
  void (*DisposeRow)(FileDesc2* file, BlockDesc* block, handle_dummy_struct** handle);

  // ---- Dictionary ----
  // The register or else the block of that name (VcBlock); false none.
  bool (*Lookup)(const char* name, FileDesc2** file, BlockDesc** block);
  // The offset and type of the register field of that name (FieldFdesc);
  // false unknown.
  bool (*FieldInfo)(FileDesc2* file, const char* name, int* offset, int* type);
  // Three-way comparison of two stored field values of the type (the
  // database's field order; strings without regard to case, at most 255
  // bytes).
  int (*CompareData)(const void* a, const void* b, int type);

  // ---- Messages ----
  // Writes a block image of length bytes to a message, packed as a sized
  // byte block (an empty or unknown block: a zero length) (ROSendBln2).
  void (*SendBlock)(m4area* area, BlockDesc* block, void* image, int length);

  // True when a register's fields are the dictionary's own field list
  // (FileFields): their count, type and offset may be read from it
  // directly, as the operations above would give them.
  bool dictionaryFields = false;
};

namespace rectable_detail {
// The installed table; read inline, since a script's field instructions
// read it at every access.
extern std::atomic<const RecordAccess*> g_access;
}  // namespace rectable_detail

// The installed table (null until one is installed).
inline const RecordAccess* GetRecordAccess() { return rectable_detail::g_access.load(std::memory_order_acquire); }
// Installs a table; returns the previous. Any thread may read the table
// while another installs one.
const RecordAccess* SetRecordAccess(const RecordAccess* access);
