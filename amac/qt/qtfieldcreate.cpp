// The native controls made from a window's definition: edit fields, drop-
// downs, check boxes, push buttons, scroll bars and labels.
#include "amac/qt/qtfields.h"
#include "amac/qt/qtfields_int.h"

#include "platform/ostext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QPixmap>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>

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

// ---- Creators ----

// The control resize mask; in a mirrored window the horizontal 1 and 4
// change places when mirrored is set.
uint64_t control_mask(const M4Rect& r, bool mirrored) {
  uint64_t h = r.left >= 0 ? (r.right >= 0 ? 4 : 2) : (r.right < 0 ? 1 : 0);
  if (mirrored) h = h == 4 ? 1 : h == 1 ? 4 : h;
  const uint64_t v = r.top >= 0 ? (r.bottom >= 0 ? 8 : 16) : (r.bottom < 0 ? 32 : 0);
  return h + v;
}

namespace {

// The rectangle of the tile a mirrored frame turns within.
void mirror_in_tile(int wn, OSRectF* f) {
  if (!WindowIsMirrored(short(wn))) return;
  M4Rect t{};
  DoGetTileRect(wn, GetThreadgTn(), &t, false);
  f->x = t.right - (f->x + f->width - 1);
}

bool text_type(int type) {
  return type == M4Str || type == M4UStr || type == M4Period || type == M4Code || type == M4List ||
         type == M4TokenList || type == M4PhoneNo;
}

}  // namespace

QWidget* OSCreateEditField(int wn, int cn, bool flipped, QWidget** labelView, uint64_t* mask,
                           uint64_t* labelMask) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd) return nullptr;
  M4Rect r{};
  GetFdRect(short(wn), cd, &r);
  CalcRect(wn, &r);
  OSRectF f;
  M4WindowRectToNSRect(wn, r, &f, flipped);
  f.width += 5;
  f.height += 1;
  f.x -= 3;
  const bool mirrored = WindowIsMirrored(short(wn));
  if (mask) *mask = control_mask(cd->rect, mirrored);
  mirror_in_tile(wn, &f);
  QWidget* widget = nullptr;
  if (cd->fieldType == M4TextField && WindowHasHtmlEditor(short(wn)) &&
      strcasecmp(WindowDesc(wn)->wclass, "QSLEditorWClass") != 0) {
    // The window's page in the HTML editor.
    auto* editor = new TarnoHTMLEditor(wn, cn);
    editor->loadHTMLString(page_of_window(wn));
    widget = editor;
  } else if (cd->fieldType == M4TextField) {
    auto* view = new TarnoTextView(wn, cn);
    // The script editor shows its source file, coloured; another text
    // area its record's text.
    if (strcasecmp(WindowDesc(wn)->wclass, "QSLEditorWClass") == 0) {
      ReloadQSLSource(wn, view);
      AttachLineNumberRuler(view);
    } else {
      view->setPlainText(RecordTextOf(wn, cd));
    }
    widget = view;
  } else if (IsSearchField(wn, cd) && cd->fieldType != M4Star) {
    // A search field: a little taller and lower, no formatter.
    f.height += 4;
    f.y -= 2;
    auto* field = new TarnoTextField(wn, cn);
    field->setFrame(true);
    field->underlined = false;
    hstring placeholder;
    HSetStr(placeholder, 20178);
    field->setPlaceholderText(qs(std::string(placeholder.data() ? placeholder.data() : "", size_t(placeholder.length()))));
    hstring value;
    GetControlValueAsString(wn, cd, value);
    field->setText(qs(std::string(value.data() ? value.data() : "", size_t(value.length()))));
    widget = field;
  } else {
    TarnoTextField* field =
        cd->fieldType == M4Star ? new TarnoPasswordField(wn, cn) : new TarnoTextField(wn, cn);
    field->orgwidth = int(f.width);
    if (WindowStyle(short(wn)) == 8) {
      field->setFrame(true);
      field->underlined = false;
    }
    field->setValidator(new TarnoFormatter(cd->fieldType, wn, cd->fieldOffset,
                                           text_type(cd->fieldType) ? cd->maxLength
                                                                    : FormatterLimit(cd->fieldType, cd->maxLength),
                                           cd->maxLength, field));
    field->setAlignment(cd->alignment != 0 || mirrored ? Qt::AlignRight : Qt::AlignLeft);
    hstring value;
    GetControlValueAsString(wn, cd, value);
    field->setText(qs(std::string(value.data() ? value.data() : "", size_t(value.length()))));
    widget = field;
  }
  widget->setProperty("frameX", f.x);
  widget->setProperty("frameY", f.y);
  widget->setProperty("frameW", f.width);
  widget->setProperty("frameH", f.height);
  if (labelView) UpdateEfLabel(wn, cd, labelView, widget, false, labelMask);
  return widget;
}

