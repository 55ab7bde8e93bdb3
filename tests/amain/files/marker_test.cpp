// Marker files and the switches read from them.
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4lang.h"
#include "chartest.h"
#include "files/f4marker.h"
#include "startup/m4global.h"
#include "records/m4blocks.h"
#include "startup/m4switches.h"
#include "testenv.h"
#include "testtext.h"
#include "platform/osfiles.h"

namespace {

std::string MarkerStr(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// A working folder and a resource folder of the test's own.
class MarkerFolders {
 public:
  MarkerFolders() {
    if (!getcwd(saved_, sizeof saved_)) saved_[0] = 0;
    EXPECT_EQ(chdir(work_.path().c_str()), 0);
    hstring folder;
    folder.copyc(resources_.path().c_str());
    OSSetResourceFolder(folder);
  }
  ~MarkerFolders() {
    OSSetResourceFolder(hstring());
    EXPECT_EQ(chdir(saved_), 0);
  }
  std::string work(const std::string& name) const { return work_.file(name); }
  std::string resource(const std::string& name) const { return resources_.file(name); }

 private:
  TempFolder work_, resources_;
  char saved_[4096];
};

// A fresh marker list of the working and resource folders.
struct List {
  handle_dummy_struct* h = nullptr;
  List() { SetupFilesInFolder(&h); }
  ~List() { m4free(h); }
};

}  // namespace

TEST(MarkerFiles, PresenceContentAndNumbers) {
  MarkerFolders folders;
  WriteFile(folders.work("ENLARGEF"), "");
  WriteFile(folders.work("EnCount"), "4\r");
  WriteFile(folders.work("EnEmpty"), "");
  WriteFile(folders.work(".EnHidden"), "");
  WriteFile(folders.resource("EnFromResources"), "resource text");
  WriteFile(folders.work(std::string(70, 'L')), "");
  List list;
  EXPECT_TRUE(TestEnablerFile(list.h, "EnLargeF"));
  EXPECT_FALSE(TestEnablerFile(list.h, ".EnHidden"));
  EXPECT_FALSE(TestEnablerFile(list.h, std::string(70, 'L').c_str())) << "names past 61 bytes never match";
  hstring text;
  EXPECT_TRUE(TestEnablerStringFile(list.h, "EnCount", text));
  EXPECT_EQ(MarkerStr(text), "4\r");
  EXPECT_TRUE(TestEnablerStringFile(list.h, "EnFromResources", text));
  EXPECT_EQ(MarkerStr(text), "resource text");
  int number = 0;
  EXPECT_TRUE(TestEnablerLongIntFile(list.h, "EnCount", &number, 9));
  EXPECT_EQ(number, 4);
  EXPECT_TRUE(TestEnablerLongIntFile(list.h, "EnEmpty", &number, 9));
  EXPECT_EQ(number, 0);
  EXPECT_FALSE(TestEnablerLongIntFile(list.h, "EnAbsent", &number, 9));
  EXPECT_EQ(number, 9);
}

TEST(MarkerFiles, LookUpAgreesWithTheCaseFoldedComparison) {
  // Names of other lengths are passed over without comparing them only
  // when both are ASCII; a folded character beyond ASCII may change the
  // length, so those names are still compared.
  MarkerFolders folders;
  const char* files[] = {"EnabNOML", "enab", "\xC3\x89nabX", "\xC4\xB1NAB", "Enab\xC3\xA9", "EnabNOMLX"};
  for (const char* f : files) WriteFile(folders.work(f), "");
  List list;
  const char* queries[] = {"ENABnoml", "ENAB", "\xC3\xA9NABx", "INAB", "inab", "\xC4\xB0NAB", "ENAB\xC3\x89",
                           "EnabNOM", "EnabNOMLXY", "Enab\xC3", "", "X"};
  for (const char* q : queries) {
    bool want = false;
    for (const char* f : files) want = want || cstrUeq(f, q);
    EXPECT_EQ(TestEnablerFile(list.h, q), want) << q;
  }
  EXPECT_TRUE(TestEnablerFile(list.h, "enabnoml"));
  EXPECT_FALSE(TestEnablerFile(list.h, "EnabNOM"));

  // A case map where "i" upper-cases to U+0130: the ASCII "enabi" and the
  // longer "ENAB\u0130" are the same name.
  chartest::Save();
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint32_t c = 'a'; c <= 'z'; c++) pairs.push_back({c, c == 'i' ? 0x130u : c - 32});
  const std::string turkishUpc = chartest::CaseMap(pairs, false);  // the table points into it
  ggp->upcTable = chartest::Mapped(turkishUpc);
  InitUnicode(ggp);
  WriteFile(folders.work("enabi"), "");
  List turkish;
  EXPECT_TRUE(cstrUeq("enabi", "ENAB\xC4\xB0"));
  EXPECT_TRUE(TestEnablerFile(turkish.h, "ENAB\xC4\xB0"));
  EXPECT_FALSE(TestEnablerFile(turkish.h, "ENABI"));
  chartest::Restore();
}

