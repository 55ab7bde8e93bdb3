// The icon buttons on Qt: their pictures, badges, focus ring and drags, the
// button made from a window's definition and refreshed from its state.
#include "amac/qt/qtfields.h"
#include "amac/qt/qtfields_int.h"

#include "platform/ostext.h"

#include <QPixmap>
#include <QButtonGroup>
#include <QIcon>
#include <QPainter>
#include <QPen>
#include <QToolBar>
#include <QWidgetAction>
#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QMimeData>
#include <QPainterPath>
#include <QUrl>

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/osclipboard.h"
#include "platform/osdraw.h"
#include "platform/osimages.h"
#include "platform/osmouse.h"
#include "platform/oswindows.h"
#include "platform/osheadless.h"
#include "platform/osnotify.h"
#include "platform/ossystem.h"
#include "amac/qt/qtbuttons.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qthtmledit.h"
#include "amac/qt/qtqsleditor.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtmatrixrows.h"
#include "amac/qt/qttoolbar.h"
#include "amac/qt/qtwindow.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "builtins/b4rec_int.h"
#include "base/m4thread.h"
#include "platform/osmenus.h"
#include "platform/osscroll.h"
#include "commands/w4menus.h"
#include "commands/w4buttons.h"
#include "commands/w4comm.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4languages.h"
#include "commands/w4specialmenu.h"
#include "commands/w4pastespec.h"
#include "commands/w4questions.h"
#include "controls/w4control.h"
#include "controls/w4openrec.h"
#include "controls/w4track.h"
#include "defs/d8winpredicates.h"
#include "mail/n4attachfile.h"
#include "winmgr/w4defs.h"
#include "controls/w4ctlstate.h"
#include "controls/w4fields.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "controls/w4tabs.h"
#include "links/l4windowdata.h"
#include "lists/u4listhead.h"
#include "lists/u4drophilite.h"
#include "lists/u4slkeys.h"
#include "startup/m4palette.h"
#include "winmgr/w4linkdata.h"
#include "defs/d8controls.h"
#include "defs/d8lang.h"
#include "engine/d4types.h"
#include "impex/i4images.h"
#include "lists/u4fieldhooks.h"
#include "impex/i4importfiles.h"
#include "lists/u4regwindow.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4toolnames.h"
#include "winmgr/w4focus.h"
#include "winmgr/w4htmledit.h"
#include "winmgr/w4listrows.h"
#include "winmgr/w4open.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"
#include "devtools/t4devmode.h"
#include "commands/w4pastetext.h"

void TarnoIconButton::setBadge(const std::string& text, bool overdue) {
  if (text == badge_ && overdue == overdue_) return;
  badge_ = text;
  overdue_ = overdue;
  update();
}

QColor TarnoIconButton::badgeColor() const {
  return overdue_ ? QColor::fromRgbF(1.0f, 0.38f, 0.36f) : QColor::fromRgbF(0.1f, 0.8f, 0.1f);
}

namespace {

QFont iconbadge_font(double size) {
  OSFont f;
  f.size = size;
  return QtFontOf(f);
}

// The button's tool action (40 attach, 189 workflow, 197 link central).
int iconbadge_action(const TarnoIconButton* button) {
  const Cdesc* cd = WindowAcd(button->Wn, button->Tag) ? GetCdescp(short(button->Wn), short(button->Tag)) : nullptr;
  return cd ? iconAction(cd) : 0;
}

bool iconbadge_takes_files(const TarnoIconButton* button) {
  const int action = iconbadge_action(button);
  return action == 40 || action == 189 || action == 197;
}

}  // namespace

QSizeF TarnoIconButton::badgeSizeForString(const QString& text) const {
  const QFontMetricsF metrics(iconbadge_font(7));
  return QSizeF(metrics.horizontalAdvance(text) + 12, metrics.height() + 2);
}

