// A native window's controls made from its definition, and the shell's
// entries the core calls: opening, sizing, closing, the modal loop and the
// view questions.
#include "amac/qt/qtwindow.h"
#include "amac/qt/qtwindow_int.h"

#include "amac/qt/qtdraw.h"

#include <QApplication>
#include <QTimer>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <set>

#include "platform/oslists.h"
#include "platform/osimages.h"
#include "platform/ossystem.h"
#include "platform/oswindows.h"
#include "platform/osrunloop.h"
#include "amac/qt/qtfields.h"
#include "amac/qt/qthtmledit.h"
#include "amac/qt/qtimageflow.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtshell.h"
#include "amac/qt/qttext.h"
#include "amac/qt/qttoolbar.h"
#include "amac/qt/qtviews.h"
#include "amac/qt/qtprint.h"
#include "amac/qt/qtqsleditor.h"
#include "amac/qt/qtwebview.h"
#include "platform/ospump.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4keys.h"
#include "amac/shellwindows.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4exit.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "defs/d8strings.h"
#include "commands/w4questions.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "winmgr/w4archive.h"
#include "defs/d8controls.h"
#include "devtools/t4devmode.h"
#include "engine/d4desc.h"
#include "defs/d8lang.h"
#include "defs/d8windef.h"
#include "defs/d8winpredicates.h"
#include "startup/m4palette.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

// ---- Controls ----

