// The desktop side of pointer automation (platform/osautomate.h): the
// pointer is Qt's cursor (a virtual pointer where the platform has none
// to move), clicks and moves are synthetic Qt mouse events sent to the
// widget under the point, and only inside this program's own windows.
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QScreen>
#include <QTimer>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>

#include "amac/qt/qtlists.h"
#include "amac/qt/qtwindow.h"
#include "platform/osautomate.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "defs/d8winfinish.h"
#include "devtools/t4macroplay.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

#include <cstdlib>
#include <cstring>
#include <string>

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
  // With the pointer on no screen the rectangle is the empty one.
  if (!currentScreenForMouseLocation()) {
    *out = OSRectF{};
    return true;
  }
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

// The operations-menu button of the window holding the item, and the
// item's index in its menu; null when there is none.
QComboBox* ops_menu_button(int wn, const std::string& item, int group, int* index) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return nullptr;
  // Group 12 is the window's own menu (the button numbered 199), whose
  // items may be named by their number; the others the operations button.
  const int number = group == 12 ? 199 : 71;
  const int a = group == 12 ? std::atoi(item.c_str()) : -1;
  QComboBox* button = nullptr;
  const int controls = WdCntControls(short(wn));
  for (int cn = 0; cn < controls && !button; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (!cd || cd->kind != k4MenuButton || cd->value[2] != number) continue;
    WindowAcd(wn, cn);  // the control array reaches the button
    button = dynamic_cast<QComboBox*>(GetNonScrollNSControl(wn, cn));
  }
  if (!button) return nullptr;
  const int count = WdCnt(d->r4, kR4MenuItems);
  int k = 0;
  for (int i = 0; i < count; i++) {
    const SpecMenuItem* entry = GetSpecMenuItemp(d->r4, i);
    if (!entry) break;
    if (entry->groupType != group) continue;
    const std::string routine(reinterpret_cast<const char*>(entry->pIcon + 1), entry->pIcon[0]);
    const bool match = a < 1 ? !routine.empty() && routine == item
                             : routine == item || (routine.empty() && entry->command == a);
    if (match) {
      if (index) *index = k;
      return button;
    }
    k++;
  }
  return nullptr;
}

bool ops_menu_rect(int wn, const std::string& item, int group, OSRectF* rect, int* index) {
  QComboBox* button = ops_menu_button(wn, item, group, index);
  return button && global_rect(button, button->rect(), rect);
}

// The menu of the button is open: the pointer moves down to the item,
// which is then chosen.
void selectOpsMenu(const ops_automate_obj& obj) {
  SelectOpsMenuSteps(obj.index, obj.ticks);
  QComboBox* box = obj.button.data();
  if (!box) return;
  // Below the menu's own title item.
  const int at = obj.index + 1;
  box->hidePopup();
  if (at < box->count()) {
    box->setCurrentIndex(at);
    emit box->activated(at);
  }
}

void open_ops_menu(int wn, const std::string& item, int group, int index, int intervalMs, int ticks) {
  int found = -1;
  QComboBox* button = ops_menu_button(wn, item, group, &found);
  if (!button) return;
  ops_automate_obj obj{button, index, ticks};
  // The timer fires while the menu is open.
  QTimer::singleShot(std::max(0, intervalMs), button, [obj] { selectOpsMenu(obj); });
  button->showPopup();
}

}  // namespace

QScreen* currentScreenForMouseLocation() {
  double x = 0, y = 0;
  location(&x, &y);
  return QGuiApplication::screenAt(QPoint(int(x), int(y)));
}

void QtAutomateInstall() {
  gOSPointerShell.opsMenuButton = ops_menu_rect;
  gOSPointerShell.openOpsMenu = open_ops_menu;
  // The player's next step runs from the event loop.
  gOSPointerShell.schedule = [](int ms) { QTimer::singleShot(std::max(0, ms), [] { StepMacro(); }); };
  gOSPointerShell.location = location;
  gOSPointerShell.setLocation = set_location;
  gOSPointerShell.postMove = post_move;
  gOSPointerShell.postClick = post_click;
  gOSPointerShell.screenRect = screen_rect;
}
