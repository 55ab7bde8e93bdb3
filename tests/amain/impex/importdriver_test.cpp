// The import driver over real files: a large scrambled backup read through
// the import input's window, searches near a file's start, one register or
// text field or packed record read from the open input, and old record
// versions written and read back through the record history.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4baseenv.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "defs/d8usererr.h"
#include "engine/d4byteturn.h"
#include "engine/d4open.h"
#include "engine/d4pack.h"
#include "impex/i4history.h"
#include "impex/i4impinput.h"
#include "impex/i4import.h"
#include "impex/i4regexport.h"
#include "impex/i4regread.h"
#include "impex/i4scramble.h"
#include "impex/i4tbimport.h"
#include "impex/i4textout.h"
#include "records/m4dbread.h"
#include "records/m4convert.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "testenv.h"
#include "testtext.h"

namespace importdriver_test {

using dbfixture::Rec;

class ImportDriver : public dbfixture::OwnRegistersDbTest {
 protected:
  FileDesc2* notes = nullptr;
  FileDesc2* hist = nullptr;
  int file = -1;

  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    Declare({{RecordBegin, "NoteVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 40},
             {RecordField, "Body", M4TextField}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "RHistVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "RecidStr", M4Str, 120},
             {RecordField, "User", M4Str, 20}, {RecordField, "Math", M4Blob}, {MainKeyBegin, "Main"},
             {KeySegment, "RecidStr"}, {KeySegment, "SerNr"}, {KeyBegin, "RecidStr"}, {KeySegment, "RecidStr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    notes = NameToVc(ggp, "NoteVc");
    hist = NameToVc(ggp, "RHistVc");
    ASSERT_TRUE(notes && hist);
    CreateDatabase();
  }
  void TearDown() override {
    Close();
    OwnRegistersDbTest::TearDown();
  }
  // Opens the text (written to a file) as the import input and reads its
  // first tag line.
  void Open(const std::string& text) {
    const std::string path = tmp.file("input.txt");
    WriteFile(path, text);
    hstring name;
    name.copyc(path.c_str());
    ASSERT_EQ(ImpOpen(name, &file), 0);
    StartImport();
    GetTyps(false);
  }
  void Close() {
    if (file < 0) return;
    ImportInputClose();
    close(file);
    file = -1;
  }
  std::string Tag() {
    const hstring& t = GetThreadTypsRef();
    return std::string(t.data() ? t.data() : "", size_t(t.length()));
  }
  static std::string Body(FileDesc2* reg, void* image) {
    M4Handle h = GetSlot(static_cast<char*>(image) + FieldNameDescC(reg, "Body")->fo);
    return h ? std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h))) : std::string();
  }
  bool Read(int32_t serial, Rec& r) {
    RecordClear(notes, r.p());
    r.l("SerNr") = serial;
    int32_t recid = -1, position = -1;
    return m4_ReadFirstLPMain(notes, r.p(), 1, 1, &recid, &position);
  }
  void Store(int32_t serial, const std::string& name) {
    Rec r(notes);
    r.l("SerNr") = serial;
    r.set("Name", name);
    ASSERT_TRUE(RecordInsert(notes, r.p()));
  }
};

// A scrambled backup of almost 2 MB is read through the input's window (far
// more than one read and than one window release) into the database
// whole; the input is closed afterwards.
TEST_F(ImportDriver, ALargeScrambledBackupIsReadThroughTheInputWindow) {
  constexpr int kRecords = 8000;
  std::string text = "en=2\t\rtb\t\rNoteVc\t\r";
  const std::string line(50, 'x');
  for (int i = 1; i <= kRecords; i++) {
    text += std::to_string(i) + "\tnote " + std::to_string(i) + "\t\r";
    for (int k = 0; k < 4; k++) text += line + "<CR>\t\r";
    text += std::to_string(i) + "\t\r\r";
  }
  text += "\r";
  ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()) + kScramblePlainBytes,
                int64_t(text.size()) - kScramblePlainBytes, kScramblePlainBytes, 2);
  ASSERT_GT(text.size(), size_t(3) << 19);
  const std::string path = tmp.file("large.txt");
  WriteFile(path, text);
  hstring name;
  name.copyc(path.c_str());
  LogCapture log;
  // One commit at the end (the program holds the database around an
  // import itself).
  m4_DBHold();
  const bool imported = Do2Import("AutIn", name, false, false);
  (void)m4_DBFlush();
  ASSERT_TRUE(imported) << log.text();
  EXPECT_FALSE(ImportInputIsOpen());
  EXPECT_EQ(log.count("imported " + path + ": 8000 records"), 1) << log.text();
  for (int32_t serial : {1, 4097, kRecords}) {
    Rec r(notes);
    ASSERT_TRUE(Read(serial, r)) << serial;
    EXPECT_EQ(r.str("Name"), "note " + std::to_string(serial));
    const std::string row = line + "\r";
    EXPECT_EQ(Body(notes, r.p()), row + row + row + row + std::to_string(serial));
  }
}