QRectF TarnoIconButton::drawBadgeImageWithText(QPainter& painter, const QString& text, QPointF at,
                                               const QColor& colour) const {
  const QSizeF size = badgeSizeForString(text);
  const QRectF r(at.x() - size.width(), at.y() - size.height(), size.width(), size.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r2 = r.adjusted(0, -0.5, 0, 0.5);
  QPainterPath path;
  path.addRoundedRect(r2, size.height() / 2, size.height() / 2);
  painter.fillPath(path, colour);
  const OSColor dark = GetDarkenedColor(OSColor{colour.redF(), colour.greenF(), colour.blueF(), colour.alphaF()});
  painter.setPen(QPen(QtColor(dark), 0.5));
  painter.drawPath(path);
  painter.setFont(iconbadge_font(9));
  painter.setPen(Qt::white);
  painter.drawText(r2, Qt::AlignCenter, text);
  painter.restore();
  return r2;
}

void TarnoIconButton::setDragInside(bool inside) {
  if (inside == dragInside) return;
  dragInside = inside;
  update();
}

void TarnoIconButton::drawFocusRing(QPainter& painter) const {
  if (!hasFocus()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.3f));
  painter.drawRoundedRect(QRectF(0, 0, width(), height() - 2), 4, 4);
  painter.restore();
}

bool TarnoIconButton::allowsVibrancy() const { return MacDefaultColors(); }

void TarnoIconButton::paintEvent(QPaintEvent* event) {
  {
    QPainter ring(this);
    drawFocusRing(ring);
  }
  QToolButton::paintEvent(event);
  if (!dragInside && badge_.empty()) return;
  QPainter painter(this);
  if (dragInside) {
    QColor ring = palette().highlight().color();
    ring.setAlphaF(0.5f);
    painter.fillRect(QRectF(0, 0, width(), height() - 2).adjusted(4, 4, -4, -4), ring);
  }
  if (!badge_.empty()) drawBadgeImageWithText(painter, QString::fromStdString(badge_), QPointF(35, 31), badgeColor());
}

std::string TarnoIconButton::dragText() const {
  const Cdesc* cd = WindowAcd(Wn, Tag) ? GetCdescp(short(Wn), short(Tag)) : nullptr;
  if (!cd) return std::string();
  if (iconAction(cd) == 40) return "Record";
  if (iconAction(cd) != 10) return std::string();
  unsigned char name[256] = {0};
  GetRegisterText(iconArgument(cd) - 1, name);
  return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

void TarnoIconButton::mousePressEvent(QMouseEvent* event) {
  draggedOut_ = false;
  QToolButton::mousePressEvent(event);
}

// Out of the button with the button held: a button that drags hands its
// register icon to the core's tracking (kind 4, this control, its window,
// the drag text) and the window carries the drag on; the click is then
// off.
void TarnoIconButton::mouseMoveEvent(QMouseEvent* event) {
  if (draggedOut_ || !(event->buttons() & Qt::LeftButton) || rect().contains(event->position().toPoint()) ||
      GetThreadSendLevel() != 0) {
    QToolButton::mouseMoveEvent(event);
    return;
  }
  const std::string text = dragText();
  auto* window = dynamic_cast<TarnoWindow*>(this->window());
  if (text.empty() || !window || !WindowOpen(Wn)) {
    QToolButton::mouseMoveEvent(event);
    return;
  }
  draggedOut_ = true;
  TrackState& t = Track();
  t.mode = 4;
  t.control = int16_t(Tag);
  t.cd = GetCdescp(short(Wn), short(Tag));
  MarkTrackPress(Wn);
  t.rect = t.cd->rect;
  t.text = text;
  t.icon = 0;
  t.dragStarted = false;
  // What an earlier drag was dropped on is not this drag's target.
  t.dropField = -1;
  SetDropWindow(0);
  setDown(false);
  showImage(normalImage());
  window->startCoreDrag();
  // A drag that ended nowhere the core saw leaves no open track behind.
  if (Track().mode == 4 && Track().window == Wn) M4StopTrack(Wn);
  update();
}

void TarnoIconButton::mouseReleaseEvent(QMouseEvent* event) {
  if (draggedOut_) {
    draggedOut_ = false;
    setDown(false);
    event->accept();
    return;
  }
  QToolButton::mouseReleaseEvent(event);
}

void TarnoIconButton::dragEnterEvent(QDragEnterEvent* event) {
  if (iconbadge_takes_files(this)) {
    Track().dropField = -1;
    setDragInside(true);
  }
  event->acceptProposedAction();
}

void TarnoIconButton::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData() && event->mimeData()->hasUrls()) {
    Track().dropWn = int16_t(Wn);
    SetUpdate(short(Wn));
  }
  event->acceptProposedAction();
}

