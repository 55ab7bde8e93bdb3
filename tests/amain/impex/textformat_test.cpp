// The record form of text backups in memory: every field form written and
// read back, customisation lines, hostile values read as far as they are
// sound, the scrambled export buffer, the year shift of a backup, the one
// import at a time and record ids too long to build.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "accounting/a4dbtextbackup.h"
#include "amain/records/dbfixture.h"
#include "base/m4hand.h"
#include "records/m4fieldmat.h"
#include "impex/i4escape.h"
#include "impex/i4import.h"
#include "impex/i4regread.h"
#include "impex/i4runs.h"
#include "impex/i4scramble.h"
#include "impex/i4tbimport.h"
#include "impex/i4textout.h"
#include "links/l4recid.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "testenv.h"
#include "testtext.h"

namespace textformat_test {

using dbfixture::Rec;

// Writes through an export file held in memory; the text it gathered.
template <typename Write>
std::string FormatWritten(Write&& write) {
  ExpFile* mem = NewExpFile(-1);
  ExpFile* saved = CurrentExpFile();
  SelectExpFile(mem);
  write();
  std::string text = mem->buffer;
  SelectExpFile(nullptr);
  (void)DisposeExpFile(mem);
  SelectExpFile(saved);
  return text;
}

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

std::string HandleBytes(void* field) {
  M4Handle h = GetSlot(field);
  const int n = HandleSize(h);
  return n > 0 ? std::string(reinterpret_cast<const char*>(h), size_t(n)) : std::string();
}

void SetHandle(void* field, const std::string& bytes) {
  SetSlot(field, bytes.empty() ? nullptr : M4HandleFromMem(bytes.data(), int(bytes.size())));
}

class TextFormat : public dbfixture::DbTest {
 protected:
  FileDesc2* forms = nullptr;
  FileDesc2* nest = nullptr;

