#include "amac/qt/qtfields.h"

#include "platform/ostext.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QPixmap>
#include <QButtonGroup>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QCompleter>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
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

namespace {

// Main thread only. Set while the core moves the native focus itself (a
// field's focus events then tell the core nothing), and while a native
// focus change is being told to the core (the core's own focus moves then
// leave the native focus alone).
bool gBecomingFirstResponder = false;
bool g_begin_editing = false;
bool g_endingField = false;  // the delegate is leaving a field
// Set while the core is asked whether a field may start editing.
bool g_edittest = false;

struct FlagScope {
  bool& flag;
  bool kept;
  explicit FlagScope(bool& f) : flag(f), kept(f) { flag = true; }
  ~FlagScope() { flag = kept; }
};

struct KeepThreadWindow {
  int16_t wn = GetThreadgWn(), tn = GetThreadgTn();
  ~KeepThreadWindow() {
    SetThreadgWn(wn);
    SetThreadgTn(tn);
  }
};

QString qs(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The page the window's HTML editor shows for its record.
std::string page_of_window(int wn) {
  hstring page;
  GetWindowHtml(short(wn), page);
  return std::string(page.data() ? page.data() : "", size_t(page.length()));
}
std::string utf8(const QString& text) {
  const QByteArray b = text.toUtf8();
  return std::string(b.constData(), size_t(b.size()));
}

// The widget that shows control cn (the inner widget of its view).
// The Qt classes whose data a refresh shows, told apart by the widget's
// meta-object (what subclasses without their own inherit); the answer is
// kept per meta-object, as a refresh asks it for every control.
enum class NativeKind { kOther, kLineEdit, kCheckBox, kRadioButton, kComboBox };

NativeKind NativeKindOf(const QWidget* w) {
  if (!w) return NativeKind::kOther;
  static std::map<const QMetaObject*, NativeKind> known;  // main thread only
  const QMetaObject* mo = w->metaObject();
  auto it = known.find(mo);
  if (it != known.end()) return it->second;
  NativeKind kind = NativeKind::kOther;
  if (mo->inherits(&QLineEdit::staticMetaObject)) kind = NativeKind::kLineEdit;
  else if (mo->inherits(&QCheckBox::staticMetaObject)) kind = NativeKind::kCheckBox;
  else if (mo->inherits(&QRadioButton::staticMetaObject)) kind = NativeKind::kRadioButton;
  else if (mo->inherits(&QComboBox::staticMetaObject)) kind = NativeKind::kComboBox;
  known.emplace(mo, kind);
  return kind;
}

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

// ---- The automatic paste special ----

struct PendingPaste {
  QPointer<QTimer> timer;
  uint32_t serial = 0;
};
std::map<std::pair<int, int>, PendingPaste> g_pendingPaste;

void cancel_paste(int wn, int tag) {
  auto it = g_pendingPaste.find({wn, tag});
  if (it == g_pendingPaste.end()) return;
  if (it->second.timer) it->second.timer->deleteLater();
  g_pendingPaste.erase(it);
}

// Opens the paste-special window of the window's current field (least
// form of the core's opening: the class the field names, owned by the
// window); its number, 0 when none opened.
int open_paste_special(int wn) {
  WindDesc* d = WindowDesc(wn);
  const auto* cd = d ? static_cast<const Cdesc*>(d->curcd) : nullptr;
  if (!cd || !cd->pasteClass[0] || d->pswn > 0) return 0;
  char name[66];
  std::memcpy(name, cd->pasteClass, sizeof name);
  name[sizeof name - 1] = 0;
  const int p = OSOpenM4Window(-1, short(wn), name, nullptr, 0, nullptr, nullptr, 0);
  if (p > 0 && (d = WindowDesc(wn))) d->pswn = p;
  return p;
}


void schedule_paste(int wn, int tag, uint32_t serial, int milliseconds) {
  cancel_paste(wn, tag);
  auto* timer = new QTimer;
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, timer, [wn, tag, serial, timer] {
    auto it = g_pendingPaste.find({wn, tag});
    if (it != g_pendingPaste.end() && it->second.timer == timer) g_pendingPaste.erase(it);
    timer->deleteLater();
    openPasteSpecialForFieldDelayed(wn, tag, serial);
  });
  g_pendingPaste[{wn, tag}] = PendingPaste{timer, serial};
  timer->start(milliseconds);
}

// The window is found again by its number and the serial of the opening
// that scheduled the request: a window closed meanwhile (or its number
// reused by another opening) is not touched.
// The control number of a field's widget (-1 none).
int tag_of_view(const QWidget* view) {
  if (auto* t = dynamic_cast<const TarnoTextField*>(view)) return t->tag();
  if (auto* v = dynamic_cast<const TarnoTextView*>(view)) return v->tag();
  return -1;
}

}  // namespace