TEST(MarkerFiles, GlobalListIsBuiltOnceButStageListsAreFresh) {
  MarkerFolders folders;
  m4free(ggp->markerList);
  ggp->markerList = nullptr;
  EXPECT_FALSE(TestEnablerFile("EnLater"));
  WriteFile(folders.work("EnLater"), "");
  EXPECT_FALSE(TestEnablerFile("EnLater")) << "the global list is kept for the run";
  List fresh;
  EXPECT_TRUE(TestEnablerFile(fresh.h, "EnLater"));
  m4free(ggp->markerList);
  ggp->markerList = nullptr;
}

namespace {

m4startsettings g_settings;
bool FakeSettings(m4startsettings& out) {
  out = g_settings;
  return true;
}

// Runs stage 4 with the given settings in a folder with the given markers.
void Stage4(const m4startsettings& settings) {
  g_settings = settings;
  SetStartupSettingsLoader(FakeSettings);
  TestForEnablers();
  SetStartupSettingsLoader(nullptr);
}

}  // namespace

TEST(Switches, ThreadCountsAndWebPostLimits) {
  MarkerFolders folders;
  struct Case {
    int execAreas, httpThreads, cmdHttp, maxWebPostK;
    int wantAreas, wantHttp, wantPost;
  };
  const Case cases[] = {
      {0, -5, 0, 0, 2, 0, 400000},       {500, 50, 0, -1, 100, 20, 400000},
      {7, 3, 7, 10, 7, 7, 10000},        {1, 0, 0, 536870, 1, 0, 536870000},
  };
  for (const Case& c : cases) {
    m4startsettings s = {};
    s.execAreas = c.execAreas;
    s.httpThreads = c.httpThreads;
    s.maxWebPostK = c.maxWebPostK;
    ggp->cmd.httpThreads = c.cmdHttp;
    Stage4(s);
    EXPECT_EQ(ggp->sw.execAreaCount, c.wantAreas);
    EXPECT_EQ(ggp->sw.httpThreadCount, c.wantHttp);
    EXPECT_EQ(ggp->sw.maxWebPost, c.wantPost);
    EXPECT_EQ(ggp->sw.webRequestThreads, 3);
  }
  ggp->cmd.httpThreads = 0;
}

TEST(Switches, ModuleSettingsComeFromTheSettingsBlocks) {
  // Without a loader of its own, stage 4 reads the installation's module
  // settings: the report parallelism and the web post limit;
  // fields not there keep their defaults.
  MarkerFolders folders;
  M4BlockClearAll();
  TestForEnablers();
  EXPECT_EQ(ggp->sw.reportParallelism, 0);
  EXPECT_EQ(ggp->sw.maxWebPost, 400000);
  M4BlockSetInt(kInstallationBlocks, "ModuleBlock", kReportParallelismField, 2);
  M4BlockSetInt(kInstallationBlocks, "ModuleBlock", "MaxWebPost", 20);
  TestForEnablers();
  EXPECT_EQ(ggp->sw.reportParallelism, 2);
  EXPECT_EQ(ggp->sw.maxWebPost, 20000);
  M4BlockClearAll();
  TestForEnablers();
  EXPECT_EQ(ggp->sw.reportParallelism, 0);

  // Every other module setting the start-up applies, by its field.
  struct Field {
    const char* name;
    int stored;
    std::function<int()> applied;
  };
  const Field fields[] = {
      {"ServerRequests", 1, [] { return ggp->sw.serverRequests; }},
      {"ClientDocuments", 1, [] { return ggp->sw.documentPrinting; }},
      {"ClientReports", 1, [] { return ggp->sw.reports; }},
      {"OpenTCPAccess", 1, [] { return ggp->sw.openTcpAccess1; }},
      {"OpenTCPRegistration", 1, [] { return ggp->sw.openTcpAccess2; }},
      {"IdleWork", 1, [] { return ggp->sw.idleWork; }},
      {"UserList", 1, [] { return ggp->sw.userList; }},
      {"OneClientTest", 1, [] { return ggp->sw.oneClientTest; }},
      {"NoMailFetchers", 1, [] { return ggp->sw.noMailFetchersModule; }},
      {"StoreMachineAddress", 1, [] { return ggp->sw.storeMachineAddress; }},
      {"DistributeQslcust", 1, [] { return ggp->sw.distributeQslcustAtLogin; }},
      {"ExportWithSeqnos", 1, [] { return ggp->sw.exportWithSeqnos; }},
      {"DocPrintRecord", 1, [] { return ggp->sw.documentPrintRecord; }},
      {"BackgroundDocPrinting", 1, [] { return ggp->sw.backgroundDocPrinting; }},
      {"HTMLReports", 1, [] { return ggp->sw.htmlReports; }},
      {"ExecAreas", 9, [] { return ggp->sw.execAreaCount; }},
      {"WebRequestThreads", 6, [] { return ggp->sw.webRequestThreads; }},
      {"HTTPThreads", 4, [] { return ggp->sw.httpThreadCount; }},
      {"ClientQuitMinutes", 25, [] { return ggp->sw.clientQuitMinutes; }},
      {"MatEditing", 3, [] { return ggp->sw.matEditing; }},
  };
  for (const Field& f : fields) {
    M4BlockClearAll();
    TestForEnablers();
    const int before = f.applied();
    M4BlockSetInt(kInstallationBlocks, "ModuleBlock", f.name, f.stored);
    TestForEnablers();
    EXPECT_EQ(f.applied(), f.stored) << f.name << " (was " << before << ")";
  }
  M4BlockClearAll();
  TestForEnablers();
}