  void DeclareTestRegisters() override {
    using namespace dictdecl;
    // A register whose records may hold a record of their own kind.
    Declare({{RecordBegin, "TbNestVc", M4NoType, 0, "", "tbnest"},
             {RecordField, "Code", M4Str, 20},
             {RecordField, "Inner", M4PackedMatrix, 0, "TbNestVc"},
             {MainKeyBegin, "Code"},
             {KeySegment, "Code"},
             {EndRecord}});
    nest = NameToVc(ggp, "TbNestVc");
    ASSERT_NE(nest, nullptr);
    Declare({{RecordBegin, "TbFormsVc", M4NoType, 0, "", "tbforms"},
             {RecordField, "Code", M4Str, 250},
             {RecordField, "Data", M4Blob},
             {RecordField, "Lang", M4MlStr, 250},
             {RecordField, "Nothing", M4Dummy},
             {RecordField, "Day", M4Date},
             {RecordField, "Extra", M4Str, 20},
             {RecordField, "More", M4Long},
             {MainKeyBegin, "Code"},
             {KeySegment, "Code"},
             {EndRecord}});
    forms = NameToVc(ggp, "TbFormsVc");
    ASSERT_NE(forms, nullptr);
    // "Extra" and "More" were added by a later definition under "X".
    for (const char* name : {"Extra", "More"}) {
      FieldDesc* f = const_cast<FieldDesc*>(FieldNameDescC(forms, name));
      ASSERT_NE(f, nullptr);
      f->originTag[0] = 1;
      f->originTag[1] = 'X';
    }
  }
  void TearDown() override {
    SetImportBase64(true);
    SetExportYearShift(0);
    DbTest::TearDown();
  }
  // Reads one record of the text into r.
  bool Read(const std::string& text, Rec& r) {
    M4ImportText in = M4ILStart(text.data(), text.size());
    return RegisterRead(forms, r.p(), in);
  }
};

TEST_F(TextFormat, EveryFieldFormIsWrittenAndReadBack) {
  struct Case {
    const char* what;
    std::string blob;
    std::string lang;
  } cases[] = {
      {"three bytes", std::string("\x01\x02\x03", 3), "plain"},
      // Longer than any plain value may be: written whole.
      {"long values", std::string(1000, '\xA5') + std::string("\0\t\r", 3), std::string(400, 'm') + "\t\r"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    Rec r(forms);
    r.set("Code", "K1");
    SetHandle(r.at("Data"), c.blob);
    r.set("Lang", c.lang);
    r.set("Extra", "ex");
    r.l("More") = 7;
    bool written = false;
    const std::string text = FormatWritten([&] { written = OutXRegister(forms, r.p()); });
    ASSERT_TRUE(written) << c.what;
    const std::string blob64 = TBBase64Encode(c.blob.data(), c.blob.size());
    const std::string lang64 = TBBase64Encode(c.lang.data(), c.lang.size());
    // The base fields, then the line of the fields added under "X".
    EXPECT_EQ(text, "K1\t" + blob64 + "\t" + lang64 + "\t\t\t\r$%^!:\tX\tex\t7\t") << c.what;
    Rec back(forms);
    ASSERT_TRUE(Read(text + "\r", back)) << c.what;
    EXPECT_EQ(Text(back.s("Code")), "K1");
    EXPECT_EQ(HandleBytes(back.at("Data")), c.blob) << c.what;
    EXPECT_EQ(Text(back.s("Lang")), c.lang) << c.what;
    EXPECT_EQ(Text(back.s("Extra")), "ex") << c.what;
    EXPECT_EQ(back.l("More"), 7) << c.what;
  }
  // The form of a three-byte blob.
  EXPECT_EQ(TBBase64Encode("\x01\x02\x03", 3), "AQID");
}

// A packed matrix travels as the Base64 of the nested text of its record;
// a file that nests them deeper than eight levels is read to eight.
TEST_F(TextFormat, PackedMatricesNestToABound) {
  hstring inner;
  inner.copyc("Inner");
  Rec in(nest), out(nest);
  in.set("Code", "K2");
  out.set("Code", "K1");
  ASSERT_EQ(PackRecordFieldMatrix(out.p(), nest, inner, nest, in.p()), FieldMatrixResult::kDone);
  const std::string text = FormatWritten([&] { (void)OutXRegister(nest, out.p()); });
  const std::string nested = "tbnest\t\rK2\t\t";
  EXPECT_EQ(text, "K1\t" + TBBase64Encode(nested.data(), nested.size()) + "\t");
  Rec back(nest);
  M4ImportText reader = M4ILStart(text.data(), text.size());
  ASSERT_TRUE(RegisterRead(nest, back.p(), reader));
  Rec got(nest);
  ASSERT_EQ(UnpackRecordFieldMatrix(back.p(), nest, inner, nest, got.p()), FieldMatrixResult::kDone);
  EXPECT_EQ(Text(got.s("Code")), "K2");

  // Twelve levels: K0 holds K1, which holds K2, ...
  std::string level;
  for (int n = 12; n >= 1; n--)
    level = "tbnest\t\rK" + std::to_string(n) + "\t" + TBBase64Encode(level.data(), level.size()) + "\t\r";
  const std::string file = "K0\t" + TBBase64Encode(level.data(), level.size()) + "\t\r";
  LogCapture log;
  Rec top(nest);
  M4ImportText deep = M4ILStart(file.data(), file.size());
  ASSERT_TRUE(RegisterRead(nest, top.p(), deep));
  int levels = 0;
  Rec at(nest);
  CopyPost(nest, top.p(), at.p());
  while (true) {
    Rec next(nest);
    if (UnpackRecordFieldMatrix(at.p(), nest, inner, nest, next.p()) != FieldMatrixResult::kDone ||
        Text(next.s("Code")).empty())
      break;
    levels++;
    EXPECT_EQ(Text(next.s("Code")), NumberedText("K", levels));
    CopyPost(nest, next.p(), at.p());
  }
  EXPECT_EQ(levels, kPackedNestingMax);
  EXPECT_EQ(log.count("packed matrices nested deeper than 8"), 1) << log.text();
}

TEST_F(TextFormat, ABlankHeaderIsNotWritten) {
  LogCapture log;
  Rec r(forms);
  SetHandle(r.at("Data"), "only binary");
  bool written = true;
  EXPECT_EQ(FormatWritten([&] { written = OutXRegister(forms, r.p()); }), "");
  EXPECT_FALSE(written);
  EXPECT_EQ(log.count("record TbFormsVc skipped from export, completely blank header"), 1) << log.text();
}

// Hostile values: lengths beyond the text, negative lengths, Base64 that
// does not decode, a missing customisation line. The rest of the record
// is read.
TEST_F(TextFormat, HostileValuesAreReadAsFarAsTheyAreSound) {
  LogCapture log;
  struct Case {
    const char* text;
    bool base64;
    std::string blob;
    const char* extra;
  } cases[] = {
      {"K1\tblocksize\t3\tabc\t\t\t\t\r$%^!:\tX\tex\t1\t\r", false, "abc", "ex"},
      {"K1\tblocksize\t999999999\tabc\t\t\t\r$%^!:\tX\tex\t1\t\r", false, "", "ex"},
      {"K1\tblocksize\t-5\tabc\t\t\t\r", false, "", ""},
      {"K1\tblocksize\t3\t", false, "", ""},
      {"K1\t!!notbase64\t\t\t\t\r$%^!:\tX\tex\t1\t\r", true, "", "ex"},
      {"K1\tQUJD\t\t\t\t\r$%^!:\tY\tex\t1\t\r", true, "ABC", ""},
      {"K1\tQUJD\t\t\t\t\r", true, "ABC", ""},
  };
  for (const Case& c : cases) {
    SetImportBase64(c.base64);
    Rec r(forms);
    ASSERT_TRUE(Read(c.text, r)) << c.text;
    EXPECT_EQ(Text(r.s("Code")), "K1") << c.text;
    EXPECT_EQ(HandleBytes(r.at("Data")), c.blob) << c.text;
    EXPECT_EQ(Text(r.s("Extra")), c.extra) << c.text;
  }
  EXPECT_EQ(log.count("is refused"), 3) << log.text();
}

TEST_F(TextFormat, EscapeGroupsStayInsideTheirField) {
  struct Case {
    int mode;
    const char* text;
    const char* read;
  } cases[] = {
      {2, "a<1", "a<1"},          // a group cut short by the field's end
      {2, "<zz>x", "<zz>x"},      // no digits: stays as written
      {2, "<07><60>", "\x07<"},
      {1, "\\xZZ", "\\xZZ"},      // malformed: stays as written
      {1, "\\u12", "u12"},        // cut short: the letter
      {1, "\\x41", "A"},
  };
  for (const Case& c : cases) EXPECT_EQ(FixupImportEscapes(c.text, c.mode), c.read) << c.text;
  struct Line {
    const char* text;
    std::string read;
  } lines[] = {
      {"a<00>b<TB><3", "a b\t<3"},
      {"<<CR>x", "<\rx"},         // a "<" before a group
      {"ab<LF>", "ab\n"},          // a group ending the line
      {"<31><09><13>", "\x1f<09><13>"},  // a tab or line end only by name
      {"x<CR", "x<CR"},
      {"no groups", "no groups"},
  };
  for (const Line& l : lines) EXPECT_EQ(DecodeTextFieldLine(l.text), l.read) << l.text;
}

TEST_F(TextFormat, ScramblingIsItsOwnInverseAndLeavesTheFirstTenBytes) {
  const std::string plain = std::string("en=2\t\rxb\t\r\r\rformat\t\r").append(300, 'q');
  for (int mode : {1, 2}) {
    std::string s = plain;
    ScrambleBytes(reinterpret_cast<uint8_t*>(s.data()), int64_t(s.size()), 0, mode);
    EXPECT_EQ(s.substr(0, 10), plain.substr(0, 10)) << mode;
    EXPECT_NE(s.substr(10), plain.substr(10)) << mode;
    // In pieces at their offsets, as a buffered writer transforms it.
    std::string again = s;
    ScrambleBytes(reinterpret_cast<uint8_t*>(again.data()), 100, 0, mode);
    ScrambleBytes(reinterpret_cast<uint8_t*>(again.data()) + 100, int64_t(again.size()) - 100, 100, mode);
    EXPECT_EQ(again, plain) << mode;
  }
  // Mode 2 depends on the offset: a run of equal bytes does not stay one.
  std::string s(64, '\0');
  ScrambleBytes(reinterpret_cast<uint8_t*>(s.data()), 64, 10, 2);
  EXPECT_NE(s.find_first_not_of(s[0]), std::string::npos);
}

// A field goes out escaped by the thread's mode, the cut to 255 bytes
// made first: a control byte past the cut is never seen.
TEST_F(TextFormat, ExportFieldsAreEscapedByTheModeAfterTheCut) {
  struct Case {
    int mode;
    std::string text, written;
  };
  const Case cases[] = {
      {0, "plain", "plain\t"},
      {0, "a\tb\rc", "abc\t"},
      {1, "a\tb\\", "a\\x09b\\\\\t"},
      {2, "<a>", "<60>a<62>\t"},
      {7, "a\tb", "a\tb\t"},
      {0, std::string(255, 'q') + "\r", std::string(255, 'q') + "\t"},
      {1, std::string(254, 'q') + "\t", std::string(254, 'q') + "\\x09\t"},
  };
  for (const Case& c : cases) {
    const std::string path = tmp.file("field.txt");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ExpFile* f = NewExpFile(fd);
    SelectExpFile(f);
    SetEscapeMode(c.mode);
    ExpField(c.text);
    EXPECT_TRUE(DisposeExpFile(f));
    EXPECT_EQ(ReadWholeFile(path), c.written) << c.mode << " " << c.text.size();
  }
  SetEscapeMode(0);
}

// The export file scrambles from the offset it is told and remembers a
// failed write (a full device).
TEST_F(TextFormat, TheExportFileScramblesAndReportsAFailedWrite) {
  const std::string path = tmp.file("out.txt");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "en=2\t\rxb\t\r", 10), 10);
  ExpFile* f = NewExpFile(fd);
  SetExpFileScramble(f, 2, 10);
  SelectExpFile(f);
  const std::string body = std::string(25000, 'z') + "\r";
  ExpField(body);
  EXPECT_TRUE(DisposeExpFile(f));
  std::string text = ReadWholeFile(path);
  ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, 2);
  // The value is cut to 255 bytes and the CR dropped (escape mode 0).
  EXPECT_EQ(text, "en=2\t\rxb\t\r" + std::string(255, 'z') + "\t");

  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  ExpFile* g = NewExpFile(full);
  SetExpFileScramble(g, 2, 10);
  SelectExpFile(g);
  for (int i = 0; i < 100; i++) ExpFieldWhole(std::string(200, 'y'));
  EXPECT_FALSE(DisposeExpFile(g));
}