void openPasteSpecialForFieldDelayed(int wn, int tag, uint32_t serial) {
  if (!WindowDesc(wn) || WindowSerial(wn) != serial) return;
  WindDesc* d = WindowDesc(wn);
  if (d->pswn > 0) return;
  if (GetThreadSendLevel() != 0) {
    schedule_paste(wn, tag, serial, 100);
    return;
  }
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  OsSelection sel;
  M4EFGetSel(wn, &sel);
  const int p = open_paste_special(wn);
  if (p <= 0) return;
  if (!WindowDesc(wn)) return;
  // The opening may have moved the selection; the typed text (at most 255
  // bytes, cut at a character) is the new window's search.
  EFSetSelect(wn, Utf16ToByteOffset(EFText(wn), sel.start), Utf16ToByteOffset(EFText(wn), sel.end));
  unsigned char text[256];
  GetWnEFText(wn, text);
  const auto* cd = WindowDesc(wn) ? static_cast<const Cdesc*>(WindowDesc(wn)->curcd) : nullptr;
  if (cd && cd->fieldType == M4List && text[0] > 0) {
    const std::string search =
        PasteSearchText(std::string(reinterpret_cast<const char*>(text + 1), text[0]), M4List, true);
    text[0] = uint8_t(search.size());
    std::memcpy(text + 1, search.data(), search.size());
  }
  if (WindowDesc(p)) {
    SetWnStrp(short(p), "WinSearchField", text);
    SetTablesToReload(p);
  }
}

void startAutoPSForControl(int wn, const Cdesc* cd, QWidget* view) {
  if (tag_of_view(view) < 0) return;
  if (!cd || !cd->pasteClass[0]) return;
  WindDesc* d = WindowDesc(wn);
  if (!d || d->pswn > 0) return;
  // Each change restarts the 2-second pause.
  schedule_paste(wn, tag_of_view(view), WindowSerial(wn), 2000);
}

int openPasteSpecialForField(int wn, QWidget* view) {
  const int t = tag_of_view(view);
  const Cdesc* cd = t >= 0 ? GetCdescp(short(wn), short(t)) : nullptr;
  if (!cd || !WindowDesc(wn)) return -1;
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  EFGoto(short(wn), short(t + 1), 0);
  unsigned char text[256];
  GetWnEFText(wn, text);
  if (view) view->setFocus(Qt::OtherFocusReason);
  if (!cd->pasteClass[0] || !WindowDesc(wn)) return -1;
  // The class's and the scripts' hooks may name another window.
  char name[256];
  std::memset(name, 0, sizeof name);
  std::memcpy(name, cd->pasteClass, std::min(sizeof cd->pasteClass, sizeof name - 1));
  name[sizeof cd->pasteClass - 1] = 0;
  AppSpecPasteName(short(wn), name);
  PasteSpecialName(name);
  // The search: the text's last code (after its last '+', ',', ':' or
  // ';'), none for the person and current-time pastes.
  unsigned char search[256] = {0};
  if (strcmp(name, "PerSClass") != 0 && strcmp(name, "PasteCurTime") != 0) {
    int position = 0;
    PSSearchString(text, &position, search, nullptr);
  }
  return PsOpen(wn, name, search, false);
}

void openPasteSpecial(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || d->pswn != 0) return;
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  open_paste_special(wn);
}

// ---- The delegate: native focus and edits told to the core ----

