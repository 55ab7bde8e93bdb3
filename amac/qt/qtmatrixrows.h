// The typed rows of a matrix on Qt: a matrix row whose row type is special
// for its window is shown by a row view laid over its table row, with one
// field per column of that row type's layout (value fields tagged with
// their control number, so the core reaches them like any field). The
// views are made, reused, replaced and removed as the record's rows change
// type, and filled from the record. Also the matrix's visible rows and
// row selection for the core. Main thread only; amac/qt/ and the desktop
// tests include this header.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "amac/qt/qtfields.h"

struct ColDesc;

class row;
class TarnoTableView;
class TarnoMatrixTableView;

// A matrix's column layout with room for its row numbers in the font
// they are drawn in: the row-number column (the first, when shown) is
// widened to the last row's number at its exact width between a table
// cell's margins, the columns after it move along by as much, and a
// stretching one after it gives that room up. The table and its row
// views take the same layout, so their columns stay in line.
void FitRowNumberColumn(int wn, std::vector<ColDesc>& layout, const QWidget* table);

// The row-number column and the label columns of a row view.
class TarnoRowNoTextField : public QLineEdit {
 public:
  TarnoRowNoTextField(int rowNo, QWidget* parent);
  int rowNo;
  int orgwidth = 0;
};

// A value column of a row view: an edit field with its control's tag.
class TarnoSpecRowTextField : public TarnoTextField {
 public:
  TarnoSpecRowTextField(int wn, int tag, QWidget* parent);
};

// The view of one matrix row of a special row type, a child of the
// table's viewport over table row rwn; its tag is rwn - 39999.
class TarnoTableRowView : public QWidget {
 public:
  TarnoTableRowView(int wn, int row, int type);
  int wn, rwn;
  // The view's tag (row number - 39999) and the row type it was built for.
  int64_t tag() const { return ltag; }
  void setTag(int64_t tag);
  int stp() const { return lstp; }
  void setStp(int type) { lstp = type; }
  // Row rwn of the window's record, or a blank row at or past its end;
  // null when the window shows no register.
  row* getRow() const;
  // Builds the fields of the row's layout for the flip.
  void setupWithRow(row& r, int flip);
  // Builds the fields, lays the view over its row of the table and fills it.
  void setupInView(TarnoMatrixTableView* table);
  // Rebuilds the fields for another flip (filled by UpdateTypedRows).
  void reflip(int flip);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int64_t ltag = 0;
  int lstp = 0;
};

// The matrix table of the window; null none.
TarnoMatrixTableView* WindowTableView(int wn);
// The row view of the row: the table's own while it has the row's type,
// else a new one (not yet placed; the old one is removed).
TarnoTableRowView* GetRowView(int wn, TarnoTableView* table, int row, const class row* rowData);
// Brings every row view of the window's matrix in step with the record.
void UpdateTypedRows(int wn);
// Makes sure the row has its row view over its table row and fills its
// fields from rowData.
void UpdateOneTypedRow(int wn, int row, class row& rowData);
// The first visible table row of the matrix and the number of rows at
// least partly visible; 0 without a table.
int64_t OSMatrixTop(int16_t wn);
int64_t OSMatrixVis(int16_t wn);