namespace {

// One segment of the window's vertical tab group for the vertical-tab
// control cn (the group made with the first one). A definition asking for
// more segments than the group holds gets them refused with a report.
void add_vtab_segment(int wn, const Cdesc* cd, int cn) {
  TarnoVTabSegmentedControl* group = WindowVTabGroup(wn);
  if (!group) {
    OSRectF converted;
    M4WindowRectToNSRect(wn, cd->rect, &converted, false);
    OSRectF scroll;
    acdesc* matrix = WindowAcpOfType(wn, 46);
    if (matrix && matrix->native)
      if (auto* v = dynamic_cast<TarnoView*>(static_cast<QWidget*>(matrix->native))) scroll = v->frame();
    const double x = WindowIsMirrored(short(wn)) ? scroll.x - 16 : scroll.x + scroll.width;
    auto* parent = static_cast<QWidget*>(ViewForTab(GetThreadgWn(), GetThreadgTn()));
    if (!parent) return;
    group = new TarnoVTabSegmentedControl(parent);
    group->setMask(GetAutoRzMask(cd->rect, false));
    group->setFrame(OSRectF{x - 1, scroll.y + scroll.height, converted.width, 0});
    group->show();
  }
  for (int i = 0; i < group->segmentCount(); i++)
    if (group->tagForSegment(i) == cn) return;
  const int count = group->segmentCount();
  if (!group->setSegmentCount(count + 1)) {
    // Reported once per window: the first segment refused.
    if (count == TarnoVTabSegmentedControl::kMaxSegments && !group->property("refused").toBool()) {
      group->setProperty("refused", true);
      hstring line;
      line.copyc(("Vertical tabs of " + std::string(class_of(wn)) + ": more than 1000 segments, the rest refused")
                     .c_str());
      LogText(line, kVerbSilent, nullptr);
    }
    return;
  }
  group->setSelectedSegment(0);
  group->setSegment(count, cn, cd->label ? cd->label : "");
}

// The frame a creator left on its widget.
OSRectF frame_property(QWidget* w) {
  return OSRectF{w->property("frameX").toDouble(), w->property("frameY").toDouble(),
                 w->property("frameW").toDouble(), w->property("frameH").toDouble()};
}

// The frame of a box or radio button from the control's rectangle. A
// control hanging from the bottom edge (top and bottom both negative, as
// the media choice of a report's period window) keeps its own height: the
// conversion counts only its bottom up from the edge, and left alone its
// top would stay above the view, each such button reaching over the
// window's top part and taking the clicks meant for those beside it.
OSRectF control_frame(int wn, const Cdesc* cd) {
  TarnoWindow* w = NativeWindowOf(wn);
  const bool flipped = w && w->contentView()->isFlipped();
  OSRectF f = view_frame_in_tile(wn, cd->rect, flipped);
  const M4Rect& r = cd->rect;
  if (r.top < 0 && r.bottom < 0 && r.top <= r.bottom) {
    const double height = r.bottom - r.top + 1;
    if (flipped) f.y += f.height - height;
    f.height = height;
  }
  return f;
}

void OSCreateControl(int wn, const Cdesc* cd, acdesc* slot, int cn, int) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w || !cd || !slot) return;
  const int kind = cd->kind;
  const int tile = cd->tile;
  // Toolbar controls become items of the window's toolbar.
  if (tile == -1 && !WindowIsPopoverWindow(wn)) {
    OSCreateControlInToolbar(wn, cn);
    return;
  }
  KeepPort keep;
  if (kind != k4HTab && tile >= 1 && !ViewForTab(wn, tile)) create_page(wn, tile, "");
  SetThreadgTn(tile);
  uint64_t mask = GetAutoRzMask(cd->rect, false);
  const std::string label = cd->label ? cd->label : "";
  if (kind == k4HTab) {
    // A page of its own; it needs no parent view.
    TarnoTile* page = create_page(wn, cd->value[0], label);
    if (page) page->setMask(18);
    slot->native = page;
    return;
  }
  auto* parent = static_cast<QWidget*>(ViewForTab(wn, tile));
  TarnoView* view = nullptr;
  switch (kind) {
    case k4RadioButton: {
      OSRectF f = control_frame(wn, cd);
      f.x -= 1;
      mirror_x(wn, &f);
      view = new TarnoView(parent, cn);
      auto* button = new QRadioButton(QtText(label));
      if (WindowIsMirrored(short(wn))) button->setLayoutDirection(Qt::RightToLeft);
      button->setObjectName(QStringLiteral("radio_%1").arg(cn));
      // The core decides which button of the field is on: a click only
      // asks it, and the refresh after it shows every button of the field.
      button->setAutoExclusive(false);
      // It shows the record's value from the start, as a check box does:
      // a window whose opening asked for no refresh showed no medium on.
      button->setChecked(GetRadioButtonState(wn, cn));
      QObject::connect(button, &QRadioButton::clicked, button, [wn, cn] { TarnoButtonAction(wn, cn); });
      view->setFrame(f);
      view->setInner(button);
      slot->active = 1;
      break;
    }
    case k4ButtonFrame: {
      OSRectF f = control_frame(wn, cd);
      f.height += 9;
      if (f.y < 0) f.y = 0;
      const double contentWidth = w->contentView()->frame().width;
      if (f.x + f.width > contentWidth) f.width = contentWidth - f.x;
      mirror_x(wn, &f);
      view = new TarnoView(parent, cn);
      auto* box = new QGroupBox(QtText(label));
      box->setObjectName(QStringLiteral("box_%1").arg(cn));
      view->setFrame(f);
      view->setInner(box);
      break;
    }
    case 66: {
      view = new TarnoView(parent, cn);
      view->setFrame(control_frame(wn, cd));
      auto* bar = new QProgressBar;
      bar->setObjectName(QStringLiteral("progress_%1").arg(cn));
      view->setInner(bar);
      break;
    }
    case k4EditField: {
      QWidget* labelWidget = nullptr;
      uint64_t labelMask = 0;
      QWidget* field = OSCreateEditField(wn, cn, w->contentView()->isFlipped(), &labelWidget, &mask, &labelMask);
      if (!field) return;
      for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* old = dynamic_cast<TarnoView*>(child); old && old->tag() == cn + 4096) delete old;
      if (labelWidget) {
        auto* labelView = new TarnoView(parent, cn + 4096);
        if (!dynamic_cast<QPlainTextEdit*>(field)) slot->secondary = labelView;
        labelView->setFrame(frame_property(labelWidget));
        labelView->setInner(labelWidget);
        labelView->setMask(labelMask);
        labelView->show();
      }
      view = new TarnoView(parent, cn);
      view->setFrame(frame_property(field));
      view->setInner(field);
      if (dynamic_cast<QPlainTextEdit*>(field)) slot->secondary = field;
      break;
    }
    case k4CheckBox:
    case k4PushButton:
    case k4IconButton:
    case k4MenuButton:
    case k4DropDownMenu:
    case k4ScrollBar: {
      const bool flipped = w->contentView()->isFlipped();
      QWidget* inner = kind == k4CheckBox     ? OSCreateCheckBox(wn, cn, flipped, &mask)
                       : kind == k4PushButton ? OSCreatePushButton(wn, cn, flipped, &mask)
                       : kind == k4IconButton ? OSCreateIconPushButton(wn, cn, flipped, &mask)
                       : kind == k4ScrollBar  ? static_cast<QWidget*>(OSCreateScrollBar(wn, cn, flipped, &mask))
                                              : static_cast<QWidget*>(OSCreateDropdown(wn, cn, flipped, &mask));
      if (!inner) return;
      OSRectF f = control_frame(wn, cd);
      if (kind == k4CheckBox) {
        f.width += 15;
        f.x -= 1;
        mirror_x(wn, &f);
      } else if (kind == k4DropDownMenu || kind == k4MenuButton) {
        f.height += WindowStyle(short(wn)) == 8 ? 7 : 2;
        if (WindowStyle(short(wn)) != 8) f.y += 1;
      }
      view = new TarnoView(parent, cn);
      view->setFrame(f);
      view->setInner(inner);
      if (kind == k4CheckBox || kind == k4PushButton) slot->active = 1;
      break;
    }
    case k4VTab:
      add_vtab_segment(wn, cd, cn);
      return;
    case k4Matrix:
    case k4RecordList:
    case k4StringList:
    case k4DataList:
    case 44:
    case 58:
    case 62:
    case 70:
    case 97:
    case 98:
    case 103:
    case 104:
      view = OSCreateListControl(wn, cn, cd, slot, parent, &mask);
      if (!view) return;
      break;
    case 48: {
      view = new TarnoView(parent, cn);
      view->setFrame(view_frame_in_tile(wn, cd->rect, false));
      auto* calendar = new TarnoCalendar(cn);
      view->setInner(calendar);
      calendar->scrollToPoint(0, 153);
      break;
    }
    case 56:
    case 92:
    case k4ReportView: {
      // The HTML report view exists only while HTML reports are on.
      if (kind == k4ReportView && !(gbasep && gbasep->sw.htmlReports)) return;
      OSRectF f;
      TarnoWebView* web = OSCreateWebView(wn, cn, &mask, &f);
      if (!web) return;
      view = new TarnoView(parent, cn);
      view->setFrame(f);
      view->setInner(web);
      break;
    }
    case 87: {
      // The whole tile.
      OSRectF f;
      M4WindowRectToNSRect(wn, M4Rect{0, 0, -1, -1}, &f, false);
      view = new TarnoView(parent, cn);
      view->setFrame(f);
      view->setInner(new TarnoPrintView);
      mask = 18;
      break;
    }
    case 60: {
      // A right edge of -1 reaches one point further.
      OSRectF f = view_frame_in_tile(wn, cd->rect, false);
      if (cd->rect.right == -1) f.width += 1;
      view = new TarnoView(parent, cn);
      view->setFrame(f);
      view->setInner(new TarnoCoverDoraDozo(wn, cn));
      break;
    }
    case 52:
      slot->selectedRow = 0;
      return;
    case 17:
      stub_message("Missing Stub: OSCreateControl: k4WideScrollBar");
      return;
    case 41:
      stub_message("Missing Stub: OSCreateControl: k4NewTextArea");
      return;
    case 55:
      slot->selectedRow = 0;
      stub_message("Missing Stub: OSCreateControl: k4SoundTool");
      return;
    default:
      if (kind_without_view(kind)) return;
      if (kind == 0 || kind == 1) slot->active = 1;
      stub_message("Missing Stub: OSCreateControl " + std::to_string(kind));
      return;
  }
  if (!view) return;
  view->setMask(mask);
  view->setTag(cn);
  view->show();
  slot->native = view;
}