void controlTextDidBeginEditing(int wn, int tag, QWidget* w) {
  if (gBecomingFirstResponder || g_begin_editing) return;
  WindDesc* d = WindowDesc(wn);
  const Cdesc* cd = GetCdescp(short(wn), short(tag));
  if (!d || !cd) return;
  const int fn = tag + 1;
  if (d->fn == fn) return;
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

bool CommonTextShouldBeginEditing(QWidget* view, int wn, bool start) {
  FlagScope test(g_edittest);
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  if (start) {
    if (d->rs == kRsNone) DoUpdate(wn);
    if (!(d = WindowDesc(wn)) || d->rs == kRsNone) return false;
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

namespace {

// ---- The field shell of the headless editor ----

// The window's matrix table, when fn is one of its cells (after the
// definition's controls); null otherwise.
TarnoMatrixTableView* matrix_of_cell(int wn, int fn) {
  if (fn <= WdCntControls(short(wn))) return nullptr;
  return dynamic_cast<TarnoMatrixTableView*>(WindowTableViewOfType(wn, k4Matrix));
}

void shell_selected(int wn, int fn) {
  if (TarnoMatrixTableView* matrix = matrix_of_cell(wn, fn)) {
    matrix->editCoreField(fn);
    return;
  }
  QWidget* w = field_widget(wn, fn);
  if (!w) return;
  show_editor(wn, w);
  if (auto* t = dynamic_cast<TarnoTextField*>(w)) {
    t->edtf = true;
    t->setReadOnly(!field_editable(wn, fn, GetCdescp(short(wn), short(fn - 1))));
  }
  take_focus(w);
}

void shell_changed(int wn) {
  const HeadlessWindow* n = HeadlessWindowOf(wn);
  if (n && n->editorField > 0) show_editor(wn, field_widget(wn, n->editorField));
}

void shell_destroyed(int wn, int fn) {
  if (TarnoMatrixTableView* matrix = matrix_of_cell(wn, fn)) {
    matrix->closeCoreField(fn);
    return;
  }
  QWidget* w = field_widget(wn, fn);
  cancel_paste(wn, fn - 1);
  if (!w) return;
  if (auto* t = dynamic_cast<TarnoTextField*>(w)) t->edtf = false;
  if (w->hasFocus() && !g_begin_editing && !g_endingField) {
    FlagScope scope(gBecomingFirstResponder);
    w->clearFocus();
  }
}

// The paste-special buttons shown in each window, so that a focus move
// removes them without searching the window's widgets. A button deleted
// with its editor reads as null.
std::map<int, std::vector<QPointer<TarnoPSButton>>> g_psButtons;

// Every paste-special button of the window goes; the focused editor gets
// a new one when its field has a paste-special window.
void shell_paste_button(int wn, bool shown) {
  TarnoWindow* window = NativeWindowOf(wn);
  if (!window) return;
  // Taken out at once, freed later: the button may be the one whose click
  // is being handled.
  if (auto it = g_psButtons.find(wn); it != g_psButtons.end()) {
    std::vector<QPointer<TarnoPSButton>> buttons;
    buttons.swap(it->second);
    g_psButtons.erase(it);
    for (const QPointer<TarnoPSButton>& b : buttons) {
      if (!b) continue;
      b->hide();
      b->setParent(nullptr);
      b->deleteLater();
    }
  }
  QWidget* editor = EFFocusedEditor(wn);
  if (!editor || !shown) return;
  auto* field = dynamic_cast<QLineEdit*>(editor);
  const int x = field && (field->alignment() & Qt::AlignRight) ? 2 : editor->width() - 18;
  const int y = int((editor->height() - 16) * 0.5 - 1);
  auto* button = new TarnoPSButton(wn, editor);
  g_psButtons[wn].push_back(button);
  // The frame's y counts up from the bottom of the (unflipped) editor.
  button->setGeometry(x, editor->height() - y - 14, 20, 14);
  button->show();
}

std::map<int, bool> g_refreshWaiting;

void shell_refresh(int wn, bool withoutRows) {
  TarnoWindow* window = NativeWindowOf(wn);
  if (!window) return;
  const WindDesc* d = WindowDesc(wn);
  if (GetThreadSendLevel() != 0 && !(d && strcasecmp(d->wclass, "ImpWClass") == 0)) {
    // No new request while a reply is outstanding: the next paint of the
    // content carries the refresh out. The import window shows its
    // progress during the import's own requests.
    g_refreshWaiting[wn] = true;
    window->contentView()->update();
    return;
  }
  g_refreshWaiting.erase(wn);
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++) UpdateOneControlData(wn, cn, GetCdescp(short(wn), short(cn)), WindowAcd(wn, cn));
  if (!withoutRows && WindowDesc(wn)) UpdateTypedRows(wn);
}

// The controls bound to one record field (a radio button selected, a check
// box hit), then the typed rows.
void shell_refresh_field(int wn, int fo) {
  if (!NativeWindowOf(wn) || fo < 0) return;
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (cd && cd->kind != 83 && cd->fieldOffset == fo) UpdateOneControlData(wn, cn, cd, WindowAcd(wn, cn));
  }
  if (WindowDesc(wn)) UpdateTypedRows(wn);
}

}  // namespace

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
  controlTextDidBeginEditing(Wn, tag_, this);
}

