// Matrix rows of a record and rows of a row block: counted, read, written,
// inserted and deleted in their rows handle, always by deep copy (a row
// going in or out owns its own strings and packed matrices).
//
// Rows are numbered from 0; counts and row numbers are 32-bit. A matrix's
// rows live in the handle of the register's first M4Matrix field (row
// length: the matrix descriptor's); a row block's in its own handle (row
// length: the block's length). The matrix operations' second argument, a
// matrix number, is not read.
//
// A negative row number changes nothing: a thread serving a remote client
// logs it, any other traces it; readers leave their destination as it was.
#pragma once

#include "defs/d8dict.h"
#include "records/m4image.h"

int MatRowCnt(const FileDesc2* desc, short n, const void* image);
// Size of the rows handle; 0 for none, -1 without descriptor, image or
// matrix.
int MatHSize(const FileDesc2* desc, short n, const void* image);
// Address of row `row`, null beyond the last; a negative row or a register
// without matrix sets *error.
void* MatRowRef(const FileDesc2* desc, void* image, int row, bool* error);
// Deep copy of row `row` into to; beyond the last row to becomes a blank
// row of row type 0.
void MatRowGet(const FileDesc2* desc, short n, void* image, int row, void* to);
// Stores a deep copy of from as row `row`; rows added between the old end
// and `row` are zero bytes.
void MatRowPut(const FileDesc2* desc, short n, void* image, int row, const void* from);
// Inserts a deep copy of from before row `row`.
void MatRowInsert(const FileDesc2* desc, short n, void* image, int row, const void* from);
// The raw insert: opens a gap of one row length at row, copies from's
// bytes in, returns the new row's address (null for a negative row).
void* MatRowInsert(const ArDesc* matrix, int rowLength, M4Handle* handle, int row, const void* from);
void MatRowDelete(const FileDesc2* desc, short n, void* image, int row);
// The row type of row `row`: 1 for a null handle, 0 without matrix or for
// a row outside the rows.
int MatRowStp(const FileDesc2* desc, short n, const void* image, int row);

int BlockRowCnt(const BlockDesc* block, M4Handle handle);
// Deep copy of block row `row` into to; outside the rows to is zeroed.
void BlockRowGet(const BlockDesc* block, M4Handle handle, int row, void* to);
// Deep copy of the row at data + row * length (a negative row is refused).
void BlockRowGetP(const BlockDesc* block, const void* data, int row, void* to);
void BlockRowPut(const BlockDesc* block, M4Handle* handle, int row, const void* from);
void BlockRowInsert(const BlockDesc* block, M4Handle* handle, int row, const void* from);
void BlockRowDelete(const BlockDesc* block, M4Handle* handle, int row);
