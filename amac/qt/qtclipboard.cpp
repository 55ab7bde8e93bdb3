// The clipboard on Qt's system clipboard, and the Edit commands decided by
// the widget that has the keyboard.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/osclipboard.h"
#include "platform/oswindows.h"
#include "amac/qt/qtfields.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtwindow.h"
#include "base/m4thread.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4typing.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "defs/d8controls.h"
#include "base/m4alloc.h"
#include "engine/d4desc.h"
#include "engine/d4slots.h"
#include "engine/d4types.h"
#include "lists/u4regwindow.h"
#include "defs/d8usererr.h"
#include "impex/i4textout.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

constexpr const char kPlainUtf8[] = "text/plain;charset=utf-8";

QClipboard* clipboard() { return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::clipboard() : nullptr; }

// The core ends its lines with a carriage return; text on this desktop's
// clipboard ends them with a line feed, or an editor, a spreadsheet or a
// terminal pasting it gets one long line. A CR LF stays one line end.
QByteArray desktop_lines(const std::string& bytes) {
  QByteArray b;
  b.reserve(qsizetype(bytes.size()));
  for (size_t i = 0; i < bytes.size(); i++) {
    if (bytes[i] != '\r') {
      b.append(bytes[i]);
    } else if (i + 1 >= bytes.size() || bytes[i + 1] != '\n') {
      b.append('\n');
    }
  }
  return b;
}

void put(const std::string& bytes) {
  QClipboard* c = clipboard();
  if (!c) return;
  auto* data = new QMimeData;
  const QByteArray b = desktop_lines(bytes);
  data->setData(kPlainUtf8, b);
  data->setData("text/plain", b);
  c->setMimeData(data);
}

bool get(std::string* bytes) {
  QClipboard* c = clipboard();
  if (!c) return false;
  const QMimeData* data = c->mimeData();
  if (!data) {
    bytes->clear();
    return true;
  }
  const QByteArray b = data->hasFormat(kPlainUtf8) ? data->data(kPlainUtf8) : data->text().toUtf8();
  bytes->assign(b.constData(), size_t(b.size()));
  return true;
}

OSPasteboardItems save() {
  OSPasteboardItems items;
  QClipboard* c = clipboard();
  const QMimeData* data = c ? c->mimeData() : nullptr;
  if (!data || data->formats().isEmpty()) return items;
  OSPasteboardItem item;
  for (const QString& format : data->formats()) {
    const QByteArray b = data->data(format);
    item.types.emplace_back(format.toStdString(), std::string(b.constData(), size_t(b.size())));
  }
  items.push_back(std::move(item));
  return items;
}

void restore(const OSPasteboardItems& items) {
  QClipboard* c = clipboard();
  if (!c) return;
  c->clear();
  if (items.empty()) return;
  // Qt's clipboard holds one item: the first one's types.
  auto* data = new QMimeData;
  for (const auto& [type, bytes] : items.front().types)
    data->setData(QString::fromStdString(type), QByteArray(bytes.data(), qsizetype(bytes.size())));
  c->setMimeData(data);
}

// The window worked on: a personal pane's mother stands for it.
int edit_window(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (d && d->mwn >= 1 && d->mwn <= 100)
    if (const WindDesc* m = WindowDesc(d->mwn); m && OSNewPsSubwindow(d->mwn) == wn) return d->mwn;
  return wn;
}

QWidget* first_responder(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  return w ? w->focusWidget() : nullptr;
}

struct KeepWindow {
  int16_t wn = GetThreadgWn();
  ~KeepWindow() { SetThreadgWn(wn); }
};

void undo(int wn) {
  wn = edit_window(wn);
  QWidget* r = first_responder(wn);
  if (auto* line = qobject_cast<QLineEdit*>(r)) line->undo();
  else if (auto* text = qobject_cast<QPlainTextEdit*>(r)) text->undo();
  else return;
  TarnoFieldChanged(r);
}

