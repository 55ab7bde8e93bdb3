// The native fields, buttons and bars of a window on Qt: edit fields with
// their formatter and label, the multi-line text view, drop-downs, check
// boxes, push and icon buttons, scroll bars, the paste-special button;
// the window's text-editing delegate that tells the core when a field
// gains or loses the focus and what the user typed; the refresh of the
// controls from the window's data. Only amac/qt/ and the desktop tests
// include this header.
#pragma once

#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRectF>
#include <QSizeF>
#include <QPointer>
#include <QToolButton>
#include <QValidator>

#include <cstdint>
#include <string>

#include "platform/ostext.h"  // OSCreateLabel
#include "base/m4filelock.h"  // M4Rect

struct Cdesc;
struct acdesc;
class QComboBox;
class QEvent;
class QPainter;
class QScrollBar;

// The input rules of a field: sees each proposed text before it shows,
// replaces it (a text bound to a record field of a string type is cut to
// what the field holds) or refuses it (longer than Len UTF-16 units).
class TarnoFormatter : public QValidator {
 public:
  TarnoFormatter(int type, int wn, int fo, int len, int setNo, QObject* parent = nullptr);
  int Wn, Typ, Fo, Len, SetNo;
  // The rules on a proposed text: true when it stands as it is; false
  // when it was replaced (partial holds the replacement) or refused.
  bool isPartialStringValid(QString* partial, bool* refused) const;
  State validate(QString& input, int& pos) const override;
};
// The length a field's formatter allows: the declared length for the
// text types, 30720 for a multi-line text field, else 255.
int FormatterLimit(int fieldType, int maxLength);

// The vertical placing of an edit field's text and its grey look: the text
// sits one point lower than the toolkit puts it, and a read-only field
// gets a light grey ground that leaves the underline free.
class TarnoTextCell {
 public:
  explicit TarnoTextCell(bool bordered = false) : bordered_(bordered) {}
  bool isBordered() const { return bordered_; }
  void setBordered(bool bordered) { bordered_ = bordered; }
  // The text's rectangle inside the toolkit's one.
  QRectF drawingRectForBounds(const QRectF& toolkitRect) const;
  // The size the text needs, from the toolkit's.
  QSizeF cellSizeForBounds(const QSizeF& toolkitSize) const;
  // Where the interior is drawn in frame, and the grey ground of a grey
  // field.
  QRectF interiorFrame(const QRectF& frame) const;
  QRectF greyRect(const QRectF& frame) const;
  // Fills the grey ground when grey.
  void drawInteriorWithFrame(QPainter* painter, const QRectF& frame, bool grey) const;

 private:
  bool bordered_;
};

// An edit field: tag = control number; Wn its window. edtf is set while
// the user edits it; orgwidth the width it returns to after editing.
class TarnoTextField : public QLineEdit {
 public:
  TarnoTextField(int wn, int tag, QWidget* parent = nullptr);
  int Wn;
  int tag() const { return tag_; }
  int orgwidth = 0;
  bool edtf = false;
  bool underlined = true;
  bool Grey = false;
  // Struck over: a line through the middle (the record is marked invalid).
  bool ovstf = false;
  bool struckOver() const { return ovstf; }
  void setStruckOver(bool struck) {
    if (ovstf != struck) update();
    ovstf = struck;
  }
  void setGrey(bool grey);
  bool isGrey() const { return Grey; }
  void resetSize();
  TarnoTextCell cell() const { return TarnoTextCell(hasFrame()); }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int tag_;
};

class TarnoPasswordField : public TarnoTextField {
 public:
  TarnoPasswordField(int wn, int tag, QWidget* parent = nullptr);
};

// A scrolled text area's outer view. Border type 1 (a line) draws a thin
// one-pixel frame in the pen colour of pattern 113 around the whole view; 0 none.
class TarnoScrollView : public QPlainTextEdit {
 public:
  explicit TarnoScrollView(QWidget* parent = nullptr) : QPlainTextEdit(parent) {}
  int borderType() const { return borderType_; }
  void setBorderType(int type);

 private:
  int borderType_ = 0;
};

