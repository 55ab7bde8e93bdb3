// The desktop side of pointer automation (amac/shellautomate.h): the
// pointer is Qt's cursor (a virtual pointer where the platform has none
// to move), clicks and moves are synthetic Qt mouse events sent to the
// widget under the point, and only inside this program's own windows.
#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>

#include "amac/qt/qtlists.h"
#include "amac/qt/qtwindow.h"
#include "amac/shellautomate.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"

namespace {

QPointF g_pointer;  // the virtual pointer (offscreen platforms keep no cursor)
bool g_pointerSet = false;

bool location(double* x, double* y) {
  const QPointF p = g_pointerSet ? g_pointer : QPointF(QCursor::pos());
  *x = p.x();
  *y = p.y();
  return true;
}

void set_location(double x, double y) {
  g_pointer = QPointF(x, y);
  g_pointerSet = true;
  QCursor::setPos(int(x), int(y));
}

// The widget of this program under a display point; null outside every
// window of ours.
QWidget* own_widget_at(const QPoint& p, QPoint* local) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* w = dynamic_cast<TarnoWindow*>(top);
    if (!w || !w->isVisible() || !w->geometry().contains(p)) continue;
    QWidget* target = w->childAt(w->mapFromGlobal(p));
    if (!target) target = w;
    *local = target->mapFromGlobal(p);
    return target;
  }
  return nullptr;
}

bool post_move(double x, double y) {
  QPoint local;
  const QPoint p{int(x), int(y)};
  QWidget* target = own_widget_at(p, &local);
  if (!target) return false;
  QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  return true;
}

bool post_click(double x, double y) {
  QPoint local;
  const QPoint p{int(x), int(y)};
  QWidget* target = own_widget_at(p, &local);
  if (!target) return false;
  QPointer<QWidget> guard(target);
  QMouseEvent down(QEvent::MouseButtonPress, QPointF(local), QPointF(p), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(target, &down);
  if (!guard) return true;
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(local), QPointF(p), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QApplication::sendEvent(guard, &up);
  return true;
}

bool global_rect(QWidget* w, const QRect& r, OSRectF* out) {
  if (!w) return false;
  const QPoint tl = w->mapToGlobal(r.topLeft());
  *out = OSRectF{double(tl.x()), double(tl.y()), double(r.width()), double(r.height())};
  return true;
}

bool screen_rect(int wn, int what, int n, int row, int scrollMs, OSRectF* out) {
  switch (what) {
    case 0: {
      WindowAcd(wn, n);  // the control array reaches n
      if (QWidget* v = GetNonScrollNSControl(wn, n)) return global_rect(v, v->rect(), out);
      return false;
    }
    case 1:
    case 2:
    case 3: {
      TarnoTableView* t = what == 1 ? WindowRlTableView(wn) : what == 2 ? WindowSLTableView(wn) : WindowArchiveView(wn);
      if (!t || row < 0 || row >= t->model()->rowCount() || t->model()->columnCount() == 0) return false;
      QRect r = t->visualRect(t->model()->index(row, 0));
      r.setLeft(0);
      r.setWidth(t->viewport()->width());
      if (what == 1) {
        // The row centred in the list, never above the top.
        QScrollBar* bar = t->verticalScrollBar();
        const double y = r.y() + bar->value();
        const int target = int(RlRowScrollTarget(y, r.height(), t->viewport()->height()));
        const int clamped = std::min(target, bar->maximum());
        r.moveTop(int(y) - clamped);
        auto* anim = new QPropertyAnimation(bar, "value", bar);
        anim->setDuration(std::max(0, scrollMs));
        anim->setEndValue(clamped);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
      }
      return global_rect(t->viewport(), r, out);
    }
    case 4: {
      TarnoWindow* w = NativeWindowOf(wn);
      if (!w) return false;
      // The close button at the top corner of the window's frame.
      const QRect f = w->frameGeometry();
      *out = OSRectF{double(f.x() + 4), double(f.y() + 4), 14, 14};
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void QtAutomateInstall() {
  gOSPointerShell.location = location;
  gOSPointerShell.setLocation = set_location;
  gOSPointerShell.postMove = post_move;
  gOSPointerShell.postClick = post_click;
  gOSPointerShell.screenRect = screen_rect;
}