TEST_F(TextFormat, TheYearShiftIsTheBackupsOwn) {
  SetThreadCompno(1);
  Rec r(forms);
  r.set("Code", "D1");
  m4date day{};
  day.year = 2020;
  day.month = 3;
  day.day = 1;
  std::memcpy(r.at("Day"), &day, sizeof day);
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(forms, r.p(), &id, &error, -1)) << error;
  SetExportYearShift(2);
  const std::string file = tmp.file("shift.txt");
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const int saved = GetThreadExportFile();
  SetThreadExportFile(fd);
  record criteria;
  EXPECT_TRUE(DoDatabaseTB(criteria));
  SetThreadExportFile(saved);
  close(fd);
  std::string text = ReadWholeFile(file);
  ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, 2);
  EXPECT_NE(text.find("D1\t\t\t\t2022-03-01\t"), std::string::npos) << text;
  // Over when the backup is: a later export writes dates as they are.
  EXPECT_EQ(ExportYearShift(), 0);
}

TEST_F(TextFormat, OnlyOneImportReadsAtATime) {
  LogCapture log;
  const std::string text = "tbforms\t\rK9\t\t\t\t\t\r\r\r";
  ASSERT_TRUE(BeginImportRun("first.txt"));
  EXPECT_FALSE(ImportTextBackup(text.data(), text.size(), "second.txt", nullptr));
  EXPECT_EQ(log.count("ERROR: Opening an import file while another import is already running: second.txt"), 1)
      << log.text();
  EndImportRun();
  TextBackupImport outcome;
  EXPECT_TRUE(ImportTextBackup(text.data(), text.size(), "third.txt", &outcome));
  EXPECT_EQ(outcome.records, 1);
}

