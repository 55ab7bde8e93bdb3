// Through the program as a user starts it: a script runs the developer
// reports "QslSpecRn" and "AttachInfoRn" with RUNREPORT on the export-file
// medium (2) while an export file is open, and their rows land in it; a
// script's report routine runs "Translation Progress Check" by name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testnumbered.h"
#include "runfiles.h"
#include "testenv.h"

namespace {

TEST(DevRun, RunReportWritesTheDeveloperReports) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("Attach").c_str(), 0755), 0);
  WriteFile(dir.file("Attach/stray.txt"), "x");
  WriteFile(dir.file("qslcust/datadef.qsl"),
            "RecordBegin(\"RcVc\", \"-\", \"rcvc\");\n"
            "RecordField(\"repname\", 1, 20, \"\");\n"
            "RecordField(\"Media\", 10, 0, \"\");\n"
            "MainKeyBegin(\"repname\", 0);\n"
            "KeySegment(\"repname\");\n"
            "EndRecord;\n"
            "SOURCEFILE(\"qsl\", 0);\n");
  WriteFile(dir.file("qsl/dev.qsl"),
            "GLOBAL PROCEDURE RunDevReport(STRING name, STRING which) BEGIN\n"
            "  RECORD RcVc rc;\n"
            "  rc.repname = which;\n"
            "  rc.Media = 2;\n"
            "  CREATEFILE(name);\n"
            "  RUNREPORT(rc, 0);\n"
            "END;\n");
  for (const char* report : {"QslSpecRn", "AttachInfoRn"}) {
    const std::string out = dir.file(std::string(report) + ".txt");
    RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "RunDevReport", "--qslparameters",
                                        "2", out, report});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = ReadWholeFile(out);
    if (std::string(report) == "QslSpecRn") {
      EXPECT_NE(text.find("Primitive"), std::string::npos) << ReadWholeFile(dir.file("tarno.log"));
      EXPECT_NE(text.find("updating procedure BLOCKSTORE("), std::string::npos) << text.substr(0, 400);
    } else {
      EXPECT_NE(text.find("None-attachment files in the Attach folder"), std::string::npos)
          << text << ReadWholeFile(dir.file("tarno.log"));
      EXPECT_NE(text.find("stray.txt"), std::string::npos) << text;
    }
  }
}

// The translation check reads "/Translations/c" + the version: the test
// makes a version of its own there and removes it again.
class TranslationsVersion {
 public:
  TranslationsVersion() : version_("devrun" + std::to_string(getpid())), path_("/Translations/c" + version_ + "/") {
    // Another run may remove an empty /Translations between the two steps.
    for (int attempt = 0; attempt < 3 && !made_; attempt++) {
      if (mkdir("/Translations", 0755) != 0 && errno != EEXIST) return;
      made_ = mkdir(path_.c_str(), 0755) == 0;
    }
  }
  ~TranslationsVersion() {
    std::error_code ec;
    if (made_) std::filesystem::remove_all(path_, ec);
    rmdir("/Translations");  // only when no other version is left in it
  }
  bool made() const { return made_; }
  const std::string& version() const { return version_; }
  std::string file(const std::string& name) const { return path_ + name; }

 private:
  std::string version_, path_;
  bool made_ = false;
};