void UpdateEfLabel(int wn, const Cdesc* cd, QWidget** label, QWidget* field, bool labelInside,
                   uint64_t* labelMask) {
  const std::string text = cd && cd->label ? cd->label : "";
  if (labelInside) {
    if (auto* line = dynamic_cast<QLineEdit*>(field)) line->setPlaceholderText(qs(text));
    return;
  }
  if (!label || text.empty()) return;
  const bool mirrored = WindowIsMirrored(short(wn));
  if (labelMask) {
    const uint64_t h = cd->rect.left >= 0 ? (mirrored ? 1 : 4) : (mirrored ? 4 : 1);
    *labelMask = h + (cd->rect.bottom >= 0 ? 8 : 32);
  }
  auto* l = dynamic_cast<QLabel*>(*label);
  if (!l) {
    l = new QLabel;
    *label = l;
  }
  l->setText(qs(text));
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Beside the field: its right edge 1 point left of the field (right of
  // it when mirrored), 2 points up, 2 points lower.
  const double fx = field->property("frameX").toDouble(), fy = field->property("frameY").toDouble();
  const double fw = field->property("frameW").toDouble(), fh = field->property("frameH").toDouble();
  const int textWidth = l->fontMetrics().horizontalAdvance(l->text());
  l->setProperty("frameX", mirrored ? fx + fw + 1 : fx - (textWidth + 11));
  l->setProperty("frameY", fy + 2);
  l->setProperty("frameW", double(textWidth + 10));
  l->setProperty("frameH", std::max(1.0, fh - 2));
  l->setProperty("tag", cd->controlIndex - 1 + 4096);
}

namespace {

// The menu's items as the box's items (tags as item data).
void fill_box(QComboBox* box, const OSMenu* menu) {
  if (!menu) return;
  for (const OSMenuItem& item : menu->items) {
    if (item.separator) box->insertSeparator(box->count());
    else box->addItem(qs(item.title), item.tag);
  }
}

// The face of an operations pull-down: a gear, the picture of a menu of
// actions, in the text colour (the face item has no title of its own).
// Twelve pixels: no taller than the box's text, so the button keeps its
// height (and the window its layout) with the picture.
constexpr int kActionFaceSize = 12;

QIcon action_face_icon(const QWidget* on) {
  const qreal ratio = on ? on->devicePixelRatioF() : 1.0;
  QPixmap pixmap(QSize(kActionFaceSize, kActionFaceSize) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = on ? on->palette().color(QPalette::ButtonText) : QColor(Qt::black);
  p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::FlatCap));
  p.translate(kActionFaceSize / 2.0, kActionFaceSize / 2.0);
  for (int tooth = 0; tooth < 8; tooth++) {
    p.drawLine(QPointF(0, -3.4), QPointF(0, -5.6));
    p.rotate(45);
  }
  p.setPen(QPen(ink, 1.4));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(0, 0), 3.0, 3.0);
  p.end();
  return QIcon(pixmap);
}

// A pull-down's menu by the button's code: 201 the registers a new record
// can be made in, under "+"; 199 the window's own menu under text 23510;
// 160 the languages; any other the operations menu of the window's class
// with its face item. The first item is the face the button shows.
void fill_pull_down(QComboBox* box, int wn, const Cdesc* cd) {
  const int code = cd->value[2];
  if (code == 201 || code == 199) {
    OSMenu* menu = code == 201 ? GetM4Menu(25) : nullptr;
    hstring face;
    if (code == 199) HSetStr(face, 23510);
    box->addItem(code == 201 ? QStringLiteral("+") : qs(std::string(face.data() ? face.data() : "", size_t(face.length()))));
    fill_box(box, code == 201 ? menu : static_cast<const OSMenu*>(WindowMenuh(short(wn))));
    DisposeM4Menu(&menu);
    // The first item is the face: the menu's entries follow it.
    box->setProperty(kPullDownEmpty, box->count() <= 1);
  } else if (code == 160) {
    fill_box(box, OSLanguageMenu());
  } else if (const auto* ops = static_cast<const OSMenu*>(WindowMenuh(short(wn)))) {
    // A copy: the window's menu keeps its items where the medium marks
    // and the menu keys find them.
    OSMenu copy = *ops;
    FixupOpsMenu(&copy);
    fill_box(box, &copy);
    // The face item shows the actions' picture, not a blank button.
    if (box->count() > 0 && box->itemText(0).isEmpty()) {
      box->setIconSize(QSize(kActionFaceSize, kActionFaceSize));
      box->setItemIcon(0, action_face_icon(box));
    }
  }
  if (!box->property(kPullDownEmpty).isValid()) box->setProperty(kPullDownEmpty, box->count() == 0);
  box->setCurrentIndex(box->count() > 0 ? 0 : -1);
}

