// Views the control-kind dispatcher and the tables build themselves: the
// calendar (a header band naming the days over a scroll area whose grid
// paints days, hours and the window's calendar items), the report print
// view, and the rows of the view-based tables (comments, descriptions and
// the workflow panel), each row a small composed view made on demand.
// Only amac/qt/ and the desktop tests include this header.
#pragma once

#include <QColor>
#include <QPoint>
#include <QScrollArea>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "web/h4calendar.h"

class TarnoTableView;
struct M4Rect;

// ---- Calendar (control kind 48) ----

// The grid: days side by side, each split into two half-columns per column
// key of the window's items, 24 hours downwards. Every paint and click
// reads the window's record, item list and day flags afresh.
class TarnoCalendarContents : public QWidget {
 public:
  explicit TarnoCalendarContents(QWidget* parent = nullptr);
  // The core window the grid shows (its native window's; 0 none).
  int wn() const;
  QStringList colarr;  // the column keys in the order they first occur
  double hourSize() const;
  // The time's top: the 32-bit image of an M4TimeRec (hour in the lowest
  // byte, minute in the next).
  double TimeYPos(int32_t t) const;
  int numberOfDays() const;
  double dayWidth() const;
  double dayPos(int d) const;
  int numberOfColumns() const { return int(colarr.size()); }
  double columnWidth() const;
  double columnPos(int c, bool profile, int d) const;
  QRectF rectForActivity(const ActDisp2Type& item, int d, int c) const;
  void recalculateColumns();
  bool isFlipped() const { return true; }
  // The items whose boxes contain the point, each activity once.
  std::vector<ActDisp2Type> activitiesAt(QPointF at);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void openActivitiesAt(QPointF at);
};

// The outer view: the header band (30 points) above the scroll area that
// holds the grid; the grid is twice as tall as the visible area.
class TarnoCalendar : public QWidget {
 public:
  TarnoCalendar(int tag, QWidget* parent = nullptr);
  int tag() const { return itag; }
  void setTag(int tag) { itag = tag; }
  TarnoCalendarContents* contents() const { return contents_; }
  QScrollArea* scrollviewp = nullptr;
  int itag;
  // The header title of day d: the month's name where the month begins,
  // the day of the month, and in a day window a comma and the weekday.
  QString dayTitle(int day) const;
  // Scrolls the grid so that the point is at the top left; kept until the
  // area has its size, when it is applied.
  void scrollToPoint(int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutGrid();
  TarnoCalendarContents* contents_;
  QPoint wanted_{-1, -1};
};

// The print view of a report window (control kind 87): the whole tile; the
// report's pages are drawn into it by the print path.
class TarnoPrintView : public QWidget {
 public:
  explicit TarnoPrintView(QWidget* parent = nullptr);
  // The page being drawn (-1 none).
  int page = -1;
};

// ---- Rows of view-based tables ----

// A filled and framed rectangle (either may be unset).
class TarnoBox : public QWidget {
 public:
  explicit TarnoBox(QWidget* parent = nullptr) : QWidget(parent) {}
  QColor border, fill;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A round dot one point inside its bounds, framed 19% darker.
class TarnoDot : public QWidget {
 public:
  explicit TarnoDot(QWidget* parent = nullptr) : QWidget(parent) {}
  QColor fill;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One row of a workflow list; its disclosure button opens and closes the
// row's text lines.
class TarnoManagedRecordView : public QWidget {
 public:
  explicit TarnoManagedRecordView(QWidget* parent = nullptr) : QWidget(parent) {}
  int wn = 0, cn = 0, rwn = 0;
  QColor backgroundColor;
  void rowDisclosed();
};

// The row view of workflow row `row` of the table (null: no such row).
TarnoManagedRecordView* workdoraDozoForTableColumn(int wn, TarnoTableView* table, int row);
// The window's matrix scrolled (variety windows): its labels are made again
// unless the window is closing.
void boundsChangeNotification(int wn);
// The workflow list of the window (the first control of kind 98); null none.
TarnoTableView* WindowWorkflowManager(int wn);
// The workflow list's double click: the selected row's record opens.
void TarnoWorkflowRowDoubleClicked(int wn);
// The archive list's place in the window in core coordinates, for archive,
// master and link-central windows; false otherwise (rect unchanged).
bool GUIGetArchiveRect(int16_t wn, M4Rect* rect);

// The whole row as the table shows it: the row view, its content and the
// colour dot, laid out at the window's width. Null when the kind has no
// view-based rows or the row does not exist.
QWidget* TarnoViewRowOf(TarnoTableView* table, int row);
// Fits a row view built at one width to another: its parts move and
// stretch by their resize masks.
void TarnoFitRowView(QWidget* row, int width);

// Paints the rows of a view-based table (kinds 98, 103, 104) from their
// row views and gives each row its height; a click on a row's disclosure
// button opens or closes the row.
class TarnoViewRowDelegate : public QStyledItemDelegate {
 public:
  explicit TarnoViewRowDelegate(TarnoTableView* table);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  // Every row gets the height the data source gives it.
  void updateRowHeights();

 private:
  TarnoTableView* table_;
};