// An English tree and three language trees: "swedish" equal after cleaning
// (counts), "polish" with a changed line (its chunk on stdout, "Translation
// has differences"), "german" holding a 100,000-line file unrelated to the
// English one (differences, found within the comparison limit).
TEST(DevRun, TheTranslationCheckRunsFromAScript) {
  TranslationsVersion tree;
  if (!tree.made()) GTEST_SKIP() << "/Translations cannot be written here";
  for (const char* f : {"english", "swedish", "polish", "german"}) ASSERT_EQ(mkdir(tree.file(f).c_str(), 0755), 0);
  WriteFile(tree.file("english/aENG.qsl"), "x = 1;\ns = \"Invoice\";\n");
  WriteFile(tree.file("swedish/aSWE.qsl"), "x=1;\ns = \"Invoice\";\n");
  WriteFile(tree.file("polish/aPOL.qsl"), "x = 2;\ns = \"Faktura\";\n");
  std::string english, german;
  for (int i = 0; i < 100000; i++) {
    english += NumberedText("e", i) + NumberedText(" = ", i) + ";\n";
    german += NumberedText("g", i) + NumberedText(" = e", i) + " + 1;\n";
  }
  WriteFile(tree.file("english/bigENG.qsl"), english);
  WriteFile(tree.file("german/bigGER.qsl"), german);
  DataFolder data(
      "RecordBegin(\"RcVc\", \"-\", \"rcvc\");\n"
      "RecordField(\"repname\", 1, 20, \"\");\n"
      "RecordField(\"Media\", 10, 0, \"\");\n"
      "RecordField(\"f1\", 1, 60, \"\");\n"
      "RecordField(\"f3\", 1, 200, \"\");\n"
      "MainKeyBegin(\"repname\", 0);\n"
      "KeySegment(\"repname\");\n"
      "EndRecord;\n"
      "RecordBegin(\"TranslatedLanguageVc\", \"-\", \"translang\");\n"
      "RecordField(\"Language\", 1, 60, \"\");\n"
      "RecordField(\"LangCode\", 1, 5, \"\");\n"
      "MainKeyBegin(\"Language\", 0);\n"
      "KeySegment(\"Language\");\n"
      "EndRecord;\n"
      "SOURCEFILE(\"qsl\", 0);\n");
  const TempFolder& dir = data.dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  WriteFile(dir.file("qsl/check.qsl"),
            "GLOBAL PROCEDURE CheckUTRn(RECORD RcVc RepSpec) BEGIN\n"
            "  RunCReport(RepSpec, \"CheckUTRn\");\n"
            "END;\n"
            "GLOBAL UPDATING PROCEDURE RunCheck(STRING name, STRING version) BEGIN\n"
            "  RECORD TranslatedLanguageVc l;\n"
            "  RECORD RcVc rc;\n"
            "  l.Language = \"swedish\"; l.LangCode = \"SWE\"; RECORDSTORE(l, true);\n"
            "  l.Language = \"polish\"; l.LangCode = \"POL\"; RECORDSTORE(l, true);\n"
            "  l.Language = \"german\"; l.LangCode = \"GER\"; RECORDSTORE(l, true);\n"
            "  rc.repname = \"CheckUTRn\";\n"
            "  rc.Media = 2;\n"
            "  rc.f1 = version;\n"
            "  rc.f3 = \"*\";\n"
            "  CREATEFILE(name);\n"
            "  RUNREPORT(rc, 0);\n"
            "END;\n");
  const std::string out = dir.file("check.txt");
  RunResult r = data.Run({"--autoqsl", "RunCheck", "--qslparameters", "2", out, tree.version()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string polish = tree.file("polish/aPOL.qsl");
  EXPECT_NE(r.out.find("--- " + tree.file("english/aENG.qsl") + "\n\n+++ " + polish +
                       "\n\n@@ -1,2 +1,2 @@\n\n-x = 1;\n+x = 2;\n s = \"Faktura\";\n\n"),
            std::string::npos)
      << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("+++ " + tree.file("german/bigGER.qsl")), std::string::npos);
  EXPECT_EQ(r.out.find("swedish/aSWE.qsl"), std::string::npos) << "no output for an equal pair";
  const std::string text = ReadWholeFile(out);
  const std::string log = data.Log();
  EXPECT_NE(text.find("Language\tTotal\tUnmarked english\tMarked translate"), std::string::npos) << text << log;
  // One row a language record (lines end in CR): counts for the equal
  // tree (total 1, unmarked 1, marked 0), differences for the others; the
  // English folder has none.
  std::vector<std::string> rows;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\r', at);
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(at, end - at);
    while (!row.empty() && (row.back() == '\t' || row.back() == '\n')) row.pop_back();
    while (!row.empty() && row.front() == '\n') row.erase(0, 1);
    rows.push_back(row);
    at = end + 1;
  }
  for (const std::string row : {"swedish\t1\t1\t0", "polish\tTranslation has differences",
                                "german\tTranslation has differences"})
    EXPECT_EQ(std::count(rows.begin(), rows.end(), row), 1) << row << "\n" << text << log;
  for (const std::string& row : rows) EXPECT_NE(row.rfind("english", 0), 0u) << text;
}

