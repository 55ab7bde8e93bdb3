// A script's own import and export files on real files: the import input
// opened for a script, read and closed (one import at a time, the format
// put back), and the export file opened without truncation, at its end
// when appending, written through the thread's export buffer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "impex/i4impinput.h"
#include "impex/i4import.h"
#include "impex/i4qslfiles.h"
#include "impex/i4textout.h"
#include "output/r4media.h"
#include "records/m4record.h"
#include "testenv.h"
#include "testtext.h"

namespace qslfiles_test {

hstring H(const std::string& text) {
  hstring h;
  h.copyc(text.c_str());
  return h;
}

std::string Field() {
  hstring text;
  M4ImpField(text, -1);
  return std::string(text.data() ? text.data() : "", size_t(text.length()));
}

class ScriptFiles : public dbfixture::OwnRegistersDbTest {
 protected:
  FileDesc2* rc = nullptr;

  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
    rc = NameToVc(ggp, "RcVc");
    ASSERT_NE(rc, nullptr);
    CreateDatabase();
  }
  void TearDown() override {
    (void)CloseExportQSLFile();
    OwnRegistersDbTest::TearDown();
  }
  std::string Made(const std::string& name, const std::string& text) {
    const std::string path = tmp.file(name);
    WriteFile(path, text);
    return path;
  }
};

TEST_F(ScriptFiles, AnImportFileIsReadAloneAndItsCloseLetsTheNextOneIn) {
  LogCapture log;
  const std::string first = Made("first.csv", "alpha\tbeta\r");
  const std::string second = Made("second.csv", "gamma\t\r");
  record criteria(rc);
  criteria.set_integer("Media", 1);
  CurrentOrOwnLangState()->dateOrder = 1;

  ASSERT_TRUE(DoOpenImportQSLFile(criteria, H(first)));
  EXPECT_EQ(criteria.get_integer("Media"), kMediaExportFile);
  EXPECT_EQ(ScriptImportSavedMedium(), 1);
  EXPECT_GE(GetThreadImportFile(), 0);
  EXPECT_EQ(Field(), "alpha");
  // The script changes the format while it reads; the close puts it back.
  CurrentOrOwnLangState()->dateOrder = 2;

  // A second import, by a script or the import driver, is refused while
  // the first one reads; the first goes on undisturbed.
  record other(rc);
  EXPECT_FALSE(DoOpenImportQSLFile(other, H(second)));
  EXPECT_EQ(log.count("ERROR: Opening an import file while another import is already running: " + second), 1);
  EXPECT_FALSE(Do2Import("AutIn", H(second), true, false));
  EXPECT_EQ(Field(), "beta");

  CloseImportFile(criteria);
  EXPECT_EQ(GetThreadImportFile(), -1);
  EXPECT_FALSE(ImportInputIsOpen());
  EXPECT_EQ(CurrentOrOwnLangState()->dateOrder, 1);
  // A second close finds nothing open.
  CloseImportFile(criteria);

  ASSERT_TRUE(DoOpenImportQSLFile(other, H(second)));
  EXPECT_EQ(Field(), "gamma");
  CloseImportFile(other);
}

TEST_F(ScriptFiles, AnImportFileThatCannotBeReadIsRefusedAndHoldsNothing) {
  record criteria(rc);
  criteria.set_integer("Media", 1);
  EXPECT_FALSE(DoOpenImportQSLFile(criteria, H(tmp.file("missing.csv"))));
  EXPECT_EQ(criteria.get_integer("Media"), 1);
  EXPECT_EQ(GetThreadImportFile(), -1);
  // A folder is no import file either.
  EXPECT_FALSE(DoOpenImportQSLFile(criteria, H(tmp.path())));
  const std::string file = Made("ok.csv", "x\t\r");
  ASSERT_TRUE(DoOpenImportQSLFile(criteria, H(file)));
  CloseImportFile(criteria);
}

TEST_F(ScriptFiles, OpeningAndClosingOffTheMainThreadIsLoggedAndGoesOn) {
  LogCapture log;
  const std::string file = Made("thread.csv", "delta\t\r");
  bool opened = false;
  std::string read;
  std::thread worker([&] {
    InitThreadIfNeeded();
    InitThisThread(false);
    {
    record criteria(rc);
    opened = DoOpenImportQSLFile(criteria, H(file));
    if (opened) read = Field();
    CloseImportFile(criteria);
    }
    UnInitThisThread();
  });
  worker.join();
  EXPECT_TRUE(opened);
  EXPECT_EQ(read, "delta");
  EXPECT_FALSE(ImportInputIsOpen());
  EXPECT_EQ(log.count("ERROR: Opening an import file from non-main thread: " + file), 1);
  EXPECT_EQ(log.count("ERROR: Closing an import file from non-main thread"), 1);
}

TEST_F(ScriptFiles, AnExportFileIsWrittenInPlaceAtItsEndOrNew) {
  const std::string kOld = "0123456789ABCDEF";
  struct Case {
    const char* name;
    bool exists;
    bool append;
    std::string want;
  } cases[] = {
      {"overwrite.txt", true, false, "xy\t\r" + kOld.substr(4)},
      {"append.txt", true, true, kOld + "xy\t\r"},
      {"new.txt", false, false, "xy\t\r"},
      {"newappend.txt", false, true, "xy\t\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.file(c.name);
    if (c.exists) WriteFile(path, kOld);
    SetMedia(kMediaNone);
    ASSERT_TRUE(DoOpenExportQSLFile(H(path), c.append));
    EXPECT_EQ(CurrentMedia(), kMediaExportFile);
    EXPECT_GE(GetThreadExportFile(), 0);
    ExpField("xy");
    ExpLineEnd();
    EXPECT_TRUE(CloseExportQSLFile());
    EXPECT_EQ(GetThreadExportFile(), -1);
    EXPECT_EQ(ReadWholeFile(path), c.want);
  }
  // A file in a folder that does not exist cannot be opened.
  EXPECT_FALSE(DoOpenExportQSLFile(H(tmp.file("no/such/folder.txt")), false));
  EXPECT_EQ(GetThreadExportFile(), -1);
}

TEST_F(ScriptFiles, TheExportBufferLosesNothingWhenItIsSetUpAgainOrTheFileChanges) {
  const std::string first = tmp.file("first.txt");
  const std::string second = tmp.file("second.txt");
  ASSERT_TRUE(DoOpenExportQSLFile(H(first), false));
  // More than one buffer's worth goes out in order.
  const std::string line(200, 'q');
  std::string want;
  for (int i = 0; i < 80; i++) {
    ExpField(line.substr(0, 100 + i));
    want += line.substr(0, 100 + i) + "\t";
  }
  ExpField("held");
  want += "held\t";
  // A new buffer over the same file: what the old one held is written.
  SetupExportBuffers();
  EXPECT_EQ(ReadWholeFile(first), want);
  ExpField("more");
  want += "more\t";
  // Another script file: the first is written whole and closed.
  ASSERT_TRUE(DoOpenExportQSLFile(H(second), false));
  EXPECT_EQ(ReadWholeFile(first), want);
  ExpField("second");
  EXPECT_TRUE(CloseExportQSLFile());
  EXPECT_EQ(ReadWholeFile(second), "second\t");
  // Without an export file the thread has no buffer: nothing is written.
  SetupExportBuffers();
  EXPECT_EQ(CurrentExpFile(), nullptr);
}

}  // namespace qslfiles_test