// The person who ran an import is told its counts and the first record
// not stored by its line in the file, counted in the plain text whether
// the file is plain or scrambled; a file that cannot be read is refused.
TEST_F(ImportDriver, TheOutcomeToldNamesTheFirstRefusedRecordByItsLine) {
  // Lines 4 to 6 store a note; lines 7 to 9 bring the same note again.
  const auto records = [](const std::string& serial) {
    return "NoteVc\t\r" + serial + "\tfirst\t\rb\t\r\r" + serial + "\tagain\t\rb\t\r\r\r";
  };
  struct Case {
    const char* name;
    std::string text;
    bool scrambled;
  } cases[] = {{"plain.txt", "format\t1\r\r" + records("1"), false},
                 {"scrambled.txt", "en=2\t\rtb\t\r" + records("2"), true}};
  for (Case& c : cases) {
    if (c.scrambled)
      ScrambleBytes(reinterpret_cast<uint8_t*>(c.text.data()) + kScramblePlainBytes,
                    int64_t(c.text.size()) - kScramblePlainBytes, kScramblePlainBytes, 2);
    const std::string path = tmp.file(c.name);
    WriteFile(path, c.text);
    hstring name;
    name.copyc(path.c_str());
    LogCapture log;
    (void)Do2Import("AutIn", name, false, false);
    UserErrorCollection told;
    TellImportOutcome(path);
    ASSERT_EQ(told.collected().messages.size(), 1u) << c.name << log.text();
    EXPECT_EQ(told.collected().number, kImportPartMessage) << c.name;
    EXPECT_EQ(told.collected().text, std::string(c.name) +
                                         ": 2 records read, 1 stored, 1 refused; line 7: a record of NoteVc was not stored")
        << log.text();
  }
  UserErrorCollection told;
  hstring none;
  EXPECT_FALSE(Do2Import("AutIn", none.copyc(tmp.file("none.txt").c_str()), false, false));
  TellImportOutcome(tmp.file("none.txt"));
  EXPECT_EQ(told.collected().number, kImportRefusedMessage);
  EXPECT_EQ(told.collected().text, "none.txt: it cannot be read (No such file or directory)");
}

// A write refused for a full disk ends the input of any import (here a
// script's register import) at its next read; the end of the hold gives
// the records up, and the database goes on.
TEST_F(ImportDriver, AFullDiskEndsTheInputOfAScriptsImport) {
  std::string text = "x\t\rNoteVc\t\r";
  for (int i = 1; i <= 1200; i++) text += std::to_string(i) + "\tnote " + std::to_string(i) + "\t\r\r";
  text += "\rnext\t\r";
  ASSERT_GT(text.size(), size_t(3 * kImportWindowBytes));
  ASSERT_NO_FATAL_FAILURE(Open(text));
  NextTyps(false);
  ASSERT_EQ(Tag(), "NoteVc");
  LogCapture log;
  m4_DBHold();
  ASSERT_TRUE(D4RefuseWrites(ENOSPC, "the database file"));
  hstring reg, tag;
  RegisterImport(reg.copyc("NoteVc"), tag.copyc("NoteVc"), false);
  EXPECT_TRUE(ImportInputReadFailed());
  EXPECT_EQ(log.count("input.txt: the disk is full, the input ends at offset "), 1) << log.text();
  Rec r(notes);
  EXPECT_FALSE(Read(1200, r));
  (void)m4_DBFlush();
  EXPECT_EQ(log.count("The changes since the last commit were given up for the full disk"), 1) << log.text();
  EXPECT_FALSE(Read(1, r));
  ASSERT_NO_FATAL_FAILURE(Store(7, "after"));
  ASSERT_TRUE(Read(7, r));
  EXPECT_EQ(r.str("Name"), "after");
}