// The starter application keeps no "TranslatedLanguageVc": the check
// says that no language could be checked instead of showing its headings
// alone, which reads as a version without translations.
TEST(DevRun, TheTranslationCheckNamesTheMissingLanguageRegister) {
  TranslationsVersion tree;
  if (!tree.made()) GTEST_SKIP() << "/Translations cannot be written here";
  for (const char* f : {"english", "swedish"}) ASSERT_EQ(mkdir(tree.file(f).c_str(), 0755), 0);
  WriteFile(tree.file("english/aENG.qsl"), "s = \"Invoice\";\n");
  WriteFile(tree.file("swedish/aSWE.qsl"), "s = \"Invoice\";\n");
  TempFolder dir;
  CopyStarterApplication(dir.path());
  WriteFile(dir.file("qsl/check.qsl"),
            "GLOBAL PROCEDURE CheckUTRn(RECORD RcVc RepSpec) BEGIN\n"
            "  RunCReport(RepSpec, \"CheckUTRn\");\n"
            "END;\n"
            "GLOBAL UPDATING PROCEDURE RunCheck(STRING name, STRING version) BEGIN\n"
            "  RECORD RcVc rc;\n"
            "  rc.repname = \"CheckUTRn\";\n"
            "  rc.Media = 2;\n"
            "  rc.f1 = version;\n"
            "  rc.f3 = \"*\";\n"
            "  CREATEFILE(name);\n"
            "  RUNREPORT(rc, 0);\n"
            "END;\n");
  const std::string out = dir.file("check.txt");
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "RunCheck", "--qslparameters", "2", out,
                                      tree.version()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = ReadWholeFile(out);
  EXPECT_NE(text.find("The register TranslatedLanguageVc is not defined: no language was checked"),
            std::string::npos)
      << text << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(text.find("swedish"), std::string::npos) << text;
}

}  // namespace

