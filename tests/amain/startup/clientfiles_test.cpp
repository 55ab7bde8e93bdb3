// Client files fetched from a server's web service into the QOB folder,
// and the component names a server reports.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/hstring.h"
#include "base/m4area.h"
#include "startup/m4clientfiles.h"
#include "startup/m4global.h"
#include "test_datafolder.h"
#include "test_httpserver.h"
#include "testenv.h"

namespace {

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  char hex[65];
  for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// A data folder as the working folder, with its QOB folder "qob/".
class ClientFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    SetClientFileBusyLimit(2000);
  }
  void TearDown() override { SetClientFileBusyLimit(5 * 60 * 1000); }
  std::string Qob(const std::string& name) const { return dir_.file("qob/" + name); }

  WorkingDataFolder dir_{""};
  TestHttpServer server_;
};

}  // namespace

TEST(ClientFilePaths, OnlyPathsInsideTheFolder) {
  struct Case {
    const char* path;
    bool safe;
  };
  const Case cases[] = {{"qob/a.qob", true},   {"a/b/c", true},        {"..x/y", true},       {"", false},
                        {"/etc/passwd", false}, {"qob/../x", false},    {"..", false},         {"a/..", false},
                        {"a\\b", false},        {"a\x01" "b", false},   {"a\nb", false}};
  for (const Case& c : cases) EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << c.path;
}

TEST_F(ClientFiles, FillsTheQobFolderFromTheSecondServer) {
  std::string startup = "startup object", english = std::string(70000, 'e');
  server_.Set("/install/macosx/clientfiles.txt",
              "qob/startup.qob\t" + Sha256Hex(startup) + "\n" + "QOB/lang/suENG.qob\n\nqob/server.qob\n" +
                  "qob/serverside/x.qob\n../escape.qob\n");
  server_.Set("/install/qob/startup.qob", startup);
  server_.Set("/install/QOB/lang/suENG.qob", english);
  // The first address has nobody listening.
  WriteTestFile("serverip.dat", "127.0.0.1:1\n\n" + server_.address() + " ignored\n");
  LogCapture log;
  EXPECT_EQ(FetchClientFiles(), kClientFilesDone);
  EXPECT_EQ(ReadWholeFile(Qob("startup.qob")), startup);
  EXPECT_EQ(ReadWholeFile(Qob("lang/suENG.qob")), english);
  EXPECT_EQ(ReadWholeFile(Qob("serverip.dat")), server_.address());
  EXPECT_FALSE(std::filesystem::exists(Qob("server.qob")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("escape.qob")));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/../escape.qob"));
  EXPECT_EQ(server_.Requests("/install/qob/server.qob"), 0);
  EXPECT_EQ(log.count("loaded unverified: QOB/lang/suENG.qob"), 1);
  EXPECT_EQ(log.count("leaves the QOB folder"), 1);
  // With the start-up object present nothing more is asked.
  EXPECT_EQ(FetchClientFiles(), kClientFilesDone);
  EXPECT_EQ(server_.Requests("/install/macosx/clientfiles.txt"), 1);
}

TEST_F(ClientFiles, ADigestMismatchLeavesNoFile) {
  std::string good = "the real object";
  server_.Set("/install/macosx/clientfiles.txt", "qob/startup.qob\t" + Sha256Hex(good) + "\n");
  std::string changed = good;
  changed[3] ^= 1;
  server_.Set("/install/qob/startup.qob", changed);
  WriteTestFile(Qob("serverip.dat"), server_.address());
  LogCapture log;
  EXPECT_EQ(FetchClientFiles(), kClientFilesFailed);
  EXPECT_FALSE(std::filesystem::exists(Qob("startup.qob")));
  EXPECT_FALSE(std::filesystem::exists(Qob("startup.qob.tmp")));
  EXPECT_EQ(log.count("digest mismatch"), 1);
}

TEST_F(ClientFiles, CutBodiesAndBusyServers) {
  TestHttpServer::Reply cut;
  cut.body = std::string(100000, 'c');
  cut.cut = true;
  TestHttpServer::Reply busy;
  busy.body = "after a while";
  busy.busyTimes = 3;
  server_.Set("/install/macosx/clientfiles.txt", "qob/busy.qob\nqob/startup.qob\n");
  server_.Set("/install/qob/busy.qob", busy);
  server_.Set("/install/qob/startup.qob", cut);
  WriteTestFile(Qob("serverip.dat"), server_.address());
  EXPECT_EQ(FetchClientFiles(), kClientFilesFailed);
  EXPECT_EQ(ReadWholeFile(Qob("busy.qob")), "after a while");
  EXPECT_EQ(server_.Requests("/install/qob/busy.qob"), 4);
  EXPECT_FALSE(std::filesystem::exists(Qob("startup.qob")));
  EXPECT_FALSE(std::filesystem::exists(Qob("startup.qob.tmp")));
  // A server busy for longer than the limit is given up on.
  busy.busyTimes = 1000000;
  server_.Set("/install/qob/startup.qob", busy);
  EXPECT_EQ(FetchClientFiles(), kClientFilesFailed);
  EXPECT_FALSE(std::filesystem::exists(Qob("startup.qob")));
}