void cut(int wn) {
  wn = edit_window(wn);
  QWidget* v = EFFocusedEditor(wn);
  if (auto* line = qobject_cast<QLineEdit*>(v)) {
    if (!line->hasFocus()) line->setFocus(Qt::OtherFocusReason);
    if (!line->hasSelectedText()) return;
    const std::string bytes = line->selectedText().toUtf8().toStdString();
    line->del();
    PutM4Scrap(int(bytes.size()), bytes.data());
  } else if (auto* text = qobject_cast<QPlainTextEdit*>(v)) {
    if (!text->textCursor().hasSelection()) return;
    const std::string bytes = text->textCursor().selectedText().toUtf8().toStdString();
    text->textCursor().removeSelectedText();
    PutM4Scrap(int(bytes.size()), bytes.data());
  } else {
    return;
  }
  TarnoFieldChanged(v);
}

// Clear: the selection of the focused editor goes, as the Delete key
// takes it (Undo brings it back), and the core takes the text: a field's
// and a text view's as their own edits, a matrix cell's editor (no field
// of its own) straight into the core's field editor.
void clear(int wn) {
  wn = edit_window(wn);
  QWidget* v = EFFocusedEditor(wn);
  if (auto* line = qobject_cast<QLineEdit*>(v)) {
    if (line->isReadOnly() || !line->hasSelectedText()) return;
    line->del();
    if (!dynamic_cast<TarnoTextField*>(line)) {
      const std::string text = line->text().toUtf8().toStdString();
      const int at = Utf16ToByteOffset(text, line->cursorPosition());
      EFTakeNativeText(wn, text, at, at);
      return;
    }
  } else if (auto* text = qobject_cast<QPlainTextEdit*>(v)) {
    if (text->isReadOnly() || !text->textCursor().hasSelection()) return;
    text->textCursor().removeSelectedText();
  } else {
    return;
  }
  TarnoFieldChanged(v);
}

// The matrix rows selected in the window's row table, a line each with a
// tab after every field; false when the table has not the keyboard or no
// row is selected.
bool matrix_rows_text(int wn, std::string* bytes) {
  auto* table = dynamic_cast<TarnoMatrixTableView*>(first_responder(wn));
  FileDesc2* reg = WindowFile(wn);
  void* image = GetRa(wn);
  if (!table || !reg || !image || !table->selectionModel()) return false;
  std::vector<int> rows;
  for (const QModelIndex& r : table->selectionModel()->selectedRows()) rows.push_back(r.row());
  if (rows.empty()) return false;
  std::sort(rows.begin(), rows.end());
  handle_dummy_struct* text = nullptr;
  Matrix2CSV(reg, image, rows.data(), int(rows.size()), &text);
  if (text) bytes->assign(reinterpret_cast<const char*>(text), size_t(HandleSize(text)));
  m4free(text);
  return !bytes->empty();
}

bool copy(int wn) {
  wn = edit_window(wn);
  QWidget* v = EFFocusedEditor(wn);
  auto* line = qobject_cast<QLineEdit*>(v);
  auto* text = qobject_cast<QPlainTextEdit*>(v);
  std::string bytes;
  if (line && line->hasSelectedText()) {
    bytes = line->selectedText().toUtf8().toStdString();
  } else if (text && text->textCursor().hasSelection()) {
    // A text view's selection ends its paragraphs with U+2029.
    bytes = text->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')).toUtf8().toStdString();
  } else if (!matrix_rows_text(wn, &bytes)) {
    return false;
  }
  PutM4Scrap(int(bytes.size()), bytes.data());
  return true;
}

void set_selected(int wn) {
  wn = edit_window(wn);
  QWidget* r = first_responder(wn);
  if (!dynamic_cast<TarnoTextField*>(r) && !dynamic_cast<TarnoTextView*>(r)) return;
  WindDesc* d = WindowDesc(wn);
  const int fn = GetNSWindowFn(wn, r, nullptr);
  if (!d || fn < 1 || d->fn == fn) return;
  KeepWindow keep;
  SetThreadgWn(int16_t(wn));
  EFGoto(short(wn), short(fn), 0);
}

// Qt's line editor keeps what is typed or inserted in a row as one step
// of its Undo; a caret moved away and back ends the step. The caret and
// the selection come back as they were, unseen by the core.
void end_undo_step(QLineEdit* line) {
  if (line->text().isEmpty()) return;
  const QSignalBlocker block(line);
  const int at = line->cursorPosition();
  const bool selected = line->hasSelectedText();
  const int start = line->selectionStart(), end = line->selectionEnd();
  line->setCursorPosition(at == 0 ? 1 : 0);
  if (!selected) line->setCursorPosition(at);
  else if (at == start) line->setSelection(end, start - end);
  else line->setSelection(start, end - start);
}