void OSDisposeControl(int wn, acdesc* slot) {
  WindDesc* d = WindowDesc(wn);
  (void)d;
  // The secondary view first: it may sit inside the main one (the text
  // view of a text field).
  for (void** p : {&slot->secondary, &slot->native}) {
    auto* view = static_cast<QWidget*>(*p);
    *p = nullptr;
    // Tile pages belong to their tab view; they go with it.
    if (view && !dynamic_cast<TarnoTile*>(view)) delete view;
  }
}

void create_controls(int wn, int second) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w || !WindowOpen(wn)) return;
  KeepPort keep;
  SetThreadgWn(wn);
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    acdesc* a = WindowAcd(wn, cn);
    if (!cd || !a) continue;
    if (second) a->tabLeft = a->tabRight = -1;
    a->selectedRow = -1;
    // A record list's table keeps the row height it gave the core.
    if (!(a->native && a->secondary && cd->kind == k4RecordList)) a->rowHeight = 1;
    if (cd->accessMode == 1) continue;
    if (!a->native) OSCreateControl(wn, cd, a, cn, second);
  }
  if (TarnoVTabSegmentedControl* group = WindowVTabGroup(wn)) {
    const int flip = WindowDesc(wn)->flip;
    group->setSelectedSegment(flip - 1);
  }
}