TEST_F(ClientFiles, AMissingLanguageObjectDoesNotStopTheRest) {
  server_.Set("/install/macosx/clientfiles.txt", "qob/suFIN.qob\nqob/startup.qob\n");
  server_.Set("/install/qob/startup.qob", "s");
  WriteTestFile(Qob("serverip.dat"), server_.address());
  LogCapture log;
  EXPECT_EQ(FetchClientFiles(), kClientFilesDone);
  EXPECT_EQ(log.count("could not download language qob suFIN.qob"), 1);
  EXPECT_EQ(ReadWholeFile(Qob("startup.qob")), "s");
}

TEST_F(ClientFiles, EndingsWithoutWork) {
  LogCapture log;
  EXPECT_EQ(FetchClientFiles(), kClientFilesNoAddress);
  EXPECT_EQ(log.count("Server address file not found, can't download necessary files."), 1);
  WriteTestFile(Qob("serverip.dat"), "\n");
  EXPECT_EQ(FetchClientFiles(), kClientFilesNoList);
  EXPECT_EQ(log.count("or the connection failed: (file was empty)"), 1);
  // A list naming only files that exist is deleted.
  WriteTestFile(Qob("serverip.dat"), server_.address());
  WriteTestFile(Qob("clientfiles.dat"), "qob/have.qob\nqob/server/x\n");
  WriteTestFile(Qob("have.qob"), "h");
  EXPECT_EQ(CountClientFiles(hstring().copyc(Qob("clientfiles.dat").c_str())), 0);
  EXPECT_EQ(FetchClientFiles(), kClientFilesEmpty);
  EXPECT_EQ(log.count("The clientfiles file is empty"), 1);
  EXPECT_FALSE(std::filesystem::exists(Qob("clientfiles.dat")));
}

TEST_F(ClientFiles, ServerAddressFileFirstLine) {
  unsigned char out[8];
  WriteTestFile("ip.dat", "host.example:4711\nsecond\n");
  EXPECT_TRUE(ReadServerIPFile(out, hstring().copyc("ip.dat"), sizeof out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "host.ex");
  ggp->serverAddressReadable = 1;
  EXPECT_FALSE(ReadServerIPFile(out, hstring().copyc("missing.dat"), sizeof out));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(ggp->serverAddressReadable, 0);
  ggp->serverAddressReadable = 1;
}

TEST_F(ClientFiles, ComponentsOncePerName) {
  for (const char* name : {"suENG-crm.qob", "suFIN-crm.qob", "suENG-hr.qob", "startup.qob", "suENG-crm.txt",
                           "suENG-xy.qob"}) {
    WriteTestFile(Qob(name), "x");
  }
  m4area* reply = NewM4Area();
  Do_GetComponents(reply);
  hstring bytes;
  M4AreaToHStr(reply, bytes);
  FreeM4Area(reply);
  // Decode the wire strings.
  std::multiset<std::string> names;
  std::string all(bytes.data(), size_t(bytes.length()));
  size_t at = 0;
  while (at + 4 <= all.size()) {
    uint32_t n = uint32_t(uint8_t(all[at])) << 24 | uint32_t(uint8_t(all[at + 1])) << 16 |
                 uint32_t(uint8_t(all[at + 2])) << 8 | uint8_t(all[at + 3]);
    names.insert(all.substr(at + 4, n));
    at += 4 + n + (n & 1);
  }
  EXPECT_EQ(at, all.size());
  EXPECT_EQ(names, (std::multiset<std::string>{"crm", "hr", "xy"}));
}

// A data folder holding only "serverip.dat" gets its objects at start.
TEST_F(ClientFiles, TheProgramFetchesAtStart) {
  server_.Set("/install/macosx/clientfiles.txt", "qob/startup.qob\t" + Sha256Hex("s1") + "\nqob/sub/a.qob\n");
  server_.Set("/install/qob/startup.qob", "s1");
  server_.Set("/install/qob/sub/a.qob", "a1");
  TempFolder data;
  WriteTestFile(data.file("serverip.dat"), server_.address() + "\n");
  RunResult run = RunTarnoUntilStarted(data.path(), {"--qobfolder", data.file("qob/")});
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(ReadWholeFile(data.file("qob/startup.qob")), "s1");
  EXPECT_EQ(ReadWholeFile(data.file("qob/sub/a.qob")), "a1");
  EXPECT_EQ(ReadWholeFile(data.file("qob/serverip.dat")), server_.address());
}