void TarnoTextField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  controlTextDidEndEditing(Wn, tag_, this);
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
  controlTextDidBeginEditing(Wn, tag_, this);
}

void TarnoTextView::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  textDidEndEditing(Wn, tag_, this);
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
  else if (event->type() == QEvent::FocusOut) textFieldDidEndEditing(field);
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

// ---- Creators ----

namespace {

// The control resize mask; in a mirrored window the horizontal 1 and 4
// change places when mirrored is set.
uint64_t control_mask(const M4Rect& r, bool mirrored) {
  uint64_t h = r.left >= 0 ? (r.right >= 0 ? 4 : 2) : (r.right < 0 ? 1 : 0);
  if (mirrored) h = h == 4 ? 1 : h == 1 ? 4 : h;
  const uint64_t v = r.top >= 0 ? (r.bottom >= 0 ? 8 : 16) : (r.bottom < 0 ? 32 : 0);
  return h + v;
}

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
    // The script editor shows its source file, coloured.
    if (strcasecmp(WindowDesc(wn)->wclass, "QSLEditorWClass") == 0) {
      ReloadQSLSource(wn, view);
      AttachLineNumberRuler(view);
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

const QImage* icon_image(int icon, bool pressed) {
  return icon > 0 ? QtImageOf(GetNSImage(int16_t(icon), pressed)) : nullptr;
}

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

// The readable name of a tool action ("Search" for "ToolSearch"); empty
// for a code without a name.
QString action_name(int code) {
  const hstring name = ToolActionToString(code);
  std::string text = name.data() ? std::string(name.data(), size_t(name.length())) : std::string();
  if (text.rfind("Tool", 0) == 0 && text.size() > 4) text.erase(0, 4);
  return QString::fromStdString(text);
}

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
  } else if (cd->kind == 76) {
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
  Track().dropWn = int16_t(Wn);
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

// A refresh of an icon button: the country icon shows as it is; any other
// button shows its label as its caption, a register tool without one the
// register's text and icon (711 when the register has none), and a
// register tool left without a text is hidden.
// In the toolbar the item stands for the button: it is hidden and named
// there.
void refresh_icon_button(TarnoIconButton* button, const Cdesc* cd, QAction* item = nullptr) {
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
    button->setText(text);
    if (item) item->setText(text);
  }
  show(true);
  if (country || registerTool) {
    const int icon = icon_number(cd, 711);
    button->setImages(icon_image(icon, false), icon_image(icon, true));
  }
}

}  // namespace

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
  button->setImages(icon_image(icon, false), icon_image(icon, true));
  // Without a label the action's name is its tooltip, and its face when
  // there is no picture either.
  if (!cd->label || !cd->label[0]) {
    const QString name = action_name(actionCode(cd));
    button->setToolTip(name);
    if (!button->normalImage()) button->setText(name);
  }
  // The pressed image shows while the button is held.
  QObject::connect(button, &QToolButton::pressed, button, [button] {
    button->showImage(button->pressedImage() ? button->pressedImage() : button->normalImage());
  });
  QObject::connect(button, &QToolButton::released, button, [button] { button->showImage(button->normalImage()); });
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

}  // namespace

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
  const QImage* normal = icon_image(icon, false);
  const QImage* pressed = icon_image(icon, true);
  // A toolbar icon whose picture changed size is made again.
  const QSize was = button->normalImage() ? button->normalImage()->size() : QSize();
  const QSize now = normal ? normal->size() : QSize();
  if (inToolbar && was != now) {
    if (RemoveToolbarItem(wn, cn)) OSCreateControlInToolbar(wn, cn);
    return;
  }
  // The link, link-central and workflow tools show the record's state in
  // their tint.
  const record_window_data* rwd = WindowRWD(wn);
  int tint = -1;
  switch (actionCode(cd)) {
    case 40: tint = rwd && rwd->linked ? 15 : 0; break;
    case 197: tint = rwd && rwd->otherLink ? 15 : 0; break;
    case 189: tint = rwd ? rwd->tint : 0; break;
    default: break;
  }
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
  show_tinted(button, icon_image(icon_number(cd, 0), false), button->pressedImage(), pattern);
}

