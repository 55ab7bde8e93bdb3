// The start-up's choice of windows, the window layer replaced by hooks
// that record what they are asked: a first start opens its first-start
// window (the server address when asked for), and the company list or the
// company used last follows the company table and the machine's options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "client/m4companystart.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "startup/m4global.h"
#include "testenv.h"

namespace {

std::vector<std::string> g_opened;
int g_masters = 0;
bool g_listOpen = false;

CompanyRow StartRow(const std::string& code) {
  CompanyRow r;
  r.compCode = code;
  r.compName = "Company " + code;
  r.shortName = code;
  return r;
}

class CompanyStart : public testing::Test {
 protected:
  void SetUp() override {
    TarnoTestRuntimeInit();
    saved_ = gCompanyStartHooks;
    g_opened.clear();
    g_masters = 0;
    g_listOpen = false;
    gCompanyStartHooks.windowsShown = [] { return true; };
    gCompanyStartHooks.openWindow = [](const char* cls) {
      g_opened.push_back(cls);
      return 1;
    };
    gCompanyStartHooks.windowOpen = [](const char* cls) { return g_listOpen && std::string(cls) == "CompaniesSClass"; };
    gCompanyStartHooks.anyWindowOpen = [] { return !g_opened.empty(); };
    gCompanyStartHooks.openMasterWindow = [](int, bool) {
      g_masters++;
      return 1;
    };
    SetInteractiveStart(false);
    for (const char* field : {"LastUsedCompCode"}) M4BlockSetText(kInstallationBlocks, "LocalLoginOptBlock", field, hstring());
    M4BlockSetInt(kInstallationBlocks, "LocalLoginOptBlock", "ShowCompanyList", 0);
    M4BlockSetInt(kInstallationBlocks, "LocalLoginOptBlock", "AskServerAddress", 0);
    previous_ = GetThreadCompno();
  }
  void TearDown() override {
    gCompanyStartHooks = saved_;
    SetInteractiveStart(false);
    SetThreadCompno(previous_);
    ModeState().homeCompany = -1;
  }
  static void Companies(const std::vector<std::string>& codes) {
    std::vector<CompanyRow> rows;
    for (const std::string& c : codes) rows.push_back(StartRow(c));
    (void)SetUpCompanyListFromRows(rows);
    ModeState().homeCompany = -1;
  }
  CompanyStartHooks saved_;
  int previous_ = -1;
};

TEST_F(CompanyStart, AFirstStartOpensItsWindow) {
  StartupCompany(-2);
  EXPECT_EQ(g_opened, std::vector<std::string>{"DBUsageWClass"});
  g_opened.clear();
  M4BlockSetInt(kInstallationBlocks, "LocalLoginOptBlock", "AskServerAddress", 1);
  StartupCompany(-2);
  EXPECT_EQ(g_opened, std::vector<std::string>{"ServerAddressTClass"});
}

TEST_F(CompanyStart, TheCompanyListOrTheCompanyUsedLast) {
  struct Case {
    std::vector<std::string> companies;
    const char* lastUsed;
    int showList;
    const char* opened;  // "" none
    int current;         // the thread's company afterwards, 0: unchanged
    int masters;
  } cases[] = {
      {{"1"}, "", 0, "", 1, 0},                   // one company: made current
      {{"1"}, "", 1, "CompaniesSClass", 0, 0},     // unless the list is asked for
      {{"1", "2", "3"}, "", 0, "CompaniesSClass", 0, 0},   // no company used last
      {{"1", "2", "3"}, "3", 0, "", 3, 1},         // the one used last, with its master window
      {{"1", "2", "3"}, "7", 0, "CompaniesSClass", 0, 0},  // none such: the list
      {{"1", "2", "3"}, "2", 1, "CompaniesSClass", 0, 0},  // the list asked for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lastUsed) + " " + std::to_string(c.companies.size()));
    Companies(c.companies);
    SetThreadCompno(-1);
    g_opened.clear();
    g_masters = 0;
    M4BlockSetText(kInstallationBlocks, "LocalLoginOptBlock", "LastUsedCompCode", hstring().copyc(c.lastUsed));
    M4BlockSetInt(kInstallationBlocks, "LocalLoginOptBlock", "ShowCompanyList", c.showList);
    OpenCompaniesOrLoginWindow();
    if (c.opened[0]) {
      EXPECT_EQ(g_opened, std::vector<std::string>{c.opened});
    } else {
      EXPECT_TRUE(g_opened.empty());
    }
    if (c.current > 0) { EXPECT_EQ(GetThreadCompno(), c.current); }
    EXPECT_EQ(g_masters, c.masters);
  }
  // With the list open already nothing more happens.
  g_listOpen = true;
  g_opened.clear();
  OpenCompaniesOrLoginWindow();
  EXPECT_TRUE(g_opened.empty());
}

}  // namespace
