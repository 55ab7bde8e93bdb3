// Stand-in until the data dictionary is built: the one table through which
// the interpreter reaches record and block images of registers and settings
// blocks. The data-dictionary layer installs the real operations; until
// then the table is empty and record cells cannot get images of their own.
#pragma once

struct FileDesc2;
struct BlockDesc;
struct handle_dummy_struct;

// Every operation takes the register, or null and the block of a block
// record. Images are plain memory of RecordBytes bytes owned by the cell.
struct RecordAccess {
  // The size of one record image; 0 when unknown.
  int (*RecordBytes)(FileDesc2* file, BlockDesc* block);
  // Writes an empty record into the image.
  void (*ClearRecord)(FileDesc2* file, BlockDesc* block, void* image);
  // Copies the record field by field (CopyPost / CopyHBlock).
  void (*CopyRecord)(FileDesc2* file, BlockDesc* block, void* dst, const void* src);
  // Releases what the image's fields own (DisposePost / DisposeBlock); the
  // image memory itself is freed by the caller.
  void (*DisposeRecord)(FileDesc2* file, BlockDesc* block, void* image);
};

// The installed table, or null when none is installed.
const RecordAccess* GetRecordAccess();
// Installs a table (null: none); returns the previous one.
const RecordAccess* SetRecordAccess(const RecordAccess* access);
