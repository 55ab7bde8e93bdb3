// The native edit fields on Qt: the text fields and text views with their
// formatter, the delegate that tells the core of native focus and edits,
// the field editor of a window and the paste-special button.
#include "amac/qt/qtfields.h"
#include "amac/qt/qtfields_int.h"

#include "platform/ostext.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPalette>
#include <QCompleter>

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

// Main thread only. Set while the core moves the native focus itself (a
// field's focus events then tell the core nothing), and while a native
// focus change is being told to the core (the core's own focus moves then
// leave the native focus alone).
bool gBecomingFirstResponder = false;
bool g_begin_editing = false;
bool g_endingField = false;  // the delegate is leaving a field
// Set while the core is asked whether a field may start editing.
bool g_edittest = false;

QString qs(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The page the window's HTML editor shows for its record.
std::string page_of_window(int wn) {
  hstring page;
  GetWindowHtml(short(wn), page);
  return std::string(page.data() ? page.data() : "", size_t(page.length()));
}
namespace {

std::string utf8(const QString& text) {
  const QByteArray b = text.toUtf8();
  return std::string(b.constData(), size_t(b.size()));
}

}  // namespace

// The widget that shows control cn (the inner widget of its view).

QWidget* control_widget(int wn, int cn) {
  if (cn < 0) return nullptr;
  acdesc* a = WindowAcd(wn, cn);
  if (!a || !a->native) return nullptr;
  auto* w = static_cast<QWidget*>(a->native);
  // A view declares no meta-object of its own, so only a widget that shows
  // QWidget's can be one: the others are spared the C++ cast.
  if (w->metaObject() != &QWidget::staticMetaObject) return w;
  if (auto* v = dynamic_cast<TarnoView*>(w); v && v->inner()) return v->inner();
  return w;
}

QWidget* field_widget(int wn, int fn) {
  QWidget* w = control_widget(wn, fn - 1);
  if (!w) return nullptr;
  if (acdesc* a = WindowAcd(wn, fn - 1); a && a->secondary)
    if (auto* view = dynamic_cast<QPlainTextEdit*>(static_cast<QWidget*>(a->secondary))) return view;
  return w;
}

// Shows the headless editor's text and selection in the field widget.
void show_editor(int wn, QWidget* w) {
  const HeadlessWindow* n = HeadlessWindowOf(wn);
  if (!n || !w) return;
  if (auto* field = dynamic_cast<QLineEdit*>(w)) {
    const QSignalBlocker block(field);
    const QString text = qs(n->editorText);
    if (field->text() != text) field->setText(text);
    const int start = ByteToUtf16Offset(n->editorText, n->selStart);
    const int end = ByteToUtf16Offset(n->editorText, n->selEnd);
    if (end > start) field->setSelection(start, end - start);
    else field->setCursorPosition(start);
  } else if (auto* view = dynamic_cast<QPlainTextEdit*>(w)) {
    // The script editor holds its source file: the core takes its text.
    if (const WindDesc* d = WindowDesc(wn); d && strcasecmp(d->wclass, "QSLEditorWClass") == 0) {
      if (qs(n->textAreaText) != view->toPlainText()) EFTakeNativeText(wn, utf8(view->toPlainText()), 0, 0);
      return;
    }
    const QSignalBlocker block(view);
    if (view->toPlainText() != qs(n->textAreaText)) view->setPlainText(qs(n->textAreaText));
  }
}

// The widget is made the window's focus, as the core asked.
void take_focus(QWidget* w) {
  if (!w || w->hasFocus() || g_begin_editing) return;
  FlagScope scope(gBecomingFirstResponder);
  if (QWidget* top = w->window(); top && top->isVisible() && !top->isActiveWindow()) top->activateWindow();
  w->setFocus(Qt::OtherFocusReason);
}

// The editing test of the core for field fn as it stands now.
bool field_editable(int wn, int fn, const Cdesc* cd) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !cd) return false;
  const int state = d->rs == kRsNone ? int(kRsChanged) : int(d->rs);
  return EFActive(wn, fn, state, cd->editState, false);
}