TEST(Switches, MarkerNumbersTestServiceAndCloneOverrides) {
  MarkerFolders folders;
  WriteFile(folders.work("EnabTestEn"), "test.example:8080:8443");
  WriteFile(folders.work("enabtime"), "0");
  WriteFile(folders.work("EnabOTIM"), "30");
  WriteFile(folders.work("EnNoSMTP"), "");
  WriteFile(folders.resource("ENABNOBO"), "");
  CheckMachineModeAndStartupEnablers();
  EXPECT_EQ(ggp->sw.noBonjour, 1) << "the second stage reads the same listing";
  EXPECT_EQ(ggp->sw.noDBCopy, 0);
  EXPECT_EQ(MarkerStr(ggp->sw.testServiceHost), "test.example");
  EXPECT_EQ(ggp->sw.testServicePort1, 8080);
  EXPECT_EQ(ggp->sw.testServicePort2, 8443);
  Stage4(m4startsettings{});
  EXPECT_EQ(ggp->sw.idleUserMinutes, 10);
  EXPECT_EQ(ggp->sw.openTcpIdleSeconds, 30);
  EXPECT_EQ(ggp->sw.clientQuitMinutes, -1);
  EXPECT_EQ(ggp->sw.smtpFromIdle, 0);
  EXPECT_EQ(ggp->sw.webClientPoolSize, 5);
  EXPECT_EQ(MarkerStr(ggp->sw.autoImportName), "AutIn");
  ggp->cmd.clone = 1;
  TestForPreDBEnablers();
  EXPECT_EQ(ggp->sw.stopInternetServices, 1);
  ggp->cmd.clone = 0;
}

TEST(Switches, CacheSize) {
  struct Case {
    int64_t settingK;
    uint64_t option;
    uint64_t fallback;
    uint64_t want;
  };
  const Case cases[] = {{100, 0, 5000, 102400}, {0, 0, 5000, 10000}, {100, 777777, 5000, 777777},
                        {0, 0, 12000000, 12000000}};
  for (const Case& c : cases) {
    g_settings = m4startsettings{};
    g_settings.dbCacheSizeK = c.settingK;
    ggp->cmd.dbCacheOption = c.option;
    SetStartupSettingsLoader(FakeSettings);
    EXPECT_EQ(GetCacheSize(c.fallback), c.want);
    SetStartupSettingsLoader(nullptr);
  }
  ggp->cmd.dbCacheOption = 0;
}

TEST(Switches, MarkerFilesThroughTheProgram) {
  // New report windows without HTML reports switch HTML reports on, with
  // one line; the old-mail marker silences the new-mail line.
  TempFolder dir;
  WriteFile(dir.file("ENNEWREPORTWINDOW"), "");
  WriteFile(dir.file("EnOldMail"), "");
  RunResult run = RunTarnoUntilStarted(dir.path(), {});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log.find(" new report windows require html reports, enabling html reports for you now\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("new mail receiving"), std::string::npos);
  TempFolder plain;
  run = RunTarnoUntilStarted(plain.path(), {});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(ReadWholeFile(plain.file("tarno.log")).find(" *** running with new mail receiving and parsing ***\r\n"),
            std::string::npos);
}

TEST(Switches, CloudDownloadBlockFile) {
  MarkerFolders folders;
  DoUpdateExternalSettings(true);
  EXPECT_TRUE(std::ifstream(folders.work("ServerSettings/BlockDownloads")).good());
  DoUpdateExternalSettings(false);
  EXPECT_FALSE(std::ifstream(folders.work("ServerSettings/BlockDownloads")).good());
}
