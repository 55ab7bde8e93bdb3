// The program replacing itself: the old installation backed up into
// "oldver" (the one before into "oldver.bk"), the new files moved in, the
// marker for the next start, the restart; the first start after it; and
// the refusals (an http package address, an offered update no one can
// accept here). Real folders; the restart and the end are recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "client/m4autoupdate.h"
#include "client/m4clienthooks.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class AutoUpdate : public ::testing::Test {
 protected:
  TempFolder dir;
  fs::path work, installation;
  int restarts = 0, exits = 0;
  void SetUp() override {
    work = fs::path(dir.path()) / "work";
    installation = fs::path(dir.path()) / "installed";
    Write(installation / "tarno", "build 1");
    Write(work / "qob" / "startup.qob", "old objects");
    Write(work / "DBDEF.TXT", "old definitions");
    Write(work / "EnSrc", "");
    Write(work / "updateclients" / "macosx.qa", "client package");
    Write(work / "notes.txt", "stays");
    AutoUpdateSeams& s = AutoUpdateSettings();
    s.workFolder = work.string();
    s.installation = installation.string();
    s.restart = [this] { restarts++; };
    s.exitProgram = [this] { exits++; };
    s.closeData = [] {};
    savedCloudRun = gClientHooks.cloudRun;
    gClientHooks.cloudRun = [] { return false; };
  }
  void TearDown() override {
    AutoUpdateSettings() = AutoUpdateSeams();
    gClientHooks.cloudRun = savedCloudRun;
  }
  bool (*savedCloudRun)() = nullptr;
  // An unpacked build in "newver/".
  void NewBuild(const std::string& build) {
    Write(work / "newver" / "Korvelheim.app" / "tarno", build);
    Write(work / "newver" / "qob" / "startup.qob", "objects of " + build);
    Write(work / "newver" / "DBDEF.TXT", "definitions of " + build);
    Write(work / "newver" / "EnSrc", "");
  }
};

TEST_F(AutoUpdate, TheOldInstallationIsKeptAndTheNewOneMovesIn) {
  NewBuild("build 2");
  AutoUpdateToFolder((work / "newver").string() + "/", true, false);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(IsDoingAutoUpdate());
  // The previous installation, complete, in "oldver".
  EXPECT_EQ(Read(work / "oldver" / "Korvelheim.app" / "tarno"), "build 1");
  EXPECT_EQ(Read(work / "oldver" / "qob" / "startup.qob"), "old objects");
  EXPECT_EQ(Read(work / "oldver" / "DBDEF.TXT"), "old definitions");
  EXPECT_TRUE(fs::exists(work / "oldver" / "updateclients" / "macosx.qa"));
  EXPECT_FALSE(fs::exists(work / "oldver.bk"));
  // The new one in place, the marker for the next start.
  EXPECT_EQ(Read(installation / "tarno"), "build 2");
  EXPECT_EQ(Read(work / "qob" / "startup.qob"), "objects of build 2");
  EXPECT_EQ(Read(work / "DBDEF.TXT"), "definitions of build 2");
  EXPECT_TRUE(fs::exists(work / "DoAutUEn"));
  EXPECT_EQ(Read(work / "notes.txt"), "stays");

  // A second update keeps the first backup as "oldver.bk".
  NewBuild("build 3");
  AutoUpdateToFolder((work / "newver").string() + "/", true, false);
  EXPECT_EQ(Read(work / "oldver.bk" / "Korvelheim.app" / "tarno"), "build 1");
  EXPECT_EQ(Read(work / "oldver" / "Korvelheim.app" / "tarno"), "build 2");
  EXPECT_EQ(Read(installation / "tarno"), "build 3");

  // The next start: the marker goes, "journal" joins the backup.
  Write(work / "journal" / "j1", "log");
  FinishAutoUpgrade();
  EXPECT_FALSE(fs::exists(work / "DoAutUEn"));
  EXPECT_TRUE(fs::exists(work / "oldver" / "journal" / "j1"));
  EXPECT_FALSE(fs::exists(work / "journal"));
}