// ---- The delegate: native focus and edits told to the core ----

void controlTextDidBeginEditing(int wn, int tag, QWidget* w, bool byClick) {
  if (gBecomingFirstResponder || g_begin_editing) return;
  WindDesc* d = WindowDesc(wn);
  const Cdesc* cd = GetCdescp(short(wn), short(tag));
  if (!d || !cd) return;
  const int fn = tag + 1;
  // The core keeps its current field after a click on a check box, a
  // radio button or a button ended the editing; the field clicked again
  // opens its editor again, so that Select All, Copy and typing act on it.
  // The focus given back with its window leaves the core's field alone.
  if (d->fn == fn && (EFIsOpen(wn) || !byClick)) return;
  FlagScope scope(g_begin_editing);
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  SetThreadgTn(cd->tile);
  EFGoto(short(wn), short(fn), 0);
  if (TarnoWindow* window = NativeWindowOf(wn)) window->windowWillReturnFieldEditor(w);
  if (auto* field = dynamic_cast<QLineEdit*>(w)) {
    // A field the core refuses stays selectable so that its text can be
    // copied.
    field->setReadOnly(!field_editable(wn, fn, cd));
    if (auto* t = dynamic_cast<TarnoTextField*>(w)) t->edtf = true;
  }
}

void controlTextDidEndEditing(int wn, int tag, QWidget* w) {
  if (gBecomingFirstResponder || g_begin_editing) return;
  // The focus went to another field of the window: its beginning moves
  // the core's focus (leaving this field on the way).
  QWidget* next = QApplication::focusWidget();
  if (next && next != w && next->window() == w->window() &&
      (dynamic_cast<TarnoTextField*>(next) || dynamic_cast<TarnoTextView*>(next)))
    return;
  cancel_paste(wn, tag);
  WindDesc* d = WindowDesc(wn);
  if (!d || d->fn != tag + 1 || FieldBeingLeft() == tag + 1) return;
  // The window losing the keyboard keeps its field.
  if (!next || next->window() != w->window()) return;
  FlagScope scope(g_endingField);
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  EFDesel(wn);
  if (TarnoWindow* window = NativeWindowOf(wn); window && window->tarnoFieldEditor()->field() == w)
    window->tarnoFieldEditor()->detach();
  if (auto* t = dynamic_cast<TarnoTextField*>(w)) {
    t->edtf = false;
    t->resetSize();
  }
}

void textDidEndEditing(int wn, int tag, QWidget* w) { controlTextDidEndEditing(wn, tag, w); }

bool StartShownRecordChange(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  if (d->rs == kRsNone) DoUpdate(wn);
  d = WindowDesc(wn);
  return d && d->rs != kRsNone;
}

bool CommonTextShouldBeginEditing(QWidget* view, int wn, bool start) {
  FlagScope test(g_edittest);
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  if (start) {
    if (!StartShownRecordChange(wn)) return false;
    d = WindowDesc(wn);
  } else if (!CanDoUpdate(wn)) {
    return false;
  }
  if (strcasecmp(d->wclass, "QSLEditorWClass") == 0) return true;
  const int type = WindowType(wn);
  if ((type == 1 || type == 2 || type == 14) && start && d->rs == 4) SetRs(wn, 5);
  if (!(d = WindowDesc(wn))) return false;
  int editState = 0;
  const int fn = GetNSWindowFn(wn, view, &editState);
  if (const auto* cur = static_cast<const Cdesc*>(d->curcd); cur && cur->fieldType == M4TextField)
    editState = cur->editState;
  const int state = start ? int(d->rs) : (d->rs == kRsNone ? 2 : int(d->rs));
  return EFActive(wn, fn, state, editState, true);
}

bool textShouldBeginEditing(int wn, QWidget* view) { return CommonTextShouldBeginEditing(view, wn, true); }

void doComField(int wn, int tag) {
  if (!WindowDesc(wn)) return;
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  DoComField(short(wn), short(tag));
}