void TarnoIconButton::dragLeaveEvent(QDragLeaveEvent*) { setDragInside(false); }

void TarnoIconButton::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  setDragInside(false);
  SetDropWindow(Wn);
  if (Track().mode != 0) M4EndTrack(Wn, Wn, 0, false);
  const QMimeData* data = event->mimeData();
  const WindDesc* d = WindowDesc(Wn);
  if (GetThreadSendLevel() == 0 && d && data && data->hasUrls() && iconbadge_takes_files(this) &&
      WindowAllowsAttach(WindowType(Wn), d->wclass)) {
    if (WindowState(Wn) == 1) {
      M4Beep();
    } else {
      bool attached = false;
      for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const std::string path = url.toLocalFile().toStdString();
        attached |= AttachNamedFileC(path, WindowFile(Wn), GetRa(Wn), GetThreadCompno(), path);
      }
      if (attached) {
        UpdateRecordImage(Wn);
        InvalWin(Wn);
        SetUpdate(short(Wn));
        WindowLoadNeeded(Wn);
      }
    }
  }
  MarkDropField(false);
}

void UpdateDueTasksBadge(TarnoIconButton* button) {
  if (!button) return;
  const DueBadge badge = DueTasksBadge(DueTaskCount(true), DueTaskCount(false));
  button->setBadge(badge.text, badge.overdue);
}

namespace {

// The icon an icon button shows: the register's for the register tool
// (fallback when it has none), the company's country for 3001, else its
// own number.
int icon_number(const Cdesc* cd, int fallback) {
  if (iconAction(cd) == 10) {
    const int icon = RegisterIcon(iconArgument(cd) - 1, false);
    return icon != 0 ? icon : fallback;
  }
  if (iconAction(cd) == 0 && cd->iconNumber == 3001) return CurCountryIcon();
  return cd->iconNumber;
}

// The picture of an icon button, none when the picture is missing: the
// numbered placeholder of a missing picture would show a number on the
// button, where its caption (or its action's name) belongs. A picture the
// program draws itself is a picture.
const QImage* button_image(int icon, bool pressed) {
  if (icon <= 0) return nullptr;
  const int c = OSFoldPictureNumber(icon);
  std::string file;
  const bool found = OSFindPicture(c, 0, nullptr) || OSFindPicture(c, 1, nullptr) || OSPictureFileData(c, &file) ||
                     OSStandInPictureOf(c) != nullptr;
  return found ? icon_image(icon, pressed) : nullptr;
}

// The name of an unlabelled button's action; an icon tool (attach,
// workflow, link central) is named by its key.
QString unlabelled_name(const Cdesc* cd) {
  const int key = iconAction(cd);
  const bool tool = actionCode(cd) == 0 && (key == 40 || key == 189 || key == 197);
  return action_name(tool ? key : actionCode(cd));
}

}  // namespace