void dispose_controls(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w || !WindowOpen(wn)) return;
  // The toolbar's control items go first (their views with them).
  RemoveToolbarControlItems(wn);
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++)
    if (acdesc* a = WindowAcd(wn, cn); a && (a->native || a->secondary)) OSDisposeControl(wn, a);
  w->tileTabViewArray().clear();
  if (TarnoTabView* pane = w->mainTabView()) delete pane;
}

// ---- The shell's entries (oswindows.h) ----

// The text of an editing widget; false for any other widget.
bool editor_text(QWidget* w, std::string* text) {
  if (auto* line = qobject_cast<QLineEdit*>(w)) *text = line->text().toStdString();
  else if (auto* edit = qobject_cast<QTextEdit*>(w)) *text = edit->toPlainText().toStdString();
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) *text = plain->toPlainText().toStdString();
  else return false;
  return true;
}

// A popover opens under the parent's current field: the field's view, or
// the widget that has the parent's focus. Its text (at most 255 bytes,
// cut at a character boundary) goes to the popover's search variable.
void place_popover(int wn, TarnoWindow* w, int mwn, TarnoWindow* parent) {
  WindDesc* pd = WindowDesc(mwn);
  QWidget* anchor = nullptr;
  const int f = pd->fn;
  int first = 0, columns = 0;
  MatSize(mwn, &first, &columns);
  if (f >= 1 && (f < first || first < 1 || columns < 1))
    if (acdesc* a = WindowAcd(mwn, f - 1); a && a->native) {
      anchor = static_cast<QWidget*>(a->native);
      if (auto* v = dynamic_cast<TarnoView*>(anchor); v && v->inner()) anchor = v->inner();
    }
  std::string text;
  if (!anchor) {
    QWidget* focus = parent->focusWidget();
    if (focus && editor_text(focus, &text)) anchor = focus;
  }
  QPoint at = parent->frameGeometry().topLeft() + QPoint(0, parent->frameGeometry().height());
  if (anchor) at = anchor->mapToGlobal(QPoint(0, anchor->height()));
  w->move(at);
  if (anchor && editor_text(anchor, &text)) {
    pd->pswn = wn;
    const std::string cut = CutUTF8(text, 255);
    unsigned char p[256];
    p[0] = static_cast<unsigned char>(cut.size());
    std::memcpy(p + 1, cut.data(), cut.size());
    SetWnStrp(short(wn), "WinSearchField", p);
  }
}