void controlTextDidChange(int wn, int tag, QWidget* w) {
  WindDesc* d = WindowDesc(wn);
  if (!d || d->fn != tag + 1) return;
  std::string text;
  int start = 0, end = 0;
  if (auto* field = dynamic_cast<QLineEdit*>(w)) {
    text = utf8(field->text());
    const int from = field->hasSelectedText() ? field->selectionStart() : field->cursorPosition();
    const int to = field->hasSelectedText() ? from + int(field->selectedText().size()) : from;
    start = Utf16ToByteOffset(text, from);
    end = Utf16ToByteOffset(text, to);
  } else if (auto* view = dynamic_cast<QPlainTextEdit*>(w)) {
    text = utf8(view->toPlainText());
  } else if (auto* html = dynamic_cast<TarnoHTMLEditor*>(w)) {
    text = html->outerHTML();
  }
  // Typing puts an unchanged record into edit state; a record that cannot
  // go into it (or a field the core refuses) keeps the core's text.
  if (d->rs == kRsNone && d->ra) {
    const bool may = textShouldBeginEditing(wn, w);
    if (!(d = WindowDesc(wn))) return;
    if (!may) {
      // Putting the text back changes the widget again: not a new edit.
      static bool restoring = false;
      if (restoring) return;
      FlagScope scope(restoring);
      const QString kept = qs(EFText(wn));
      if (auto* field = dynamic_cast<QLineEdit*>(w)) field->setText(kept);
      else if (auto* view = dynamic_cast<QPlainTextEdit*>(w)) view->setPlainText(kept);
      else if (auto* html = dynamic_cast<TarnoHTMLEditor*>(w)) html->loadHTMLString(page_of_window(wn));
      return;
    }
  }
  EFTakeNativeText(wn, text, start, end);
  const Cdesc* cd = GetCdescp(short(wn), short(tag));
  startAutoPSForControl(wn, cd, w);
  if (!cd || !(d = WindowDesc(wn))) return;
  if (IsSearchField(wn, cd)) {
    // The window's search follows every change.
    unsigned char typed[256];
    GetWnEFText(wn, typed);
    SetWnStrp(short(wn), "WinSearchField", typed);
    SetTablesToReload(wn);
    return;
  }
  tfDidChange(wn, w);
}

void tfDidChange(int wn, QWidget* w) {
  const WindDesc* d = WindowDesc(wn);
  const Cdesc* cd = d ? static_cast<const Cdesc*>(d->curcd) : nullptr;
  if (!d || !cd) return;
  unsigned char typed[256];
  GetWnEFText(wn, typed);
  (void)w;
  // An open paste-special window searches for what is typed.
  const int p = d->pswn;
  const WindDesc* pd = p >= 1 && p <= 100 ? WindowDesc(p) : nullptr;
  if (!pd || std::strcmp(pd->wclass, "MATVARINSClass") == 0) return;
  const std::string search =
      PasteSearchText(std::string(reinterpret_cast<const char*>(typed + 1), typed[0]), cd->fieldType, false);
  unsigned char ps[256];
  ps[0] = uint8_t(search.size());
  std::memcpy(ps + 1, search.data(), search.size());
  SetWnStrp(short(p), "WinSearchField", ps);
  SetTablesToReload(p);
}

// ---- Formatter ----

int FormatterLimit(int fieldType, int maxLength) {
  switch (fieldType) {
    case M4Str: case M4UStr: case M4Period: case M4Code: case M4List: case M4TokenList: case M4PhoneNo:
      return maxLength;
    case M4TextField:
      return 30720;
    default:
      return 255;
  }
}

TarnoFormatter::TarnoFormatter(int type, int wn, int fo, int len, int setNo, QObject* parent)
    : QValidator(parent), Wn(wn), Typ(type), Fo(fo), Len(len), SetNo(setNo) {}

