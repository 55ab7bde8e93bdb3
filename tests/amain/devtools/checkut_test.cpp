// The report "Translation Progress Check" over a version folder with an
// English tree and three language folders: counts for the tree that
// shows no difference, "Translation has differences" (and the chunk on
// stdout) for the other, no row for a folder without a language record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "amain/records/dbfixture.h"
#include "devtools/t4translate.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "records/m4record.h"
#include "wire/c4writers.h"
#include "runfiles.h"
#include "testenv.h"

namespace checkut_test {

using namespace dbfixture;

class CheckUT : public DbTest {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "TranslatedLanguageVc"}, {RecordField, "Language", M4Str, 60},
             {RecordField, "LangCode", M4Str, 5}, {MainKeyBegin, "Language"}, {KeySegment, "Language"}, {EndRecord}});
    Declare({{RecordBegin, "CheckUTSpecVc"}, {RecordField, "f1", M4Str, 60}, {RecordField, "f3", M4Str, 200},
             {EndRecord}});
  }
  void Language(const char* name, const char* code) {
    FileDesc2* reg = NameToVc(ggp, "TranslatedLanguageVc");
    Rec r(reg);
    m4_NewPost(reg, r.p());
    r.set("Language", name);
    r.set("LangCode", code);
    int32_t id = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(reg, r.p(), &id, &error, -1));
  }
};

std::string TextHandle() {
  handle_dummy_struct* h = GetThreadScrTxtH();
  if (!h || h == NotLoadedMarker()) return "";
  return std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
}

TEST_F(CheckUT, CountsForAnEqualTreeAndDifferencesForTheOther) {
  TempFolder dir;
  const std::string version = dir.path() + "/c7.1/";
  for (const char* f : {"", "english", "swedish", "polish", "german"}) mkdir((version + f).c_str(), 0755);
  WriteFile(version + "english/aENG.qsl", "x = 1;\ns = \"Invoice\";\n");
  WriteFile(version + "swedish/aSWE.qsl", "x=1;\ns = \"Invoice\";\n");
  WriteFile(version + "polish/aPOL.qsl", "x = 2;\ns = \"Faktura\";\n");
  WriteFile(version + "german/aGER.qsl", "x = 3;\n");
  Language("swedish", "SWE");
  Language("polish", "POL");
  FileDesc2* specReg = NameToVc(ggp, "CheckUTSpecVc");
  Rec spec(specReg);
  spec.set("f1", "7.1");
  spec.set("f3", "*");
  record specRecord(specReg);
  specRecord.copy(spec.p());
  SetMedia(24);
  SetReportStream(ReportStream{});
  SetThreadRepCancel(0);
  testing::internal::CaptureStdout();
  CheckUTRnIn(dir.path() + "/c", specRecord);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string report = TextHandle();
  EXPECT_NE(out.find("@@ -1,2 +1,2 @@\n\n-x = 1;\n+x = 2;\n s = \"Faktura\";\n\n"), std::string::npos)
      << out;
  EXPECT_NE(report.find("polish"), std::string::npos) << report;
  EXPECT_NE(report.find("Translation has differences"), std::string::npos) << report;
  EXPECT_NE(report.find("swedish"), std::string::npos) << report;
  // Total 1, unmarked English 1, marked 0 for the equal tree.
  const std::string row = report.substr(report.find("swedish"));
  const size_t total = row.find(">1</div>"), unmarked = row.find(">1</div>", total + 1), marked = row.find(">0</div>");
  EXPECT_TRUE(total != std::string::npos && unmarked != std::string::npos && marked > unmarked) << row;
  EXPECT_EQ(report.find("german"), std::string::npos) << report;
  EXPECT_EQ(report.find("Translation has differences"), report.rfind("Translation has differences")) << report;
  // A version text that would leave the root names no folder.
  spec.set("f1", "../c7.1");
  specRecord.copy(spec.p());
  SetReportStream(ReportStream{});
  CheckUTRnIn(dir.path() + "/c", specRecord);
  EXPECT_NE(TextHandle().find("The version does not exist"), std::string::npos) << TextHandle();
  SetMedia(kMediaExportFile);
  DisposeThreadScrTxtH();
}

}  // namespace checkut_test
