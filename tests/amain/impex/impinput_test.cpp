// The import input over a real file: fields, CSV fields, line tests, raw
// bytes, scrambled files read through the window, a file shorter than its
// stated length, and the text fields of a record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "base/m4codepage.h"
#include "base/m4thread.h"
#include "impex/i4codepage.h"
#include "impex/i4escape.h"
#include "impex/i4impinput.h"
#include "impex/i4scramble.h"
#include "impex/i4tbimport.h"
#include "records/m4image.h"
#include "chartest.h"
#include "testenv.h"
#include "testtext.h"

namespace impinput_test {

using namespace dictdecl;

std::string Txt(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : ""; }

// A file holding the bytes, opened as the import input (length: the
// stated length, -1 the file's own).
class Input {
 public:
  Input(const std::string& bytes, int mode = 0, int64_t length = -1) {
    path_ = dir_.file("in.txt");
    std::string stored = bytes;
    if (mode) ScrambleBytes(reinterpret_cast<uint8_t*>(stored.data()), int64_t(stored.size()), 0, mode);
    WriteFile(path_, stored);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    opened_ = ImportInputOpen(fd_, length < 0 ? int64_t(bytes.size()) : length, mode, path_);
  }
  ~Input() {
    if (opened_) ImportInputClose();
    ::close(fd_);
  }
  bool opened() const { return opened_; }
  static std::string Field(int max = 255) {
    hstring h;
    M4ImpField(h, max);
    return Txt(h);
  }
  static std::string Fixed() {
    hstring h;
    M4ILGetString(h);
    return Txt(h);
  }
  static std::string Csv(char sep) {
    hstring h;
    CSVImpFieldSep(h, 255, sep);
    return Txt(h);
  }