// Files of every encoding mode are read: plain, "enq" (mode 1) and
// "en=2", each scrambled from offset 10 on.
TEST_F(TextFormat, FilesOfEveryEncodingModeAreRead) {
  int key = 0;
  struct Case {
    const char* prologue;
    int mode;
  } cases[] = {{"", 0}, {"enq\t\rtb\t\r", 1}, {"en=2\t\rtb\t\r", 2}, {"en=1\t\rtb\t\r", 1}};
  for (const Case& c : cases) {
    std::string text = c.prologue + ("\r\rtbforms\t\rM" + std::to_string(key++) + "\t\t\t\t\t\t\r\r\r");
    ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, c.mode);
    TextBackupImport outcome;
    ASSERT_TRUE(ImportTextBackup(text.data(), text.size(), "modes.txt", &outcome)) << c.prologue;
    EXPECT_EQ(outcome.records, 1) << c.prologue;
    EXPECT_EQ(outcome.complete, c.mode != 0) << c.prologue;
  }
}

// A file that cannot be read (here a folder, which is not even opened:
// only regular files are) ends the input at once, logged; the import does
// not wait for more.
TEST_F(TextFormat, AReadFailureEndsTheInput) {
  LogCapture log;
  hstring name;
  name.copyc(tmp.path().c_str());
  EXPECT_FALSE(Do2Import("AutIn", name, false, false));
  EXPECT_EQ(log.count("Not a regular file, not opened"), 1) << log.text();
  EXPECT_EQ(log.count("cannot be read"), 1) << log.text();
}