void shell_opened(int wn, const M4Rect& given, void* reuse) {
  const WindDesc* d = WindowDesc(wn);
  const WcdType* wcd = wcd_of(wn);
  if (!d || d->hostwn != 0) return;
  M4Rect rect = given;
  M4Rect screen;
  SetScreenRect(d->mwn, &screen);
  AdjustWindowRectToScreen(&rect, screen);
  TarnoWindow* w = reuse ? static_cast<TarnoWindow*>(reuse) : nullptr;
  if (!w || WFind(w) < 0) w = nullptr;
  if (w) {
    g_windows.erase(w->Wn);
    w->Wn = wn;
    w->Closing = false;
  } else {
    w = new TarnoWindow(wn);
  }
  w->setViewBasedDataSource(new TarnoViewBasedDataSource(wn));
  w->opening = true;
  g_windows[wn] = w;
  const bool popover = WindowIsPopoverWindow(wn);
  const int modality = wcd ? wcd->modality : 0;
  const bool sizeable = wcd && (wcd->options & 0x40);
  const bool fullscreen = wcd && (wcd->options & 0x2000);
  Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
  if (!of_class(wn, "TutorialWClass")) flags |= Qt::WindowCloseButtonHint;
  if (modality != 1) flags |= Qt::WindowMinimizeButtonHint;
  if (sizeable) flags |= Qt::WindowMaximizeButtonHint;
  if (wcd && wcd->toolbarHeight > 0) flags |= Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  if (modality == 2) flags |= Qt::WindowStaysOnTopHint;
  if (modality == 3)
    if (TarnoWindow* owner = NativeWindowOf(d->mwn); owner && (owner->windowFlags() & Qt::WindowStaysOnTopHint))
      flags |= Qt::WindowStaysOnTopHint;
  TarnoWindow* parentWindow =
      popover && d->mwn > 0 && d->mwn <= 100 && WindowOpen(d->mwn) ? NativeWindowOf(d->mwn) : nullptr;
  if (parentWindow) {
    w->setParent(parentWindow, Qt::Tool);
  } else {
    w->setWindowFlags(flags);
  }
  if (wcd && wcd->toolbarHeight > 0 && !popover) {
    w->ownToolBar();
    InsertCompanyLogoItem(wn);
  }
  // Each window shows the menu bar (there is no global one here), but
  // popovers and full-screen kiosk windows.
  if (!popover && !fullscreen) w->showMenuBar();
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  w->contentView()->bottomBorder = popover ? 0 : bottom_bar(wn);
  if (int bar = bottom_bar(wn); bar > 0 && !popover) height += bar;
  w->move(rect.left, rect.top);
  w->setContentSize(width, height);
  w->layoutContent();
  if (parentWindow) place_popover(wn, w, d->mwn, parentWindow);
  if (!sizeable) {
    w->setFixedSize(w->size());
  } else if (wcd) {
    const int bb = bottom_bar(wn), tb = w->topInset();
    w->setMinimumSize(wcd->sizeLimits[1], wcd->sizeLimits[0] + bb + tb);
    w->setMaximumSize(wcd->sizeLimits[3] > 0 ? wcd->sizeLimits[3] : 65535,
                      wcd->sizeLimits[2] > 0 ? wcd->sizeLimits[2] + bb + tb : 65535);
  }
  w->setWindowTitle(QtText(d->wclass));
  w->installGate();
  // The comment pages first, then the controls in two passes, the tiles
  // between them.
  create_comment_tiles(wn);
  create_controls(wn, 0);
  if (WdCnt(short(wn), kR4Tiles) >= 1)
    if (TarnoTabView* pane = w->mainTabView()) {
      WindDesc* dd = WindowDesc(wn);
      if (pane->count() < dd->tile || dd->tile < 1) dd->tile = 1;
      // A mirrored window's pages stand in reverse order.
      int index = dd->tile - 1;
      if (WindowIsMirrored(short(wn))) index = pane->count() - dd->tile;
      pane->selectIndex(index, true);
    }
  create_controls(wn, 1);
  OSUpdateWindowState(wn);
  if (fullscreen || (d->mwn > 0 && wcd_of(d->mwn) && (wcd_of(d->mwn)->options & 0x2000))) OSSetAppFullscreen(true);
  if (fullscreen) w->showFullScreen();
  else w->show();
  // A new window opens in front of the one that opened it, with the
  // keyboard: without a window manager nothing else stacks it there.
  w->raise();
  w->activateWindow();
  // A list window, or one whose only place for keys is a list, has the
  // keyboard in its list from the start: Up and Down move in it at once.
  const int type = WindowType(wn);
  if (WindowFn(wn) <= 0 && (type == 1 || type == 2 || type == 14 || FirstEditFieldNo(wn) <= 0)) {
    int list = WindowCnOfType(wn, k4RecordList);
    if (list < 0) list = WindowCnOfType(wn, k4StringList);
    if (list >= 0) OSSelectControl(wn, list);
  }
  w->opening = false;
  checkForToolbarOverflow(wn);
}

void shell_controls_created(int wn, int second) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (w && !w->opening) create_controls(wn, second);
}

void shell_controls_disposed(int wn) { dispose_controls(wn); }

