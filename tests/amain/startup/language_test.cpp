// Language objects: which are missing, fetching them from the server, and
// setting an area's language.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4langstate.h"
#include "startup/m4clientfiles.h"
#include "startup/m4global.h"
#include "startup/m4language.h"
#include "test_datafolder.h"
#include "test_httpserver.h"
#include "testenv.h"

namespace {

// A client of company 1 in a data folder whose QOB folder is "qob/".
class Languages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    savedCompany_ = GetThreadCompno();
    SetThreadCompno(1);
    SetCompanyProgMode(1, 3);
    ResetLanguageState();
    SetLanguageBusyPause(20);
    SetClientFileBusyLimit(2000);
    ggp->serverAddressReadable = 1;
    savedState_ = CurrentLangState();
    ClearLangState(&state_);
    SetCurrentLangState(&state_);
  }
  void TearDown() override {
    SetCurrentLangState(savedState_);
    SetCompanyProgMode(1, 0);
    SetThreadCompno(savedCompany_);
    ResetLanguageState();
    SetLanguageBusyPause(5000);
    SetClientFileBusyLimit(5 * 60 * 1000);
  }
  bool Present(const std::string& name) { return std::filesystem::exists(dir_.file("qob/" + name)); }

  WorkingDataFolder dir_{"qob/"};
  int savedCompany_ = -1;
  m4LangState state_;
  m4LangState* savedState_ = nullptr;
  TestHttpServer server_;
};

}  // namespace

TEST_F(Languages, FetchesTheLanguageAndItsComponents) {
  SetServerComponentList({"crm"});
  WriteTestFile(dir_.file("qob/serverip.dat"), server_.address());
  WriteTestFile(dir_.file("qob/clfin.qob"), "present");
  TestHttpServer::Reply busy;
  busy.body = "su";
  busy.busyTimes = 2;
  server_.Set("/install/qob/sufin.qob", busy);
  server_.Set("/install/qob/clfin-crm.qob", "cl crm");
  server_.Set("/install/qob/sufin-crm.qob", "su crm");
  EXPECT_EQ(MissingLanguageObjects("fin", true),
            (std::vector<std::string>{"qob/sufin.qob", "qob/clfin-crm.qob", "qob/sufin-crm.qob"}));
  EXPECT_TRUE(SetCurrentLanguage(nullptr, "FIN", 3, true));
  EXPECT_STREQ(CurrentLangState()->langCode, "FIN");
  EXPECT_EQ(ReadWholeFile(dir_.file("qob/sufin.qob")), "su");
  EXPECT_EQ(ReadWholeFile(dir_.file("qob/sufin-crm.qob")), "su crm");
  EXPECT_EQ(server_.Requests("/install/qob/sufin.qob"), 3);
  EXPECT_EQ(server_.Requests("/install/qob/clfin.qob"), 0);
  // Present now: nothing is asked again.
  EXPECT_TRUE(GetLanguage(nullptr, "FIN", 3));
  EXPECT_EQ(server_.Requests("/install/qob/sufin.qob"), 3);
}

TEST_F(Languages, AFailedObjectStopsTheRestButSetsTheLanguage) {
  WriteTestFile(dir_.file("qob/serverip.dat"), server_.address());
  TestHttpServer::Reply cut;
  cut.body = std::string(50000, 'x');
  cut.cut = true;
  server_.Set("/install/qob/clswe.qob", cut);
  server_.Set("/install/qob/suswe.qob", "su");
  LogCapture log;
  EXPECT_TRUE(SetCurrentLanguage(nullptr, "SWE", 3, true));
  EXPECT_STREQ(CurrentLangState()->langCode, "SWE");
  EXPECT_FALSE(Present("clswe.qob"));
  EXPECT_FALSE(Present("clswe.qob.tmp"));  // a cut file never counts as present
  EXPECT_EQ(server_.Requests("/install/qob/suswe.qob"), 0);
  EXPECT_EQ(log.count("Could not download language file from server: http://" + server_.address() +
                      "/install/qob/clswe.qob"),
            1);
}

TEST_F(Languages, CodesThatNeedNoWork) {
  // English is set without any download.
  EXPECT_TRUE(SetCurrentLanguage(nullptr, "ENG", -1, true));
  EXPECT_STREQ(CurrentLangState()->langCode, "ENG");
  // Too short: refused and remembered.
  EXPECT_FALSE(GetLanguage(nullptr, "FI", 2));
  EXPECT_FALSE(SetCurrentLanguage(nullptr, "FI", 2, true));
  EXPECT_STREQ(CurrentLangState()->langCode, "ENG");
  // A digit among the last three: true, nothing fetched.
  EXPECT_TRUE(GetLanguage(nullptr, "X1Y", 3));
  EXPECT_TRUE(SetCurrentLanguage(nullptr, "NORX", 3, false));
  EXPECT_STREQ(CurrentLangState()->langCode, "NOR");
  EXPECT_EQ(server_.Requests("/install/qob/clx1y.qob"), 0);
}

TEST_F(Languages, ComponentNamesThatLeaveTheFolderAreNotUsed) {
  SetServerComponentList({"crm", "../../x", "a/b", "c\\d", "", "ok_2"});
  EXPECT_EQ(MissingLanguageObjects("dan", true),
            (std::vector<std::string>{"qob/cldan.qob", "qob/sudan.qob", "qob/cldan-crm.qob", "qob/sudan-crm.qob",
                                      "qob/cldan-ok_2.qob", "qob/sudan-ok_2.qob"}));
  EXPECT_EQ(MissingLanguageObjects("dan", false).size(), 2u);
}