// A text for one field or cell goes in as the line editor's own paste
// does: over the selection at the caret, a step of the editor's Undo of
// its own, through the field's length limit (its validator), and the core
// takes the edit as it takes typing. False, with nothing changed, for a
// text with tabs or line ends inside (the core's paste moves on to the
// next cells and rows with them), a read-only editor or a text the
// validator refuses (the core's paste types what fits).
bool paste_into_line(QLineEdit* line, std::string text) {
  if (!line || line->isReadOnly()) return false;
  text.resize(std::min(text.size(), text.find('\0')));
  // Tabs and line ends that close the text lead to no cell.
  while (!text.empty() && std::strchr("\t\n\v\r", text.back())) text.pop_back();
  if (text.empty() || text.find_first_of("\t\n\v\r") != std::string::npos) return false;
  const QString before = line->text();
  end_undo_step(line);
  line->insert(QString::fromUtf8(text.data(), qsizetype(text.size())));
  end_undo_step(line);
  return line->text() != before;
}

void paste(int wn) {
  wn = edit_window(wn);
  QWidget* r = first_responder(wn);
  WindDesc* d = WindowDesc(wn);
  if (!d || !(qobject_cast<QLineEdit*>(r) || qobject_cast<QPlainTextEdit*>(r))) {
    set_selected(wn);
    return;
  }
  KeepWindow keep;
  SetThreadgWn(int16_t(wn));
  if (d->rs == kRsNone && d->ra) {
    DoUpdate(wn);
    if (!(d = WindowDesc(wn))) return;
  }
  set_selected(wn);
  d = WindowDesc(wn);
  const auto* cd = d ? static_cast<const Cdesc*>(d->curcd) : nullptr;
  // A window without a record stays unchanged: it counts as changed.
  const int state = d && d->rs == kRsNone ? int(kRsChanged) : d ? int(d->rs) : 0;
  if (!d || !cd || !EFActive(wn, d->fn, state, cd->editState, true)) {
    set_selected(wn);
    return;
  }
  const std::string text = GetM4Scrap();
  const FileDesc2* reg = WindowFile(wn);
  if (reg && std::strcmp(reg->cname, "ActVc") == 0 && cd->fieldOffset == 16) {
    PasteClipboardToActivity(CutAtCharacter(text, 20000).c_str(), cd->maxLength, wn);
  } else if (cd->fieldType == M4TextField) {
    // A text field holds at most 30720 bytes: more is refused whole.
    auto* view = qobject_cast<QPlainTextEdit*>(EFFocusedEditor(wn));
    const size_t now = view ? size_t(view->toPlainText().toUtf8().size()) : EF3Text(wn).size();
    if (now + text.size() > 30720) Error0(1622);
    else if (view) {
      // One edit block: the view's Undo takes the paste back apart from
      // what was typed before it.
      QTextCursor cursor = view->textCursor();
      cursor.beginEditBlock();
      cursor.insertText(QString::fromUtf8(text.data(), qsizetype(text.size())));
      cursor.endEditBlock();
      view->setTextCursor(cursor);
      TarnoFieldChanged(view);
    }
  } else if (!paste_into_line(qobject_cast<QLineEdit*>(EFFocusedEditor(wn)), text)) {
    // The field was allowed above.
    EF3Paste(wn, text.c_str(), true);
  }
  if (WindowDesc(wn)) set_selected(wn);
}

}  // namespace

void PasteClipboardToActivity(const char* text, int, int wn) {
  for (const ActivityPasteStep& step : ActivityPasteSteps(text ? text : "")) {
    if (!WindowDesc(wn)) return;
    if (step.moveDown) {
      EFMove(wn, 6);
      continue;
    }
    unsigned char p[256];
    p[0] = uint8_t(step.text.size());
    std::memcpy(p + 1, step.text.data(), step.text.size());
    EF2Paste(wn, p);
  }
}

void QtClipboardInstall() {
  gOSClipboardShell = OSClipboardShell{put, get, save, restore};
  gOSEditShell = OSEditShell{undo, cut, paste, set_selected, copy, clear};
}