// Closed windows wait for the next run-loop pass to be destroyed: a close
// may come from inside one of the window's own event handlers.
// Guarded: a popover goes with its parent when the parent goes first.
std::vector<QPointer<TarnoWindow>> g_closed;
OSTimer* g_reaper = nullptr;

void reap_closed(OSTimer* timer, void*) {
  // A one-shot timer is still given up by its owner.
  OSTimerInvalidate(timer);
  g_reaper = nullptr;
  std::vector<QPointer<TarnoWindow>> closed;
  closed.swap(g_closed);
  for (const QPointer<TarnoWindow>& w : closed) delete w.data();
}

void shell_closing(int wn) {
  auto it = g_windows.find(wn);
  if (it == g_windows.end()) return;
  TarnoWindow* w = it->second;
  w->Closing = true;
  OSWindowFrameChanged(wn);
  // The image flow stops asking the window for its items.
  // (The view has no meta-object of its own: findChildren would take any
  // list widget for it.)
  for (QWidget* child : w->findChildren<QWidget*>())
    if (auto* flow = dynamic_cast<TarnoCoverDoraDozo*>(child)) flow->clearDataSource();
  dispose_controls(wn);
  // What points back to the window goes: its tables' source, the picture
  // panel's link to it.
  w->setViewBasedDataSource(nullptr);
  w->setpicturetaker(nullptr);
  w->setCurEvent(nullptr);
  g_windows.erase(it);
  w->hide();
  g_closed.push_back(w);
  if (!g_reaper) g_reaper = OSTimerAdd(0, false, reap_closed, nullptr, kOSModeCommon);
}

// The popovers open on a window (and those open on them) stay in front
// of it: without a window manager a raised window would cover them, as
// when the field's window is brought to the front after its selection
// list opened.
void raise_popovers_of(TarnoWindow* w, int depth = 0) {
  if (depth > 100) return;
  for (const auto& [n, child] : g_windows) {
    if (child == w || child->Closing || !child->isVisible() || child->parentWidget() != w) continue;
    child->raise();
    raise_popovers_of(child, depth + 1);
  }
}

void window_shell_selected(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w || w->Closing) return;
  if (!w->isVisible()) w->show();
  w->raise();
  raise_popovers_of(w);
  w->activateWindow();
}

void shell_sized(int wn, const M4Rect& rect) {
  auto it = g_windows.find(wn);
  if (it == g_windows.end()) return;
  TarnoWindow* w = it->second;
  w->move(rect.left, rect.top);
  const int height = rect.bottom - rect.top + bottom_bar(wn);
  const QSize min = w->minimumSize(), max = w->maximumSize();
  if (min == max) w->setFixedSize(rect.right - rect.left + w->drawerInset(), height + w->topInset());
  else w->setContentSize(rect.right - rect.left, height);
}

bool shell_frame(int wn, M4Rect* rect) {
  auto it = g_windows.find(wn);
  if (it == g_windows.end() || it->second->Closing) return false;
  TarnoWindow* w = it->second;
  // The frame's top left (title bar included) and the content's size
  // without the bottom bar.
  const QRect f = w->frameGeometry();
  const int h = w->contentView()->height() - bottom_bar(wn), width = w->contentView()->width();
  *rect = M4Rect{int16_t(f.y()), int16_t(f.x()), int16_t(f.y() + h), int16_t(f.x() + width)};
  return true;
}

void shell_titled(int wn, const std::string& title) {
  auto it = g_windows.find(wn);
  if (it != g_windows.end()) it->second->setWindowTitle(QtText(title));
}

void shell_retiled(int wn, int tile) {
  TarnoWindow* w = NativeWindowOf(wn);
  TarnoTabView* pane = w ? w->mainTabView() : nullptr;
  if (!pane) return;
  for (int i = 0; i < pane->count(); i++)
    if (pane->tile(i)->Tn == tile) pane->selectIndex(i, true);
}