 private:
  TempFolder dir_;
  std::string path_;
  int fd_ = -1;
  bool opened_ = false;
};

class ImportInput : public ::testing::Test {
 protected:
  void TearDown() override { SetImportEscapeMode(0); }
};

TEST_F(ImportInput, FieldsAndLineEnds) {
  SetImportEscapeMode(2);
  {
    Input in(std::string("a<TB>b\tc\r\nnext\t", 15));
    ASSERT_TRUE(in.opened());
    EXPECT_EQ(Input::Fixed(), "a\tb");
    EXPECT_EQ(Input::Fixed(), "c");
    EXPECT_EQ(GetImportPosition(), 9u);  // on the LF after the CR
    EXPECT_EQ(Input::Fixed(), "");       // the line has ended
    M4SkipToEOL();                       // CR LF consumed
    EXPECT_EQ(Input::Fixed(), "next");
    EXPECT_TRUE(M4Eof());
  }
  SetImportEscapeMode(0);
  struct Case {
    std::string bytes;
    std::string field;
    uint64_t position;  // after the field
  } cases[] = {
      {"ab\ncd", "ab", 2},                          // LF not consumed
      {"ab\rcd", "ab", 2},                          // CR with no LF after: back on it
      {std::string("a\0b \t", 5), "ab ", 5},        // NUL vanishes, the space stays
      {"ab\v\t", "ab", 2},                          // VT ends the field
      {"ab\r", "ab", 3},                            // CR at the end: after it
  };
  for (const Case& c : cases) {
    Input in(c.bytes);
    EXPECT_EQ(Input::Field(), c.field) << c.bytes;
    EXPECT_EQ(GetImportPosition(), c.position) << c.bytes;
  }
  Input in(std::string(300, 'x') + "\tnext\t");
  EXPECT_EQ(Input::Fixed(), std::string(255, 'x'));
  EXPECT_EQ(Input::Fixed(), "next");
  Input second("x\t");  // one input at a time
  EXPECT_FALSE(second.opened());
}

TEST_F(ImportInput, CsvFieldsKeepQuotesAndEndAtLineEnds) {
  {
    Input in("\"a;b\";c\r");
    EXPECT_EQ(Input::Csv(';'), "\"a;b\"");
    EXPECT_EQ(Input::Csv(';'), "c");
  }
  Input in("\"open\nrest;");
  EXPECT_EQ(Input::Csv(';'), "\"open");
  M4SkipToEOL();
  EXPECT_EQ(Input::Csv(';'), "rest");
}

TEST_F(ImportInput, LineTests) {
  {
    Input in("tag\t\r\t\t\r$%^!:x\t\r");
    EXPECT_FALSE(M4NonBlankLine());  // a line of TABs is blank
    EXPECT_TRUE(M4NextLineIsCustomization(nullptr));
    EXPECT_EQ(GetImportPosition(), 5u);
    EXPECT_FALSE(M4CustMatLine());
    EXPECT_EQ(GetImportPosition(), 5u);
  }
  Input in("rows\t\r$%^!?y\t\r");
  EXPECT_TRUE(M4CustMatLine());
  EXPECT_EQ(GetImportPosition(), 6u);  // at the marker line's start
  GetTyps(false);
  EXPECT_EQ(Txt(GetThreadTypsRef()), "$%^!?y");
  unsigned char p[] = "\x06" "ab\tcd\r";
  NoTabAndCr(p);
  EXPECT_EQ(p[0], 2);
}

TEST_F(ImportInput, ScrambledFilesReadAcrossTheWindow) {
  std::string text = "en=2\t\rxb\t\r";
  for (int i = 0; i < 1000; i++) text += "field" + std::to_string(i) + "\tvalue\t\r";
  for (int mode : {1, 2}) {
    Input in(text, mode);
    ASSERT_TRUE(in.opened());
    EXPECT_EQ(Input::Field(), "en=2");  // the first 10 bytes are plain
    M4SkipToEOL();
    M4SkipToEOL();
    int lines = 0;
    while (!M4Eof()) {
      EXPECT_EQ(Input::Field(), "field" + std::to_string(lines)) << mode;
      EXPECT_EQ(Input::Field(), "value");
      M4SkipToEOL();
      lines++;
    }
    EXPECT_EQ(lines, 1000) << mode;
  }
  char buf[4];
  Input raw("abcd\tz\t");
  EXPECT_EQ(M4ILSize(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(Input::Field(), "z");  // the TAB after the bytes was skipped
}

// A piece scrambled at any file offset, of any length (within a group of
// eight offsets, across groups, across the plain head), holds each byte
// combined with its offset's key, and a second pass gives the bytes back.
TEST(Scramble, EachByteTakesTheKeyOfItsOffset) {
  std::string plain;
  for (int i = 0; i < 300; i++) plain += char(i * 37 + 11);
  const int64_t offsets[] = {0, 3, 8, 9, 10, 15, 127, 128, 8189, (1 << 21) - 5, (int64_t(1) << 33) + 6};
  for (const int64_t offset : offsets) {
    for (const size_t length : {1, 5, 8, 9, 23, 300}) {
      std::string bytes = plain.substr(0, length);
      ScrambleBytes(reinterpret_cast<uint8_t*>(bytes.data()), int64_t(length), offset, 2);
      for (size_t i = 0; i < length; i++) {
        const int64_t at = offset + int64_t(i);
        const uint8_t expected = at < kScramblePlainBytes ? uint8_t(plain[i]) : uint8_t(plain[i] ^ ScrambleKey(at));
        ASSERT_EQ(uint8_t(bytes[i]), expected) << offset << " " << length << " " << i;
      }
      ScrambleBytes(reinterpret_cast<uint8_t*>(bytes.data()), int64_t(length), offset, 2);
      EXPECT_EQ(bytes, plain.substr(0, length)) << offset << " " << length;
    }
  }
}

// A file shorter than its stated length: the failed read ends the input,
// so a loop until M4Eof stops.
TEST_F(ImportInput, AFailedReadEndsTheInput) {
  std::string text;
  for (int i = 0; i < 2000; i++) text += "f\t\r";
  Input in(text, 0, int64_t(text.size()) + 100000);
  int fields = 0;
  while (!M4Eof() && fields < 100000) {
    Input::Field();
    M4SkipToEOL();
    fields++;
  }
  EXPECT_TRUE(M4Eof());
  EXPECT_LE(fields, 2001);
}

// The window: a text in memory read in place of the file (and the file
// read again after it), a window disposed of or emptied mid-read.
TEST_F(ImportInput, TheWindowReadsATextInMemoryAndIsRefilledWhenEmptied) {
  const std::string text = "mem\tory\r";
  {
    ImportTextSource source(text.data(), text.size(), "text");  // opens an input of its own
    ASSERT_TRUE(ImportInputIsOpen());
    EXPECT_EQ(GetImporTextPointer(4), text.data() + 4);
    EXPECT_EQ(GetImporTextPointer(text.size() + 1), nullptr);
    EXPECT_EQ(Input::Field(), "mem");
    EXPECT_EQ(Input::Field(), "ory");
  }
  EXPECT_FALSE(ImportInputIsOpen());
  Input in("file\tbytes\tmore\r");
  ASSERT_TRUE(in.opened());
  EXPECT_EQ(Input::Field(), "file");
  {
    ImportTextSource source(text.data(), text.size(), "text");
    EXPECT_EQ(Input::Field(), "mem");
  }
  EXPECT_EQ(GetImporTextPointer(0), nullptr);
  EXPECT_EQ(Input::Field(), "bytes");  // the file's window, not the text's
  DisposeImportBuffer();
  EXPECT_EQ(Input::Field(), "more");  // a window is allocated again
  SetImportPosition(0);
  SetImportText(text.data(), 4);
  EXPECT_EQ(GetImportEOF(), 4u);
  EXPECT_EQ(Input::Field(), "mem");
  SetImportText(nullptr, 0);
}

// A script's import code page converts the fields the window readers give
// (none while imports read UTF-8).
TEST_F(ImportInput, FieldsAreConvertedFromTheImportCodePage) {
  chartest::Save();
  chartest::UseRealTables(0);
  unsigned char name[] = "\x0aISO-8859-1";
  SetImportCodePage(GetThreadExec(), FindMapToUC(nullptr, name));
  SetImportUtf8(false);
  {
    Input in("caf\xE9\tna\xEFve\t");
    EXPECT_EQ(Input::Fixed(), "caf\xC3\xA9");
    SetImportUtf8(true);
    EXPECT_NE(Input::Fixed(), "na\xC3\xAFve");
  }
  SetImportUtf8(false);
  SetImportCodePage(GetThreadExec(), nullptr);
  chartest::Restore();
}

// A byte of the code page is converted wherever it stands in a field of
// several words; a field of ASCII alone stays as it is.
TEST_F(ImportInput, CodePageBytesAreFoundAnywhereInAField) {
  chartest::Save();
  chartest::UseRealTables(0);
  unsigned char name[] = "\x0aISO-8859-1";
  const uint8_t* map = FindMapToUC(nullptr, name);
  EXPECT_NE(map, nullptr);
  const std::string ascii(23, 'a');
  std::string same = ascii;
  ImportBytesToUtf8(same, map);
  EXPECT_EQ(same, ascii);
  for (size_t at : {size_t(0), size_t(7), size_t(8), size_t(15), size_t(16), size_t(22)}) {
    std::string field = ascii;
    field[at] = '\xE9';
    ImportBytesToUtf8(field, map);
    std::string want = ascii;
    want.replace(at, 1, "\xC3\xA9");
    EXPECT_EQ(field, want) << at;
  }
  chartest::Restore();
}

// The language-mode look-ahead: the mode after eight lines and four texts
// of the first "company4" section (an invalid one is English), the
// position put back; nothing without such a section.
TEST_F(ImportInput, LanguageModeLookAhead) {
  const std::string lines = "1\r2\r3\r4\r5\r6\r7\r";
  struct Case {
    std::string text;
    bool found;
    int mode;
  } cases[] = {
      {"tb\t\r\rcompany4\t\r" + lines + "Name\tStreet\tTown\tLand\t32\t\rcompany4\t\r" + lines + "a\tb\tc\td\t5\t\r",
       true, 32},
      {"company4\t\r" + lines + "Name\tStreet\tTown\tLand\t20\t\r", true, 0},
      {"tb\t\rcompany\t\r" + lines + "Name\tStreet\tTown\tLand\t32\t\r", false, -1},
  };
  for (const Case& c : cases) {
    Input in("x\t\r" + c.text);
    ASSERT_TRUE(in.opened());
    M4SkipToEOL();
    const uint64_t start = GetImportPosition();
    int mode = -1;
    EXPECT_EQ(NextLangMode(mode), c.found) << c.text;
    EXPECT_EQ(mode, c.mode) << c.text;
    EXPECT_EQ(GetImportPosition(), start);
  }
}

class ImportIntoTextTest : public dbfixture::DbTest {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "NoteVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Head", M4TextField},
             {RecordField, "Body", M4TextField}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  }
};

TEST_F(ImportIntoTextTest, TheLineGoesIntoTheTextFieldsInOrder) {
  FileDesc2* reg = NameToVc(ggp, "NoteVc");
  dbfixture::Rec r(reg);
  Input in(std::string("one<TB>\ttw\0o\rlater\t", 19));
  ASSERT_TRUE(ImportIntoText(reg, r.p()));
  auto text = [&](const char* name) {
    M4Handle h = GetSlot(static_cast<char*>(r.p()) + FieldNameDescC(reg, name)->fo);
    return std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
  };
  EXPECT_EQ(text("Head"), "one<TB>");  // raw: no escapes
  EXPECT_EQ(text("Body"), "two");
  EXPECT_FALSE(ImportIntoText(reg, r.p()));  // the line has ended
}

}  // namespace impinput_test
