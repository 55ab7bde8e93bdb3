// Comparing two images of the same record, matrix, row or settings block by
// field type. Results are true for equal. Nothing here is fatal: missing
// descriptors and handles compare as stated below. Log lines (when asked
// for) go to the program log at verbosity 1.
#pragma once

#include <cstdint>

struct FileDesc2;
struct BlockDesc;
struct ArDesc;
class record;

// One value of the type: texts by their bytes, handle types by bytes (a
// text handle without its trailing zero bytes; a missing one is empty),
// packed matrices by content, the rest by the key comparison.
bool DoCompareField(int type, const void* a, const void* b);
// Two matrix handles of rows laid out by the matrix descriptor. size -1:
// the size of rowsA. The sizes agree when rowsA holds at least size bytes
// and rowsB exactly size (logged when they do not). Row counts are 32-bit;
// a matrix of row length 0 compares equal. column and row (when given)
// receive where the first difference lies.
bool CompMatrix(const ArDesc* matrix, const void* rowsA, const void* rowsB, int32_t size, const uint8_t* skipColumns,
                int* column, int* row, bool log);
// All fields of two record images; size is the matrix's (see CompMatrix;
// -2 compares row by row as Comp3Posts does). With log every difference
// is logged with both values, else the first one ends it.
bool Comp2Posts(FileDesc2* reg, const void* a, const void* b, int32_t size, bool log);
// Comp2Posts after the register's protected fields are copied from b into
// a.
bool CompPosts(FileDesc2* reg, void* a, void* b, int32_t size, bool log);
// CompPosts with the fields synchronisation protects copied instead.
bool SyncCompPosts(FileDesc2* reg, void* a, void* b, int32_t size, bool log);
// The first difference among the fields whose skipFields entry is 0 (null:
// every field); size -2 compares a matrix row by row up to the larger row
// count. A difference in a matrix row gives row its number and field the
// row field's index; else row -1 and field the field's index. False at a
// difference, true when none.
bool Comp3Posts(FileDesc2* reg, const void* a, const void* b, int32_t size, const uint8_t* skipFields,
                const uint8_t* skipColumns, int* field, int* row, bool log);
// Fills conflict (a record of a register with the header field "Vc" and
// rows "Row", "FieldName", "LocalValue", "RemoteValue") with the fields and
// row fields whose texts differ between two records of one register:
// header fields with Row -1, rows only one side has with the other value
// empty. True when any differs; false with no rows (also for records of
// different registers).
bool DiffPosts(const record& local, const record& remote, record& conflict);
// All fields except matrices and handles.
bool CompPostNoMath(FileDesc2* reg, const void* a, const void* b);
// Two single-block images (handles skipped), or for a row block two rows
// handles.
bool CompBlocks(const BlockDesc* block, const void* a, const void* b, const void* rowsA, const void* rowsB, bool log);
// Two rows of the register's matrix, every row field of any row type but
// dummies and packed matrices.
bool CompRows(FileDesc2* reg, const void* rowA, const void* rowB);