QScrollBar* OSCreateScrollBar(int wn, int cn, bool, uint64_t* mask) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd) return nullptr;
  const int width = cd->rect.right - cd->rect.left, height = cd->rect.bottom - cd->rect.top;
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

// ---- Look-ups and actions ----

QWidget* EFFocusedEditor(int wn) {
  if (wn < 1 || wn > 100) return nullptr;
  const WindDesc* d = WindowDesc(wn);
  if (!d || d->fn <= 0 || !OSEditorReady(wn)) return nullptr;
  QWidget* w = field_widget(wn, d->fn);
  if (dynamic_cast<QLineEdit*>(w) || dynamic_cast<QPlainTextEdit*>(w)) return w;
  return nullptr;
}

int GetNSWindowFn(int wn, QWidget* view, int* editState) {
  if (!view) return -1;
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++) {
    acdesc* a = WindowAcd(wn, cn);
    if (!a) continue;
    QWidget* outer = static_cast<QWidget*>(a->native);
    if (view == outer || view == a->secondary || view == control_widget(wn, cn)) {
      const Cdesc* cd = GetCdescp(short(wn), short(cn));
      if (editState && cd) *editState = cd->editState;
      return cn + 1;
    }
  }
  // A typed row's value field stands over its matrix cell in the table.
  if (auto* f = dynamic_cast<TarnoTextField*>(view); f && f->Wn == wn && f->tag() >= count) {
    if (const Cdesc* cd = GetCdescp(short(wn), short(f->tag()))) {
      if (editState) *editState = cd->editState;
      return f->tag() + 1;
    }
  }
  return -1;
}

void TarnoButtonAction(int wn, int cn) {
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  // The core learns which field has the keyboard first.
  EFSetOSSelected(wn);
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd) return;
  RecordMacroClick(wn, cn);
  switch (cd->kind) {
    case k4PushButton:
    case 76:
      if (ButtonActive(wn, cn)) {
        if (WindowType(wn) == 5) ToolAction(wn, cd->value[2], 0, false);
        else PushButAfter(wn, cn, cd->value[2], true, cd, false);
      }
      break;
    case k4CheckBox: {
      WindDesc* d = WindowDesc(wn);
      bool editing = d && GetThreadSendLevel() == 0 && ButtonActive(wn, cn);
      if (editing && (d = WindowDesc(wn)) && d->rs == kRsNone) {
        DoUpdate(wn);
        d = WindowDesc(wn);
        editing = d && (d->rs != kRsNone || !d->ra);
      }
      if (editing && WindowDesc(wn)) {
        const int v = GetControlIntValue(wn, cd);
        SetControlIntValue(wn, cd, v == 0 ? 1 : 0);
        ButAfter(wn, cn, cd->fieldOffset, true);
      }
      // The box shows what the record holds, refused or not.
      if (WindowDesc(wn)) UpdateOneControlData(wn, cn, cd, WindowAcd(wn, cn));
      break;
    }
    case k4RadioButton:
      if (ButtonActive(wn, cn) && GetThreadSendLevel() == 0) {
        const bool changed = SelectRadioButton(wn, cn);
        ButAfter(wn, cn, cd->fieldOffset, changed);
      }
      if (WindowDesc(wn)) UpdateRecordData(wn, false);
      break;
    case k4IconButton:
      // The icon's tool action and its argument.
      ToolAction(wn, cd->extra[1], cd->extra[0], false);
      break;
    default:
      break;
  }
}