bool TarnoFormatter::isPartialStringValid(QString* partial, bool* refused) const {
  bool valid = true;
  *refused = false;
  // A text bound to a record field of a string type holds at most 255
  // characters in at most 255 bytes: the rest is cut (at a character).
  // Up to 85 UTF-16 units never pass 255 bytes (3 bytes a unit at most).
  if (Typ != M4StrSet && BaseType(Typ) == M4Str && Fo >= 0 && partial->size() > 85) {
    const std::u32string chars = partial->toStdU32String();
    QString cut;
    int bytes = 0, count = 0;
    for (char32_t c : chars) {
      const int size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      if (count == 255 || bytes + size > 255) break;
      cut.append(QString::fromUcs4(&c, 1));
      bytes += size;
      count++;
    }
    if (cut != *partial) {
      *partial = cut;
      valid = false;
    }
  }
  if (Len > 0 && partial->size() > Len) {
    *refused = true;
    valid = false;
  }
  return valid;
}

QValidator::State TarnoFormatter::validate(QString& input, int& pos) const {
  QString proposed = input;
  bool refused = false;
  if (isPartialStringValid(&proposed, &refused)) return Acceptable;
  if (refused) return Invalid;
  input = proposed;
  pos = std::min<int>(pos, int(input.size()));
  return Acceptable;
}

// ---- Field classes ----

TarnoTextField::TarnoTextField(int wn, int tag, QWidget* parent) : QLineEdit(parent), Wn(wn), tag_(tag) {
  setFrame(false);
  setObjectName(QStringLiteral("field_%1").arg(tag));
  QObject::connect(this, &QLineEdit::textEdited, this, [this] { controlTextDidChange(Wn, tag_, this); });
  QObject::connect(this, &QLineEdit::selectionChanged, this, [this] {
    if (hasFocus()) controlTextDidChange(Wn, tag_, this);
  });
  // A caret moved without a selection (Home, End, a click) goes to the
  // core as well.
  QObject::connect(this, &QLineEdit::cursorPositionChanged, this, [this] {
    if (hasFocus() && !hasSelectedText()) TarnoEditorChose(Wn, tag_ + 1, this);
  });
}

QRectF TarnoTextCell::drawingRectForBounds(const QRectF& r) const {
  return QRectF(r.x(), r.y() + 1, r.width(), r.height() - 1);
}

QSizeF TarnoTextCell::cellSizeForBounds(const QSizeF& s) const {
  return QSizeF(s.width(), s.height() - (bordered_ ? 1 : 2));
}

QRectF TarnoTextCell::interiorFrame(const QRectF& f) const {
  return QRectF(f.x(), bordered_ ? f.y() + 1 : f.y() - 1, f.width(), f.height() - 1);
}

QRectF TarnoTextCell::greyRect(const QRectF& f) const {
  return bordered_ ? QRectF(f.x(), f.y() - 1, f.width(), f.height() + 1 - 3.5)
                   : QRectF(f.x(), f.y(), f.width(), f.height() - 3.5);
}

void TarnoTextCell::drawInteriorWithFrame(QPainter* painter, const QRectF& frame, bool grey) const {
  // Two thirds white: the light grey of a read-only field.
  if (grey) painter->fillRect(greyRect(frame), QColor(170, 170, 170));
}

int SortViewHighest(QWidget* a, QWidget* b, void* context) {
  if (b == context) return -1;
  if (a == context) return 1;
  return 0;
}

void SortSubviewsUsingFunction(QWidget* parent, int (*compare)(QWidget*, QWidget*, void*), void* context) {
  if (!parent || !compare) return;
  std::vector<QWidget*> kids;
  for (QObject* o : parent->children())
    if (o->isWidgetType()) kids.push_back(static_cast<QWidget*>(o));
  std::stable_sort(kids.begin(), kids.end(),
                   [&](QWidget* a, QWidget* b) { return compare(a, b, context) < 0; });
  // Raising each in turn leaves the last one on top.
  for (QWidget* w : kids) w->raise();
}