// The window runs application-modally: modal-mode passes until the core
// ends the loop (QuitModal) or the window closes. Timers and sources of
// the default mode (the poll timer) wait meanwhile.
void shell_modal(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return;
  WinGlobals& g = Wst();
  const bool keptLoop = g.modalLoop;
  const int16_t keptWn = g.modalWn;
  g.modalLoop = true;
  g.modalWn = int16_t(wn);
  const bool shown = w->isVisible();
  w->hide();
  w->setWindowModality(Qt::ApplicationModal);
  if (shown) w->show();
  while (g.modalLoop && g.modalWn == wn && NativeWindowOf(wn) == w && !OSRunLoopStopRequested())
    OSRunLoopRunOnce(kOSModeModal, kOSDistantFuture);
  if (NativeWindowOf(wn) == w) {
    const bool visible = w->isVisible();
    w->hide();
    w->setWindowModality(Qt::NonModal);
    if (visible) w->show();
  }
  g.modalLoop = keptLoop;
  g.modalWn = keptWn;
}

bool shell_screen(M4Rect* rect) {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return false;
  const QRect a = s->availableGeometry();
  *rect = M4Rect{int16_t(a.top()), int16_t(a.left()), int16_t(a.bottom() + 1), int16_t(a.right() + 1)};
  return true;
}

// Windows whose views are to be painted again at the next pass, marked
// once the event loop runs: a script changing a window many times in one
// pass (rows inserted one by one) walks its views once.
std::vector<QPointer<TarnoWindow>> g_invalid_windows;

void mark_views(TarnoWindow* w) {
  w->update();
  for (TarnoView* view : w->findChildren<TarnoView*>()) view->update();
}

void mark_invalid_windows() {
  std::vector<QPointer<TarnoWindow>> windows;
  windows.swap(g_invalid_windows);
  for (const QPointer<TarnoWindow>& w : windows)
    if (w) mark_views(w);
}

void shell_display_now(int wn) {
  // Asked from inside a paint (the wait window's painter asks once more
  // for what it has drawn): that paint shows it, and a second one begun
  // within it would end the first one's painter under it.
  if (QtDrawing()) return;
  if (TarnoWindow* w = NativeWindowOf(wn)) w->repaint();
}

// The views the core draws are painted again at the next pass: a change
// made by a key, a load or a script (a moved selection, new data) shows
// without waiting for something else to uncover the window.
void shell_invalidate(int wn) {
  // A paint under way shows what it draws; marking its views again would
  // paint them over and over.
  TarnoWindow* w = QtDrawing() ? nullptr : NativeWindowOf(wn);
  if (!w) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return mark_views(w);
  for (const QPointer<TarnoWindow>& held : g_invalid_windows)
    if (held == w) return;
  if (g_invalid_windows.empty()) QTimer::singleShot(0, app, mark_invalid_windows);
  g_invalid_windows.emplace_back(w);
}

// ---- View questions (shellviews.h) ----

void* view_for_tab(int wn, int tile) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return nullptr;
  switch (tile) {
    case 0:
    case -3:
      return w->getMainContentView();
    case -1:
      return w->toolbar();
    case -2: {
      TarnoDrawer* drawer = w->getDrawer();
      return drawer ? drawer->contentView() : nullptr;
    }
    case -8:
      return w->commentTabViewArray().size() > 1 ? w->commentTabViewArray()[1] : nullptr;
    case -9:
      return w->commentTabViewArray().size() > 2 ? w->commentTabViewArray()[2] : nullptr;
    default:
      break;
  }
  if (tile < 1) return nullptr;
  // A horizontal tab's view is its page, found by its tile number without
  // walking the definition's controls (asked once per control made).
  for (TarnoTile* t : w->tileTabViewArray())
    if (t->Tn == tile) return t;
  if (acdesc* a = WindowTileAcp(short(wn), tile); a && a->native) return a->native;
  return size_t(tile) <= w->tileTabViewArray().size() ? w->tileTabViewArray()[size_t(tile) - 1] : nullptr;
}

bool view_size(void* view, double* width, double* height, bool* flipped) {
  auto* widget = static_cast<QWidget*>(view);
  if (auto* v = TarnoView::Of(widget)) {
    *width = v->frame().width;
    *height = v->frame().height;
    *flipped = v->isFlipped();
    return true;
  }
  if (!widget) return false;
  *width = widget->width();
  *height = widget->height();
  *flipped = true;
  return true;
}

bool view_shown(void* view) {
  auto* w = static_cast<QWidget*>(view);
  return w && w->isVisibleTo(w->window()) && !w->isHidden();
}

