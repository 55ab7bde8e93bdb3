// The paste special of the native fields: opened by the core's request or
// automatically a moment after typing, and the field's text cut for it.
#include "amac/qt/qtfields.h"
#include "amac/qt/qtfields_int.h"

#include "platform/ostext.h"

#include <QPointer>
#include <QTimer>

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
#include "commands/w4pastespec.h"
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

// ---- The automatic paste special ----

struct PendingPaste {
  QPointer<QTimer> timer;
  uint32_t serial = 0;
};
std::map<std::pair<int, int>, PendingPaste> g_pendingPaste;

}  // namespace

void cancel_paste(int wn, int tag) {
  auto it = g_pendingPaste.find({wn, tag});
  if (it == g_pendingPaste.end()) return;
  if (it->second.timer) it->second.timer->deleteLater();
  g_pendingPaste.erase(it);
}

namespace {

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
  // The button gives the Paste Special command: the class's and the
  // scripts' hooks may name or open the window themselves, and the window
  // opened gets the field's text as its search, or is loaded.
  (void)DoPasteSpec(wn);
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