void TarnoPopUpButtonAction(int wn, int cn, int index) {
  KeepThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd || index < 0) return;
  if (cd->kind == k4MenuButton) {
    // A pull-down: the face item is no choice, and the button shows its
    // face again after one.
    auto* box = dynamic_cast<QComboBox*>(control_widget(wn, cn));
    const int tag = box && index < box->count() ? box->itemData(index).toInt() : index;
    if (box) {
      const QSignalBlocker block(box);
      box->setCurrentIndex(0);
    }
    if (index == 0) return;
    // The languages go to the language choice, the "+" register menu opens
    // the chosen register, the operations menu to the operations command.
    // The window's own menu (code 199) carries its own commands.
    if (cd->value[2] == 160) DoLanguageMenu(short(wn), short(tag));
    else if (cd->value[2] == 201) DoRegPlusListMenu(wn, tag, false);
    else if (cd->value[2] != 199) DoSpecialMenu(short(wn), short(index));
    return;
  }
  // The core applies the choice; the control shows the value the record
  // holds then.
  SelectPopUpMenu(wn, cn, index);
  cd = GetCdescp(short(wn), short(cn));
  if (cd) UpdateOneControlData(wn, cn, cd, WindowAcd(wn, cn));
}

namespace {

// What the last refresh put into each native control: the value's bytes
// (or number) and the text the widget then held. A refresh whose value is
// unchanged, for a widget that still shows that text, leaves the widget
// alone; anything else (a new value, text typed or set elsewhere) goes
// through to the widget. Kept per widget and dropped with it.
struct ShownValue {
  std::string bytes;
  int number = 0;
  QString text;
};
std::unordered_map<const QWidget*, ShownValue> g_shown;  // main thread only

ShownValue& shown_value(QWidget* w, bool* fresh) {
  auto [it, added] = g_shown.try_emplace(w);
  if (added) QObject::connect(w, &QObject::destroyed, [w] { g_shown.erase(w); });
  *fresh = added;
  return it->second;
}

}  // namespace

namespace {

// The macro recorder's status label: the view tagged cn + 4096 on the
// control's tile keeps its origin and height and is as wide as its text.
void refresh_macro_status(int wn, int cn, const Cdesc* cd) {
  auto* parent = static_cast<QWidget*>(ViewForTab(wn, cd->tile));
  if (!parent) return;
  for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (auto* view = dynamic_cast<TarnoView*>(child); view && view->tag() == cn + 4096)
      if (auto* label = dynamic_cast<QLabel*>(view->inner())) {
        const QString text = QString::fromStdString(PaintMacroStatus());
        OSRectF frame = view->frame();
        frame.width = QFontMetrics(label->font()).horizontalAdvance(text) + 5;
        view->setFrame(frame);
        label->setText(text);
        return;
      }
}

}  // namespace

