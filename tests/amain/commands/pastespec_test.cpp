// Paste Special: the search text split off a field's codes, the list
// opened as the field window's child, a value set by number, unknown
// classes, the key that starts it and the automatic one after typing.
#include "cmdfixture.h"
#include "commands/w4buttons.h"
#include "commands/w4comments.h"
#include "commands/w4keys.h"
#include "commands/w4listok.h"
#include "commands/w4pastespec.h"
#include "commands/w4typing.h"
#include "engine/d4desc.h"
#include "lists/u4strlist.h"
#include "lists/u4strsel.h"
#include "platform/oswindows.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "winmgr/w4defs.h"
#include "commands/w4pastetext.h"

namespace {

constexpr const char kPsUnits[] =
    "WINDOW PsDClass BEGIN WINDOWBEGIN(\"Paste\", PsDClass, 3, \"\"); SETWRECT(20, 40, 420, 300); USEVIEW(CUVc);\n"
    "  EditField(100, 20, 120, \"Code\", 2, Code, false, \"CULClass\");\n"
    "  EditField(100, 40, 200, \"Name\", 3, Name, false, \"7\");\n"
    "  EditField(100, 60, 200, \"Group\", 3, Group, false, \"NoSuchSClass\");\n"
    "  EndWindow; END;\n"
    "WINDOW PUDClass BEGIN WINDOWBEGIN(\"PU\", PUDClass, 3, \"\"); USEVIEW(CUVc); EndWindow; END;\n"
    "WINDOW SetSClass BEGIN WINDOWBEGIN(\"Sets\", SetSClass, 2, \"\"); EndWindow; END;\n";

class PasteSpecTest : public CmdTest {
 protected:
  // Opens the paste window with the text in field fn and the focus there.
  int OpenWith(int fn, const std::string& text) {
    LoadUnits(kPsUnits);
    const int w = Open("PsDClass", Customer("", ""));
    EXPECT_GT(w, 0);
    EXPECT_TRUE(EFGoto(short(w), short(fn), 1));
    unsigned char p[256];
    p[0] = uint8_t(text.size());
    std::memcpy(p + 1, text.data(), text.size());
    EF2Paste(w, p);
    return w;
  }
  static std::string P(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
};

TEST(PasteSpecText, SearchTextIsTheLastCode) {
  struct Case {
    const char* text;
    int position;
    const char* search;
    int count;
  };
  const Case cases[] = {
      {"X1,Y2", 3, "Y2", 3},     {"X1,", 3, "", 3},         {"AB", 0, "AB", 0},
      {"A:B;C+D", 6, "D", 6},    {"\xC3\xA4+b", 3, "b", 2}, {"", 0, "", 0},
  };
  for (const Case& c : cases) {
    unsigned char text[256], search[256];
    text[0] = uint8_t(std::strlen(c.text));
    std::memcpy(text + 1, c.text, text[0]);
    int position = -1, count = -1;
    PSSearchString(text, &position, search, &count);
    EXPECT_EQ(position, c.position) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(search + 1), search[0]), c.search) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
  std::string separators;
  for (int ch = 32; ch < 127; ch++)
    if (CharIsCodeSeparator(ch)) separators += char(ch);
  EXPECT_EQ(separators, "!()+,:");
}

// The list opens as the field window's child, searched for the text after
// the last separator; a second Paste Special while it is open does nothing.
TEST_F(PasteSpecTest, OpensTheFieldsListAsChild) {
  const int w = OpenWith(1, "X1,K");
  const int before = OpenCount();
  const int child = DoPasteSpec(w);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(WindowIsNamedClass(short(child), "CULClass"));
  EXPECT_EQ(WindowDesc(child)->mwn, w);
  EXPECT_EQ(WindowDesc(w)->pswn, child);
  EXPECT_EQ(OpenCount(), before + 1);
  EXPECT_EQ(DoPasteSpec(w), -1) << "already open as the field's child";
  EXPECT_EQ(OpenCount(), before + 1);
  EXPECT_FALSE(PasteSpecialRunning());
}

// The window's record is kept aside while the list opens: what a script
// changed on the way is undone once the list is open.
TEST_F(PasteSpecTest, TheRecordComesBackAfterTheListOpens) {
  LoadUnits(std::string(kPsUnits) +
            "GLOBAL FUNCTION STRING 255 PsDClassSpecPasteName(INTEGER wn, STRING name) BEGIN\n"
            "  RECORD CUVc c;\n"
            "  GetWindowRecord(wn, c);\n"
            "  c.Group = \"changed\";\n"
            "  PutWindowRecord(wn, c);\n"
            "  PsDClassSpecPasteName = name;\n"
            "END;\n");
  const int w = Open("PsDClass", Customer("", ""));
  ASSERT_GT(w, 0);
  SetField(w, "Group", "G0");
  ASSERT_TRUE(EFGoto(short(w), 1, 1));
  const int child = DoPasteSpec(w);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(WindowIsNamedClass(short(child), "CULClass"));
  EXPECT_EQ(Field(w, "Group"), "G0");
}

// A class that is a plain number N opens the value-set list for set N; a
// class without a definition opens nothing.
TEST_F(PasteSpecTest, NumberClassOpensTheValueSetAndUnknownOpensNothing) {
  const int w = OpenWith(2, "Kim");
  const int child = DoPasteSpec(w);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(WindowIsNamedClass(short(child), "SetSClass"));
  EXPECT_EQ(static_cast<const Cdesc*>(WindowDesc(w)->curcd)->value[0], 7);
  WClose(short(child), 1);

  ASSERT_TRUE(EFGoto(short(w), 3, 1));
  const int before = OpenCount();
  EXPECT_EQ(DoPasteSpec(w), 0);
  EXPECT_EQ(OpenCount(), before);
}

// Command+Return starts it; without a current field it does not apply.
TEST_F(PasteSpecTest, CommandReturnStartsItAndNoFieldRefuses) {
  const int w = OpenWith(1, "A");
  EXPECT_EQ(HandleDKey(int16_t(w), 13, false, false, true), 1);
  EXPECT_GT(WindowDesc(w)->pswn, 0);
  EXPECT_TRUE(WindowIsNamedClass(short(WindowDesc(w)->pswn), "CULClass"));

  WClose(short(WindowDesc(w)->pswn), 1);
  EFDesel(w);
  WindowDesc(w)->fn = 0;
  EXPECT_EQ(DoPasteSpec(w), -1);
}

// Tool action 7 is Paste Special; codes outside the action table do
// nothing.
TEST_F(PasteSpecTest, ToolActions) {
  const int w = OpenWith(1, "A");
  const int before = OpenCount();
  for (int code : {0, -3, 236, 32767}) ToolAction(w, code, 0, false);
  EXPECT_EQ(OpenCount(), before);
  EXPECT_EQ(WindowDesc(w)->pswn, 0);
  ToolAction(w, 7, 0, false);
  EXPECT_GT(WindowDesc(w)->pswn, 0);
  EXPECT_EQ(OpenCount(), before + 1);
}

// A hook that opens the list itself, as the field window's child, has
// that window recorded as the field's paste window (a second Paste
// Special does nothing while it is open, closing it clears the record);
// a hook that opens nothing, or a window that is not the field's class,
// leaves none.
TEST_F(PasteSpecTest, AWindowTheHookOpensIsTheFieldsPasteWindow) {
  struct Case {
    const char* opened;
    bool recorded;
  };
  const Case cases[] = {{"CULClass", true}, {"", false}, {"PUDClass", false}};
  for (const Case& c : cases) {
    LoadUnits(std::string(kPsUnits) +
              "GLOBAL FUNCTION BOOLEAN CULClassOnOpenPaste(INTEGER wn, STRING text) BEGIN\n"
              "  RECORD CUVc c;\n"
              "  IF \"" + c.opened + "\" <> \"\" BEGIN\n"
              "    OPENWINDOW(\"" + c.opened + "\", 1, wn, \"\", \"\", c);\n"
              "  END;\n"
              "  CULClassOnOpenPaste = true;\n"
              "END;\n");
    const int w = Open("PsDClass", Customer("", ""));
    ASSERT_GT(w, 0);
    ASSERT_TRUE(EFGoto(short(w), 1, 1));
    const int before = OpenCount();
    EXPECT_EQ(DoPasteSpec(w), 0) << c.opened;
    const int ps = WindowDesc(w)->pswn;
    if (!c.recorded) {
      EXPECT_LE(ps, 0) << c.opened;
      continue;
    }
    ASSERT_GT(ps, 0);
    EXPECT_TRUE(WindowIsNamedClass(short(ps), "CULClass"));
    EXPECT_EQ(WindowDesc(ps)->mwn, w);
    EXPECT_EQ(DoPasteSpec(w), -1) << "already open as the field's paste window";
    EXPECT_EQ(OpenCount(), before + 1);
    WClose(short(ps), 1);
    EXPECT_EQ(WindowDesc(w)->pswn, 0);
  }
}

// Typing schedules the automatic paste special, which opens the list;
// "SerialNrSClass" fields in "PUDClass" windows never do.
TEST_F(PasteSpecTest, AutomaticAfterTyping) {
  const int w = OpenWith(1, "");
  EFInKey(w, 'Q', true, true);
  EXPECT_EQ(PendingAutoPasteSpecial(), w);
  OpenPasteSpecialForFieldDelayed();
  EXPECT_GT(WindowDesc(w)->pswn, 0);
  EXPECT_EQ(PendingAutoPasteSpecial(), 0);

  const int pu = Open("PUDClass", Customer("", ""));
  EXPECT_FALSE(ShouldDoAutoPsForField(pu, "SerialNrSClass"));
  EXPECT_TRUE(ShouldDoAutoPsForField(pu, "CULClass"));
  EXPECT_TRUE(ShouldDoAutoPsForField(w, "SerialNrSClass"));
}

}  // namespace

