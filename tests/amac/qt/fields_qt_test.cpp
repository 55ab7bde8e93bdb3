// Native fields on the offscreen platform: the formatter's rules, typing,
// Tab and Shift-Tab through QTest events reaching the core's fields, the
// core moving the native focus and selection, the paste-special button
// and its delayed opening, and the refresh held back while a reply is
// outstanding.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextList>
#include <QToolBar>
#include <QWidgetAction>
#include <QButtonGroup>
#include <QToolButton>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/osapp.h"
#include "platform/osclipboard.h"
#include "platform/osdesktop.h"
#include "platform/osgui.h"
#include "platform/osheadless.h"
#include "platform/osrunloop.h"
#include "platform/ospump.h"
#include "amac/qt/qtshell.h"
#include "platform/osscroll.h"
#include "platform/osdraw.h"
#include "platform/osimages.h"
#include "platform/oswindows.h"
#include "amac/qt/qtbuttons.h"
#include "amac/qt/qtdraw.h"
#include "platform/oshtmledit.h"
#include "amac/qt/qtfields.h"
#include "amac/qt/qthtmledit.h"
#include "amac/qt/qtqsleditor.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qttoolbar.h"
#include "amac/qt/qtwindow.h"
#include "amac/shellwindows.h"
#include "amain/winmgr/winfixture.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "commands/w4buttons.h"
#include "commands/w4keys.h"
#include "controls/w4repaint.h"
#include "values/m4datenames.h"
#include "sync/y4autosync.h"
#include "winmgr/w4htmledit.h"
#include "controls/w4control.h"
#include "controls/w4labels.h"
#include "base/m4time.h"
#include "devtools/t4devtoolsenv.h"
#include "devtools/t4devmode.h"
#include "controls/w4painthooks.h"
#include "controls/w4fields.h"
#include "controls/w4track.h"
#include "defs/d8controls.h"
#include "links/l4windowdata.h"
#include "startup/m4palette.h"
#include "lists/u4listhead.h"
#include "defs/d8usererr.h"
#include "winmgr/w4linkdata.h"
#include "engine/d4types.h"
#include "controls/w4butstate.h"
#include "winmgr/w4close.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4toolnames.h"
#include "winmgr/w4window.h"
#include "values/m4dateparse.h"
#include "planner/p4pipeline.h"
#include "qobasm.h"
#include "testenv.h"
#include "goldengrab.h"

namespace {

// Pictures as the program finds them (PNG files named by number in the
// resource folder's "icons") while it lives; the pictures looked up
// before (placeholders) go with the folder, and again at its end.
class PictureFolder {
 public:
  explicit PictureFolder(std::initializer_list<int> numbers) {
    std::filesystem::create_directory(dir_.file("icons"));
    for (int n : numbers) {
      QImage icon(12, 12, QImage::Format_ARGB32);
      icon.fill(qRgb(40, 70, 210));
      icon.save(QString::fromStdString(dir_.file("icons/" + std::to_string(n) + ".png")), "PNG");
    }
    OSSetResourceFolder(dir_.path());
    OSSetPictureTable(nullptr, 0);
  }
  ~PictureFolder() {
    OSSetResourceFolder(kept_);
    OSSetPictureTable(nullptr, 0);
  }