// The items of the value set, the stored value selected.
void fill_value_set(QComboBox* box, int wn, int cn, const Cdesc* cd) {
  OSMenu* menu = GetPopUpMenu(wn, cn);
  fill_box(box, menu);
  DisposeM4Menu(&menu);
  unsigned char text[256] = {0};
  int number = -1;
  GetControlSetValue(wn, cd, text, &number);
  const QString shown = QString::fromUtf8(reinterpret_cast<const char*>(text + 1), text[0]);
  int at = box->findText(shown);
  if (at < 0 && !shown.isEmpty()) {
    box->addItem(shown);
    at = box->count() - 1;
  }
  box->setCurrentIndex(at);
}

}  // namespace

QComboBox* OSCreateDropdown(int wn, int cn, bool flipped, uint64_t* mask) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd) return nullptr;
  // The Berlin style draws its own dark face.
  QComboBox* box = WindowStyle(short(wn)) == 8 ? new TarnoBerlinPopUpButton(wn, cn) : new QComboBox;
  box->setObjectName(QStringLiteral("dropdown_%1").arg(cn));
  if (mask) *mask = cd->tile < 0 ? 0 : control_mask(cd->rect, false);
  (void)flipped;
  if (cd->kind == k4MenuButton) fill_pull_down(box, wn, cd);
  else fill_value_set(box, wn, cn, cd);
  QObject::connect(box, qOverload<int>(&QComboBox::activated), box,
                   [wn, cn](int index) { TarnoPopUpButtonAction(wn, cn, index); });
  return box;
}

QWidget* OSCreateCheckBox(int wn, int cn, bool, uint64_t* mask) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd) return nullptr;
  auto* box = new QCheckBox(qs(cd->label ? cd->label : ""));
  box->setObjectName(QStringLiteral("checkbox_%1").arg(cn));
  if (WindowIsMirrored(short(wn))) box->setLayoutDirection(Qt::RightToLeft);
  if (mask) *mask = control_mask(cd->rect, false);
  box->setChecked(GetControlIntValue(wn, cd) != 0);
  // The core decides the value: the click only asks it.
  QObject::connect(box, &QCheckBox::clicked, box, [wn, cn] { TarnoButtonAction(wn, cn); });
  return box;
}

namespace {

const char* class_name(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return d ? d->wclass : "";
}

bool login_window(int wn) {
  const char* cls = class_name(wn);
  for (const char* login : {"LoginClass", "Login2Class", "Login3Class"})
    if (cls && strcmp(cls, login) == 0) return true;
  return false;
}

}  // namespace

const QImage* icon_image(int icon, bool pressed) {
  return icon > 0 ? QtImageOf(GetNSImage(int16_t(icon), pressed)) : nullptr;
}

namespace {

// The picture of record data a button shows (look 2): the first picture
// attached to the record with the button's code in the button's register;
// null when there is none or its data makes no picture.
QImage record_button_image(int wn, const Cdesc* cd) {
  if (!imageName(cd)[0]) return {};
  kImageDataType kind = 0;
  handle_dummy_struct* data = GetButtonImageHandle(wn, imageCode(cd), imageName(cd), &kind);
  if (!data) return {};
  QImage picture;
  OSImage image = DataToNSImage(reinterpret_cast<const uint8_t*>(data), size_t(m4blocksize(data)), -1, -1, kind);
  if (const QImage* q = QtImageOf(image)) picture = q->copy();
  if (image && gOSImageBackend.release) gOSImageBackend.release(image);
  m4free(data);
  return picture;
}

}  // namespace

// The name of a tool action, as the scripts and the action log know it
// ("ToolSearch"); empty for a code without a name.
QString action_name(int code) {
  const hstring name = ToolActionToString(code);
  return QString::fromLatin1(name.data() ? name.data() : "", name.data() ? name.length() : 0);
}