namespace {

// A comment is stored with CR line ends, a description as typed; both are
// cut to the mail field's length without splitting a character.
TEST(NoteText, LineEndsAndLength) {
  struct Case {
    const char* text;
    bool comment;
    size_t max;
    const char* stored;
  };
  const Case cases[] = {
      {"a\r\nb\nc\rd", true, 0, "a\rb\rc\rd"},
      {"a\r\nb\nc", false, 0, "a\r\nb\nc"},
      {"ab\xC3\xA4", true, 3, "ab"},
      {"ab\xC3\xA4", true, 4, "ab\xC3\xA4"},
      {"", true, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PrepareNoteText(c.text, c.comment, c.max), c.stored) << c.text;
}

}  // namespace

// A settings window's data is kept aside the same way: a single block's
// fields and a row block's rows (changed, added) come back as they were;
// a window that closed meanwhile is left alone.
TEST_F(PasteSpecTest, SettingsBlocksComeBackAsTheyWere) {
  LoadUnits(std::string(kPsUnits) +
            "WINDOW PsSetWClass BEGIN WINDOWBEGIN(\"Set\", PsSetWClass, 8, \"\"); USEVIEW(OpsSetBlock); "
            "EditField(100, 20, 120, \"Text\", 3, Text, false, \"CULClass\"); EndWindow; END;\n"
            "WINDOW PsRowsWClass BEGIN WINDOWBEGIN(\"Rows\", PsRowsWClass, 9, \"\"); USEVIEW(RepDefBlock); "
            "EndWindow; END;\n");
  auto text = [](const char* t) { return hstring().copyc(t); };
  // A single block.
  const int single = Open("PsSetWClass");
  ASSERT_GT(single, 0);
  const Cdesc* cd = GetCdescp(short(single), 0);
  ASSERT_TRUE(SetControlStringValue(single, cd, text("kept")));
  {
    WindowDataAside aside(single);
    ASSERT_TRUE(SetControlStringValue(single, cd, text("changed")));
    aside.PutBack();
  }
  hstring now;
  GetControlStringValue(single, cd, now);
  EXPECT_EQ(std::string(now.data(), size_t(now.length())), "kept");

  // A row block: a row-block window keeps the rows' handle at the start
  // of its record area.
  const int rowsWn = Open("PsRowsWClass");
  ASSERT_GT(rowsWn, 0);
  BlockDesc* block = WindowBlock(short(rowsWn));
  ASSERT_NE(block, nullptr);
  M4Handle* rows = static_cast<M4Handle*>(GetRa(rowsWn));
  auto put = [&](int at, const char* name, bool insert) {
    row r(block);
    r.set_cstring("shortname", name);
    if (insert) BlockRowInsert(block, rows, at, r.get_dpr());
    else BlockRowPut(block, rows, at, r.get_dpr());
  };
  auto nameAt = [&](int at) {
    row r(block);
    BlockRowGet(block, *rows, at, r.get_dpr());
    hstring v;
    r.get_string("shortname", v);
    return std::string(v.data() ? v.data() : "", size_t(v.length()));
  };
  put(0, "first", true);
  {
    WindowDataAside aside(rowsWn);
    put(0, "renamed", false);
    put(1, "added", true);
    ASSERT_EQ(BlockRowCnt(block, *rows), 2);
    aside.PutBack();
  }
  ASSERT_EQ(BlockRowCnt(block, *rows), 1);
  EXPECT_EQ(nameAt(0), "first");
  DisposeBlock(block, rows);

  // Closed before the copy comes back: nothing is written.
  {
    WindowDataAside aside(single);
    WClose(short(single), 1);
    aside.PutBack();
  }
  EXPECT_FALSE(WindowOpen(single));
}

// A list of names (fields, keys) has no records: OK on a picked row
// pastes its whole text into the field that opened the list and closes
// the list; with no row picked OK searches and the list stays.
TEST_F(PasteSpecTest, APickedNameGoesIntoTheField) {
  LoadUnits(std::string(kPsUnits) +
            "WINDOW PsNamesSClass BEGIN WINDOWBEGIN(\"Names\", PsNamesSClass, 2, \"\"); SETWRECT(20, 40, 220, 240); "
            "USEVIEW(RcVc); StringList(10, 10, -10, -10); EndWindow; END;\n"
            "WINDOW PsKeyWClass BEGIN WINDOWBEGIN(\"Key\", PsKeyWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
            "USEVIEW(RcVc);\n"
            "  EditField(100, 20, 160, \"Sort key\", 3, f3, false, \"PsNamesSClass\");\n"
            "  EndWindow; END;\n");
  for (const bool picked : {true, false}) {
    const int w = Open("PsKeyWClass");
    ASSERT_GT(w, 0);
    ASSERT_TRUE(EFGoto(short(w), 1, 1));
    const int names = DoPasteSpec(w);
    ASSERT_GT(names, 0);
    ASSERT_TRUE(WindowIsNamedClass(short(names), "PsNamesSClass"));
    for (const char* name : {"CustCode", "Invoices iv"}) LSetStr(names, 0, hstring().copyc(name));
    LM4SetSelect(names, picked ? 1 : -1, 0);
    DoSlistOK(names, false);
    EXPECT_EQ(WindowOpen(names), !picked) << picked;
    EXPECT_EQ(EFText(w), picked ? "Invoices iv" : "") << picked;
    for (int n = 1; n <= 100; n++)
      if (WindowOpen(n)) WClose(short(n), 1);
  }
}