int view_top(void* view) {
  auto* w = static_cast<QWidget*>(view);
  auto* window = dynamic_cast<TarnoWindow*>(w->window());
  if (!window) return 0;
  return w->mapTo(window->contentView(), QPoint(0, 0)).y();
}

// Page t is selected again; when it already is, its neighbour first, so
// that the selection really changes and the page is laid out again.
void restore_tiles(int wn, int t) {
  TarnoWindow* w = NativeWindowOf(wn);
  TarnoTabView* pane = w ? w->mainTabView() : nullptr;
  if (!pane || pane->count() == 0) return;
  const int n = pane->count();
  const bool mirrored = WindowIsMirrored(short(wn));
  const int index = mirrored ? n - t : t - 1;
  if (index < 0 || index >= n) return;
  if (pane->selectedIndex() == index) pane->selectIndex(mirrored ? (n + 1 - t) % n : t % n, true);
  pane->selectIndex(index, true);
}

void close_button(int wn) {
  if (TarnoWindow* w = NativeWindowOf(wn)) w->close();
}

void select_flip(int wn, int flip) {
  if (TarnoVTabSegmentedControl* group = WindowVTabGroup(wn)) group->setSelectedSegment(flip - 1);
}

bool screen_frames(OSRectF* frame, OSRectF* visible) {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return false;
  const QRect f = s->geometry(), a = s->availableGeometry();
  *frame = OSRectF{double(f.x()), 0, double(f.width()), double(f.height())};
  *visible = OSRectF{double(a.x()), double(f.bottom() - a.bottom()), double(a.width()), double(a.height())};
  return true;
}

// What the definition predicates ask of an open window.
bool window_facts(int wn, OpenWindowFacts* out) {
  const WindDesc* d = wn >= 1 && wn <= 100 ? WindowDesc(wn) : nullptr;
  if (!d) return false;
  out->className = d->wclass;
  out->wcd = WindowWcdp(wn, 1);
  out->mother = d->mwn;
  out->editField = d->fn - 1;  // field numbers count from 1
  out->pasteSpecialChild = d->pswn;
  return true;
}

// The application's menu bar changed: every window's own bar follows.
void mirror_bars() {
  for (auto& [wn, w] : g_windows) w->mirrorMenuBar();
}

}  // namespace

void ShellWindowsInstall() {
  QtWebInstall();
  QtQslEditorInstall();
  QtPrintInstall();
  QtFieldsInstall();
  QtListsInstall();
  QtAutomateInstall();
  QtDrawInstall();
  QtShellSetBarObserver(mirror_bars);
  SetOpenWindowFactsFn(window_facts);
  gOSWindowShell.opened = shell_opened;
  gOSWindowShell.controlsCreated = shell_controls_created;
  gOSWindowShell.controlsDisposed = shell_controls_disposed;
  gOSWindowShell.closing = shell_closing;
  gOSWindowShell.selected = window_shell_selected;
  gOSWindowShell.sized = shell_sized;
  gOSWindowShell.frame = shell_frame;
  gOSWindowShell.getFrame = shell_get_frame;
  gOSWindowShell.setFrame = shell_set_frame;
  gOSWindowShell.titled = shell_titled;
  gOSWindowShell.retiled = shell_retiled;
  gOSWindowShell.modal = shell_modal;
  gOSWindowShell.screen = shell_screen;
  gOSWindowShell.displayNow = shell_display_now;
  gOSWindowShell.invalidate = shell_invalidate;
  gOSWindowShell.menuShown = menu_shown;
  gOSWindowShell.paintAll = paint_all;
  gOSWindowShell.bottomBorder = update_bottom_border;
  gOSBottomBarSources.taskManagerItems = task_manager_items;
  gOSBottomBarSources.archiveSubscript = archive_subscript;
  gOSArchListShell.geometry = archive_list_geometry;
  gOSViewHooks.viewForTab = view_for_tab;
  gOSViewHooks.viewSize = view_size;
  gOSViewHooks.screen = screen_frames;
  gOSViewHooks.viewShown = view_shown;
  gOSViewHooks.viewTop = view_top;
  gOSViewHooks.restoreTiles = restore_tiles;
  gOSViewHooks.selectFlip = select_flip;
  gOSViewHooks.closeButton = close_button;
}