void TarnoScrollView::setBorderType(int type) {
  borderType_ = type;
  if (type == 1) {
    // A plain box is drawn in the palette's window-text colour: the pen
    // colour of pattern 113. The editor's own text keeps its colour.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, GUIMakeColor(113));
    setPalette(pal);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
  update();
}

void TarnoTextField::setGrey(bool grey) {
  Grey = grey;
  setReadOnly(grey);
  // The grey ground is painted under the text; the toolkit's own ground
  // would cover it.
  QPalette pal = palette();
  pal.setColor(QPalette::Base, grey ? QColor(Qt::transparent) : QApplication::palette(this).color(QPalette::Base));
  setPalette(pal);
  update();
}

void TarnoTextField::resetSize() {
  if (orgwidth > 0 && width() != orgwidth) resize(orgwidth, height());
}

// A drag of the program's own (a record, a list row, a field) goes on to
// the window, whose drop the core performs: over a field it pastes there
// or links, as the drag asks. Text from other programs drops into the field.
void TarnoTextField::dragEnterEvent(QDragEnterEvent* event) {
  if (event->source()) {
    event->ignore();
    return;
  }
  QLineEdit::dragEnterEvent(event);
}

void TarnoTextField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // A text wider than the field widens it while it is edited, on top of its
  // neighbours and never past the window's content; focus-out shrinks it.
  if (QWidget* top = window(); top && parentWidget() && orgwidth > 0) {
    const int x = mapTo(top, QPoint(0, 0)).x();
    int needed = fontMetrics().horizontalAdvance(text()) + 8;
    if (x + needed > top->width()) needed = top->width() - x;
    if (needed > width()) {
      SortSubviewsUsingFunction(parentWidget(), SortViewHighest, this);
      resize(needed, height());
    }
  }
  controlTextDidBeginEditing(Wn, tag_, this, event->reason() == Qt::MouseFocusReason);
}

void TarnoTextField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A menu or pop-up that opens leaves the field being edited: Edit's
  // items act on it, as its short keys do.
  if (event->reason() != Qt::PopupFocusReason) controlTextDidEndEditing(Wn, tag_, this);
  // A widened field gives its width back when the focus moves on inside
  // its window (a pop-up or another window leaves it as it is).
  if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) resetSize();
}

void TarnoTextField::paintEvent(QPaintEvent* event) {
  if (Grey) {
    QPainter ground(this);
    cell().drawInteriorWithFrame(&ground, QRectF(rect()), true);
  }
  QLineEdit::paintEvent(event);
  QPainter painter(this);
  if (ovstf) {
    painter.setPen(GUIMakeColor(19));
    const double middle = height() * 0.5;
    painter.drawLine(QPointF(2, middle), QPointF(width() - 2, middle));
  }
  if (!underlined) return;
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawLine(0, height() - 1, width(), height() - 1);
}

TarnoPasswordField::TarnoPasswordField(int wn, int tag, QWidget* parent) : TarnoTextField(wn, tag, parent) {
  setEchoMode(QLineEdit::Password);
}

TarnoTextView::TarnoTextView(int wn, int tag, QWidget* parent) : TarnoScrollView(parent), Wn(wn), tag_(tag) {
  setBorderType(1);
  setObjectName(QStringLiteral("textview_%1").arg(tag));
  QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (hasFocus()) controlTextDidChange(Wn, tag_, this);
  });
}

bool TarnoTextView::complete() {
  QTextCursor cursor = textCursor();
  cursor.clearSelection();
  cursor.movePosition(QTextCursor::StartOfWord, QTextCursor::KeepAnchor);
  const QString word = cursor.selectedText();
  const std::vector<std::string> names = textViewCompletions(utf8(word));
  if (names.empty()) return false;
  QStringList list;
  for (const std::string& n : names) list << qs(n);
  auto take = [this, cursor](const QString& name) mutable {
    cursor.insertText(name);
    setTextCursor(cursor);
  };
  if (list.size() == 1) {
    take(list.front());
    return true;
  }
  auto* completer = new QCompleter(list, this);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setWidget(this);
  completer->setCompletionPrefix(word);
  QObject::connect(completer, qOverload<const QString&>(&QCompleter::activated), this, [take, completer](const QString& name) mutable {
    take(name);
    completer->deleteLater();
  });
  completer->complete(cursorRect());
  return true;
}