// Compares two sibling views for a sort of a parent's children: the
// context view goes last, which puts it on top of its siblings.
int SortViewHighest(QWidget* a, QWidget* b, void* context);
// Orders parent's child widgets by compare (stable) from bottom to top.
void SortSubviewsUsingFunction(QWidget* parent, int (*compare)(QWidget*, QWidget*, void*), void* context);

// The multi-line editor of a text field (type 40). In the script editor
// Ctrl-Space offers the script routines that complete the typed word.
class TarnoTextView : public TarnoScrollView {
 public:
  TarnoTextView(int wn, int tag, QWidget* parent = nullptr);
  int Wn;
  int tag() const { return tag_; }
  // The word before the caret is completed: one routine name at once,
  // several from a list. False when no name fits.
  bool complete();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int tag_;
};

// A text field's own delegate for field fn of window wn (the window's
// delegate steps for a field that has it): beginning to edit makes the
// field the core's current field and may start the automatic paste
// special, ending leaves it, Return gives the focus up. Attached by
// attach(); the definitions' fields keep the window as their delegate.
class TarnoTextFieldDelegate : public QObject {
 public:
  TarnoTextFieldDelegate(int wn, int fn, QObject* parent = nullptr) : QObject(parent), wn_(wn), fn_(fn) {}
  int wn() const { return wn_; }
  int fn() const { return fn_; }
  void attach(QLineEdit* field);
  void textFieldDidBeginEditing(QLineEdit* field);
  void textFieldDidEndEditing(QLineEdit* field);
  bool textFieldShouldReturn(QLineEdit* field);
  bool textField(QLineEdit*, int, int, const QString&) { return true; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int wn_, fn_;
};

// The window's field editor: it follows the field being edited (fn its
// field number) and refuses drops into it while it is edited, so that a
// drag cannot change the text behind the core's back.
class TarnoFieldEditor : public QObject {
 public:
  explicit TarnoFieldEditor(QObject* parent) : QObject(parent) {}
  int fn = 0;
  QWidget* field() const { return field_; }
  void attach(QWidget* field, int fn);
  void detach();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> field_;
};

// The magnifier inside the focused field that opens its paste-special
// window (tag -4).
class TarnoPSButton : public QToolButton {
 public:
  explicit TarnoPSButton(int wn, QWidget* parent);
  int Wn;
};

// An icon button; a to-do button carries the due-tasks badge: a round mark
// with the count at its top right, red for overdue tasks, green for due
// ones (empty text: no badge).
class TarnoIconButton : public QToolButton {
 public:
  explicit TarnoIconButton(QWidget* parent = nullptr) : QToolButton(parent) {}
  int Wn = 0, Tag = -1;
  // The images (the image cache's): the normal one shows, the pressed one
  // while the button is held.
  void setImages(const QImage* normal, const QImage* pressed);
  const QImage* normalImage() const { return normal_; }
  const QImage* pressedImage() const { return pressed_; }
  void showImage(const QImage* image);
  // A tinted copy of the normal image shown in its place (null: none).
  void setTinted(const QImage& image) {
    tinted_ = image;
    if (!tinted_.isNull()) {
      setIcon(QIcon(QPixmap::fromImage(tinted_)));
      setIconSize(tinted_.size());
    }
  }
  const QImage& tinted() const { return tinted_; }
  // The badge: its text, red (1.0, 0.38, 0.36) when overdue, else green
  // (0.1, 0.8, 0.1); an empty text shows none.
  void setBadge(const std::string& text, bool overdue);
  const std::string& badgeText() const { return badge_; }
  bool badgeOverdue() const { return overdue_; }
  bool badge() const { return !badge_.empty(); }
  QColor badgeColor() const;
  // The text's size in the 7-point system font, 12 wider and 2 higher.
  QSizeF badgeSizeForString(const QString& text) const;
  // The badge in the rectangle that ends at the point: a rounded pill in
  // the colour, framed darker, the text white in the 9-point system font.
  // The pill as drawn is returned.
  QRectF drawBadgeImageWithText(QPainter& painter, const QString& text, QPointF at, const QColor& colour) const;
  // Files dragged over a button that attaches them.
  bool dragInside = false;
  void setDragInside(bool inside);
  // The focus ring: the bounds, 2 lower, in translucent grey, only while
  // the button has the window's focus.
  void drawFocusRing(QPainter& painter) const;
  // Whether what lies behind may show through: with the dark look only.
  bool allowsVibrancy() const;
  // What a drag out of the button carries: "Record" from the attach tool,
  // the register's text from a register tool; empty: no drag (the click
  // still works).
  std::string dragText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::string badge_;
  bool overdue_ = false;
  bool draggedOut_ = false;
  const QImage* normal_ = nullptr;
  const QImage* pressed_ = nullptr;
  QImage tinted_;
};
// The badge from the counts of due and overdue tasks the scripts set.
void UpdateDueTasksBadge(TarnoIconButton* button);

// ---- The window's text-editing delegate ----

// A field got the native focus: the core's focus moves to it. A click
// (byClick) into the core's current field whose editing had ended opens it
// again.
void controlTextDidBeginEditing(int wn, int tag, QWidget* view, bool byClick = false);
// The user changed a field's text: the core takes it, the automatic paste
// special waits its pause again, a search field searches.
void controlTextDidChange(int wn, int tag, QWidget* view);
// The paste-special window of the field being edited searches for the
// typed text (after its last code separator).
void tfDidChange(int wn, QWidget* view);
// A text field or text view lost the focus: the core leaves the field.
void controlTextDidEndEditing(int wn, int tag, QWidget* view);
void textDidEndEditing(int wn, int tag, QWidget* view);
// Whether the core lets the field start editing (start: the user begins
// typing, which puts the record into edit state).
bool CommonTextShouldBeginEditing(QWidget* view, int wn, bool start);
// The window's answer when typing begins in a text field or text view: the
// common test with the edit starting.
bool textShouldBeginEditing(int wn, QWidget* view);
// (Re)starts the 2-second pause after which the field's paste-special
// window opens; nothing for a field without one.
void startAutoPSForControl(int wn, const Cdesc* cd, QWidget* view);
// The pause ended: opens the paste-special window of the current field
// with the typed text as its search; a window closed meanwhile (its
// number and opening serial no longer match) is not touched.
void openPasteSpecialForFieldDelayed(int wn, int tag, uint32_t serial);
// The paste-special button: opens the window unless one is open.
void openPasteSpecial(int wn);
// Opens the paste-special window of a field's view: the field becomes the
// core's, its class (as the hooks may rename it) opens with the field
// text's last code as search (none for "PerSClass" and "PasteCurTime").
// The opened window's number; -1 when the field has no paste-special
// class.
int openPasteSpecialForField(int wn, QWidget* view);
// The communication button inside field tag.
void doComField(int wn, int tag);

// ---- Creators (the control-kind dispatcher calls them) ----

// Each returns the new widget, its parent left to the caller; mask gets
// the control's resize mask.
QWidget* OSCreateEditField(int wn, int cn, bool flipped, QWidget** labelView, uint64_t* mask,
                           uint64_t* labelMask);
QComboBox* OSCreateDropdown(int wn, int cn, bool flipped, uint64_t* mask);
// The property of a pull-down menu's box that is true when its menu holds
// no entries (the toolbar then does not show it).
constexpr char kPullDownEmpty[] = "tarnoPullDownEmpty";
QWidget* OSCreateCheckBox(int wn, int cn, bool flipped, uint64_t* mask);
QWidget* OSCreatePushButton(int wn, int cn, bool flipped, uint64_t* mask);
QWidget* OSCreateIconPushButton(int wn, int cn, bool flipped, uint64_t* mask);
QScrollBar* OSCreateScrollBar(int wn, int cn, bool flipped, uint64_t* mask);
// OSUpdateIconPushButton (oswindows.h) on Qt.
void QtUpdateIconPushButton(int wn, const Cdesc* cd, int cn);
// Control cn's toolbar item (an icon button) shows the control's icon,
// tinted with the pattern's colour unless the pattern is 0; nothing for
// another item.
void UpdateToolbarBIC(int wn, int cn, const Cdesc* cd, int pattern);
// The label of an edit field: a placeholder when it is drawn inside the
// field, else a label view beside it (made when *label is null).
void UpdateEfLabel(int wn, const Cdesc* cd, QWidget** label, QWidget* field, bool labelInside,
                   uint64_t* labelMask);

// The free-standing label of OSCreateLabel (ostext.h) on Qt.
int QtCreateLabel(int wn, int tile, int x, int y, const char* text, int labelNo, int adjust, bool large,
                  int fontSize, int colour, int leftSign, int bottomSign);
// The core rectangle of such a label whose text is width wide.
M4Rect LabelRect(int x, int y, int width, int adjust, bool large);

// The widget that edits the window's current field (the text field or
// text view); null without one.
QWidget* EFFocusedEditor(int wn);
// The core's field number of a native view of the window (1-based) and
// its edit state; -1 for a view that is none of its controls.
int GetNSWindowFn(int wn, QWidget* view, int* editState);
// The actions of the window's controls, as a click would run them.
void TarnoButtonAction(int wn, int cn);
void TarnoPopUpButtonAction(int wn, int cn, int index);
// A part of scroll bar cn worked (the core's scroller parts: 1 and 3 page
// back and forward, 4 and 5 line, 2 the knob, -3 and -2 the ends): the
// core's scroll chain moves, and the bar shows where the knob is then.
void TarnoScrollerAction(int wn, int cn, int part);
// Keeps the first n characters (UTF-16 units) of the text the window's
// focused field shows (a paste-special value replacing typed text).
void OSDeleteForPS(int wn, int n, int spare);
// Asks for a file with the open-file window: true with its path in out
// (out holds at least 256 bytes).
bool PasteFileName(char* out, char* spare);
// Whether the window's search field is being edited (has the keyboard).
bool EditingSearchField(int wn);
// The scroll bar shows the scroller: the knob's place and length, greyed
// out when it cannot be worked; a full bar when everything is shown.
struct OsScroller;
void ShowScroller(QScrollBar* bar, const OsScroller* scroller);
// Shows the control's value from the window's data (the field being
// edited keeps its text).
void UpdateOneControlData(int wn, int cn, const Cdesc* cd, acdesc* slot);
// The text of a text field (value type 40) of the window's record, its
// lines ending in LF as a text area shows them.
QString RecordTextOf(int wn, const Cdesc* cd);
// Whether a refresh waits for the end of an outstanding reply.
bool RecordDataRefreshWaiting(int wn);
// Carries out a waiting refresh (the window's next paint).
void TestUpdateRecordData(int wn);
// The automatic paste special of the field: scheduled 2 seconds after the
// last change, cancelled when the field is left.
void OSCanceltimedPasteSpecial(int wn, int tag);
bool AutoPasteSpecialPending(int wn, int tag);

// The field widget's text changed outside typing (undo, cut, paste): the
// core's editor takes it.
void TarnoFieldChanged(QWidget* field);
// The caret or selection of the line editor of field fn (a field or a
// matrix cell) moved: the core's field editor takes it, so that its own
// edits (Paste from the Edit menu) go where the user chose. Only while the
// editor shows the core's text: a change of the text goes by its typing.
void TarnoEditorChose(int wn, int fn, const QLineEdit* editor);
// Pastes the clipboard's text into an activity's text field: line by line
// with a move down after each line break, else in pieces of 100
// characters (osclipboard.h ActivityPasteSteps).
void PasteClipboardToActivity(const char* text, int maxLength, int wn);
// Sets the clipboard and Edit shells (osclipboard.h) to Qt's.
void QtClipboardInstall();

// The part of a field's text a paste-special window searches for: after
// the last code separator ('!', '(', ')', '+', ',', ':', and with hyphen
// also '-'); the whole text in a field of type M4Code (27).
std::string PasteSearchText(const std::string& text, int fieldType, bool hyphen);
// Whether the edit field is the window's search field ("WinSearchField",
// or any field of a report window).
bool IsSearchField(int wn, const Cdesc* cd);

// Sets the field shell of the headless editor (oswindows.h) to these
// widgets. Called by ShellWindowsInstall.
void QtFieldsInstall();