// The settings list: per module its heading and, per settings window whose
// block has rows, the title, the column titles and the rows' values.
// Past seven shown columns the string columns go (at most eight remain);
// a block whose window has no matrix prints nothing; "f1" naming a module
// code lists that module only.
TEST(DevRun, TheSettingsListShowsTheRowsOfEachModulesBlocks) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  std::string wide = "BlockBegin(\"WideBlock\", \"-\", \"wideblock\");\nArrayBegin(\"Wide\", \"Rows\", 1);\n";
  std::string columns;
  for (int k = 1; k <= 10; k++) {
    const bool text = k == 3 || k == 10;
    wide += "ArrayField(\"C" + std::to_string(k) + "\", " + (text ? "1, 20" : "5, 0") + ", \"\");\n";
    columns += "  MATCOL(0, 40, \"T" + std::to_string(k) + "\", 0, C" + std::to_string(k) + ", true, \"\");\n";
  }
  WriteFile(dir.file("qslcust/datadef.qsl"),
            "RecordBegin(\"RcVc\", \"-\", \"rcvc\");\n"
            "RecordField(\"repname\", 1, 20, \"\");\n"
            "RecordField(\"Media\", 10, 0, \"\");\n"
            "RecordField(\"f1\", 1, 60, \"\");\n"
            "MainKeyBegin(\"repname\", 0);\n"
            "KeySegment(\"repname\");\n"
            "EndRecord;\n" +
                wide +
                "EndArray;\nEndBlock;\n"
                "BlockBegin(\"BareBlock\", \"-\", \"bareblock\");\nArrayBegin(\"Bare\", \"Rows\", 1);\n"
                "ArrayField(\"N\", 5, 0, \"\");\nEndArray;\nEndBlock;\n"
                "BlockBegin(\"SaleBlock\", \"-\", \"saleblock\");\nArrayBegin(\"Sale\", \"Rows\", 1);\n"
                "ArrayField(\"Code\", 1, 10, \"\");\nArrayField(\"Qty\", 5, 0, \"\");\nEndArray;\nEndBlock;\n"
                "SOURCEFILE(\"qsl\", 0);\n");
  WriteFile(dir.file("qsl/dev.qsl"),
            "WINDOW WideTClass BEGIN WINDOWBEGIN(\"Wide\", WideTClass, 9, \"\"); USEVIEW(WideBlock);\n"
            "  MATRIXBEGIN(10, 10, -10, -10, \"Rows\", 1);\n" +
                columns +
                "  EndMatrix; EndWindow; END;\n"
                "WINDOW BareTClass BEGIN WINDOWBEGIN(\"Bare\", BareTClass, 9, \"\"); USEVIEW(BareBlock);\n"
                "  EndWindow; END;\n"
                "WINDOW SaleTClass BEGIN WINDOWBEGIN(\"Sale\", SaleTClass, 9, \"\"); USEVIEW(SaleBlock);\n"
                "  MATRIXBEGIN(10, 10, -10, -10, \"Rows\", 1);\n"
                "  MATCOL(0, 60, \"Code\", 0, Code, true, \"\");\n"
                "  MATCOL(0, 60, \"Qty\", 0, Qty, true, \"\");\n"
                "  MATCOL(0, 60, \"Code again\", 0, Code, true, \"\");\n"
                "  EndMatrix; EndWindow; END;\n"
                "GLOBAL UPDATING PROCEDURE RunSettingsList(STRING name, STRING only) BEGIN\n"
                "  RECORD RcVc rc;\n"
                "  RECORD WideBlock wb; ROW WideBlock wr;\n"
                "  RECORD BareBlock bb; ROW BareBlock br;\n"
                "  RECORD SaleBlock sb; ROW SaleBlock sr;\n"
                "  MODULE(\"Mail\", \"\", 1, \"modEmail\");\n"
                "  MODULE(\"Sales\", \"\", 2, \"modSL\");\n"
                "  SettingWS(\"Wide settings\", \"\", \"WideTClass\", \"modEmail\");\n"
                "  SettingWS(\"Bare settings\", \"\", \"BareTClass\", \"modEmail\");\n"
                "  SettingWS(\"Sale settings\", \"\", \"SaleTClass\", \"modSL\");\n"
                "  wr.C1 = 11; wr.C2 = 12; wr.C3 = \"x3\"; wr.C4 = 14; wr.C5 = 15; wr.C6 = 16; wr.C7 = 17;\n"
                "  wr.C8 = 18; wr.C9 = 19; wr.C10 = \"x10\";\n"
                "  MATROWPUT(wb, 0, wr); BLOCKSTORE(wb);\n"
                "  br.N = 7; MATROWPUT(bb, 0, br); BLOCKSTORE(bb);\n"
                "  sr.Code = \"A1\"; sr.Qty = 3; MATROWPUT(sb, 0, sr);\n"
                "  sr.Code = \"B2\"; sr.Qty = 4; MATROWPUT(sb, 1, sr); BLOCKSTORE(sb);\n"
                "  rc.repname = \"SettingsListRn\";\n"
                "  rc.Media = 2;\n"
                "  rc.f1 = only;\n"
                "  CREATEFILE(name);\n"
                "  RUNREPORT(rc, 0);\n"
                "END;\n");
  auto run = [&](const std::string& only) {
    const std::string out = dir.file("list" + only + ".txt");
    RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "RunSettingsList", "--qslparameters",
                                        "2", out, only});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadWholeFile(out);
  };
  const std::string all = run("");
  const size_t mail = all.find("Mail"), sales = all.find("Sales");
  ASSERT_NE(mail, std::string::npos) << all << ReadWholeFile(dir.file("tarno.log"));
  ASSERT_NE(sales, std::string::npos) << all;
  EXPECT_LT(mail, sales);
  // Nine columns before the last, one of them text: the eight others.
  EXPECT_NE(all.find("T1\tT2\tT4\tT5\tT6\tT7\tT8\tT9"), std::string::npos) << all;
  EXPECT_NE(all.find("11\t12\t14\t15\t16\t17\t18\t19"), std::string::npos) << all;
  EXPECT_EQ(all.find("x3"), std::string::npos) << all;
  EXPECT_EQ(all.find("Bare settings"), std::string::npos) << all;
  // Up to seven columns all stay, text ones too; the last is left out.
  EXPECT_NE(all.find("Sale settings"), std::string::npos) << all;
  EXPECT_NE(all.find("Code\tQty"), std::string::npos) << all;
  EXPECT_NE(all.find("A1\t3"), std::string::npos) << all;
  EXPECT_NE(all.find("B2\t4"), std::string::npos) << all;
  EXPECT_EQ(all.find("Code again"), std::string::npos) << all;
  const std::string salesOnly = run("modSL");
  EXPECT_NE(salesOnly.find("Sale settings"), std::string::npos) << salesOnly;
  EXPECT_EQ(salesOnly.find("Wide settings"), std::string::npos) << salesOnly;
}