 private:
  std::string kept_ = OSGetResourceFolder();
  TempFolder dir_;
};

// Two text fields of length 10 bound to window variables; a field whose
// values are pasted from a list window, right aligned; the list window.
constexpr const char kFieldsUnits[] =
    "WINDOW TwoFieldsWClass BEGIN WINDOWBEGIN(\"Two\", TwoFieldsWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "EditFieldTL(100, 20, 120, \"First\", 1, 3, 10, First, false, 0); "
    "EditFieldTL(100, 50, 120, \"Second\", 1, 3, 10, Second, false, 0); "
    "EditFieldTL(100, 80, 120, \"Code\", 1, 3, 20, Code, false, 0); "
    "EndWindow; END;\n"
    "WINDOW ToolsWClass BEGIN WINDOWBEGIN(\"Tools\", ToolsWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "PUSHBUTTON(10, 10, 80, 30, 1, \"A\"); PUSHBUTTON(10, 40, 80, 60, 2, \"B\"); "
    "PUSHBUTTON(10, 70, 80, 90, 3, \"C\"); EndWindow; END;\n"
    "WINDOW WideToolsWClass BEGIN WINDOWBEGIN(\"Wide\", WideToolsWClass, 0, \"\"); SETWRECT(10, 20, 210, 220); "
    "PUSHBUTTON(10, 10, 80, 30, 1, \"A long first label\"); PUSHBUTTON(10, 40, 80, 60, 2, \"A long second label\"); "
    "PUSHBUTTON(10, 70, 80, 90, 3, \"A long third label\"); PUSHBUTTON(10, 100, 80, 120, 4, \"A long fourth label\"); "
    "PUSHBUTTON(10, 130, 80, 150, 5, \"A long fifth label\"); PUSHBUTTON(10, 160, 80, 180, 6, \"A long sixth label\"); "
    "EndWindow; END;\n"
    "WINDOW FormWClass BEGIN WINDOWBEGIN(\"Form\", FormWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "EditFieldTL(100, 20, 120, \"Secret\", 25, 3, 20, Secret, false, 0); "
    "EditFieldTL(100, 50, 120, \"Find\", 1, 3, 40, WinSearchField, false, 0); "
    "CheckBox(100, 80, 0, \"Closed\", Closed); EndWindow; END;\n"
    "WINDOW MemoWClass BEGIN WINDOWBEGIN(\"Memo\", MemoWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "EditFieldTL(100, 20, 250, \"Memo\", 40, 3, 0, Memo, false, 0); EndWindow; END;\n"
    "WINDOW QSLEditorWClass BEGIN WINDOWBEGIN(\"Source\", QSLEditorWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "EditFieldTL(100, 20, 250, \"Source\", 40, 3, 0, Source, false, 0); EndWindow; END;\n"
    "WINDOW HtmlMailDClass BEGIN WINDOWBEGIN(\"Mail\", HtmlMailDClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "EditFieldTL(100, 20, 250, \"Memo\", 40, 3, 0, Memo, false, 0); EndWindow; END;\n"
    "WINDOW BicWClass BEGIN WINDOWBEGIN(\"Icons\", BicWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "AddBIC(0, 0, 10, 10, 10, 998, \"\"); AddBIC(0, 0, 80, 10, 10, 998, \"Orders\"); "
    "AddBIC(601, 0, 150, 10, 5, 0, \"Restore\"); AddBIC(1052, 0, 220, 10, 0, 0, \"Tarno\"); "
    "EndWindow; END;\n"
    // The record windows' attachment, linked-records and workflow icons.
    "WINDOW RecToolsWClass BEGIN WINDOWBEGIN(\"Record tools\", RecToolsWClass, 0, \"\"); "
    "SETWRECT(10, 20, 410, 220); AddBIC(5097, 0, -51, 0, 40, 0, \"\"); AddBIC(5095, 0, -52, 0, 197, 0, \"\"); "
    "AddBIC(5072, 0, -53, 0, 189, 0, \"\"); EndWindow; END;\n"
    "WINDOW ImpWClass BEGIN WINDOWBEGIN(\"Import\", ImpWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "EditFieldTL(100, 20, 120, \"Done\", 1, 3, 10, Done, false, 0); PROGRESSBAR(10, 60, 300, 76, \"\", \"\"); "
    "EndWindow; END;\n"
    "WINDOW BarWClass BEGIN WINDOWBEGIN(\"Bar\", BarWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "EditFieldTL(100, 20, 120, \"Done\", 1, 3, 10, Done, false, 0); PROGRESSBAR(10, 60, 300, 76, \"\", \"\"); "
    "EndWindow; END;\n"
    "WINDOW GoldenWClass BEGIN WINDOWBEGIN(\"Golden\", GoldenWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "EditFieldTL(100, 20, 120, \"First\", 1, 3, 10, First, false, 0); "
    "DropDownMenu(100, 50, 220, \"Group\", 0); "
    "CheckBox(100, 80, 0, \"Closed\", Closed); "
    "PUSHBUTTON(100, 110, 180, 130, 1, \"Save\"); "
    "SCROLLBAR(380, 0, 396, 200); "
    "PUSHBUTTON(10, 5, 70, 25, 2, \"New\"); PUSHBUTTON(80, 5, 140, 25, 3, \"Find\"); EndWindow; END;\n"
    "WINDOW FlowWClass BEGIN WINDOWBEGIN(\"Flow\", FlowWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "PUSHBUTTON(10, 10, 80, 30, 189, \"Flow\"); EndWindow; END;\n"
    "WINDOW MacroWClass BEGIN WINDOWBEGIN(\"Macro\", MacroWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "StaticText(20, 40, \"$macrostatus\", 0); EndWindow; END;\n"
    "WINDOW DateWClass BEGIN WINDOWBEGIN(\"Date\", DateWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "EditFieldTL(100, 20, 120, \"Due\", 6, 3, 10, Due, false, 0); EndWindow; END;\n"
    "WINDOW GridWClass BEGIN WINDOWBEGIN(\"Grid\", GridWClass, 0, \"\"); SETWRECT(10, 20, 410, 320); "
    "ColumnGrid(10, 10, 390, 290); EndWindow; END;\n"
    "WINDOW PickListSClass BEGIN WINDOWBEGIN(\"Pick\", PickListSClass, 0, \"\"); SETWRECT(0, 0, 200, 150); "
    "EndWindow; END;\n"
    "WINDOW FacesWClass BEGIN WINDOWBEGIN(\"Faces\", FacesWClass, 0, \"\"); SETWRECT(10, 20, 410, 220); "
    "PUSHBUTTON(10, 10, 80, 30, 54, \"\"); QSLPUSHBUTTON(10, 40, 80, 60, \"Go\", \"Plain\"); "
    "COLOURPUSHBUTTON(10, 70, 80, 90, \"Go\", \"Green\", 7); "
    "COLOURPUSHBUTTON(100, 70, 220, 90, \"Go\", \"Red\", 19); EndWindow; END;\n";

// The three buttons of a ToolsWClass window that a test changes; put back
// as they were (their labels made again) and the window closed at the end.
struct ToolsButtons {
  ToolsButtons() {
    wn = OSOpenM4Window(-1, 0, "ToolsWClass", nullptr, 0, nullptr, nullptr, 0);
    for (int i = 0; wn > 0 && i < 3; i++) {
      cd[i] = const_cast<Cdesc*>(GetCdescp(short(wn), short(i)));
      kept[i] = *cd[i];
      labels[i] = cd[i]->label ? cd[i]->label : "";
    }
  }
  ~ToolsButtons() {
    if (wn <= 0) return;
    for (int i = 0; i < 3; i++) {
      std::free(cd[i]->label);
      *cd[i] = kept[i];
      cd[i]->label = strdup(labels[i].c_str());
    }
    WClose(short(wn), 1);
  }
  int wn = 0;
  Cdesc* cd[3] = {nullptr, nullptr, nullptr};
  Cdesc kept[3]{};
  std::string labels[3];
};

std::string Var(int wn, const char* name) {
  const hstring v = GetWnStr(short(wn), name);
  return std::string(v.data() ? v.data() : "", size_t(v.length()));
}

class QtFields : public WinTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void SetUp() override {
    WinTest::SetUp();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, kFieldsUnits, &code), "");
    LoadParts({{"qsl/qtfields.qsl", std::string(code.begin(), code.end()), 0, 0}});
    // The core's handlers come back at the end: a later suite's keys reach them.
    keptHandlers_ = gOSWindowHandlers;
    gOSWindowHandlers = OSWindowHandlers{};
    wn = OSOpenM4Window(-1, 0, "TwoFieldsWClass", nullptr, 0, nullptr, nullptr, 0);
    ASSERT_GT(wn, 0);
    // The window's variables, as its script would declare them.
    for (const char* name : {"First", "Second", "Code"}) PutWnCStr(short(wn), name, "");
    window = NativeWindowOf(wn);
    ASSERT_NE(window, nullptr);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }
  void TearDown() override {
    SetThreadSendLevel(0);
    gOSWindowHandlers = keptHandlers_;
    WinTest::TearDown();
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
  OSWindowHandlers keptHandlers_{};
  QLineEdit* Field(int cn) { return window->findChild<QLineEdit*>(QStringLiteral("field_%1").arg(cn)); }
  int wn = 0;
  TarnoWindow* window = nullptr;
};

TEST(TarnoFormatterRules, ReplacesOrRefusesProposedTexts) {
  const QString long300(300, QChar('x'));
  // 200 two-byte characters: 400 bytes.
  const QString wide(200, QChar(0xE9));
  struct Case {
    int type, fo, len;
    QString proposed;
    QString shown;  // empty: refused
  } cases[] = {
      {M4Str, -1, 10, "abcdefghij", "abcdefghij"},   // within the length
      {M4Str, -1, 10, "abcdefghijk", ""},            // an eleventh character is refused
      {M4Str, -1, 10, "abcdefghijkl", ""},           // a 12-character paste is refused whole
      {M4Str, 4, 0, long300, QString(255, 'x')},     // a record field holds 255 characters
      {M4Str, 4, 0, wide, QString(127, QChar(0xE9))},  // and 255 bytes, cut at a character
      {M4StrSet, 4, 0, long300, long300},            // a string set is not cut
      {M4Str, -1, 0, long300, long300},              // nor a window variable
      {M4Long, 4, 255, QString(256, '1'), ""},       // other types: the 255 limit
  };
  for (const Case& c : cases) {
    TarnoFormatter f(c.type, 1, c.fo, c.len, c.len);
    QString text = c.proposed;
    int pos = int(text.size());
    const QValidator::State state = f.validate(text, pos);
    if (c.shown.isEmpty()) {
      EXPECT_EQ(state, QValidator::Invalid) << c.type << " " << c.proposed.size();
    } else {
      EXPECT_EQ(state, QValidator::Acceptable) << c.type << " " << c.proposed.size();
      EXPECT_EQ(text, c.shown) << c.type << " " << c.proposed.size();
    }
  }
  EXPECT_EQ(FormatterLimit(M4TextField, 12), 30720);
  EXPECT_EQ(FormatterLimit(M4Long, 12), 255);
  EXPECT_EQ(FormatterLimit(M4Str, 12), 12);
}

TEST_F(QtFields, TypingTabAndShiftTabReachTheCoreFields) {
  QLineEdit* first = Field(0);
  QLineEdit* second = Field(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->setFocus();
  ASSERT_TRUE(first->hasFocus());
  EXPECT_EQ(WindowDesc(wn)->fn, 1) << "the focus tells the core";
  QTest::keyClicks(first, "abcdefghijkl");
  EXPECT_EQ(first->text(), "abcdefghij") << "a length-10 field takes 10 characters";
  EXPECT_EQ(EFText(wn), "abcdefghij");
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_TRUE(second->hasFocus());
  EXPECT_EQ(WindowDesc(wn)->fn, 2);
  EXPECT_EQ(Var(wn, "First"), "abcdefghij") << "leaving the field stores it";
  QTest::keyClicks(second, "xyz");
  QTest::keyClick(second, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(first->hasFocus());
  EXPECT_EQ(WindowDesc(wn)->fn, 1);
  EXPECT_EQ(Var(wn, "Second"), "xyz");
  // Typing over a selection, then Backspace.
  first->selectAll();
  QTest::keyClicks(first, "pq");
  QTest::keyClick(first, Qt::Key_Backspace);
  EXPECT_EQ(EFText(wn), "p");
}

TEST_F(QtFields, TheCoreMovesFocusTextAndSelection) {
  ASSERT_TRUE(EFGoto(short(wn), 2, 1));
  QLineEdit* second = Field(1);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->hasFocus());
  // Typed by the core: shown natively; a two-byte character is one unit.
  M4EditKey(wn, 'a');
  M4EditKey(wn, 0xE9);
  M4EditKey(wn, 0x1F600);  // two UTF-16 units, four bytes
  M4EditKey(wn, 'b');
  EXPECT_EQ(second->text(), QString::fromUtf8("a\xC3\xA9\xF0\x9F\x98\x80"
                                              "b"));
  EXPECT_EQ(M4EFGetLength(wn), 5);
  EFSetSelect(wn, 1, 7);  // é and the emoji
  EXPECT_EQ(second->selectionStart(), 1);
  EXPECT_EQ(second->selectedText().size(), 3);
  OsSelection sel;
  M4EFGetSel(wn, &sel);
  EXPECT_EQ(sel.start, 1);
  EXPECT_EQ(sel.end, 4);
  EFMarkAll(wn);
  EXPECT_EQ(second->selectedText(), second->text());
  // A native selection reaches the editor in bytes.
  second->setSelection(4, 1);
  int start = 0, end = 0;
  EFGetSelect(wn, &start, &end);
  EXPECT_EQ(start, 7);
  EXPECT_EQ(end, 8);
  EXPECT_TRUE(OSEditorReady(wn));
  DestroyEF(wn);
  EXPECT_FALSE(second->hasFocus());
  EXPECT_FALSE(OSEditorReady(wn));
  EXPECT_EQ(EFFocusedEditor(wn), nullptr);
}

TEST_F(QtFields, PasteSpecialButtonFollowsTheFieldsAlignment) {
  // The third field pastes from the list window.
  auto* cd = const_cast<Cdesc*>(GetCdescp(short(wn), 2));
  std::snprintf(cd->pasteClass, sizeof cd->pasteClass, "PickListSClass");
  ASSERT_TRUE(EFGoto(short(wn), 3, 1));
  QLineEdit* code = Field(2);
  // TarnoPSButton has no meta-object of its own: found by its C++ type.
  auto buttons = [&] {
    std::vector<TarnoPSButton*> found;
    for (QWidget* c : window->findChildren<QWidget*>())
      if (auto* b = dynamic_cast<TarnoPSButton*>(c)) found.push_back(b);
    return found;
  };
  ASSERT_EQ(buttons().size(), 1u);
  EXPECT_EQ(buttons()[0]->parentWidget(), code);
  EXPECT_EQ(buttons()[0]->x(), code->width() - 18) << "left aligned: at the right edge";
  code->setAlignment(Qt::AlignRight);
  OSEFSetPasteSpecButton(wn, true);
  ASSERT_EQ(buttons().size(), 1u) << "at most one button";
  EXPECT_EQ(buttons()[0]->x(), 2) << "right aligned: at the left edge";
  ASSERT_TRUE(EFGoto(short(wn), 1, 1));
  EXPECT_TRUE(buttons().empty()) << "a field without a paste-special window shows none";
  // The button opens the list.
  ASSERT_TRUE(EFGoto(short(wn), 3, 1));
  QTest::mouseClick(buttons()[0], Qt::LeftButton);
  const int pick = WindowDesc(wn)->pswn;
  ASSERT_GT(pick, 0);
  EXPECT_STREQ(WindowDesc(pick)->wclass, "PickListSClass");
}

// The paste-special window of a field's view opens and the field becomes
// the core's; a field without one answers -1. (A list window shown as a
// popover takes the parent field's whole text as its search.)
TEST_F(QtFields, PasteSpecialForAFieldOpensItsWindow) {
  auto* cd = const_cast<Cdesc*>(GetCdescp(short(wn), 2));
  std::snprintf(cd->pasteClass, sizeof cd->pasteClass, "PickListSClass");
  PutWnCStr(short(wn), "Code", "A1,B2");
  UpdateRecordData(wn, false);
  EXPECT_EQ(openPasteSpecialForField(wn, Field(0)), -1);
  const int pick = openPasteSpecialForField(wn, Field(2));
  ASSERT_GT(pick, 0);
  EXPECT_STREQ(WindowDesc(pick)->wclass, "PickListSClass");
  EXPECT_EQ(WindowDesc(wn)->fn, 3);
  EXPECT_EQ(WindowDesc(wn)->pswn, pick);
}

// Waits (events running) until the field's delayed opening has fired.
bool WaitForPaste(int wn, int tag) {
  return QTest::qWaitFor([wn, tag] { return !AutoPasteSpecialPending(wn, tag); }, 60000);
}

TEST_F(QtFields, AutomaticPasteSpecialOpensAfterThePauseAndSparesAClosedWindow) {
  auto* cd = const_cast<Cdesc*>(GetCdescp(short(wn), 2));
  std::snprintf(cd->pasteClass, sizeof cd->pasteClass, "PickListSClass");
  QLineEdit* code = Field(2);
  code->setFocus();
  ASSERT_EQ(WindowDesc(wn)->fn, 3);
  QTest::keyClicks(code, "C1,AB");
  EXPECT_TRUE(AutoPasteSpecialPending(wn, 2));
  EXPECT_EQ(WindowDesc(wn)->pswn, 0) << "not at the first key";
  ASSERT_TRUE(WaitForPaste(wn, 2));
  const int pick = WindowDesc(wn)->pswn;
  ASSERT_GT(pick, 0);
  EXPECT_EQ(Var(pick, "WinSearchField"), "C1,AB");

  // Scheduled, then the window closes and its number is opened again:
  // the new opening is not touched.
  WClose(short(pick), 1);
  WindowDesc(wn)->pswn = 0;
  QTest::keyClicks(code, "x");
  ASSERT_TRUE(AutoPasteSpecialPending(wn, 2));
  const int number = wn;
  WClose(short(wn), 1);
  ASSERT_FALSE(WindowOpen(number));
  const int again = OSOpenM4Window(-1, 0, "TwoFieldsWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_EQ(again, number) << "the number is given again";
  const_cast<Cdesc*>(GetCdescp(short(again), 2))->pasteClass[0] = 'P';
  ASSERT_TRUE(EFGoto(short(again), 3, 1));
  EXPECT_TRUE(AutoPasteSpecialPending(number, 2)) << "the request of the closed opening still waits";
  WaitForPaste(number, 2);
  QTest::qWait(100);
  EXPECT_EQ(WindowDesc(again)->pswn, 0);
  wn = again;
  window = NativeWindowOf(again);
}

TEST_F(QtFields, RefreshWaitsWhileAReplyIsOutstanding) {
  // The second field: the first is being edited and keeps its text.
  QLineEdit* first = Field(1);
  PutWnCStr(short(wn), "Second", "before");
  UpdateRecordData(wn, false);
  EXPECT_EQ(first->text(), "before");
  SetThreadSendLevel(1);
  PutWnCStr(short(wn), "Second", "after");
  UpdateRecordData(wn, false);
  EXPECT_EQ(first->text(), "before") << "no refresh during the reply";
  EXPECT_TRUE(RecordDataRefreshWaiting(wn));
  SetThreadSendLevel(0);
  window->contentView()->repaint();
  EXPECT_EQ(first->text(), "after") << "the next paint carries it out";
  EXPECT_FALSE(RecordDataRefreshWaiting(wn));

  // The import window shows its progress while its requests run.
  const int import = OSOpenM4Window(-1, 0, "ImpWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(import, 0);
  auto* done = NativeWindowOf(import)->findChild<QLineEdit*>(QStringLiteral("field_0"));
  ASSERT_NE(done, nullptr);
  SetThreadSendLevel(1);
  PutWnCStr(short(import), "Done", "7 of 9");
  UpdateRecordData(import, false);
  SetThreadSendLevel(0);
  EXPECT_EQ(done->text(), "7 of 9");
  EXPECT_FALSE(RecordDataRefreshWaiting(import));
  // Its progress bar: the position within the size; both -1 is busy.
  auto* bar = NativeWindowOf(import)->findChild<QProgressBar*>(QStringLiteral("progress_1"));
  ASSERT_NE(bar, nullptr);
  struct Progress {
    int size, position, minimum, maximum, value;
  } progress[] = {{9, 7, 0, 9, 7}, {-1, -1, 0, 0, -1}, {100, 0, 0, 100, 0}};
  for (const Progress& p : progress) {
    PutWnLong(short(import), "TransferSz", p.size, exec);
    PutWnLong(short(import), "TransferPos", p.position, exec);
    UpdateRecordData(import, false);
    EXPECT_EQ(bar->minimum(), p.minimum) << p.size;
    EXPECT_EQ(bar->maximum(), p.maximum) << p.size;
    if (p.value >= 0) {
      EXPECT_EQ(bar->value(), p.value) << p.size;
    }
  }
  WClose(short(import), 1);

  // Any other window's progress bar moves while a reply is awaited (a run
  // at the server sends its progress then); its fields wait for the paint.
  const int barred = OSOpenM4Window(-1, 0, "BarWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(barred, 0);
  auto* text = NativeWindowOf(barred)->findChild<QLineEdit*>(QStringLiteral("field_0"));
  auto* moving = NativeWindowOf(barred)->findChild<QProgressBar*>(QStringLiteral("progress_1"));
  ASSERT_NE(text, nullptr);
  ASSERT_NE(moving, nullptr);
  SetThreadSendLevel(1);
  PutWnCStr(short(barred), "Done", "3 of 10");
  PutWnLong(short(barred), "TransferSz", 10, exec);
  PutWnLong(short(barred), "TransferPos", 3, exec);
  UpdateRecordData(barred, false);
  EXPECT_EQ(moving->maximum(), 10);
  EXPECT_EQ(moving->value(), 3) << "the bar waited for the reply";
  EXPECT_NE(text->text(), "3 of 10") << "a field was refreshed during the reply";
  EXPECT_TRUE(RecordDataRefreshWaiting(barred));
  SetThreadSendLevel(0);
  WClose(short(barred), 1);
}

// A refreshed field shows no more characters than it takes, cut at a
// character; a field of access mode 2 is hidden while it holds a value.
// A refresh asked while the native window is being built does not touch
// the half-built views; it runs once the window and its controls stand.
TEST_F(QtFields, ARefreshAskedWhileTheWindowIsBuiltRunsOnceItIsBuilt) {
  static void (*real)(int, const M4Rect&, void*) = nullptr;
  static QString during;
  real = gOSWindowShell.opened;
  during = QStringLiteral("unset");
  gOSWindowShell.opened = [](int w, const M4Rect& rect, void* reuse) {
    real(w, rect, reuse);
    PutWnCStr(short(w), "Second", "kept");
    UpdateRecordData(w, false);
    auto* f = NativeWindowOf(w)->findChild<QLineEdit*>(QStringLiteral("field_1"));
    during = f ? f->text() : QStringLiteral("no field");
  };
  const int other = OSOpenM4Window(-1, 0, "TwoFieldsWClass", nullptr, 0, nullptr, nullptr, 0);
  gOSWindowShell.opened = real;
  ASSERT_GT(other, 0);
  EXPECT_EQ(during, "") << "not refreshed while opening";
  auto* second = NativeWindowOf(other)->findChild<QLineEdit*>(QStringLiteral("field_1"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->text(), "kept") << "refreshed once built";
  EXPECT_EQ(WindowDesc(other)->opening, 0);
  EXPECT_EQ(WindowDesc(other)->openRefresh, 0);
  // Once open, a refresh goes straight through.
  PutWnCStr(short(other), "Second", "later");
  UpdateRecordData(other, false);
  EXPECT_EQ(second->text(), "later");
}

// Entering a date field that holds a date makes it the date partial
// dates complete from; an empty date field or another field does not.
TEST_F(QtFields, EnteringAFilledDateFieldSetsTheReferenceDate) {
  const int dates = OSOpenM4Window(-1, 0, "DateWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(dates, 0);
  ASSERT_EQ(GetCdescp(short(dates), 0)->fieldType, M4Date);
  const struct {
    int wn;
    const char* text;
    bool sets;
  } cases[] = {{dates, "", false}, {wn, "12.10.1998", false}, {dates, "12.10.1998", true}};
  for (const auto& c : cases) {
    ClearDateReference();
    unsigned char text[256];
    text[0] = uint8_t(std::strlen(c.text));
    std::memcpy(text + 1, c.text, text[0]);
    // The field shows the text the user has typed into it.
    SetPendingTypedText(c.wn, c.text);
    const bool entered = EFGoto(short(c.wn), 1, 1, 1);
    ClearPendingTypedText();
    ASSERT_TRUE(entered) << c.wn;
    m4date got{}, want{};
    EXPECT_EQ(GetDateReference(&got), c.sets) << c.wn << " \"" << c.text << "\"";
    if (!c.sets) continue;
    StrToDate(text, &want);
    EXPECT_EQ(got.day, want.day);
    EXPECT_EQ(got.month, want.month);
    EXPECT_EQ(got.year, 1998);
  }
  ClearDateReference();
  WClose(short(dates), 1);
}

// A refresh makes the column grid's columns again from the board's
// header items: a column per stage, named by its stage number, none of
// the last refresh left behind, and from the last stage to the first in
// a mirrored window.
TEST_F(QtFields, ARefreshGivesTheColumnGridItsBoardsColumns) {
  const int grid = OSOpenM4Window(-1, 0, "GridWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(grid, 0);
  TarnoColumnGridTableView* view = WindowColumnGrid(grid);
  ASSERT_NE(view, nullptr);
  PipelineBoard* board = PipelineBoardOf(grid);
  ASSERT_NE(board, nullptr);
  const auto columns = [&] {
    std::vector<std::string> got;
    for (int c = 0; c < view->model()->columnCount(); c++) {
      EXPECT_FALSE(view->isColumnHidden(c));
      EXPECT_EQ(view->columnWidth(c), 237);
      got.push_back(view->tableModel()->columns()[size_t(c)].identifier + " " +
                    view->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
    }
    return got;
  };
  using Names = std::vector<std::string>;
  const struct {
    Names stages;
    bool mirrored;
    Names shown;
  } rounds[] = {{{"Lead", "Offer", "Won"}, false, {"col_0 Lead", "col_1 Offer", "col_2 Won"}},
                {{"Lead"}, false, {"col_0 Lead"}},
                {{"Lead", "Offer", "Won"}, true, {"col_2 Won", "col_1 Offer", "col_0 Lead"}},
                {{"Lead", "Lost"}, true, {"col_1 Lost", "col_0 Lead"}},
                {{}, false, {}}};
  for (const auto& r : rounds) {
    board->headers.assign(r.stages.size(), pipeline_headeritem{});
    for (size_t i = 0; i < r.stages.size(); i++) board->headers[i].caption = r.stages[i];
    WindowDesc(grid)->mirrored = r.mirrored;
    UpdateRecordData(grid, false);
    EXPECT_EQ(columns(), r.shown) << r.stages.size() << (r.mirrored ? " mirrored" : "");
    // A click in the first column picks the stage shown there: the last
    // one in a mirrored grid.
    if (r.stages.empty()) continue;
    view->selectCellAtPoint(QPoint(view->columnViewportPosition(0) + 5, 5));
    EXPECT_EQ(view->selectedCol, r.mirrored ? int(r.stages.size()) - 1 : 0) << r.stages.size();
  }
  WindowDesc(grid)->mirrored = false;
  WClose(short(grid), 1);
}

TEST_F(QtFields, RefreshCutsToTheLengthAndHidesFilledModeTwoFields) {
  QLineEdit* second = Field(1);
  const struct {
    const char* value;
    QString shown;
  } cases[] = {{"abcdefghijkl", "abcdefghij"},
               {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                QString(10, QChar(0xE9))},
               {"\xF0\x9F\x98\x80" "abcdefghij", QString::fromUtf8("\xF0\x9F\x98\x80" "abcdefghi")},
               {"short", "short"}};
  for (const auto& c : cases) {
    PutWnCStr(short(wn), "Second", c.value);
    UpdateRecordData(wn, false);
    EXPECT_EQ(second->text(), c.shown) << c.value;
  }
  auto* cd = const_cast<Cdesc*>(GetCdescp(short(wn), 1));
  const int32_t kept = cd->accessMode;
  cd->accessMode = 2;
  UpdateRecordData(wn, false);
  EXPECT_TRUE(second->isHidden());
  PutWnCStr(short(wn), "Second", "");
  UpdateRecordData(wn, false);
  EXPECT_FALSE(second->isHidden());
  cd->accessMode = kept;
}

// A refresh leaves a field alone only while its value is unchanged and
// the widget still shows what the last refresh put there: text set on the
// widget some other way goes back to the value, and a changed value
// (even back to an earlier one) is shown.
TEST_F(QtFields, RefreshShowsTheValueWhateverTheWidgetHeld) {
  QLineEdit* second = Field(1);
  for (const char* value : {"one", "two", "one", "one"}) {
    PutWnCStr(short(wn), "Second", value);
    UpdateRecordData(wn, false);
    EXPECT_EQ(second->text(), value);
  }
  second->setText("set elsewhere");
  UpdateRecordData(wn, false);
  EXPECT_EQ(second->text(), "one");
  PutWnCStr(short(wn), "Second", "");
  UpdateRecordData(wn, false);
  EXPECT_EQ(second->text(), "");
}

TEST_F(QtFields, CutAndPasteInATextFieldAndTheClipboardsType) {
  QLineEdit* first = Field(0);
  first->setFocus();
  QTest::keyClicks(first, "abcd");
  first->setSelection(1, 2);
  DoEditCut(wn);
  EXPECT_EQ(GetM4Scrap(), "bc");
  EXPECT_EQ(first->text(), "ad");
  EXPECT_EQ(EFText(wn), "ad");
  // The core's bytes go on the clipboard as they are, typed UTF-8 text.
  const std::string bytes = "X\xC3\xA9";
  PutM4Scrap(int(bytes.size()), bytes.data());
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->data("text/plain;charset=utf-8"), QByteArray::fromStdString(bytes));
  first->setCursorPosition(1);
  DoEditPaste(wn);
  EXPECT_EQ(EFText(wn), "aX\xC3\xA9" "d");
  EXPECT_EQ(first->text(), QString::fromUtf8("aX\xC3\xA9" "d"));
  // An empty selection cuts nothing and leaves the clipboard.
  DoEditCut(wn);
  EXPECT_EQ(GetM4Scrap(), bytes);
  // Undo goes back to the core's editor too.
  first->setSelection(0, 1);
  QTest::keyClick(first, Qt::Key_Delete);
  EXPECT_EQ(EFText(wn), "X\xC3\xA9" "d");
  DoEditUndo(wn);
  EXPECT_EQ(EFText(wn), "aX\xC3\xA9" "d");
}

// Edit > Paste is a step of the field's Undo of its own, as the field's
// own paste makes it: Undo takes back what was typed after it, then the
// paste (the core's field with it), and leaves what was typed before. A
// paste longer than the field's room fills it (the core types what fits);
// in a text view Undo takes the paste back apart from the typing before.
// The memo window opened, shown, active and entered at its text view:
// the view (null when a step failed) and the window's number.
QPlainTextEdit* OpenMemoView(int& memo) {
  memo = OSOpenM4Window(-1, 0, "MemoWClass", nullptr, 0, nullptr, nullptr, 0);
  if (memo <= 0) return nullptr;
  TarnoWindow* w = NativeWindowOf(memo);
  w->show();
  w->activateWindow();
  if (!QTest::qWaitForWindowActive(w)) return nullptr;
  auto* view = w->findChild<QPlainTextEdit*>(QStringLiteral("textview_0"));
  return view && EFGoto(short(memo), 1, 1) ? view : nullptr;
}

TEST_F(QtFields, APasteIsAStepOfTheFieldsUndo) {
  QLineEdit* first = Field(0);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(EFGoto(short(wn), 1, 1));
  QTest::keyClicks(first, "ab");
  PutM4Scrap(2, "XY");
  DoEditPaste(wn);
  EXPECT_EQ(first->text(), "abXY");
  EXPECT_EQ(EFText(wn), "abXY");
  QTest::keyClicks(first, "c");
  for (const char* shown : {"abXY", "ab"}) {
    DoEditUndo(wn);
    EXPECT_EQ(first->text(), shown);
    EXPECT_EQ(EFText(wn), shown);
  }
  PutM4Scrap(9, "123456789");
  DoEditPaste(wn);
  EXPECT_EQ(first->text(), "ab12345678") << "ten characters";
  EXPECT_EQ(EFText(wn), "ab12345678");

  int memo = 0;
  QPlainTextEdit* view = OpenMemoView(memo);
  ASSERT_NE(view, nullptr);
  QTest::keyClicks(view, "ab");
  DoEditPaste(memo);
  EXPECT_EQ(view->toPlainText(), "ab123456789");
  DoEditUndo(memo);
  EXPECT_EQ(view->toPlainText(), "ab");
  EXPECT_EQ(EF3Text(memo), "ab");
}

std::vector<std::string> g_fields_opened;
bool RecordOpen(const std::string& target) {
  g_fields_opened.push_back(target);
  return true;
}

TEST_F(QtFields, ClipboardSaveRestoreKeepsEveryFormat) {
  auto* data = new QMimeData;
  data->setData("text/plain", "plain");
  data->setData("text/html", "<b>bold</b>");
  data->setData("application/x-tarno-test", QByteArray("\0\1\2", 3));
  QApplication::clipboard()->setMimeData(data);
  const QStringList formats = QApplication::clipboard()->mimeData()->formats();
  const OSPasteboardItems kept = OSPasteboardSave();
  PutM4Scrap(1, "x");
  EXPECT_EQ(GetM4Scrap(), "x");
  OSPasteboardRestore(kept);
  const QMimeData* back = QApplication::clipboard()->mimeData();
  EXPECT_EQ(back->formats(), formats);
  EXPECT_EQ(back->data("text/html"), QByteArray("<b>bold</b>"));
  EXPECT_EQ(back->data("application/x-tarno-test"), QByteArray("\0\1\2", 3));

  // The spreadsheet paste writes a file and leaves the clipboard alone.
  TempFolder dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  g_fields_opened.clear();
  OSSetURLOpener(RecordOpen);
  const std::string path = OSPasteReportInExcel("a\tb\n");
  OSSetURLOpener(nullptr);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_FALSE(path.empty());
  EXPECT_NE(path.find("/tmp/report-1.tsv"), std::string::npos);
  EXPECT_EQ(g_fields_opened.size(), 1u);
  EXPECT_EQ(QApplication::clipboard()->mimeData()->data("text/html"), QByteArray("<b>bold</b>"));
}

// The order of the items when controls with the left edges given are
// inserted one by one (the flexible space there from the start).
std::vector<int> Placed(const std::vector<int>& lefts, bool mirrored) {
  std::vector<ToolbarSlot> items{ToolbarSlot{-1, 0, true}};
  for (size_t i = 0; i < lefts.size(); i++) {
    const int at = ToolbarInsertIndex(items, lefts[i], mirrored);
    items.insert(items.begin() + at, ToolbarSlot{int(i), lefts[i], true});
  }
  std::vector<int> order;
  for (const ToolbarSlot& s : items) order.push_back(s.tag < 0 ? s.tag : lefts[size_t(s.tag)]);
  return order;
}

TEST(ToolbarPlacement, OrderFollowsTheLeftEdgesAroundTheFlexibleSpace) {
  const std::vector<int> expected{10, 50, -1, -30};
  for (const std::vector<int>& creation : std::vector<std::vector<int>>{
           {10, 50, -30}, {-30, 50, 10}, {50, -30, 10}, {-30, 10, 50}})
    EXPECT_EQ(Placed(creation, false), expected) << creation[0] << "," << creation[1] << "," << creation[2];
  // The drawer toggle stays last; an item being removed is passed over.
  std::vector<ToolbarSlot> items{{-4242, 0, true}, {-1, 0, true}, {-2, 0, true}};
  EXPECT_EQ(ToolbarInsertIndex(items, 10, false), 1);
  EXPECT_EQ(ToolbarInsertIndex(items, -10, false), 2);
  EXPECT_EQ(ToolbarInsertIndex(items, -10, true), 1);
  EXPECT_EQ(ToolbarInsertIndex(items, 10, true), 3);
  EXPECT_EQ(BrowseSubsetCode(0), 39);
  EXPECT_EQ(BrowseSubsetCode(1), 38);
  EXPECT_EQ(BrowseSubsetCode(2), 37);
  EXPECT_EQ(BrowseSubsetCode(3), 0);
  EXPECT_EQ(DueTasksBadge(2, 9).text, "2");
  EXPECT_TRUE(DueTasksBadge(2, 9).overdue);
  EXPECT_EQ(DueTasksBadge(0, 3).text, "3");
  EXPECT_FALSE(DueTasksBadge(0, 3).overdue);
  EXPECT_EQ(DueTasksBadge(0, 0).text, "");
  EXPECT_EQ(ToolbarItemIdentifier(43), "tb_textfield");
  EXPECT_EQ(ToolbarItemIdentifier(36), "");
}

TEST_F(QtFields, ToolbarControlsBecomeItemsInOrder) {
  const int tools = OSOpenM4Window(-1, 0, "ToolsWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(tools, 0);
  const int lefts[] = {50, -30, 10};
  for (int cn = 0; cn < 3; cn++) {
    auto* cd = const_cast<Cdesc*>(GetCdescp(short(tools), short(cn)));
    cd->tile = -1;
    cd->rect.left = int16_t(lefts[cn]);
  }
  DisposeControls(tools);
  CreateControls(tools, 0);
  CreateControls(tools, 1);  // a second pass adds no item twice
  QToolBar* bar = NativeWindowOf(tools)->toolbar();
  ASSERT_NE(bar, nullptr);
  std::vector<int> tags;
  for (QAction* a : bar->actions()) tags.push_back(a->data().toInt());
  EXPECT_EQ(tags, (std::vector<int>{2, 0, -1, 1}));
  EXPECT_EQ(ToolbarItem(bar, 0)->objectName(), "tb_pushbutton");
  auto* b = bar->findChild<QPushButton*>(QStringLiteral("button_0"));
  ASSERT_NE(b, nullptr);
  M4ControlActivate(tools, 0, false);
  EXPECT_FALSE(b->isEnabled());
  // Disposing the controls takes their items away.
  DisposeControls(tools);
  tags.clear();
  for (QAction* a : bar->actions()) tags.push_back(a->data().toInt());
  EXPECT_EQ(tags, (std::vector<int>{-1}));
}

// A paste-special value replacing typed text: the field keeps the first n
// characters (UTF-16 units: "é" is one) and no more.
TEST_F(QtFields, DeleteForPasteSpecialKeepsTheFirstCharacters) {
  ASSERT_TRUE(EFGoto(short(wn), 1, 1));
  QLineEdit* first = Field(0);
  ASSERT_NE(first, nullptr);
  first->setText(QStringLiteral("\u00e9bcdef"));
  OSDeleteForPS(wn, 3, 0);
  EXPECT_EQ(first->text(), QStringLiteral("\u00e9bc"));
  OSDeleteForPS(wn, 10, 0);
  EXPECT_EQ(first->text(), QStringLiteral("\u00e9bc"));
  char path[256] = "x";
  EXPECT_FALSE(PasteFileName(path, nullptr));
  EXPECT_EQ(path[0], 0);
}

// The to-do badge: a red mark for overdue tasks, a green one for due
// tasks, ending 35 points from the left and 31 from the top; none without
// tasks.
TEST_F(QtFields, DueTasksBadgeIsPaintedAtTheTopRight) {
  TarnoIconButton button;
  button.setText(QStringLiteral("To do"));
  button.resize(80, 40);
  UpdateDueTasksBadge(&button);
  EXPECT_EQ(button.badgeText(), "");
  // The badge ends at (35, 31): its right half-pill left and above it.
  auto share = [&](bool red) {
    const QImage image = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int hits = 0, all = 0;
    for (int y = 24; y < 30; y++)
      for (int x = 28; x < 34; x++, all++) {
        const QRgb p = image.pixel(x, y);
        hits += red ? (qRed(p) > 200 && qGreen(p) < 150) : (qGreen(p) > 150 && qRed(p) < 100);
      }
    return double(hits) / all;
  };
  EXPECT_EQ(share(true), 0);
  EXPECT_EQ(share(false), 0);
  button.setBadge("3", true);
  EXPECT_GT(share(true), 0.3);
  button.setBadge("12", false);
  EXPECT_GT(share(false), 0.3);
  EXPECT_EQ(share(true), 0);
}

// A toolbar whose items do not fit widens its window until every item
// shows; one that fits leaves the window as it is.
TEST_F(QtFields, AnOverflowingToolbarWidensItsWindow) {
  const int tools = OSOpenM4Window(-1, 0, "WideToolsWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(tools, 0);
  for (int cn = 0; cn < 6; cn++) {
    auto* cd = const_cast<Cdesc*>(GetCdescp(short(tools), short(cn)));
    cd->tile = -1;
    cd->rect.left = int16_t(10 * cn);
  }
  DisposeControls(tools);
  CreateControls(tools, 0);
  TarnoWindow* w = NativeWindowOf(tools);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QToolBar* bar = w->toolbar();
  ASSERT_NE(bar, nullptr);
  const int before = w->width();
  ASSERT_TRUE(toolbarOverflows(bar));
  checkForToolbarOverflow(tools);
  EXPECT_FALSE(toolbarOverflows(bar));
  EXPECT_GT(w->width(), before);
  EXPECT_EQ((w->width() - before) % 5, 0);
  const int widened = w->width();
  checkForToolbarOverflow(tools);
  EXPECT_EQ(w->width(), widened);
}

// Pull-downs in the toolbar after the core changed their menus: the
// operations pull-down is made again; the language pull-down keeps its
// item and shows its face first; a code of no menu changes nothing.
TEST_F(QtFields, PullDownsAreRefreshedByTheirCode) {
  const int tools = OSOpenM4Window(-1, 0, "ToolsWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(tools, 0);
  const int codes[] = {71, 160, 5};
  for (int cn = 0; cn < 3; cn++) {
    auto* cd = const_cast<Cdesc*>(GetCdescp(short(tools), short(cn)));
    cd->tile = -1;
    cd->kind = k4MenuButton;
    cd->value[2] = int16_t(codes[cn]);
    cd->rect.left = int16_t(10 * cn);
  }
  DisposeControls(tools);
  CreateControls(tools, 0);
  QToolBar* bar = NativeWindowOf(tools)->toolbar();
  ASSERT_NE(bar, nullptr);
  QAction* ops = ToolbarItem(bar, 0);
  QAction* languages = ToolbarItem(bar, 1);
  QAction* other = ToolbarItem(bar, 2);
  ASSERT_TRUE(ops && languages && other);
  const QPointer<QAction> oldOps(ops);
  OSUpdateDropDownMenu(tools, GetCdescp(short(tools), 0), 0);
  EXPECT_TRUE(oldOps.isNull());
  ASSERT_NE(ToolbarItem(bar, 0), nullptr);
  OSUpdateDropDownMenu(tools, GetCdescp(short(tools), 1), 1);
  EXPECT_EQ(ToolbarItem(bar, 1), languages);
  auto* box = qobject_cast<QComboBox*>(bar->widgetForAction(languages));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_EQ(box->itemText(0), QString());
  OSUpdateDropDownMenu(tools, GetCdescp(short(tools), 2), 2);
  EXPECT_EQ(ToolbarItem(bar, 2), other);
  // No item for the control: nothing.
  RemoveToolbarControlItems(tools);
  OSUpdateDropDownMenu(tools, GetCdescp(short(tools), 0), 0);
  EXPECT_EQ(ToolbarItem(bar, 0), nullptr);
}

TEST(PasteSearch, TheTextAfterTheLastSeparator) {
  struct Case {
    const char* text;
    int type;
    bool hyphen;
    const char* search;
  } cases[] = {
      {"C1,AB", M4Str, false, "AB"},   // after the last comma
      {"C1,", M4Str, false, ""},       // ending in a comma: empty
      {"C1,AB", M4Code, false, "C1,AB"},  // a code field passes it whole
      {"A-B", M4List, true, "B"},      // the delayed opening of a list cuts at '-'
      {"A-B", M4List, false, "A-B"},   // typing does not
      {"X+Y:Z", M4Str, false, "Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(PasteSearchText(c.text, c.type, c.hyphen), c.search) << c.text;
}

TEST_F(QtFields, PasswordSearchFieldLabelAndCheckBox) {
  const int form = OSOpenM4Window(-1, 0, "FormWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(form, 0);
  for (const char* name : {"Secret", "WinSearchField"}) PutWnCStr(short(form), name, "");
  PutWnLong(short(form), "Closed", 0, exec);
  TarnoWindow* w = NativeWindowOf(form);
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  auto* secret = w->findChild<QLineEdit*>(QStringLiteral("field_0"));
  auto* find = w->findChild<QLineEdit*>(QStringLiteral("field_1"));
  ASSERT_NE(secret, nullptr);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
  EXPECT_NE(secret->validator(), nullptr);
  EXPECT_EQ(find->validator(), nullptr) << "a search field has no formatter";
  // The label stands left of its field, its right edge 1 point before it.
  auto* label = w->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  const QRect lr = label->parentWidget()->geometry(), fr = secret->parentWidget()->geometry();
  EXPECT_EQ(lr.right() + 2, fr.left());
  // The search follows each key.
  find->setFocus();
  QTest::keyClicks(find, "ab");
  EXPECT_EQ(Var(form, "WinSearchField"), "ab");
  // The check box asks the core, which toggles the value.
  auto* box = w->findChild<QCheckBox*>(QStringLiteral("checkbox_2"));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_EQ(GetWnLong(short(form), "Closed"), 1);
  EXPECT_TRUE(box->isChecked());
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_EQ(GetWnLong(short(form), "Closed"), 0);
  EXPECT_FALSE(box->isChecked());
}

// A shown, active window of the class with its variables set (the check
// box's on); before runs between the opening and the showing.
TarnoWindow* OpenForGolden(glExecType* exec, const char* cls, const std::function<void(int)>& before = nullptr) {
  const int w = OSOpenM4Window(-1, 0, cls, nullptr, 0, nullptr, nullptr, 0);
  if (w <= 0) return nullptr;
  for (const char* name : {"First", "Second", "Code"}) PutWnCStr(short(w), name, "");
  PutWnLong(short(w), "Closed", 1, exec);
  if (before) before(w);
  TarnoWindow* n = NativeWindowOf(w);
  n->show();
  n->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(n));
  return n;
}

// The window of a text field, a drop-down, a check box, a push button and
// a scroll bar, its last two buttons in the toolbar, which the window
// makes room for as it does for a class with a toolbar.
TarnoWindow* OpenGoldenControls(glExecType* exec) {
  TarnoWindow* n = OpenForGolden(exec, "GoldenWClass", [](int w) {
    for (int cn : {5, 6}) const_cast<Cdesc*>(GetCdescp(short(w), short(cn)))->tile = -1;
    DisposeControls(w);
    CreateControls(w, 0);
    TarnoWindow* shown = NativeWindowOf(w);
    shown->setFixedSize(400, 200 + shown->topInset());
    shown->layoutContent();
  });
  if (n) UpdateRecordData(n->Wn, false);
  return n;
}

// The windows of fields and controls under the fixed look of the golden
// pictures: typed fields; a text field, a drop-down, a check box, a push
// button, a scroll bar and the toolbar; a full field whose look a refused
// key leaves as it was.
TEST_F(QtFields, WindowsLookAsTheirGoldenPictures) {
  GoldenLook look;
  std::vector<int> opened;
  auto open = [&](const char* cls) {
    TarnoWindow* n = OpenForGolden(exec, cls);
    if (n) opened.push_back(n->Wn);
    return n;
  };
  struct Case {
    const char* golden;
    std::function<QWidget*()> show;
  } cases[] = {
      {"fields",
       [&]() -> QWidget* {
         TarnoWindow* n = open("TwoFieldsWClass");
         PutWnCStr(short(n->Wn), "Second", "Second text");
         UpdateRecordData(n->Wn, false);
         EXPECT_TRUE(EFGoto(short(n->Wn), 1, 1));
         M4EditKey(n->Wn, 'H');
         M4EditKey(n->Wn, 'i');
         return n;
       }},
      {"controls",
       [&]() -> QWidget* {
         TarnoWindow* n = OpenGoldenControls(exec);
         opened.push_back(n->Wn);
         EXPECT_NE(n->toolbar(), nullptr);
         EXPECT_NE(n->findChild<QComboBox*>(), nullptr);
         EXPECT_NE(n->findChild<QScrollBar*>(), nullptr);
         return n;
       }},
      {"refused",
       [&]() -> QWidget* {
         TarnoWindow* n = open("TwoFieldsWClass");
         QLineEdit* first = n->findChild<QLineEdit*>(QStringLiteral("field_0"));
         first->setFocus();
         QTest::keyClicks(first, "abcdefghij");
         const QImage full = GoldenGrab(n);
         QTest::keyClick(first, Qt::Key_K);
         EXPECT_EQ(first->text(), "abcdefghij");
         EXPECT_EQ(GoldenDifferingShare(GoldenGrab(n), full, 0), 0) << "a refused key changes nothing";
         return n;
       }},
  };
  for (const Case& c : cases) {
    QWidget* shown = c.show();
    ASSERT_NE(shown, nullptr) << c.golden;
    EXPECT_TRUE(MatchesGolden(shown, c.golden)) << c.golden;
  }
  for (int w : opened) WClose(short(w), 1);
}

// The comparison itself: a control moved by two pixels fails it and
// leaves the grab and the difference in the build folder; a name without
// a golden fails with the grab written.
TEST_F(QtFields, AGoldenComparisonFailsWhenAControlMovesTwoPixels) {
  GoldenLook look;
  TarnoWindow* n = OpenGoldenControls(exec);
  ASSERT_NE(n, nullptr);
  const int w = n->Wn;
  const QImage before = GoldenGrab(n);
  auto* button = n->findChild<QPushButton*>(QStringLiteral("button_3"));
  ASSERT_NE(button, nullptr);
  // Names of this process's own: another run of the program in the same
  // build folder writes and removes its own.
  const std::string pid = std::to_string(getpid());
  const std::string out = "controls-moved-" + pid, missingName = "no-such-golden-" + pid;
  for (const QPoint by : {QPoint(2, 0), QPoint(0, 2)}) {
    button->move(button->pos() + by);
    const QImage moved = GoldenGrab(n);
    button->move(button->pos() - by);
    EXPECT_GT(GoldenDifferingShare(moved, before, GoldenTolerance().channel), GoldenTolerance().share);
    std::filesystem::remove(GoldenGrabPath(out));
    const testing::AssertionResult result = MatchesGolden(moved, "controls", GoldenTolerance(), out);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find(GoldenGrabPath(out)), std::string::npos);
    EXPECT_NE(std::string(result.message()).find(GoldenDifferencePath(out)), std::string::npos);
    EXPECT_TRUE(QImage(QString::fromStdString(GoldenGrabPath(out))) == moved);
    const QImage difference(QString::fromStdString(GoldenDifferencePath(out)));
    EXPECT_EQ(difference.size(), moved.size());
  }
  EXPECT_TRUE(MatchesGolden(GoldenGrab(n), "controls")) << "moved back";
  const testing::AssertionResult missing = MatchesGolden(before, missingName);
  EXPECT_FALSE(missing);
  EXPECT_NE(std::string(missing.message()).find("no golden picture"), std::string::npos);
  EXPECT_FALSE(QImage(QString::fromStdString(GoldenGrabPath(missingName))).isNull());
  for (const std::string& name : {out, missingName}) {
    std::filesystem::remove(GoldenGrabPath(name));
    std::filesystem::remove(GoldenDifferencePath(name));
  }
  WClose(short(w), 1);
}

// The macro recorder's status label: the status text, while recording
// with the time since it began as MM:SS, the label as wide as its text.
TEST_F(QtFields, TheMacroStatusLabelShowsTheRecordingClockAndFitsItsText) {
  const PaintHooks saved = GetPaintHooks();
  PaintHooks hooks = saved;
  hooks.macroStatus = MacroStatusText;
  SetPaintHooks(hooks);
  SetMacroRecorderStatus("Recording", true);
  // 83.5 seconds ago (the clock's arithmetic wraps like the clock).
  gdevtoolsp->macroRecordStart = MillisecondsSinceStart() - 83500;
  const int macro = OSOpenM4Window(-1, 0, "MacroWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(macro, 0);
  CreateLabels(macro);
  auto* label = NativeWindowOf(macro)->findChild<QLabel*>(QStringLiteral("label_0"));
  ASSERT_NE(label, nullptr);
  auto* view = dynamic_cast<TarnoView*>(label->parentWidget());
  ASSERT_NE(view, nullptr);
  const OSRectF was = view->frame();
  const struct {
    const char* status;
    bool recording;
    const char* shown;
  } cases[] = {{"Recording", true, "Recording 01:23"}, {"Stopped", false, "Stopped"}};
  for (const auto& c : cases) {
    if (!c.recording) SetMacroRecorderStatus(c.status, false);
    UpdateRecordData(macro, false);
    EXPECT_EQ(label->text(), c.shown);
    const OSRectF now = view->frame();
    EXPECT_EQ(now.width, QFontMetrics(label->font()).horizontalAdvance(label->text()) + 5) << c.shown;
    EXPECT_EQ(now.x, was.x);
    EXPECT_EQ(now.y, was.y);
    EXPECT_EQ(now.height, was.height);
  }
  // The poll timer marks the macro window for repaint while recording,
  // and leaves it alone otherwise.
  for (const bool recording : {true, false}) {
    SetMacroRecorderStatus(recording ? "Recording" : "Stopped", recording);
    WindowDesc(macro)->update = 0;
    OSAppPollTX(nullptr, nullptr);
    EXPECT_EQ(IsUpdateSet(macro), recording);
  }
  SetPaintHooks(saved);
  WClose(short(macro), 1);
}

TEST_F(QtFields, LabelsAreMadeOnceAndKeepToTheTile) {
  // Right-adjusted wider than its x: starts at 0.
  const M4Rect r = LabelRect(20, 50, 100, 2, false);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 20);
  EXPECT_EQ(r.top, 37);
  EXPECT_EQ(LabelRect(20, 50, 100, 0, true).right, 125);
  EXPECT_EQ(LabelRect(20, 50, 100, 0, true).top, 30);
  EXPECT_EQ(OSCreateLabel(wn, 0, 10, 150, "Total", 7, 0, false, -1, 0, 1, 1), 0);
  EXPECT_EQ(OSCreateLabel(wn, 0, 10, 170, "Total due", 7, 0, false, -1, 0, 1, 1), 0);
  const QList<QLabel*> labels = window->findChildren<QLabel*>(QStringLiteral("label_7"));
  ASSERT_EQ(labels.size(), 1) << "the second call moves the first label";
  EXPECT_EQ(labels[0]->text(), "Total due");
  auto* view = dynamic_cast<TarnoView*>(labels[0]->parentWidget());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->tag(), 7 + 4096);
}

TEST_F(QtFields, TextFieldPasteStopsAtItsLimit) {
  int memo = 0;
  QPlainTextEdit* view = OpenMemoView(memo);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->hasFocus());
  view->setPlainText(QString(30000, 'm'));
  TarnoFieldChanged(view);
  EXPECT_EQ(EF3Text(memo).size(), 30000u);
  {
    UserErrorCollection errors;
    const std::string over(721, 'p');
    PutM4Scrap(int(over.size()), over.data());
    DoEditPaste(memo);
    EXPECT_EQ(errors.collected().number, 1622);
    EXPECT_EQ(view->toPlainText().size(), 30000);
  }
  {
    UserErrorCollection errors;
    const std::string fits(720, 'p');
    PutM4Scrap(int(fits.size()), fits.data());
    DoEditPaste(memo);
    EXPECT_EQ(errors.collected().number, -1);
    EXPECT_EQ(view->toPlainText().size(), 30720);
    EXPECT_EQ(EF3Text(memo).size(), 30720u);
  }
}

// Edit > Clear deletes the selection of the focused field or text view as
// the Delete key would: the core takes the text that is left, and Undo
// brings the selection back. Without a selection nothing goes.
TEST_F(QtFields, ClearDeletesTheSelectionOfTheFieldOrTextView) {
  QLineEdit* first = Field(0);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(EFGoto(short(wn), 1, 1));
  QTest::keyClicks(first, "abcdef");
  ASSERT_EQ(EFText(wn), "abcdef");
  first->setCursorPosition(2);
  DoEditClear(wn);
  EXPECT_EQ(first->text(), "abcdef");
  first->setSelection(2, 2);
  DoEditClear(wn);
  EXPECT_EQ(first->text(), "abef");
  EXPECT_EQ(EFText(wn), "abef");
  DoEditUndo(wn);
  EXPECT_EQ(first->text(), "abcdef");
  EXPECT_EQ(EFText(wn), "abcdef");

  int memo = 0;
  QPlainTextEdit* view = OpenMemoView(memo);
  ASSERT_NE(view, nullptr);
  QTest::keyClicks(view, "first line");
  QTest::keyClick(view, Qt::Key_Return);
  QTest::keyClicks(view, "second line");
  QTextCursor c = view->textCursor();
  c.setPosition(10);
  c.setPosition(22, QTextCursor::KeepAnchor);
  view->setTextCursor(c);
  DoEditClear(memo);
  EXPECT_EQ(view->toPlainText(), "first line");
  EXPECT_EQ(EF3Text(memo), "first line");
}

// The script editor shows its file coloured by the compiler (a comment
// holding a string is a comment throughout; a keyword after non-ASCII
// letters is coloured itself) and completes routine names.
TEST_F(QtFields, ScriptEditorColoursItsFileAndCompletesRoutines) {
  const std::string path = ::testing::TempDir() + "editor_test.qsl";
  const std::string source = "// say \"hi\"\nPROCEDURE \xC3\xA9t\xC3\xA9 BEGIN END;\n";
  std::ofstream(path, std::ios::binary) << source;
  // The subset (a length-byte string) names the file.
  const std::string subset = std::string(1, char(path.size())) + path;
  const int ed = OSOpenM4Window(-1, 0, "QSLEditorWClass", subset.c_str(), 0, nullptr, nullptr, 0);
  ASSERT_GT(ed, 0);
  auto* view = NativeWindowOf(ed)->findChild<TarnoTextView*>(QStringLiteral("textview_0"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->toPlainText(), QString::fromUtf8(source.c_str()));
  auto colour_at = [view](int position) {
    QTextCursor c(view->document());
    c.setPosition(position + 1);
    return c.charFormat().foreground().color();
  };
  const QColor comment = GUIMakeColor(7), keyword = GUIMakeColor(119);
  for (int at : {0, 3, 8, 10}) EXPECT_EQ(colour_at(at), comment) << at;
  const int procedure = int(view->toPlainText().indexOf(QStringLiteral("PROCEDURE")));
  EXPECT_EQ(colour_at(procedure), keyword);
  const int begin = int(view->toPlainText().indexOf(QStringLiteral("BEGIN")));
  EXPECT_EQ(colour_at(begin), keyword);
  EXPECT_NE(colour_at(begin - 2), keyword);

  // Completion: both routines for "Ed", none for "Zz"; one name is put in
  // at once.
  auto routine = [](const char* name) {
    QobAsm a;
    a.End();
    a.Entry(21, name, {});
    a.MakeBlock(1, 0, {});
    a.Int(0).PutVar(STYP_INT, 1, -1).Return();
    return a.Body();
  };
  LoadParts({{"qsl/ed1.qsl", routine("EDTOTALS"), 0, 0}, {"qsl/ed2.qsl", routine("EDTITLE"), 0, 0}});
  std::vector<std::string> names = textViewCompletions("ed");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"EDTITLE", "EDTOTALS"}));
  EXPECT_TRUE(textViewCompletions("zz").empty());
  view->setPlainText(QStringLiteral("EdTot"));
  view->moveCursor(QTextCursor::End);
  EXPECT_TRUE(view->complete());
  EXPECT_EQ(view->toPlainText(), QStringLiteral("EDTOTALS"));
  WClose(short(ed), 1);
}

// A text field with its own delegate: focus makes its field the core's,
// Return gives the focus up.
TEST_F(QtFields, TextFieldDelegateMovesTheCoresField) {
  QLineEdit* second = Field(1);
  ASSERT_NE(second, nullptr);
  auto* own = new QLineEdit(second->parentWidget());
  own->show();
  TarnoTextFieldDelegate delegate(wn, 2);
  delegate.attach(own);
  EXPECT_EQ(delegate.wn(), wn);
  EXPECT_EQ(delegate.fn(), 2);
  Field(0)->setFocus();
  QTest::qWait(1);
  own->setFocus();
  QTest::qWait(1);
  EXPECT_EQ(WindowDesc(wn)->fn, 2);
  EXPECT_EQ(WindowDesc(wn)->curcd, GetCdescp(short(wn), 1));
  // Return ends the editing.
  QTest::keyClick(own, Qt::Key_Return);
  EXPECT_FALSE(own->hasFocus());
  delete own;
}

// A struck-over field shows a line through its middle.
TEST_F(QtFields, StruckOverFieldShowsItsLine) {
  auto* field = dynamic_cast<TarnoTextField*>(Field(0));
  ASSERT_NE(field, nullptr);
  field->setText(QString());
  const QColor line = GUIMakeColor(19);
  auto middle_has_line = [&] {
    const QImage image = field->grab().toImage();
    const QColor seen = image.pixelColor(image.width() / 2, image.height() / 2);
    return seen.rgb() == line.rgb();
  };
  EXPECT_FALSE(middle_has_line());
  field->setStruckOver(true);
  EXPECT_TRUE(field->struckOver());
  EXPECT_TRUE(middle_has_line());
}

// A mail window's text is its HTML page in a rich-text editor: the tool
// actions format the selection, leaving the field keeps the editor's page
// as the window's, and a page equal to the document is not loaded again.
TEST_F(QtFields, HtmlEditorFormatsKeepsAndReloadsItsPage) {
  SetLiveSyncSwitches(LiveSyncSwitches{true});
  const int mail = OSOpenM4Window(-1, 0, "HtmlMailDClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(mail, 0);
  PutWnCStr(short(mail), "Memo", "");
  TarnoWindow* w = NativeWindowOf(mail);
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  TarnoHTMLEditor* editor = HTMLEditor(mail);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->objectName(), QStringLiteral("htmleditor_0"));
  EXPECT_EQ(w->findChild<QPlainTextEdit*>(), nullptr);
  ASSERT_TRUE(EFGoto(short(mail), 1, 1));
  ASSERT_TRUE(editor->hasFocus());
  QTest::keyClicks(editor, "plain words");
  EXPECT_NE(EF3Text(mail).find("plain words"), std::string::npos);

  // Codes 134 to 138 of the toolbar's actions.
  struct Case {
    int code;
    bool (*applied)(TarnoHTMLEditor*);
  } cases[] = {
      {134, [](TarnoHTMLEditor* e) { return e->textCursor().charFormat().fontWeight() == QFont::Bold; }},
      {135, [](TarnoHTMLEditor* e) { return e->textCursor().charFormat().fontItalic(); }},
      {136, [](TarnoHTMLEditor* e) { return e->textCursor().charFormat().fontUnderline(); }},
      {137, [](TarnoHTMLEditor* e) {
         return e->textCursor().currentList() && e->textCursor().currentList()->format().style() == QTextListFormat::ListDisc;
       }},
      {138, [](TarnoHTMLEditor* e) {
         return e->textCursor().currentList() &&
                e->textCursor().currentList()->format().style() == QTextListFormat::ListDecimal;
       }},
  };
  for (const Case& c : cases) {
    editor->selectAll();
    EXPECT_FALSE(c.applied(editor)) << c.code;
    ToolAction(mail, c.code, 0, false);
    editor->selectAll();
    EXPECT_TRUE(c.applied(editor)) << c.code;
  }
  // A named command of the editor: centred text.
  OSEditDOM(mail, "justifycenter");
  EXPECT_EQ(editor->alignment(), Qt::AlignHCenter);

  // Leaving the field keeps the editor's page as the window's page; the
  // same page is not loaded again (the caret stays), another one is.
  const std::string markup = editor->outerHTML();
  EXPECT_NE(markup.find("<b"), std::string::npos);
  EFDesel(mail);
  ASSERT_NE(WindowDesc(mail)->html, nullptr);
  EXPECT_EQ(std::string(WindowDesc(mail)->html), markup);
  QTextCursor caret = editor->textCursor();
  caret.setPosition(3);
  editor->setTextCursor(caret);
  OSUpdateHtmlEditor(mail);
  EXPECT_EQ(editor->textCursor().position(), 3);
  SetUpdate(short(mail), 0, 1);
  EXPECT_EQ(editor->textCursor().position(), 3);
  const std::string other = std::string(kHtmlSkeleton) + "other text</body></html>";
  m4free(WindowDesc(mail)->html);
  WindowDesc(mail)->html = static_cast<char*>(m4malloc(int(other.size()) + 1));
  std::memcpy(WindowDesc(mail)->html, other.c_str(), other.size() + 1);
  SetUpdate(short(mail), 0, 1);
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("other text"));
  SetLiveSyncSwitches(LiveSyncSwitches{});
  WClose(short(mail), 1);
}
}  // namespace

// A scroll bar shows the core's scroller: a full bar when everything is
// shown, else the knob's place and length in the bar's own units; a set
// scroller reaches the desktop side.
TEST_F(QtFields, ScrollBarsShowTheCoresScroller) {
  struct Case {
    int32_t top, value, page;
    int enabled;
    bool full;
    double place, knob;
  } cases[] = {{-1, -1, 0, 1, true, 0, 1},     {0, 0, 50, 1, true, 0, 1},
               {100, 50, 10, 1, false, 0.5, 10.0 / 110}, {100, 500, 100, 0, false, 1, 0.5}};
  const auto kept = gOSScrollerChanged;
  int told = 0;
  static int* toldp = nullptr;
  toldp = &told;
  gOSScrollerChanged = [](int, int) { ++*toldp; };
  for (const Case& c : cases) {
    SetM4Scroll(97, 3, nullptr, c.top, c.value, c.enabled, c.page);
    QScrollBar bar(Qt::Vertical);
    ShowScroller(&bar, OsScrollerOf(97, 3));
    EXPECT_EQ(bar.isEnabled(), c.enabled != 0) << c.top;
    if (c.full) {
      EXPECT_EQ(bar.maximum(), 0) << c.top;
      continue;
    }
    ASSERT_GT(bar.maximum(), 0);
    EXPECT_NEAR(double(bar.value()) / bar.maximum(), c.place, 0.001) << c.top;
    EXPECT_NEAR(double(bar.pageStep()) / (bar.maximum() + bar.pageStep()), c.knob, 0.001) << c.top;
  }
  EXPECT_EQ(told, 4);
  gOSScrollerChanged = kept;
  OsForgetScrollers(97);
}

// The button faces: the Berlin style's own button and pop-up, the picture
// button's images by the pointer and the press, the coloured button
// lighter while pressed, titles with line breaks; icon buttons take the
// register's icon (711 when it has none) and their pressed image.
TEST_F(QtFields, ButtonFacesImagesAndTitles) {
  // Window style 8 before the controls are made again.
  ToolsButtons buttons;
  const int tools = buttons.wn;
  ASSERT_GT(tools, 0);
  WindowDesc(tools)->style = 8;
  Cdesc *a = buttons.cd[0], *b = buttons.cd[1], *c = buttons.cd[2];
  std::unique_ptr<QWidget> berlin(OSCreatePushButton(tools, 0, false, nullptr));
  EXPECT_NE(dynamic_cast<TarnoBerlinButton*>(berlin.get()), nullptr);
  b->kind = k4DropDownMenu;
  std::unique_ptr<QComboBox> popup(OSCreateDropdown(tools, 1, false, nullptr));
  EXPECT_NE(dynamic_cast<TarnoBerlinPopUpButton*>(popup.get()), nullptr);
  WindowDesc(tools)->style = 0;

  // A picture button: normal, hover, pressed.
  b->kind = 76;
  b->iconNumber = 601;
  b->extra[2] = 602;  // pressed
  b->extra[3] = 603;  // hover
  std::unique_ptr<QWidget> made(OSCreatePushButton(tools, 1, false, nullptr));
  auto* picture = dynamic_cast<TarnoPictureButtonCell*>(made.get());
  ASSERT_NE(picture, nullptr);
  const QImage* normal = QtImageOf(GetNSImage(601, false));
  const QImage* pressed = QtImageOf(GetNSImage(602, false));
  const QImage* hover = QtImageOf(GetNSImage(603, false));
  EXPECT_EQ(picture->shownImage(), normal);
  picture->mouseWithin = true;
  EXPECT_EQ(picture->shownImage(), hover);
  picture->setDown(true);
  EXPECT_EQ(picture->shownImage(), pressed);

  // A coloured button: darker at rest; the title's <BR> a line break.
  c->value[1] = 5;
  std::free(c->label);
  c->label = strdup("Two<BR>lines");
  std::unique_ptr<QWidget> coloured(OSCreatePushButton(tools, 2, false, nullptr));
  auto* glossy = dynamic_cast<TarnoColorButtonCell*>(coloured.get());
  if (!MacDefaultColors()) {
    ASSERT_NE(glossy, nullptr);
    const QColor rest = glossy->fillColour();
    glossy->setDown(true);
    EXPECT_GT(glossy->fillColour().valueF(), rest.valueF());
  }
  EXPECT_EQ(static_cast<QPushButton*>(coloured.get())->text(), QStringLiteral("Two\nlines"));

  // Icon buttons: the register tool's icon, else 711; the country for 3001.
  const PictureFolder pictures({711});
  a->kind = k4IconButton;
  a->extra[1] = 10;  // the register tool
  a->extra[0] = 999;
  std::unique_ptr<QWidget> icon(OSCreateIconPushButton(tools, 0, false, nullptr));
  auto* ib = static_cast<TarnoIconButton*>(icon.get());
  EXPECT_EQ(ib->normalImage(), QtImageOf(GetNSImage(711, false)));
  EXPECT_EQ(ib->pressedImage(), QtImageOf(GetNSImage(711, true)));
  a->extra[1] = 0;
  a->iconNumber = 3001;
  std::unique_ptr<QWidget> country(OSCreateIconPushButton(tools, 0, false, nullptr));
  EXPECT_EQ(static_cast<TarnoIconButton*>(country.get())->normalImage(),
            QtImageOf(GetNSImage(int16_t(CurCountryIcon()), false)));
}

// The control labels after a picture button are its texts: their font,
// style, colour and box, left or right aligned by the window's direction
// (a value outside 0..2 keeps the one before), the box cut at the
// button's right edge and moved to its left edge in a mirrored window;
// the first control of another kind ends them.
TEST_F(QtFields, APictureButtonDrawsTheControlLabelsAfterIt) {
  ToolsButtons buttons;
  const int tools = buttons.wn;
  ASSERT_GT(tools, 0);
  Cdesc *a = buttons.cd[0], *b = buttons.cd[1], *c = buttons.cd[2];
  // A control label as CONTROLLABEL makes it, in the system font.
  const auto label = [](Cdesc* cd, int size, int style, int alignment, int colour, const M4Rect& rect) {
    cd->kind = 77;
    cd->pText1[0] = 10;
    memcpy(cd->pText1 + 1, "SystemFont", 10);
    cd->textSize = int16_t(size);
    cd->labelTextStyle = style;
    cd->alignment = int16_t(alignment);
    cd->colour = colour;
    cd->rect = rect;
  };
  a->kind = 76;
  a->iconNumber = 601;
  label(b, 14, 3, 0, 5, MakeRect(50, 2, 140, 14));
  label(c, 9, 1, 7, 2, MakeRect(5, 16, 40, 28));
  std::unique_ptr<QWidget> made(OSCreatePushButton(tools, 0, false, nullptr));
  auto* picture = dynamic_cast<TarnoPictureButtonCell*>(made.get());
  ASSERT_NE(picture, nullptr);
  const QRectF frame(0, 0, 100, 30);
  const struct {
    bool mirrored;
    Qt::Alignment align;
    QRectF first, second;
  } cases[] = {{false, Qt::AlignLeft, QRectF(50, 2, 91, 13), QRectF(5, 16, 36, 13)},
               {true, Qt::AlignRight, QRectF(0, 2, 50, 13), QRectF(0, 16, 36, 13)}};
  for (const auto& k : cases) {
    WindowDesc(tools)->mirrored = k.mirrored;
    const std::vector<PictureOverlay> texts = picture->overlays(frame);
    ASSERT_EQ(texts.size(), 2u) << k.mirrored;
    EXPECT_EQ(texts[0].rect, k.first) << k.mirrored;
    EXPECT_EQ(texts[1].rect, k.second) << k.mirrored;
    EXPECT_EQ(texts[0].alignment, k.align) << k.mirrored;
    EXPECT_EQ(texts[1].alignment, k.align) << "7 keeps the alignment before it";
    EXPECT_TRUE(texts[0].font.bold() && texts[0].font.italic());
    EXPECT_EQ(texts[0].font.pixelSize(), 14);
    EXPECT_TRUE(texts[1].font.bold() && !texts[1].font.italic());
    EXPECT_EQ(texts[0].colour, GUIMakeColor(5));
  }
  WindowDesc(tools)->mirrored = false;
  // Centre stays centre; a text of another kind between ends the labels.
  b->alignment = 1;
  EXPECT_EQ(picture->overlays(frame).at(0).alignment, Qt::AlignHCenter);
  b->kind = 0;
  EXPECT_TRUE(picture->overlays(frame).empty());
  // Drawn over the picture: the first label's text shows in its colour
  // where the picture alone shows none.
  picture->resize(100, 30);
  const QImage bare = picture->grab().toImage();
  b->kind = 77;
  std::free(b->label);
  b->label = strdup("WWWW");
  const QImage shown = picture->grab().toImage();
  const QColor want = GUIMakeColor(5);
  const auto near = [&](QRgb p) {
    return std::abs(qRed(p) - want.red()) + std::abs(qGreen(p) - want.green()) + std::abs(qBlue(p) - want.blue()) < 60;
  };
  int inColour = 0;
  for (int y = 2; y < 15; y++)
    for (int x = 50; x < 100; x++) inColour += near(shown.pixel(x, y)) && !near(bare.pixel(x, y));
  EXPECT_GT(inColour, 3);
  // Pressed: the pressed image (none here: the normal one stays).
  picture->highlight(true);
  EXPECT_TRUE(picture->highlighted);
  EXPECT_EQ(picture->shownImage(), QtImageOf(GetNSImage(601, false)));
}

// Dragging out of an icon button: the attach tool starts the core's drag
// of kind 4 with the text "Record" from this control (ended here, the drag
// going nowhere, without a click); a register tool without a register
// text and other tools do not drag.
TEST_F(QtFields, DraggingOutOfAnAttachButtonStartsTheCoresRecordDrag) {
  const int icons = OSOpenM4Window(-1, 0, "BicWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(icons, 0);
  TarnoWindow* w = NativeWindowOf(icons);
  w->show();
  auto* attach = const_cast<Cdesc*>(GetCdescp(short(icons), 2));
  const int16_t keptAction = attach->extra[1];
  const struct {
    int cn, action;
    const char* text;
  } cases[] = {{2, 40, "Record"}, {2, 5, ""}, {1, 10, ""}};
  for (const auto& k : cases) {
    if (k.cn == 2) attach->extra[1] = int16_t(k.action);
    auto* button = w->findChild<TarnoIconButton*>(QStringLiteral("iconbutton_%1").arg(k.cn));
    ASSERT_NE(button, nullptr) << k.cn;
    EXPECT_EQ(button->dragText(), k.text) << k.cn << " " << k.action;
    int clicks = 0;
    QObject::connect(button, &QToolButton::clicked, button, [&] { clicks++; });
    Track().text = "none";
    Track().mode = 0;
    const QPointF in(5, 5), out(-40, -40);
    QMouseEvent press(QEvent::MouseButtonPress, in, button->mapToGlobal(in), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, out, button->mapToGlobal(out), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, out, button->mapToGlobal(out), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    QApplication::sendEvent(button, &move);
    QApplication::sendEvent(button, &release);
    EXPECT_EQ(Track().mode, 0) << "no track is left open";
    if (*k.text) {
      EXPECT_EQ(Track().text, k.text);
      EXPECT_EQ(Track().control, k.cn);
      EXPECT_EQ(Track().cd, GetCdescp(short(icons), short(k.cn)));
      EXPECT_EQ(clicks, 0) << "dragged out: no click";
      EXPECT_FALSE(button->isDown());
    } else {
      EXPECT_EQ(Track().text, "none") << k.cn << " " << k.action;
    }
    QObject::disconnect(button, &QToolButton::clicked, button, nullptr);
  }
  attach->extra[1] = keptAction;
  WClose(short(icons), 1);
}

// A refresh shows an icon button's caption; a register tool takes the
// register's text and icon, 711 when the register has none, and is hidden
// when it has no text at all.
// A workflow button whose toolbar view is a segmented control: the first
// segment shows the button's icon, tinted with the record's tint when
// there is one.
TEST_F(QtFields, TheWorkflowSegmentShowsItsIconInTheRecordsTint) {
  const int flow = OSOpenM4Window(-1, 0, "FlowWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(flow, 0);
  auto* cd = const_cast<Cdesc*>(GetCdescp(short(flow), 0));
  ASSERT_NE(cd, nullptr);
  cd->iconNumber = 601;
  const QImage* icon = QtImageOf(GetNSImage(601, false));
  ASSERT_NE(icon, nullptr);
  QToolBar* bar = NativeWindowOf(flow)->ownToolBar();
  auto* box = new QWidget;
  auto* group = new QButtonGroup(box);
  auto* first = new QToolButton(box);
  auto* second = new QToolButton(box);
  group->addButton(first, 0);
  group->addButton(second, 1);
  auto* item = new QWidgetAction(bar);
  item->setDefaultWidget(box);
  item->setData(0);
  bar->addAction(item);
  record_window_data rwd{};
  WindDesc* d = WindowDesc(flow);
  record_window_data* kept = d->rwd;
  d->rwd = &rwd;
  const auto shown = [&] {
    return first->icon().pixmap(icon->size()).toImage().convertToFormat(QImage::Format_ARGB32);
  };
  for (const int tint : {15, 0}) {
    rwd.tint = tint;
    UpdateRecordData(flow, false);
    QImage want = icon->convertToFormat(QImage::Format_ARGB32);
    if (tint != 0) {
      int red = 0, green = 0, blue = 0;
      SetM4RGB(pattern(tint), &red, &green, &blue);
      const QColor colour = QColor::fromRgbF(float(red / 65535.0), float(green / 65535.0), float(blue / 65535.0));
      want = ImageTintedWithColor(*icon, &colour).convertToFormat(QImage::Format_ARGB32);
    }
    ASSERT_FALSE(first->icon().isNull()) << tint;
    // Through a pixmap as the icon went, so that both lose the same bits.
    EXPECT_TRUE(shown() == QPixmap::fromImage(want).toImage().convertToFormat(QImage::Format_ARGB32)) << tint;
  }
  EXPECT_TRUE(second->icon().isNull()) << "only the first segment";
  d->rwd = kept;
  WClose(short(flow), 1);
}

// A button whose picture is missing shows its caption as its face, not
// the numbered placeholder of the missing picture.
TEST_F(QtFields, IconButtonsShowTheirCaptionsAndHideANamelessRegister) {
  const PictureFolder pictures({711, 601});
  // No picture: icon -1.
  auto picture = [](int icon) { return icon < 0 ? nullptr : QtImageOf(GetNSImage(int16_t(icon), false)); };
  const int icons = OSOpenM4Window(-1, 0, "BicWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(icons, 0);
  TarnoWindow* w = NativeWindowOf(icons);
  w->show();
  UpdateRecordData(icons, false);
  const struct {
    int cn;
    bool hidden;
    const char* caption;
    int icon;
  } cases[] = {{0, true, "", 0},
               {1, false, "Orders", 711},
               {2, false, "Restore", 601},
               {3, false, "Tarno", -1}};
  for (const auto& c : cases) {
    auto* button = w->findChild<TarnoIconButton*>(QStringLiteral("iconbutton_%1").arg(c.cn));
    ASSERT_NE(button, nullptr) << c.cn;
    EXPECT_EQ(button->isHidden(), c.hidden) << c.cn;
    if (c.hidden) continue;
    EXPECT_EQ(button->text(), QString::fromUtf8(c.caption)) << c.cn;
    EXPECT_EQ(button->normalImage(), picture(c.icon)) << c.cn;
  }
  // The same buttons as toolbar items: the item is hidden and named.
  for (int cn = 0; cn < 4; cn++) const_cast<Cdesc*>(GetCdescp(short(icons), short(cn)))->tile = -1;
  DisposeControls(icons);
  CreateControls(icons, 0);
  QToolBar* bar = w->toolbar();
  ASSERT_NE(bar, nullptr);
  for (QAction* a : bar->actions()) a->setText(QStringLiteral("stale"));
  UpdateRecordData(icons, false);
  for (const auto& c : cases) {
    auto* item = dynamic_cast<QWidgetAction*>(ToolbarItem(bar, c.cn));
    ASSERT_NE(item, nullptr) << c.cn;
    auto* button = dynamic_cast<TarnoIconButton*>(item->defaultWidget());
    ASSERT_NE(button, nullptr) << c.cn;
    EXPECT_EQ(item->isVisible(), !c.hidden) << c.cn;
    if (c.hidden) continue;
    EXPECT_EQ(item->text(), QString::fromUtf8(c.caption)) << c.cn;
    EXPECT_EQ(button->text(), QString::fromUtf8(c.caption)) << c.cn;
    EXPECT_EQ(button->normalImage(), picture(c.icon)) << c.cn;
  }
  WClose(short(icons), 1);
}

// The record windows' tool bar icons, whose pictures do not ship: each
// shows the program's own drawing, is named by its action, and the
// attachment and linked-records icons are tinted while the record has
// such links (the icons carry their tool as their key).
TEST_F(QtFields, RecordToolbarIconsShowTheirDrawingsNamesAndLinks) {
  const PictureFolder pictures({});
  const int tools = OSOpenM4Window(-1, 0, "RecToolsWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(tools, 0);
  TarnoWindow* w = NativeWindowOf(tools);
  for (int cn = 0; cn < 3; cn++) const_cast<Cdesc*>(GetCdescp(short(tools), short(cn)))->tile = -1;
  DisposeControls(tools);
  CreateControls(tools, 0);
  QToolBar* bar = w->toolbar();
  ASSERT_NE(bar, nullptr);
  const auto button = [&](int cn) {
    auto* item = dynamic_cast<QWidgetAction*>(ToolbarItem(bar, cn));
    return item ? dynamic_cast<TarnoIconButton*>(item->defaultWidget()) : nullptr;
  };
  const struct {
    int cn, icon;
    const char* name;
  } icons[] = {{0, 5097, "ToolAttach"}, {1, 5095, "ToolLinkCentral"}, {2, 5072, "ToolWorkflowManager"}};
  for (const auto& k : icons) {
    TarnoIconButton* b = button(k.cn);
    ASSERT_NE(b, nullptr) << k.cn;
    ASSERT_NE(OSStandInPictureOf(k.icon), nullptr) << k.icon;
    const QImage* drawn = QtImageOf(GetNSImage(int16_t(k.icon), false));
    ASSERT_NE(drawn, nullptr) << k.icon;
    EXPECT_EQ(drawn->width(), OSStandInPictureOf(k.icon)->width) << "the drawing, not the numbered placeholder";
    EXPECT_EQ(b->normalImage(), drawn) << k.icon;
    EXPECT_EQ(b->toolTip(), QString::fromLatin1(k.name));
    EXPECT_TRUE(b->text().isEmpty()) << "the picture is its face: " << b->text().toStdString();
  }
  WindDesc* d = WindowDesc(tools);
  if (!d->rwd) d->rwd = new record_window_data;
  const struct {
    bool attached, linked;
  } states[] = {{true, false}, {false, true}, {false, false}};
  for (const auto& st : states) {
    d->rwd->linked = st.attached;
    d->rwd->otherLink = st.linked;
    UpdateBics(tools);
    EXPECT_EQ(!button(0)->tinted().isNull(), st.attached) << st.attached << st.linked;
    EXPECT_EQ(!button(1)->tinted().isNull(), st.linked) << st.attached << st.linked;
  }
  // A click on a tinted icon leaves it tinted once let go.
  d->rwd->linked = 1;
  UpdateBics(tools);
  TarnoIconButton* clip = button(0);
  const QImage tinted = clip->tinted().convertToFormat(QImage::Format_ARGB32);
  const auto shownImage = [&] {
    return clip->icon().pixmap(tinted.size()).toImage().convertToFormat(QImage::Format_ARGB32);
  };
  ASSERT_TRUE(shownImage() == QPixmap::fromImage(tinted).toImage().convertToFormat(QImage::Format_ARGB32));
  emit clip->pressed();
  emit clip->released();
  EXPECT_TRUE(shownImage() == QPixmap::fromImage(tinted).toImage().convertToFormat(QImage::Format_ARGB32))
      << "the plain picture came back";
  WClose(short(tools), 1);
}

// The link tool's icon is tinted while the record has links, plain
// without; a window without the icon is left alone.
TEST_F(QtFields, LinkIconsShowTheRecordsLinks) {
  const PictureFolder pictures({620});
  const int tools = OSOpenM4Window(-1, 0, "ToolsWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(tools, 0);
  auto* a = const_cast<Cdesc*>(GetCdescp(short(tools), 0));
  const Cdesc kept = *a;
  a->kind = k4IconButton;
  a->value[2] = 40;  // the attachment tool
  a->iconNumber = 620;
  DisposeControls(tools);
  CreateControls(tools, 0);
  acdesc* slot = WindowAcd(tools, 0);
  ASSERT_NE(slot, nullptr);
  auto* view = dynamic_cast<TarnoView*>(static_cast<QWidget*>(slot->native));
  ASSERT_NE(view, nullptr);
  auto* button = dynamic_cast<TarnoIconButton*>(view->inner());
  ASSERT_NE(button, nullptr);
  // The window's link summary as the record's links set it.
  WindDesc* d = WindowDesc(tools);
  if (!d->rwd) d->rwd = new record_window_data;
  d->rwd->linked = 1;
  UpdateBics(tools);
  EXPECT_FALSE(button->tinted().isNull());
  d->rwd->linked = 0;
  UpdateBics(tools);
  EXPECT_TRUE(button->tinted().isNull());
  EXPECT_EQ(button->normalImage(), QtImageOf(GetNSImage(620, false)));
  *a = kept;
  WClose(short(tools), 1);
}

// While a field is edited, nothing dropped on it reaches its text; once
// left, it takes drops again.
TEST_F(QtFields, TheFieldBeingEditedRefusesDrops) {
  QLineEdit* first = Field(0);
  QLineEdit* second = Field(1);
  ASSERT_NE(first, nullptr);
  first->setFocus();
  ASSERT_EQ(WindowDesc(wn)->fn, 1);
  EXPECT_EQ(window->tarnoFieldEditor()->field(), first);
  EXPECT_EQ(window->tarnoFieldEditor()->fn, 1);
  auto drop = [](QLineEdit* field) {
    QMimeData data;
    data.setText(QStringLiteral("dropped"));
    const QPointF at(5, 5);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &event);
  };
  drop(first);
  EXPECT_EQ(first->text(), QString());
  EXPECT_EQ(EFText(wn), "");
  QTest::keyClick(first, Qt::Key_Tab);
  ASSERT_EQ(WindowDesc(wn)->fn, 2);
  EXPECT_EQ(window->tarnoFieldEditor()->field(), second);
  EXPECT_EQ(window->tarnoFieldEditor()->fn, 2);
}

// A read-only field lies on a light grey ground that leaves the underline
// free; a text area draws its line border in pattern 113's colour.
TEST_F(QtFields, GreyFieldsAndTextAreasDrawTheirGround) {
  struct Case {
    bool bordered;
    QRectF interior, grey;
    double heightTaken;
  };
  const QRectF frame(0, 10, 100, 20);
  for (const Case& c : {Case{true, {0, 11, 100, 19}, {0, 9, 100, 17.5}, 1},
                        Case{false, {0, 9, 100, 19}, {0, 10, 100, 16.5}, 2}}) {
    SCOPED_TRACE(c.bordered);
    const TarnoTextCell cell(c.bordered);
    EXPECT_EQ(cell.interiorFrame(frame), c.interior);
    EXPECT_EQ(cell.greyRect(frame), c.grey);
    EXPECT_EQ(cell.cellSizeForBounds(QSizeF(100, 20)).height(), 20 - c.heightTaken);
    EXPECT_EQ(cell.drawingRectForBounds(frame), QRectF(0, 11, 100, 19));
  }
  auto* field = dynamic_cast<TarnoTextField*>(Field(0));
  ASSERT_NE(field, nullptr);
  field->setText(QString());
  const QColor grey(170, 170, 170);
  auto pixel = [](QWidget* w, int x, int y) { return w->grab().toImage().pixelColor(x, y).rgb(); };
  EXPECT_NE(pixel(field, field->width() / 2, 2), grey.rgb());
  field->setGrey(true);
  EXPECT_TRUE(field->isGrey());
  EXPECT_EQ(pixel(field, field->width() / 2, 2), grey.rgb());
  EXPECT_NE(pixel(field, field->width() / 2, field->height() - 2), grey.rgb()) << "the underline stays free";
  field->setGrey(false);
  EXPECT_NE(pixel(field, field->width() / 2, 2), grey.rgb());

  TarnoScrollView area;
  area.resize(80, 60);
  const QRgb line = GUIMakeColor(113).rgb();
  EXPECT_NE(pixel(&area, 0, 30), line);
  area.setBorderType(1);
  EXPECT_EQ(pixel(&area, 0, 30), line);
  EXPECT_EQ(pixel(&area, 40, 59), line);
}

// A field whose text is wider than itself widens while it is edited, drawn
// over its neighbours and never past the window's content; leaving it
// gives back its width.
TEST_F(QtFields, AFieldWidensOverItsNeighboursWhileEdited) {
  auto* field = dynamic_cast<TarnoTextField*>(Field(0));
  QLineEdit* second = Field(1);
  ASSERT_NE(field, nullptr);
  ASSERT_NE(second, nullptr);
  const int org = field->orgwidth;
  ASSERT_GT(org, 0);
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, "WWWWWWWWWW");
  const int needed = field->fontMetrics().horizontalAdvance(field->text()) + 8;
  QTest::keyClick(field, Qt::Key_Tab);
  ASSERT_TRUE(second->hasFocus());
  field->resize(20, field->height());
  second->raise();
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  QWidget* top = field->window();
  const int room = top->width() - field->mapTo(top, QPoint(0, 0)).x();
  EXPECT_EQ(field->width(), std::min(needed, room));
  const QList<QWidget*> kids = field->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  ASSERT_FALSE(kids.isEmpty());
  EXPECT_EQ(kids.last(), field) << "the widened field lies over its neighbours";
  QTest::keyClick(field, Qt::Key_Tab);
  EXPECT_EQ(field->width(), org);
  // Near the window's right edge the field stops at the content's width.
  second->setFocus();
  field->resize(10, field->height());
  field->move(field->parentWidget()->mapFrom(top, QPoint(top->width() - 30, 0)).x(), field->y());
  field->setFocus();
  EXPECT_EQ(field->width(), std::min(needed, 30));
  // The comparison puts the context view last and leaves the others.
  QWidget a, b;
  EXPECT_EQ(SortViewHighest(&a, &b, &a), 1);
  EXPECT_EQ(SortViewHighest(&a, &b, &b), -1);
  EXPECT_EQ(SortViewHighest(&a, &b, nullptr), 0);
}

namespace {

// A button without a label says what it does: its action's name as its
// tooltip, and on the toolkit's face when it has no picture either. A
// script button has the toolkit's face unless the script gave a colour.
TEST_F(QtFields, ButtonsWithoutALabelOrAColourShowTheToolkitsFace) {
  const int w = OSOpenM4Window(-1, 0, "FacesWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(w, 0);
  TarnoWindow* n = NativeWindowOf(w);
  ASSERT_NE(n, nullptr);
  auto button = [&](int cn) { return n->findChild<QPushButton*>(QStringLiteral("button_%1").arg(cn)); };
  const hstring full = ToolActionToString(54);
  const QString name = QString::fromStdString(std::string(full.data(), size_t(full.length())));
  ASSERT_FALSE(name.isEmpty());
  ASSERT_NE(button(0), nullptr);
  EXPECT_EQ(button(0)->toolTip(), name);
  EXPECT_EQ(button(0)->text(), name);
  EXPECT_EQ(dynamic_cast<TarnoColorButtonCell*>(button(0)), nullptr);
  ASSERT_NE(button(1), nullptr);
  EXPECT_EQ(button(1)->text(), "Plain");
  EXPECT_TRUE(button(1)->toolTip().isEmpty());
  if (auto* plain = dynamic_cast<TarnoColorButtonCell*>(button(1))) {
    EXPECT_EQ(plain->StyleCode, -1);
    EXPECT_FALSE(plain->isFlat());
  }
  auto* green = dynamic_cast<TarnoColorButtonCell*>(button(2));
  if (green) {
    EXPECT_EQ(green->StyleCode, 7);
  }
  EXPECT_EQ(styleCode(GetCdescp(short(w), 2)), 7);
  // The colour is also the button's command number, and a coloured
  // button keeps the rectangle it was given.
  EXPECT_EQ(GetCdescp(short(w), 2)->command, 7);
  EXPECT_EQ(GetCdescp(short(w), 2)->rect.top, 70);
  EXPECT_EQ(GetCdescp(short(w), 2)->rect.bottom, 90);
  WClose(short(w), 1);
}

// Badges: as high as their text in the 7-point system font plus 3, with
// corners round by half that plus 1, red when overdue and green when due.
// Glossy buttons: colour 1001 is colour 9, darker by 0.8 unless pressed;
// the gloss is whitened at the top, the colour itself at the middle and
// its caustic at the bottom; a button of colour 19 shows red.
TEST_F(QtFields, BadgesAndGlossyButtonsKeepTheirGeometryAndColours) {
  TarnoIconButton icon;
  icon.setBadge("12", true);
  OSFont seven;
  seven.size = 7;
  const QFontMetricsF metrics(QtFontOf(seven));
  const QSizeF size = icon.badgeSizeForString("12");
  EXPECT_DOUBLE_EQ(size.height(), metrics.height() + 2);
  EXPECT_DOUBLE_EQ(size.width(), metrics.horizontalAdvance("12") + 12);
  QImage image(60, 60, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  const QRectF pill = icon.drawBadgeImageWithText(painter, "12", QPointF(35, 31), icon.badgeColor());
  painter.end();
  EXPECT_DOUBLE_EQ(pill.height(), metrics.height() + 3);
  EXPECT_DOUBLE_EQ(pill.right(), 35);
  EXPECT_DOUBLE_EQ(pill.bottom(), 31.5);
  EXPECT_EQ(icon.badgeColor(), QColor::fromRgbF(1.0f, 0.38f, 0.36f));
  const QColor inside = image.pixelColor(int(pill.left() + 3), int(pill.center().y()));
  EXPECT_NEAR(inside.redF(), 1.0, 0.02);
  EXPECT_NEAR(inside.greenF(), 0.38, 0.02);
  icon.setBadge("3", false);
  EXPECT_EQ(icon.badgeColor(), QColor::fromRgbF(0.1f, 0.8f, 0.1f));

  TarnoColorButtonCell nine(0, 0, 9), alias(0, 0, 1001);
  EXPECT_EQ(alias.fillColour(), nine.fillColour());
  M4Rgb fill{}, second{}, outline{};
  SetTimeColors(9, &fill, &second, &outline);
  const QColor base = QColor::fromRgbF(float(fill.red * 256 / 65535.0), float(fill.green * 256 / 65535.0),
                                       float(fill.blue * 256 / 65535.0));
  EXPECT_NEAR(nine.fillColour().valueF(), base.valueF() * 0.8, 0.01);
  EXPECT_NEAR(nine.fillColour().saturationF(), base.saturationF() * 0.8, 0.01);
  nine.setDown(true);
  EXPECT_NEAR(nine.fillColour().valueF(), base.valueF(), 0.01) << "pressed: not darkened";

  const TarnoGlossParams g = GlossParamsFor(QColor(200, 40, 40));
  EXPECT_FLOAT_EQ(g.expOffset, 0.3011941909790039f);
  EXPECT_FLOAT_EQ(g.expScale, 1.431012717826383f);
  EXPECT_NEAR(glossInterpolation(g, 0).redF(), g.color[0] * (1 - g.initialWhite) + g.initialWhite, 1e-3);
  EXPECT_NEAR(glossInterpolation(g, 0.5).greenF(), g.color[1], 1e-3);
  EXPECT_NEAR(glossInterpolation(g, 1).greenF(), g.caustic[1], 1e-3);
  EXPECT_GT(g.caustic[1], g.color[1]) << "red turns towards yellow";

  const int w = OSOpenM4Window(-1, 0, "FacesWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(w, 0);
  auto* red = NativeWindowOf(w)->findChild<TarnoColorButtonCell*>(QStringLiteral("button_3"));
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->StyleCode, 19);
  // Colour 19 of the time colours is a light red: the face, on average,
  // is red above green and blue.
  const QImage face = red->grab().toImage().convertToFormat(QImage::Format_RGB32);
  double r = 0, g2 = 0, b = 0;
  int n = 0;
  for (int y = 4; y < face.height() - 4; y++)
    for (int x = 4; x < face.width() / 3; x++, n++) {
      r += qRed(face.pixel(x, y));
      g2 += qGreen(face.pixel(x, y));
      b += qBlue(face.pixel(x, y));
    }
  ASSERT_GT(n, 0);
  EXPECT_GT(r / n, g2 / n + 15);
  EXPECT_GT(r / n, b / n + 15);
  WClose(short(w), 1);
}

// A progress update that is to stay behind still shows the window, and
// the current window is the active one again.
TEST_F(QtFields, AProgressWindowMadeBehindGivesTheFrontBack) {
  ggp->coreProgressWindow = 0;
  SetThreadgWn(int16_t(wn));
  updatepb_obj args;
  args.val = 1;
  args.max = 4;
  args.orderfrontf = false;
  updatePb(args);
  QWidget* progress = QtShellProgressWidget();
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));
  CancelPb();
  EXPECT_EQ(QtShellProgressWidget(), nullptr);
}

// A record state changed since the last poll pass: the pass refreshes the
// front window's buttons and clears the mark.
TEST_F(QtFields, APollPassFollowsARecordStateChangeInTheToolbar) {
  SetToolbarDirty();
  OSAppPollTX(nullptr, nullptr);
  EXPECT_FALSE(ToolbarDirty());
  EXPECT_EQ(ggp->toolbarEnablingNeeded, 0);
}

}  // namespace