// A refresh of an icon button: the country icon shows as it is; any other
// button shows its label as its caption, a register tool without one the
// register's text and icon (711 when the register has none), and a
// register tool left without a text is hidden. Without a label or a
// picture the action's name stays its face.
// In the toolbar the item stands for the button: it is hidden and named
// there.
void refresh_icon_button(TarnoIconButton* button, const Cdesc* cd, QAction* item) {
  const auto show = [&](bool shown) {
    if (item) item->setVisible(shown);
    else button->setHidden(!shown);
  };
  const bool country = iconAction(cd) == 0 && cd->iconNumber == 3001;
  const bool registerTool = iconAction(cd) == 10;
  if (!country) {
    QString text = qs(cd->label ? cd->label : "");
    if (registerTool && text.isEmpty()) {
      unsigned char name[256] = {0};
      GetRegisterText(iconArgument(cd) - 1, name);
      text = QString::fromUtf8(reinterpret_cast<const char*>(name + 1), name[0]);
    }
    if (registerTool && text.isEmpty()) {
      show(false);
      return;
    }
    if (text.isEmpty() && !registerTool && !button->normalImage()) text = unlabelled_name(cd);
    button->setText(text);
    if (item) item->setText(text);
  }
  show(true);
  if (country || registerTool) {
    const int icon = icon_number(cd, 711);
    button->setImages(button_image(icon, false), button_image(icon, true));
  }
}

void TarnoIconButton::setImages(const QImage* normal, const QImage* pressed) {
  normal_ = normal;
  pressed_ = pressed;
  showImage(isDown() && pressed_ ? pressed_ : normal_);
}

void TarnoIconButton::showImage(const QImage* image) {
  if (!image) {
    setIcon(QIcon());
    return;
  }
  setIcon(QIcon(QPixmap::fromImage(*image)));
  setIconSize(image->size());
}

namespace {

QImage tinted_image(const QImage& image, int tint);

// The tint a link, link-central or workflow tool shows for the window's
// record (0 none); -1 for the other buttons. An icon button without an
// action code carries its tool as its key (as the record windows' tool
// bar icons are built).
int link_tool_tint(int wn, const Cdesc* cd) {
  const record_window_data* rwd = WindowRWD(wn);
  switch (actionCode(cd) == 0 && cd->kind == k4IconButton ? iconAction(cd) : actionCode(cd)) {
    case 40: return rwd && rwd->linked ? 15 : 0;
    case 197: return rwd && rwd->otherLink ? 15 : 0;
    case 189: return rwd ? rwd->tint : 0;
    default: return -1;
  }
}

}  // namespace

QWidget* OSCreateIconPushButton(int wn, int cn, bool, uint64_t* mask) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd) return nullptr;
  auto* button = new TarnoIconButton;
  button->Wn = wn;
  button->Tag = cn;
  // The to-do tool (28) shows the due tasks.
  if (cd->value[2] == 28) UpdateDueTasksBadge(button);
  button->setObjectName(QStringLiteral("iconbutton_%1").arg(cn));
  // The attach, workflow and link-central tools take dropped files.
  button->setAcceptDrops(iconAction(cd) == 40 || iconAction(cd) == 189 || iconAction(cd) == 197);
  button->setText(qs(cd->label ? cd->label : ""));
  button->setAutoRaise(true);
  const int icon = icon_number(cd, 711);
  button->setImages(button_image(icon, false), button_image(icon, true));
  // Without a label the action's name is its tooltip, and its face when
  // there is no picture either.
  if (!cd->label || !cd->label[0]) {
    const QString name = unlabelled_name(cd);
    button->setToolTip(name);
    if (!button->normalImage()) button->setText(name);
  }
  // A window made after its record's links were read shows them at once.
  if (const int tint = link_tool_tint(wn, cd); tint > 0 && button->normalImage())
    button->setTinted(tinted_image(*button->normalImage(), tint));
  // The pressed image shows while the button is held.
  QObject::connect(button, &QToolButton::pressed, button, [button] {
    button->showImage(button->pressedImage() ? button->pressedImage() : button->normalImage());
  });
  // Let go, it shows its record's tint again when it has one.
  QObject::connect(button, &QToolButton::released, button, [button] {
    if (button->tinted().isNull()) button->showImage(button->normalImage());
    else button->setTinted(QImage(button->tinted()));
  });
  if (mask) *mask = control_mask(cd->rect, false);
  QObject::connect(button, &QToolButton::clicked, button, [wn, cn] { TarnoButtonAction(wn, cn); });
  return button;
}

