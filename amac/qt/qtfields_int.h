// Helpers the native fields' files share (qtfields.cpp, qtpastespecial.cpp,
// qtfieldrefresh.cpp, qtfieldcreate.cpp, qticonbutton.cpp). Only those
// files include it.
#pragma once

#include <QAction>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>

#include "base/m4filelock.h"
#include "base/m4thread.h"

struct Cdesc;
class TarnoIconButton;

// Main thread only. Set while the core moves the native focus itself (a
// field's focus events then tell the core nothing), and while a native
// focus change is being told to the core (the core's own focus moves then
// leave the native focus alone).
extern bool gBecomingFirstResponder;
extern bool g_begin_editing;
extern bool g_endingField;  // the delegate is leaving a field
// Set while the core is asked whether a field may start editing.
extern bool g_edittest;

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

QString qs(const std::string& text);
// The first typing in a window whose stored record is shown unchanged
// starts the record's change (its lock; a record locked elsewhere asks);
// whether the window is in a change now.
bool StartShownRecordChange(int wn);
// The page the window's HTML editor shows for its record.
std::string page_of_window(int wn);
// The widget that shows control cn (the inner widget of its view), and
// the widget of field fn (its text view for a text area).
QWidget* control_widget(int wn, int cn);
QWidget* field_widget(int wn, int fn);
// Shows the headless editor's text and selection in the field widget.
void show_editor(int wn, QWidget* w);
// The widget is made the window's focus, as the core asked.
void take_focus(QWidget* w);
// The editing test of the core for field fn as it stands now.
bool field_editable(int wn, int fn, const Cdesc* cd);

// Drops the automatic paste special waiting for the field.
void cancel_paste(int wn, int tag);

// The control resize mask; in a mirrored window the horizontal 1 and 4
// change places when mirrored is set.
uint64_t control_mask(const M4Rect& r, bool mirrored);
// The program's picture of an icon number (pressed or not); none for 0.
const QImage* icon_image(int icon, bool pressed);
// The readable name of a tool action ("Search" for "ToolSearch"); empty
// for a code without a name.
QString action_name(int code);
// A refresh of an icon button (in the toolbar, item stands for it).
void refresh_icon_button(TarnoIconButton* button, const Cdesc* cd, QAction* item = nullptr);
// The workflow button of the toolbar shown as a segmented control.
void show_workflow_segment(int wn, int cn, const Cdesc* cd);