// The reference checks on an application that keeps neither accounts nor
// record links (the starter application without its links register):
// each report says what it could not check instead of an empty report
// that reads as every reference resolving.
TEST(DevRun, TheReferenceChecksNameTheRegisterTheApplicationLacks) {
  TempFolder dir;
  CopyStarterApplication(dir.path());
  std::string defs = ReadWholeFile(dir.file("qslcust/datadef.qsl"));
  const size_t links = defs.find("RecordBegin(\"RLinkVc\"");
  ASSERT_NE(links, std::string::npos);
  defs.erase(links, defs.find("EndRecord;", links) + 10 - links);
  WriteFile(dir.file("qslcust/datadef.qsl"), defs);
  WriteFile(dir.file("qsl/refcheck.qsl"),
            "GLOBAL UPDATING PROCEDURE RunRefCheck(STRING name, STRING which) BEGIN\n"
            "  RECORD RcVc rc;\n"
            "  rc.repname = which;\n"
            "  rc.Media = 2;\n"
            "  CREATEFILE(name);\n"
            "  RUNREPORT(rc, 0);\n"
            "END;\n");
  const struct {
    const char* report;
    const char* row;
  } cases[] = {{"ConectedRecsRn", "The register AccVc is not defined: nothing was checked"},
               {"LinkedRecsRn", "The register RLinkVc is not defined: nothing was checked"}};
  for (const auto& c : cases) {
    const std::string out = dir.file(std::string(c.report) + ".txt");
    RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "RunRefCheck", "--qslparameters", "2",
                                        out, c.report});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadWholeFile(out).find(c.row), std::string::npos)
        << c.report << ": " << ReadWholeFile(out) << ReadWholeFile(dir.file("tarno.log"));
  }
}

// The code listing of a routine compiled from its source: a variable
// operand of -1 (the routine's last argument) is listed as -1, not as the
// blank a long integer of -1 prints as.
TEST(DevRun, TheCodeListingShowsNegativeOperands) {
  TempFolder dir;
  CopyStarterApplication(dir.path());
  WriteFile(dir.file("qsl/listed.qsl"),
            "GLOBAL PROCEDURE Listed(LONGINT a)\n"
            "BEGIN\n"
            "  LONGINT b;\n"
            "  b = a;\n"
            "END;\n"
            "GLOBAL UPDATING PROCEDURE RunCodeList(STRING name, STRING routine) BEGIN\n"
            "  RECORD RcVc rc;\n"
            "  rc.repname = \"CodeRn\";\n"
            "  rc.Media = 2;\n"
            "  rc.f1 = routine;\n"
            "  CREATEFILE(name);\n"
            "  RUNREPORT(rc, 0);\n"
            "END;\n");
  const std::string out = dir.file("code.txt");
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "RunCodeList", "--qslparameters", "2", out,
                                      "Listed"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = ReadWholeFile(out);
  EXPECT_NE(text.find("\tGet Var\tSTYP_LONGINT\t1\t-1\t"), std::string::npos) << text;
  EXPECT_NE(text.find("\tPut Var\tSTYP_LONGINT\t1\t1\t"), std::string::npos) << text;
}
