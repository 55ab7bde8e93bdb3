// Two views the control-kind dispatcher builds itself: the calendar's
// outer view (a scroll area around its grid, which the planner's painting
// fills) and the report print view. Only amac/qt/ and the desktop tests
// include this header.
#pragma once

#include <QPoint>
#include <QScrollArea>
#include <QWidget>

// The calendar of control kind 48: the grid is the scroll area's contents
// (24 hours downwards, its height set by the owner), tag the control.
class TarnoCalendar : public QScrollArea {
 public:
  TarnoCalendar(int tag, QWidget* parent = nullptr);
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  QWidget* contents() const { return widget(); }
  // Scrolls the grid so that the point is at the top left.
  // Kept until the area has its size, when it is applied.
  void scrollToPoint(int x, int y);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int tag_;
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