void UpdateOneControlData(int wn, int cn, const Cdesc* cd, acdesc* slot) {
  if (cd && cd->kind == k4StaticText) {
    if (cd->label && std::strcmp(cd->label, "$macrostatus") == 0) refresh_macro_status(wn, cn, cd);
    return;
  }
  // The column grid's columns follow the board's header items again.
  if (cd && cd->kind == 97) {
    if (TarnoColumnGridTableView* grid = WindowColumnGrid(wn)) grid->syncColumns();
    return;
  }
  if (cd && cd->value[2] == 28) {
    // A to-do icon, in the toolbar or in the window, shows the due tasks.
    QWidget* view = slot && slot->native ? control_widget(wn, cn) : nullptr;
    if (TarnoWindow* w = view ? nullptr : NativeWindowOf(wn); w && w->toolbar())
      if (QAction* item = ToolbarItem(w->toolbar(), cn)) view = w->toolbar()->widgetForAction(item);
    if (auto* icon = dynamic_cast<TarnoIconButton*>(view)) UpdateDueTasksBadge(icon);
  }
  // Icon buttons in the toolbar keep no control slot: their item's view.
  if (cd && cd->kind == k4IconButton && !(slot && slot->native))
    if (TarnoWindow* window = NativeWindowOf(wn); window && window->toolbar())
      if (auto* item = dynamic_cast<QWidgetAction*>(ToolbarItem(window->toolbar(), cn)))
        if (auto* icon = dynamic_cast<TarnoIconButton*>(item->defaultWidget())) {
          refresh_icon_button(icon, cd, item);
          return;
        }
  if (cd && cd->kind == k4PushButton && actionCode(cd) == 189) show_workflow_segment(wn, cn, cd);
  if (!cd || !slot || !slot->native) return;
  QWidget* w = control_widget(wn, cn);
  const WindDesc* d = WindowDesc(wn);
  // The phone window's microphone button names what a click does.
  if (cd->kind == k4PushButton && actionCode(cd) == 21 && HasLinphone() &&
      WindowIsNamedClass(short(wn), "KestavoWClass"))
    if (auto* button = dynamic_cast<QAbstractButton*>(w))
      button->setText(QString::fromStdString(CFSetStr(LinPhoneMuted() ? 38329 : 38328)));
  if (auto* icon = dynamic_cast<TarnoIconButton*>(w); icon && cd->kind == k4IconButton) {
    refresh_icon_button(icon, cd);
    return;
  }
  if (auto* html = dynamic_cast<TarnoHTMLEditor*>(w)) {
    // The page is loaded again only when it differs from the document.
    if (cd->fieldType == M4TextField)
      if (const std::string page = page_of_window(wn); !html->shows(page)) html->loadHTMLString(page);
    return;
  }
  const NativeKind kind = NativeKindOf(w);
  if (kind == NativeKind::kLineEdit) {
    auto* field = static_cast<QLineEdit*>(w);
    // The field being edited shows the editor's text.
    if (d && d->fn == cn + 1 && EFIsOpen(wn)) return;
    hstring value;
    GetControlValueAsString(wn, cd, value);
    const std::string_view bytes(value.data() ? value.data() : "", size_t(value.length()));
    bool fresh = false;
    ShownValue& last = shown_value(field, &fresh);
    const QString now = field->text();
    // A record marked invalid shows its fields struck over.
    if (auto* t = dynamic_cast<TarnoTextField*>(field); t && d)
      t->setStruckOver(d->ra && WindowFile(wn) && InvalidTest(WindowFile(wn), d->ra));
    // A field of access mode 2 is hidden while it holds a value.
    field->setHidden(cd->accessMode == 2 && !bytes.empty());
    if (!fresh && last.bytes == bytes && now == last.text) return;
    QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    // No more characters than the field takes, never half of one.
    if (const int most = GetFieldMaxLength(cd); cd->fieldType != M4TextField && most > 0) {
      int cut = 0;
      for (int n = 0; cut < text.size() && n < most; n++)
        cut += text.at(cut).isHighSurrogate() && cut + 1 < text.size() ? 2 : 1;
      text.truncate(cut);
    }
    const QSignalBlocker block(field);
    if (now != text) field->setText(text);
    last.bytes.assign(bytes);
    last.text = field->text();
  } else if (auto* bar = dynamic_cast<QProgressBar*>(w); bar && cd->kind == 66) {
    // Both window variables -1: busy without a measure; else the position
    // within the size.
    const int size = GetWnLong(short(wn), "TransferSz"), position = GetWnLong(short(wn), "TransferPos");
    if ((size & position) == -1) {
      bar->setRange(0, 0);
    } else {
      bar->setRange(0, std::max(size, 1));
      bar->setValue(std::clamp(position, 0, std::max(size, 1)));
    }
  } else if (kind == NativeKind::kCheckBox) {
    auto* box = static_cast<QCheckBox*>(w);
    const QSignalBlocker block(box);
    box->setChecked(GetControlIntValue(wn, cd) != 0);
  } else if (kind == NativeKind::kRadioButton) {
    auto* radio = static_cast<QRadioButton*>(w);
    const QSignalBlocker block(radio);
    radio->setChecked(GetRadioButtonState(wn, cn));
  } else if (kind == NativeKind::kComboBox) {
    auto* combo = static_cast<QComboBox*>(w);
    if (cd->kind == k4MenuButton) return;
    unsigned char text[256] = {0};
    int number = -1;
    GetControlSetValue(wn, cd, text, &number);
    const std::string_view bytes(reinterpret_cast<const char*>(text + 1), text[0]);
    bool fresh = false;
    ShownValue& last = shown_value(combo, &fresh);
    if (!fresh && last.bytes == bytes && last.number == combo->currentIndex() && combo->currentText() == last.text)
      return;
    const QString shown = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    const QSignalBlocker block(combo);
    int at = combo->findText(shown);
    if (at < 0 && !shown.isEmpty()) {
      combo->addItem(shown);
      at = combo->count() - 1;
    }
    combo->setCurrentIndex(at);
    last.bytes.assign(bytes);
    last.number = combo->currentIndex();
    last.text = combo->currentText();
  }
}