namespace {

// A push button without a label of its own (a picture button and one
// showing record data have their pictures).
bool unlabelled_button(const Cdesc* cd) {
  return cd->kind != 76 && buttonStyle(cd) != 2 && ButtonTitle(cd->label).isEmpty();
}
// One that has no picture either.
bool bare_button(const Cdesc* cd) {
  return unlabelled_button(cd) && !(cd->iconNumber > 0 && icon_image(cd->iconNumber, false));
}

}  // namespace

QWidget* OSCreatePushButton(int wn, int cn, bool, uint64_t* mask) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd) return nullptr;
  const bool inToolbar = cd->tile == -1;
  const char* cls = class_name(wn);
  QPushButton* button = nullptr;
  QImage recordImage;
  if (WindowStyle(short(wn)) == 8 && !(inToolbar && cls && strcmp(cls, "KestavoWClass") == 0)) {
    button = new TarnoBerlinButton(wn, cn);
  } else if (cd->kind == k4PictureButton) {
    auto* picture = new TarnoPictureButtonCell(wn, cn);
    picture->iconNorm = icon_image(cd->iconNumber, false);
    picture->iconPressed = icon_image(pressedIcon(cd), false);
    picture->iconOver = icon_image(hoverIcon(cd), false);
    button = picture;
  } else if (buttonStyle(cd) == 2 && !(recordImage = record_button_image(wn, cd)).isNull()) {
    // The picture alone, borderless, without a title.
    button = new QPushButton;
    button->setFlat(true);
    button->setIcon(QIcon(QPixmap::fromImage(recordImage)));
    button->setIconSize(recordImage.size());
  } else if (unlabelled_button(cd)) {
    // No label: the button's picture on the toolkit's face, or, without a
    // picture, the name of the button's action; never an empty coloured
    // shape.
    button = new QPushButton;
  } else if (!MacDefaultColors() || buttonStyle(cd) == 2) {
    button = new TarnoColorButtonCell(wn, cn, styleCode(cd));
  } else {
    button = new QPushButton;
  }
  if (recordImage.isNull()) button->setText(ButtonTitle(cd->label));
  // A button without a label says what it does when the pointer rests on
  // it; a bare one says it on its face too.
  if (ButtonTitle(cd->label).isEmpty()) {
    const QString name = action_name(actionCode(cd));
    button->setToolTip(name);
    if (bare_button(cd)) button->setText(name);
  }
  button->setObjectName(QStringLiteral("button_%1").arg(cn));
  if (mask) *mask = control_mask(cd->rect, false);
  // Images: the login windows' buttons by their action, elsewhere the
  // button's icon.
  if (login_window(wn)) {
    const QStyle::StandardPixmap which = actionCode(cd) == 5    ? QStyle::SP_BrowserStop
                                         : actionCode(cd) == 90 ? QStyle::SP_FileDialogNewFolder
                                         : actionCode(cd) == 8  ? QStyle::SP_ArrowRight
                                                                : QStyle::SP_CustomBase;
    if (which != QStyle::SP_CustomBase) button->setIcon(button->style()->standardIcon(which));
    if (WindowIsMirrored(short(wn))) button->setLayoutDirection(Qt::RightToLeft);
  } else if (cd->kind != 76 && cd->iconNumber > 0) {
    if (const QImage* image = icon_image(cd->iconNumber, false)) button->setIcon(QIcon(QPixmap::fromImage(*image)));
  }
  QObject::connect(button, &QPushButton::clicked, button, [wn, cn] { TarnoButtonAction(wn, cn); });
  return button;
}

QScrollBar* OSCreateScrollBar(int wn, int cn, bool, uint64_t* mask) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd) return nullptr;
  // Its shape as the view shows it: an edge counting from the far side
  // (a report window's bar down its right edge) is resolved first, or a
  // tall bar measured from its raw numbers came out lying down.
  OSRectF f;
  M4WindowRectToNSRect(wn, cd->rect, &f, false);
  const double width = f.width, height = f.height;
  auto* bar = new QScrollBar(width > height ? Qt::Horizontal : Qt::Vertical);
  bar->setObjectName(QStringLiteral("scrollbar_%1").arg(cn));
  bar->setProperty("tag", cn);
  if (mask) *mask = control_mask(cd->rect, false);
  if (OsScroller* s = OsScrollerOf(wn, cn)) s->horizontal = width > height;
  ShowScroller(bar, OsScrollerOf(wn, cn));
  // Each move of the bar is a scroller part for the core's scroll chain;
  // the bar then shows where the core put the knob.
  QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [wn, cn, bar](int action) {
    int part = 0;
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub: part = 4; break;
      case QAbstractSlider::SliderSingleStepAdd: part = 5; break;
      case QAbstractSlider::SliderPageStepSub: part = 1; break;
      case QAbstractSlider::SliderPageStepAdd: part = 3; break;
      case QAbstractSlider::SliderToMinimum: part = -3; break;
      case QAbstractSlider::SliderToMaximum: part = -2; break;
      case QAbstractSlider::SliderMove: part = 2; break;
      default: return;
    }
    if (part == 2 && bar->maximum() > 0) OsScrollerDragTo(wn, cn, float(bar->sliderPosition()) / float(bar->maximum()));
    TarnoScrollerAction(wn, cn, part);
  });
  return bar;
}