TEST_F(ImportDriver, SearchesLookAtTheFirstTwoHundredTagLines) {
  struct Case {
    int before;  // tag lines ahead of the one looked for
    bool found;
  };
  for (const Case c : {Case{0, true}, Case{199, true}, Case{200, false}}) {
    std::string text;
    for (int i = 0; i < c.before; i++) text += "filler\t1\t\r";
    text += "cyblock2\t\rcommentstring\t\rmonthly backup\t\r\r";
    ASSERT_NO_FATAL_FAILURE(Open(text));
    EXPECT_EQ(SeekFileForTag("cyblock2"), c.found) << c.before;
    Close();
    ASSERT_NO_FATAL_FAILURE(Open(text));
    std::string comment;
    // The comment's tag stands one line further on.
    EXPECT_EQ(Search2File(&comment), c.before < 199) << c.before;
    EXPECT_EQ(comment, c.before < 199 ? "monthly backup" : "");
    Close();
  }
}

// A script's import: the register's records after its tag line, then the
// next tag line read.
TEST_F(ImportDriver, RegisterImportReadsOneSectionAndTheNextTag) {
  ASSERT_NO_FATAL_FAILURE(Open("x\t\rNoteVc\t\r1\tone\t\r\r2\ttwo\t\rbody<TB>2\t\r\r\rnext\t\r"));
  NextTyps(false);
  ASSERT_EQ(Tag(), "NoteVc");
  hstring reg, tag;
  RegisterImport(reg.copyc("NoteVc"), tag.copyc("NoteVc"), false);
  EXPECT_EQ(Tag(), "next");
  Rec r(notes);
  ASSERT_TRUE(Read(1, r));
  EXPECT_EQ(r.str("Name"), "one");
  ASSERT_TRUE(Read(2, r));
  EXPECT_EQ(Body(notes, r.p()), "body\t2");
}

TEST_F(ImportDriver, ATextFieldAndAPackedRecordAreReadFromTheInput) {
  // The lines after the current one up to the blank line: groups decode,
  // "<00>" is a space, CR LF and a lone LF end a line as CR does.
  ASSERT_NO_FATAL_FAILURE(Open("hdr\t\rab<CR>\t\rcd<TB>e\t\r<00>\t\rf<CR><LF>g<LF>\t\r\rafter\t\r"));
  Rec r(notes);
  ReadTextField(r.p(), FieldNameDescC(notes, "Body")->fo);
  EXPECT_EQ(Body(notes, r.p()), "ab\rcd\te f\rg\r");
  NextTyps(false);
  EXPECT_EQ(Tag(), "after");
  Close();

  const std::string packed = "NoteVc\t\r5\tfive\t\rtext\t\r\r";
  const std::string other = "RHistVc\t\r5\t\t\r";
  ASSERT_NO_FATAL_FAILURE(Open(TBBase64Encode(packed.data(), packed.size()) + "\t" +
                               TBBase64Encode(other.data(), other.size()) + "\t" + TBBase64Encode("abc", 3) +
                               "\t\r"));
  SetImportPosition(0);
  ASSERT_TRUE(ReadPackedMatrix(notes, r.p()));
  EXPECT_EQ(r.l("SerNr"), 5);
  EXPECT_EQ(r.str("Name"), "five");
  EXPECT_EQ(Body(notes, r.p()), "text");
  // A packed record of another register is refused; the record is kept.
  LogCapture log;
  EXPECT_FALSE(ReadPackedMatrix(notes, r.p()));
  EXPECT_EQ(r.str("Name"), "five");
  EXPECT_EQ(log.count("holds no record of NoteVc"), 1) << log.text();
  M4Handle bytes = nullptr;
  ASSERT_TRUE(ReadBase64BytesToHandle(&bytes));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size_t(HandleSize(bytes))), "abc");
  m4free(bytes);
}