namespace {

// The button shows its icon, tinted with the pattern's colour when the
// pattern is above 0 (0: untinted, -1: the icon and its pressed image).
QImage tinted_image(const QImage& image, int tint) {
  int red = 0, green = 0, blue = 0;
  SetM4RGB(pattern(tint), &red, &green, &blue);
  const QColor colour = QColor::fromRgbF(float(red / 65535.0), float(green / 65535.0), float(blue / 65535.0));
  return ImageTintedWithColor(image, &colour);
}

void show_tinted(TarnoIconButton* button, const QImage* normal, const QImage* pressed, int tint) {
  if (tint > 0 && normal) {
    button->setTinted(tinted_image(*normal, tint));
  } else if (tint == 0) {
    button->setTinted(QImage());
    button->setImages(normal, button->pressedImage());
  } else {
    button->setTinted(QImage());
    button->setImages(normal, pressed);
  }
  button->update();
}

}  // namespace

// The workflow button of the toolbar, where its view is a segmented
// control: the first segment shows the button's icon in the record's tint.
void show_workflow_segment(int wn, int cn, const Cdesc* cd) {
  TarnoWindow* w = NativeWindowOf(wn);
  auto* item = w && w->toolbar() ? dynamic_cast<QWidgetAction*>(ToolbarItem(w->toolbar(), cn)) : nullptr;
  QWidget* view = item ? item->defaultWidget() : nullptr;
  auto* group = view ? view->findChild<QButtonGroup*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  QAbstractButton* first = group ? group->button(0) : nullptr;
  const QImage* icon = first ? icon_image(cd->iconNumber, false) : nullptr;
  if (!icon) return;
  const record_window_data* rwd = WindowRWD(wn);
  const int tint = rwd ? int(rwd->tint) : 0;
  first->setIcon(QIcon(QPixmap::fromImage(tint != 0 ? tinted_image(*icon, tint) : *icon)));
}

void QtUpdateIconPushButton(int wn, const Cdesc* cd, int cn) {
  if (!cd) return;
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return;
  // The toolbar's item first, else the control's view.
  TarnoIconButton* button = nullptr;
  bool inToolbar = false;
  if (QToolBar* bar = w->toolbar())
    if (auto* item = dynamic_cast<QWidgetAction*>(ToolbarItem(bar, cn)))
      if ((button = dynamic_cast<TarnoIconButton*>(item->defaultWidget()))) inToolbar = true;
  if (!button)
    if (acdesc* slot = WindowAcd(wn, cn)) {
      auto* view = static_cast<QWidget*>(slot->native);
      button = dynamic_cast<TarnoIconButton*>(view);
      if (auto* tv = dynamic_cast<TarnoView*>(view); !button && tv)
        button = dynamic_cast<TarnoIconButton*>(tv->inner());
    }
  if (!button) return;
  const int icon = icon_number(cd, 0);
  const QImage* normal = button_image(icon, false);
  const QImage* pressed = button_image(icon, true);
  // A toolbar icon whose picture changed size is made again.
  const QSize was = button->normalImage() ? button->normalImage()->size() : QSize();
  const QSize now = normal ? normal->size() : QSize();
  if (inToolbar && was != now) {
    if (RemoveToolbarItem(wn, cn)) OSCreateControlInToolbar(wn, cn);
    return;
  }
  // The link, link-central and workflow tools show the record's state in
  // their tint.
  const int tint = link_tool_tint(wn, cd);
  if (inToolbar && tint >= 0) {
    UpdateToolbarBIC(wn, cn, cd, tint);
    return;
  }
  show_tinted(button, normal, pressed, tint);
}

void UpdateToolbarBIC(int wn, int cn, const Cdesc* cd, int pattern) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w || !cd || !w->toolbar()) return;
  auto* item = dynamic_cast<QWidgetAction*>(ToolbarItem(w->toolbar(), cn));
  auto* button = item ? dynamic_cast<TarnoIconButton*>(item->defaultWidget()) : nullptr;
  if (!button) return;
  show_tinted(button, button_image(icon_number(cd, 0), false), button->pressedImage(), pattern);
}