void TarnoFieldChanged(QWidget* field) {
  if (auto* t = dynamic_cast<TarnoTextField*>(field)) controlTextDidChange(t->Wn, t->tag(), t);
  else if (auto* v = dynamic_cast<TarnoTextView*>(field)) controlTextDidChange(v->Wn, v->tag(), v);
}

std::string PasteSearchText(const std::string& text, int fieldType, bool hyphen) {
  if (fieldType == M4Code) return text;
  const size_t at = text.find_last_of(hyphen ? "!()+,:-" : "!()+,:");
  return at == std::string::npos ? text : text.substr(at + 1);
}

bool IsSearchField(int wn, const Cdesc* cd) {
  if (!cd || cd->kind != k4EditField) return false;
  static const char kName[] = "WinSearchField";
  if (cd->fieldOffset < 0 && cd->pUnboundName[0] == sizeof kName - 1 &&
      std::memcmp(cd->pUnboundName + 1, kName, sizeof kName - 1) == 0)
    return true;
  const WindDesc* d = WindowDesc(wn);
  return d && strcasecmp(d->wclass, "RepWClass") == 0;
}

bool RecordDataRefreshWaiting(int wn) { return g_refreshWaiting.count(wn) > 0; }

void TestUpdateRecordData(int wn) {
  if (RecordDataRefreshWaiting(wn) && GetThreadSendLevel() == 0) shell_refresh(wn, false);
}

void OSCanceltimedPasteSpecial(int wn, int tag) { cancel_paste(wn, tag); }

bool AutoPasteSpecialPending(int wn, int tag) { return g_pendingPaste.count({wn, tag}) > 0; }

void OSDeleteForPS(int wn, int n, int) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || d->fn <= 0 || n < 0) return;
  QWidget* w = field_widget(wn, d->fn);
  const QSignalBlocker block(w);
  if (auto* field = dynamic_cast<QLineEdit*>(w)) {
    if (field->text().size() > n) field->setText(field->text().left(n));
  } else if (auto* view = dynamic_cast<QPlainTextEdit*>(w)) {
    const QString text = view->toPlainText();
    if (text.size() > n) view->setPlainText(text.left(n));
  }
}

bool PasteFileName(char* out, char*) {
  if (!out) return false;
  out[0] = 0;
  M4OpenFileDialog(out, "", true);
  return out[0] != 0;
}

bool EditingSearchField(int wn) {
  const int cn = FindSearchField(wn);
  QWidget* w = cn >= 0 ? control_widget(wn, cn) : nullptr;
  return w && w->hasFocus();
}

void QtFieldsInstall() {
  QtClipboardInstall();
  QtHtmlEditInstall();
  gOSScrollerChanged = [](int wn, int cn) {
    if (WindowOpen(wn)) ShowScroller(dynamic_cast<QScrollBar*>(control_widget(wn, cn)), OsScrollerOf(wn, cn));
  };
  gOSFieldShell.selected = shell_selected;
  gOSFieldShell.textAreaSelected = shell_selected;
  gOSFieldShell.changed = shell_changed;
  gOSFieldShell.destroyed = shell_destroyed;
  gOSFieldShell.pasteButton = shell_paste_button;
  gOSFieldShell.refresh = shell_refresh;
  gOSFieldShell.refreshField = shell_refresh_field;
  gOSFieldShell.iconChanged = QtUpdateIconPushButton;
  gOSTextBackend.createLabel = QtCreateLabel;
}
