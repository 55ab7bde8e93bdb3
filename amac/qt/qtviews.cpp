#include "amac/qt/qtviews.h"

#include <QResizeEvent>
#include <QScrollBar>

namespace {
// Height of the calendar's grid before the owner lays it out: 24 hours of
// 40 points.
constexpr int kGridHeight = 24 * 40;
}  // namespace

TarnoCalendar::TarnoCalendar(int tag, QWidget* parent) : QScrollArea(parent), tag_(tag) {
  setObjectName(QStringLiteral("calendar_%1").arg(tag));
  auto* grid = new QWidget;
  grid->setObjectName(QStringLiteral("calendar_contents"));
  grid->setMinimumHeight(kGridHeight);
  setWidget(grid);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TarnoCalendar::scrollToPoint(int x, int y) {
  wanted_ = QPoint(x, y);
  horizontalScrollBar()->setValue(x);
  verticalScrollBar()->setValue(y);
}

void TarnoCalendar::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // The first size gives the bars their range: the asked point then shows.
  if (wanted_.x() >= 0 && verticalScrollBar()->maximum() > 0) {
    horizontalScrollBar()->setValue(wanted_.x());
    verticalScrollBar()->setValue(wanted_.y());
    wanted_ = QPoint(-1, -1);
  }
}

TarnoPrintView::TarnoPrintView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("printview"));
}