TEST_F(TextFormat, ARecordIdTooLongIsRefusedNotFatal) {
  LogCapture log;
  Rec r(forms);
  r.set("Code", std::string(200, 'k'));
  hstring id;
  EXPECT_FALSE(BuildRecordIdStrH(forms, 1, r.p(), id));
  EXPECT_EQ(id.length(), 0);
  EXPECT_EQ(log.count("record id of TbFormsVc is longer than 120 bytes"), 1) << log.text();
  r.set("Code", std::string(100, 'k'));
  EXPECT_TRUE(BuildRecordIdStrH(forms, 1, r.p(), id));
  EXPECT_GT(id.length(), 100);
}

// An uploaded file for the server's import: a complete backup replaces
// the users and access groups, so it needs the right "AdminClient"; other
// files do not.
TEST_F(TextFormat, AFullBackupUploadNeedsTheAdministratorsRight) {
  LogCapture log;
  const std::string full = tmp.file("full.txt"), partial = tmp.file("partial.txt"), plain = tmp.file("plain.txt");
  WriteFile(full, "en=2\t\rtb\t\r\r\r");
  WriteFile(partial, "en=2\t\rxb\t\r\r\r");
  WriteFile(plain, "tbforms\t\rK1\t\r\r\r");
  EXPECT_TRUE(IsFullBackupFile(full));
  EXPECT_FALSE(IsFullBackupFile(partial));
  EXPECT_FALSE(IsFullBackupFile(plain));
  // This thread serves no logged-in user.
  EXPECT_FALSE(ServerImportAllowed(full));
  EXPECT_EQ(log.count("refused: the session's user lacks the right AdminClient"), 1) << log.text();
  EXPECT_TRUE(ServerImportAllowed(partial));
  EXPECT_TRUE(ServerImportAllowed(plain));
}

}  // namespace textformat_test