// The product definition and the server address file of the old
// installation travel into the new one's resources; the rest of those are
// the new build's.
TEST_F(AutoUpdate, TheOldProductDefinitionAndServerAddressCarryOver) {
  Write(installation / "resources" / "qob" / "init.obj", "old product");
  Write(installation / "resources" / "tarno.qct", "old tables");
  Write(work / "qob" / "serverip.dat", "myserver:8080");
  NewBuild("build 2");
  Write(work / "newver" / "Korvelheim.app" / "resources" / "qob" / "init.obj", "new product");
  Write(work / "newver" / "Korvelheim.app" / "resources" / "tarno.qct", "new tables");
  AutoUpdateToFolder((work / "newver").string() + "/", true, false);
  EXPECT_EQ(Read(installation / "tarno"), "build 2");
  EXPECT_EQ(Read(installation / "resources" / "qob" / "init.obj"), "old product");
  EXPECT_EQ(Read(installation / "resources" / "qob" / "serverip.dat"), "myserver:8080");
  EXPECT_EQ(Read(installation / "resources" / "tarno.qct"), "new tables");

  // Without a server address in the data folder, the old installation's
  // own is taken.
  Write(installation / "resources" / "qob" / "serverip.dat", "bundled:80");
  fs::remove(work / "qob" / "serverip.dat");
  NewBuild("build 3");
  AutoUpdateToFolder((work / "newver").string() + "/", true, false);
  EXPECT_EQ(Read(installation / "tarno"), "build 3");
  EXPECT_EQ(Read(installation / "resources" / "qob" / "serverip.dat"), "bundled:80");
}

// The data folder's script customisations, patches and gateway settings
// come back from "oldver/" (replacing what the package brought); the new
// executable takes the running one's name.
TEST_F(AutoUpdate, TheDataFoldersOwnEntriesComeBackAndTheProgramKeepsItsName) {
  Write(work / "qslcust" / "datadef.qsl", "our definitions");
  Write(work / "qslpatch" / "fix.qsl", "our patch");
  Write(work / "EmailGateway" / "settings.txt", "our gateway");
  AutoUpdateSettings().executableName = "tarno-books";
  NewBuild("build 2");
  Write(work / "newver" / "qslcust" / "datadef.qsl", "the package's definitions");
  AutoUpdateToFolder((work / "newver").string() + "/", true, false);
  EXPECT_EQ(Read(work / "qslcust" / "datadef.qsl"), "our definitions");
  EXPECT_EQ(Read(work / "qslpatch" / "fix.qsl"), "our patch");
  EXPECT_EQ(Read(work / "EmailGateway" / "settings.txt"), "our gateway");
  EXPECT_EQ(Read(work / "oldver" / "qslcust" / "datadef.qsl"), "our definitions");
  EXPECT_EQ(Read(installation / "tarno-books"), "build 2");
  EXPECT_EQ(restarts, 1);
}

// A cloud controller or node is restarted by its supervisor, not by itself.
TEST_F(AutoUpdate, ACloudProgramIsNotRestartedByItself) {
  gClientHooks.cloudRun = [] { return true; };
  NewBuild("build 2");
  LogCapture log;
  AutoUpdateToFolder((work / "newver").string() + "/", true, false);
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(log.count("Cloud Controller/Node is skipping automatic restart of server"), 1);
}

// A server that does not fit the client: the text of its version's
// incompatible-server window is logged.
TEST(ServerToFitClient, TheVersionChoosesTheText) {
  const struct {
    int version;
    const char* window;
  } cases[] = {{-1, "IncompatibleServerAppStoreWClass"},
               {8500, "IncompatibleOlderServerAppStoreWClass"},
               {8533, "IncompatibleNewerServerAppStoreWClass"}};
  for (const auto& c : cases) {
    LogCapture log;
    AutoUpdateServerToFitClient(c.version);
    EXPECT_EQ(log.count(c.window), 1) << c.version << log.text();
    EXPECT_EQ(log.count("does not fit this client"), 1) << log.text();
  }
}

TEST_F(AutoUpdate, ASupervisedProgramIsNotRestartedByItself) {
  Write(work / "run-tarno.pid", std::to_string(getpid()));
  NewBuild("build 2");
  LogCapture log;
  AutoUpdateToFolder((work / "newver").string() + "/", true, false);
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(log.count("skipping automatic restart"), 1);
}

TEST_F(AutoUpdate, PlainHttpPackagesAndUnacceptedOffersInstallNothing) {
  EXPECT_FALSE(DownloadAndAutoUpdate("http://127.0.0.1:1/clients/", false, true));
  EXPECT_FALSE(fs::exists(work / "macosx.qa"));
  EXPECT_FALSE(fs::exists(work / "newver"));
  EXPECT_FALSE(IsDoingAutoUpdate());
  // Offered, not forced: declined; forced by a server too old to hold the
  // package: nothing.
  EXPECT_FALSE(DoAutoUpdate(false, "127.0.0.1:1", -1));
  EXPECT_FALSE(DoAutoUpdate(true, "127.0.0.1:1", 8531));
  EXPECT_EQ(exits, 0);
  EXPECT_FALSE(fs::exists(work / "oldver"));
  // Copying a missing item counts as done.
  EXPECT_TRUE(CopyToFolder(work.string(), (work / "x").string(), "missing", true));
}

}  // namespace