void ShowScroller(QScrollBar* bar, const OsScroller* s) {
  if (!bar || !s) return;
  // The knob's place in kScrollUnits steps; its length through the page
  // step (Qt's knob is page / (range + page) of the bar).
  constexpr int kScrollUnits = 10000;
  const QSignalBlocker block(bar);
  bar->setEnabled(s->enabled);
  if (s->knobProportion >= 1 || s->top <= 0) {
    bar->setRange(0, 0);
    bar->setPageStep(1);
    bar->setValue(0);
    return;
  }
  const double p = std::max(0.0, double(s->knobProportion));
  bar->setRange(0, kScrollUnits);
  bar->setPageStep(std::max(1, int(p * kScrollUnits / (1 - p))));
  bar->setSingleStep(std::max(1, kScrollUnits / std::max(1, s->top)));
  if (!bar->isSliderDown()) bar->setValue(int(std::lround(double(s->floatValue) * kScrollUnits)));
}

void TarnoScrollerAction(int wn, int cn, int part) {
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  acdesc* a = WindowAcd(wn, cn);
  Handle2Scroll(wn, cn, part, a ? a->native : nullptr);
  if (WindowOpen(wn)) ShowScroller(dynamic_cast<QScrollBar*>(control_widget(wn, cn)), OsScrollerOf(wn, cn));
}

M4Rect LabelRect(int x, int y, int width, int adjust, bool large) {
  M4Rect r{};
  r.bottom = int16_t(y);
  r.top = int16_t(y - (large ? 20 : 13));
  if (adjust == 0) {
    r.left = int16_t(x);
    r.right = int16_t(x + width + 5);
  } else if (adjust == 1) {
    r.left = 1;
    r.right = -1;
  } else if (adjust == 2) {
    r.right = int16_t(x);
    r.left = int16_t(std::max(0, x - (width + 5)));
  }
  return r;
}

int QtCreateLabel(int wn, int tile, int x, int y, const char* text, int labelNo, int adjust, bool large,
                  int fontSize, int colour, int leftSign, int bottomSign) {
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  SetThreadgTn(int16_t(tile));
  auto* parent = static_cast<QWidget*>(ViewForTab(wn, tile));
  if (!parent) return 0;
  const QString shown = QString::fromUtf8(text ? text : "");
  QFont font = parent->font();
  if (large) font.setPointSizeF(font.pointSizeF() * 1.3);
  if (fontSize != -1 && fontSize > 0) font.setPointSize(fontSize);
  const int width = QFontMetrics(font).horizontalAdvance(shown);
  M4Rect r = LabelRect(x, y, width, adjust, large);
  CalcRect(wn, &r);
  OSRectF f;
  M4WindowRectToNSRect(wn, r, &f, false);
  const int tag = labelNo + 4096;
  TarnoView* view = nullptr;
  for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (auto* v = dynamic_cast<TarnoView*>(child); v && v->tag() == tag) view = v;
  QLabel* label = view ? dynamic_cast<QLabel*>(view->inner()) : nullptr;
  if (!view || !label) {
    delete view;
    view = new TarnoView(parent, tag);
    label = new QLabel;
    label->setObjectName(QStringLiteral("label_%1").arg(labelNo));
    view->setInner(label);
  }
  view->setMask((bottomSign < 0 ? 32 : 8) + (leftSign < 0 ? 1 : 4));
  view->setFrame(f);
  label->setFont(font);
  label->setText(shown);
  if (colour != 0) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, GUIMakeColor(colour));
    label->setPalette(p);
  }
  label->setAlignment((adjust == 2 ? Qt::AlignRight : adjust == 1 ? Qt::AlignHCenter : Qt::AlignLeft) |
                      Qt::AlignVCenter);
  view->show();
  return 0;
}