void TarnoTextView::keyPressEvent(QKeyEvent* event) {
  const WindDesc* d = WindowDesc(Wn);
  if (event->key() == Qt::Key_Space && (event->modifiers() & Qt::ControlModifier) && d &&
      strcasecmp(d->wclass, "QSLEditorWClass") == 0) {
    complete();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TarnoTextView::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  controlTextDidBeginEditing(Wn, tag_, this, event->reason() == Qt::MouseFocusReason);
}

void TarnoTextView::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  if (event->reason() != Qt::PopupFocusReason) textDidEndEditing(Wn, tag_, this);
}

void TarnoTextFieldDelegate::attach(QLineEdit* field) {
  if (!field) return;
  field->installEventFilter(this);
  QObject::connect(field, &QLineEdit::returnPressed, this, [this, field] { textFieldShouldReturn(field); });
}

bool TarnoTextFieldDelegate::eventFilter(QObject* watched, QEvent* event) {
  auto* field = qobject_cast<QLineEdit*>(watched);
  if (!field) return false;
  if (event->type() == QEvent::FocusIn) textFieldDidBeginEditing(field);
  else if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
    textFieldDidEndEditing(field);
  return false;
}

void TarnoTextFieldDelegate::textFieldDidBeginEditing(QLineEdit* field) {
  WindDesc* d = WindowDesc(wn_);
  const Cdesc* cd = GetCdescp(short(wn_), short(fn_ - 1));
  if (!d || !cd) return;
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn_));
  EFGoto(short(wn_), short(fn_), 1);
  if (!(d = WindowDesc(wn_))) return;
  if (EFActive(wn_, fn_, d->rs, cd->editState, true)) startAutoPSForControl(wn_, cd, field);
}

void TarnoTextFieldDelegate::textFieldDidEndEditing(QLineEdit* field) {
  if (!WindowDesc(wn_)) return;
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn_));
  EFDesel(wn_);
  WindDesc* d = WindowDesc(wn_);
  if (!d) return;
  // Typing had started in a list window's field: back to a changed selection.
  const int type = WindowType(wn_);
  if ((type == 1 || type == 2 || type == 14) && d->rs == 5) SetRs(wn_, 4);
  cancel_paste(wn_, fn_ - 1);
  if (!(d = WindowDesc(wn_))) return;
  if (dynamic_cast<TarnoTextField*>(field) && d->pswn > 0) {
    CloseCmd(d->pswn, false);
    if ((d = WindowDesc(wn_))) d->pswn = 0;
  }
}

bool TarnoTextFieldDelegate::textFieldShouldReturn(QLineEdit* field) {
  field->clearFocus();
  return true;
}

void TarnoFieldEditor::attach(QWidget* field, int number) {
  if (field_ != field) {
    detach();
    field_ = field;
    if (field_) field_->installEventFilter(this);
  }
  fn = number;
}

void TarnoFieldEditor::detach() {
  if (field_) field_->removeEventFilter(this);
  field_ = nullptr;
  fn = 0;
}

bool TarnoFieldEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      event->ignore();
      return true;
    default:
      return false;
  }
}

TarnoFieldEditor* TarnoWindow::tarnoFieldEditor() {
  if (!_tarnoFieldEditor) _tarnoFieldEditor = new TarnoFieldEditor(this);
  return _tarnoFieldEditor;
}

TarnoFieldEditor* TarnoWindow::windowWillReturnFieldEditor(QWidget* field) {
  TarnoFieldEditor* editor = tarnoFieldEditor();
  int editState = 0;
  editor->attach(field, field ? GetNSWindowFn(Wn, field, &editState) : 0);
  return editor;
}

TarnoPSButton::TarnoPSButton(int wn, QWidget* parent) : QToolButton(parent), Wn(wn) {
  setObjectName(QStringLiteral("pastespecial"));
  setProperty("tag", -4);
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
  setText(QString::fromUcs4(U"\U0001F50E", 1));
  QObject::connect(this, &QToolButton::clicked, this, [this] { openPasteSpecial(Wn); });
}
