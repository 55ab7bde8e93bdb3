// The native controls kept in step with the core: the field shell of the
// headless editor, the refresh of the controls from the window's data, the
// buttons' and pop-ups' actions, and the look-ups of the focused field.
#include "amac/qt/qtfields.h"
#include "amac/qt/qtfields_int.h"

#include "platform/ostext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QToolBar>
#include <QWidgetAction>
#include <QAbstractButton>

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
#include "records/m4convert.h"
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

}  // namespace
namespace {

// ---- The field shell of the headless editor ----

// The window's matrix table, when fn is one of its cells (after the
// definition's controls); null otherwise.
TarnoMatrixTableView* matrix_of_cell(int wn, int fn) {
  if (fn <= WdCntControls(short(wn))) return nullptr;
  return dynamic_cast<TarnoMatrixTableView*>(WindowTableViewOfType(wn, k4Matrix));
}

// The open editor of matrix cell fn, null when the cell is not edited.
QLineEdit* cell_editor(int wn, int fn) {
  TarnoMatrixTableView* matrix = matrix_of_cell(wn, fn);
  if (!matrix || matrix->editedFn != fn) return nullptr;
  for (auto* editor : matrix->viewport()->findChildren<QLineEdit*>(QStringLiteral("cell_editor"), Qt::FindDirectChildrenOnly))
    if (editor->isVisible()) return editor;
  return nullptr;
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
  if (!n || n->editorField <= 0) return;
  // A matrix cell shows its text and selection (Select All) in its editor.
  QLineEdit* cell = cell_editor(wn, n->editorField);
  show_editor(wn, cell ? cell : field_widget(wn, n->editorField));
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
    // progress during the import's own requests. A progress bar reads only
    // the window's variables and moves at once: a run at the server sends
    // its progress while its client awaits the answer.
    const int count = WdCntControls(short(wn));
    for (int cn = 0; cn < count; cn++)
      if (const Cdesc* cd = GetCdescp(short(wn), short(cn)); cd && cd->kind == k4ProgressBar)
        UpdateOneControlData(wn, cn, cd, WindowAcd(wn, cn));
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

// ---- Look-ups and actions ----

QWidget* EFFocusedEditor(int wn) {
  if (wn < 1 || wn > 100) return nullptr;
  const WindDesc* d = WindowDesc(wn);
  if (!d || d->fn <= 0 || !OSEditorReady(wn)) return nullptr;
  if (QLineEdit* cell = cell_editor(wn, d->fn)) return cell;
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
    // The window's own menu (code 199) carries its own commands. An
    // operations item goes by its tag, its place among all the window's
    // menu items: the menu leaves out the New and Duplicate items a record
    // or list window's definition starts with, so its place in the menu
    // is not that.
    if (cd->value[2] == 160) DoLanguageMenu(short(wn), short(tag));
    else if (cd->value[2] == 201) DoRegPlusListMenu(wn, tag, false);
    else if (cd->value[2] != 199) DoSpecialMenu(short(wn), short(tag));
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

QString RecordTextOf(int wn, const Cdesc* cd) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->ra || !cd || cd->fieldOffset < 0 || cd->fieldType != M4TextField) return QString();
  hstring whole;
  M4DToHStr(static_cast<const char*>(d->ra) + cd->fieldOffset, M4TextField, 0, whole, 0);
  // The record keeps its lines ending in CR; a text stored by a script or
  // an older copy may end them in CR LF.
  QString text = QString::fromUtf8(whole.data() ? whole.data() : "", qsizetype(whole.length()));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
  return text;
}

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
  if (auto* view = dynamic_cast<TarnoTextView*>(w); view && cd->fieldType == M4TextField) {
    // A text area shows the record's text (the script editor its source
    // file); the one being edited shows the editor's.
    if (!d || strcasecmp(d->wclass, "QSLEditorWClass") == 0) return;
    if (d->fn == cn + 1 && OSEditorReady(wn)) return;
    const QString text = RecordTextOf(wn, cd);
    const QSignalBlocker block(view);
    if (view->toPlainText() != text) view->setPlainText(text);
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
  } else if (auto* bar = dynamic_cast<QProgressBar*>(w); bar && cd->kind == k4ProgressBar) {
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

void TarnoEditorChose(int wn, int fn, const QLineEdit* editor) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !editor || fn <= 0 || d->fn != fn) return;
  const std::string text = editor->text().toUtf8().toStdString();
  if (text != EFText(wn)) return;
  const int from = editor->hasSelectedText() ? editor->selectionStart() : editor->cursorPosition();
  const int to = editor->hasSelectedText() ? editor->selectionEnd() : from;
  EFTakeNativeText(wn, text, Utf16ToByteOffset(text, from), Utf16ToByteOffset(text, to));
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
