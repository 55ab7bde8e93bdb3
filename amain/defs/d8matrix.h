// Matrices and record lists of window definitions: the matrix descriptor
// and its columns (Cdesc entries of the matrix-column table), flip pages,
// the record-list descriptor and its columns (Rlcdesc) with the width
// rule that completes each column from the next one's x.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

struct Cdesc;

// One matrix (28 bytes, in the matrices table).
struct MatrixDesc {
  M4Rect rect;
  int16_t rowLength;     // -1 unknown
  int16_t columnCount;   // completed when the definition ends
  int16_t firstColumn;
  int16_t rowTypeFo;     // -1 none
  int16_t overstrikeFo;  // -1 none
  int16_t rows;
  int16_t tile;
  int16_t controlIndex;  // 0-based index of its control entry
  int16_t mailFlag;
  int16_t pad;
};
static_assert(sizeof(MatrixDesc) == 28, "matrix descriptors are stored in definition blocks");

// One record list (76 bytes, in the record-lists table).
struct RecordListDesc {
  M4Rect rect;
  int16_t controlIndex;
  char registerName[62];
  int16_t tile;
  int16_t pad;
};
static_assert(sizeof(RecordListDesc) == 76, "record lists are stored in definition blocks");

// One record-list column: a fixed part and the label (length byte first),
// padded to size bytes, a multiple of 8 measured from the stored label.
struct Rlcdesc {
  int32_t fieldNumber;   // -1 a calculated column
  int16_t size;
  int16_t width;
  int16_t follows;       // 1: up to the next column or the list's edge
  int16_t keyed;
  int16_t type;
  int16_t length;
  int16_t alignment;
  int16_t mnemonic, mnemonicPos;
  int16_t reverse;
  int16_t level[3];
  unsigned char pKey[32];
  unsigned char pExpression[34];
  int16_t cellFlag;
  int16_t cell[4];       // x1, y1, x2, y2
  int16_t cellStyle;
  int32_t colour;
  int32_t extra;
  unsigned char pLabel[1];  // length byte; the label's bytes follow
};
constexpr int kRlcdescFixed = int(offsetof(Rlcdesc, pLabel));
static_assert(kRlcdescFixed == 116);

// ---- Matrices ----

// Begins a matrix; its control entry has kind 46.
Cdesc* MatrixBegin(int x1, int y1, int x2, int y2, int rows);
// A matrix column of the row field (null, after "fdp missing ", when the
// field is missing). type M4Label (12) makes a label column without a
// field; type -1 and maxLength -1 take the field's; label "-1" is empty.
Cdesc* Mc3(int column, int width, int32_t type, int32_t state, int maxLength, const char* field, int align,
           const char* pasteClass, const char* label, int value, int option);
void EndMat2();
void Flip(int page);
void Mat2Stp(const char* field);
void Mat2Ovst(const char* field);

// ---- Record lists ----

Cdesc* RecordList2(int x1, int y1, int x2, int y2, const char* registerName);
Cdesc* RecordList(int x1, int y1, int x2, int y2);
// A column at x (the width rule completes the previous column); null,
// after reporting, when the field is missing. field "%calculated" makes a
// calculated column.
Rlcdesc* Rl2c(int x, const char* label, int32_t type, int align, const char* key, int keyed, const char* field,
              int length, int reverse, int level1, int level2, int level3);

// Stores the expression (at most 33 characters) and the extra value of
// a calculated column just made.
void SetCalculatedColumn(Rlcdesc* column, const char* expression, int32_t extra);
// A cell of a multi-line record list: a keyed column (length 100) at x1
// by the width rule, with its own key, corners, style, colour and reverse
// mark. RLCell is RLCell2 with type -1.
Rlcdesc* RLCell2(int x1, int y1, int x2, int y2, const char* field, int align, int style, int32_t colour,
                 const char* key, int reverse, int32_t type, const char* label);
Rlcdesc* RLCell(int x1, int y1, int x2, int y2, const char* field, int align, int style, int32_t colour,
                const char* key, int reverse, const char* label);
// Cells of a multi-line matrix row: a column (type -1, state 3, lengths
// -1, value -1; a label column for MlCellLabel) with the cell flag, the
// rectangle of the corners, text size and both colours.
Cdesc* MlCell(int column, int x1, int y1, int x2, int y2, const char* field, int align, int size, int32_t colour);
Cdesc* MlCell2(int column, int x1, int y1, int x2, int y2, const char* label, const char* field,
               const char* pasteClass, int align, int size, int32_t colour);
Cdesc* MlCellLabel(int column, int x1, int y1, int x2, int y2, const char* label, int align, int size,
                   int32_t colour);

// The width rule of a new column at x: completes the definition's last
// column from x and the previous x; the new column's width and follows
// flag. x becomes the previous x.
void Rl2cWidthRule(int x, int* width, int* follows);
// Makes one column with its width as given (no width rule).
Rlcdesc* DoRl2c(int width, int follows, const char* label, int32_t type, int align, const char* key, int keyed,
                const char* field, int length, int reverse, int level1, int level2, int level3);
// Columns taken from the record window that the list's window spawns:
// "|-[Field]-[Field:word,word]|". A spawn cycle (a class already being
// built on this thread) is reported and adds no columns. The number of
// columns added.
int RlRowColumns(const char* layout);

// Column n (0-based) of a definition block's record-list column table.
const Rlcdesc* GetRlcdescp(const uint8_t* block, int n);
// Matrix n and record list n of a block.
const MatrixDesc* GetMatrixDescp(const uint8_t* block, int n);
const RecordListDesc* GetRecordListDescp(const uint8_t* block, int n);