TEST_F(ImportDriver, ExportCountsAreLoggedPerRegisterOnce) {
  EXPECT_EQ(LogRegName(notes, 12, -1), "NoteVc 12");
  const auto verbosity = ggp->verbosity;
  ggp->verbosity = kVerbVerbose;
  LogCapture log;
  NoteRegisterExport(notes, 12, 30);
  NoteRegisterExport(notes, 3, 4);
  NoteRegisterExport(hist, 5, 0);  // no duration: not logged
  LogRegisterExports();
  LogRegisterExports();
  ggp->verbosity = verbosity;
  EXPECT_EQ(log.count("NoteVc 15 records in 3.4 seconds"), 1) << log.text();
  EXPECT_EQ(log.count("RHistVc"), 0) << log.text();
}

TEST_F(ImportDriver, ViewNamesStandForRegisters) {
  EXPECT_EQ(GetViewVc("NoteView"), notes);
  EXPECT_EQ(GetViewVc("NoteVIEW"), notes);
  EXPECT_EQ(GetViewVc("NoteVc"), notes);
  EXPECT_EQ(GetViewVc("View"), nullptr);
  EXPECT_EQ(GetViewVc(""), nullptr);
}

// The old version a history entry holds is read, written as
// "NoteVcHistory" with the entry's number and read back into the entry.
TEST_F(ImportDriver, OldVersionsAreWrittenAndReadBackIntoTheirEntries) {
  Store(1, "old name");
  Rec old(notes);
  ASSERT_TRUE(Read(1, old));
  record entry(hist);
  hstring id;
  record(notes, old.p(), nullptr).get_recid(1, id);
  entry.set_string("RecidStr", id);
  entry.set_long("SerNr", 7);
  Do_ByteTurnPost(notes, old.p(), kTurnToStored);
  entry.set_blob_no_dup("Math", D4RecordPack(notes, old.p()));
  Do_ByteTurnPost(notes, old.p(), kTurnToHost);
  ASSERT_TRUE(RecordInsert(hist, entry.get_dpr()));
  auto original = [&](record& e) {
    Rec out(notes);
    return m4_ReadOriginalRecord(hist, e.get_dpr(), notes, out.p()) ? out.str("Name") : std::string("(none)");
  };
  EXPECT_EQ(original(entry), "old name");
  EXPECT_FALSE(m4_ReadOriginalRecord(notes, entry.get_dpr(), notes, old.p()));

  ExpFile* mem = NewExpFile(-1);
  SelectExpFile(mem);
  EXPECT_FALSE(ExportHistory(entry.get_dpr(), 2));  // an entry of company 1 only
  EXPECT_EQ(ExportAllDBRegsOldRecords(0), 1);
  const std::string text = mem->buffer;
  SelectExpFile(nullptr);
  (void)DisposeExpFile(mem);
  ASSERT_EQ(text.rfind("NoteVcHistory\t\r7\t\r1\told name\t\r", 0), 0u) << text;

  // The entry loses its old version; the import puts it back.
  record bare = entry;
  bare.set_blob_no_dup("Math", nullptr);
  int32_t recid = -1, position = -1;
  record stored = entry;
  ASSERT_TRUE(m4_ReadFirstLPMain(hist, stored.get_dpr(), 0, 1, &recid, &position));
  ASSERT_TRUE(RecordUpdate(hist, stored.get_dpr(), bare.get_dpr(), recid));
  ASSERT_TRUE(m4_ReadFirstLPMain(hist, stored.get_dpr(), 0, 1, &recid, &position));
  EXPECT_EQ(original(stored), "(none)");
  TextBackupImport outcome;
  ASSERT_TRUE(ImportTextBackup(text.data(), text.size(), "history.txt", &outcome));
  ASSERT_TRUE(m4_ReadFirstLPMain(hist, stored.get_dpr(), 0, 1, &recid, &position));
  EXPECT_EQ(original(stored), "old name");
}

}  // namespace importdriver_test

namespace importdriver_test {

// "--stop-import-after=": the input ends at the first tag after the stop
// tag's lines.
TEST_F(ImportDriver, TheInputEndsAfterTheStopTagsLines) {
  gbasep->cmd.stopImportAfter.copyc("b");
  ASSERT_NO_FATAL_FAILURE(Open("a\t\rb\t1\t\rb\t2\t\rc\t\rd\t\r"));
  std::string seen = Tag();
  while (!M4Eof()) {
    NextTyps(true);
    seen += ',';
    seen += Tag();
  }
  gbasep->cmd.stopImportAfter.copyc("");
  EXPECT_EQ(seen, "a,b,b,");
}

}  // namespace importdriver_test
