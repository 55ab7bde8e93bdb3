// The login and logout hooks: run inside a hold, refusals passed on, and
// the hold, the quitting flag and the open-login value put back also when
// the routine's run fails.
#include <unistd.h>

#include <string>
#include <vector>

#include "dbfixture.h"
#include "engine/d4loginjournal.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "records/m4livesync.h"
#include "records/m4loginhooks.h"
#include "records/m4rechooks.h"
#include "server/s4reception.h"
#include "testenv.h"
#include "users/m4session.h"
#include "base/m4dictionary.h"
#include "records/m4progtype.h"
#include "vm/m4routines.h"

namespace {

using namespace dbfixture;

struct LoginSeen {
  int holds = -1;
  int quitting = -1;
  bool openLogin = false;
  std::string sign;
  bool answer = true;
  int calls = 0;
};
LoginSeen g_seen;
int32_t (*g_holdCount)() = nullptr;

bool Hook(const std::vector<QslArg>& args) {
  g_seen.calls++;
  g_seen.holds = g_holdCount ? g_holdCount() : -1;
  g_seen.quitting = ggp->quitting;
  g_seen.openLogin = OpenLoginAfterLogoutValue();
  g_seen.sign = args.empty() ? "" : std::string(args[0].text.data() ? args[0].text.data() : "",
                                                size_t(args[0].text.length()));
  return g_seen.answer;
}

class LoginHooks : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    static LoginHooks* self = nullptr;
    self = this;
    g_holdCount = [] { return self->V()->holdCnt; };
    g_seen = LoginSeen{};
    wasOpen = ggp->localDBOpen;
    wasQuitting = ggp->quitting;
    ggp->localDBOpen = 1;
  }
  void TearDown() override {
    for (const char* name : {"OnLogin", "OnLogout", "OnLoginAfterMaster"}) QslRegisterRoutine(name, nullptr);
    ggp->localDBOpen = wasOpen;
    ggp->quitting = wasQuitting;
    g_holdCount = nullptr;
    DbTest::TearDown();
  }
  uint8_t wasOpen = 0, wasQuitting = 0;
};

TEST_F(LoginHooks, MissingRoutinesAllowLoginAndLogout) {
  EXPECT_TRUE(OnLoginAction(true));
  EXPECT_TRUE(OnLogoutAction("ABC", true));
  OnLoginAfterMasterAction();
  EXPECT_EQ(g_seen.calls, 0);
}

// "OnLogin" runs inside a hold and may refuse; the user interface is
// reloaded fully after it ran, refusing or not, and not without it.
TEST_F(LoginHooks, LoginRunsInsideAHoldAndMayRefuse) {
  static int reloads;
  reloads = 0;
  const auto saved = gRecordsHooks.loginReload;
  gRecordsHooks.loginReload = [] { reloads++; };
  EXPECT_TRUE(OnLoginAction(true));
  EXPECT_EQ(reloads, 0);
  QslRegisterRoutine("OnLogin", Hook);
  QslRegisterRoutine("OnLoginAfterMaster", Hook);
  const int32_t before = V()->holdCnt;
  EXPECT_TRUE(OnLoginAction(true));
  EXPECT_EQ(g_seen.holds, before + 1);
  EXPECT_EQ(V()->holdCnt, before);
  g_seen.answer = false;
  EXPECT_FALSE(OnLoginAction(true));
  EXPECT_EQ(V()->holdCnt, before);
  EXPECT_EQ(reloads, 2);
  gRecordsHooks.loginReload = saved;
  OnLoginAfterMasterAction();
  EXPECT_EQ(g_seen.calls, 3);
  // Quitting: the hooks do not run.
  ggp->quitting = 1;
  EXPECT_TRUE(OnLoginAction(true));
  EXPECT_EQ(g_seen.calls, 3);
}

// A refusing "OnLogout" during quit: the quitting flag is cleared while it
// runs and has its former value again afterwards; the open-login value
// lives only during the call.
TEST_F(LoginHooks, LogoutRestoresTheQuittingFlagAndTheOpenLoginValue) {
  QslRegisterRoutine("OnLogout", Hook);
  if (!IsLoggedIn()) GTEST_SKIP() << "no user is logged in in this test program";
  ggp->quitting = 1;
  g_seen.answer = false;
  EXPECT_FALSE(OnLogoutAction("ABC", true));
  EXPECT_EQ(g_seen.quitting, 0);
  EXPECT_TRUE(g_seen.openLogin);
  EXPECT_EQ(g_seen.sign, "ABC");
  EXPECT_EQ(ggp->quitting, 1);
  EXPECT_FALSE(OpenLoginAfterLogoutValue());
}

// A logout of a logged-in user is written to the login journal, whether
// or not a routine decides it.
TEST_F(LoginHooks, ALogoutIsWrittenToTheLoginJournal) {
  char before[4096] = {};
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  SetServesClients(true);
  InitSlotTable();
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_GE(slot, 0);
  SetSlotSign(slot, "LOU");
  const m4_slot_id savedSlot = GetThreadSlotno();
  SetThreadSlotno(slot);
  EXPECT_TRUE(OnLogoutAction("LOU", false));
  SetThreadSlotno(savedSlot);
  (void)SetSlotUsage(slot, kSlotFree);
  SetServesClients(false);
  const std::string journal = ReadWholeFile(tmp.file("known_sessions.dat"));
  ASSERT_EQ(chdir(before), 0);
  EXPECT_EQ(journal.rfind("LOU\t", 0), 0u) << journal;
  EXPECT_NE(journal.find("\tlogout\t"), std::string::npos) << journal;
}

// The login's results decide whether the forced password change is
// offered before "OnLogin": asked for, and for an address awaiting its
// validation only after a login that succeeded remotely.
TEST_F(LoginHooks, TheLoginsResultsDecideTheForcedPasswordChange) {
  struct Case {
    int change, validation, remote;
    bool offered;
  };
  for (const Case& c : {Case{0, 0, 0, false}, Case{1, 0, 0, true}, Case{1, 2, 0, false}, Case{1, 2, 1, true}}) {
    SetForcedPasswordChange(false);
    dictionary login;
    DictSetInt(login, "change_password", c.change);
    DictSetInt(login, "email_validation_status", c.validation);
    DictSetInt(login, "succeeded_remote_login", c.remote);
    EXPECT_TRUE(OnLoginAction(true, login));
    EXPECT_EQ(ForcedPasswordChange(), c.offered) << c.change << " " << c.validation << " " << c.remote;
  }
  SetForcedPasswordChange(false);
}

// A logout with nobody logged in (a client company) sets the company to work locally again
// (its mode override 0); an import running leaves the override alone.
TEST_F(LoginHooks, ALogoutWithNobodyLoggedInSetsTheCompanyToWorkLocally) {
  const int savedCompany = GetThreadCompno();
  const m4_slot_id savedSlot = GetThreadSlotno();
  SetThreadSlotno(-1);
  SetThreadCompno(3);
  SetCompanyProgMode(3, 3);  // a client of a server, not logged in
  SetClientLoggedIn(3, false);
  const int32_t before = SetCompanyModeOverride(3, 4);
  ggp->importRunning = 1;
  EXPECT_TRUE(OnLogoutAction("", false));
  EXPECT_EQ(CompanyModeOverride(3), 4);
  ggp->importRunning = 0;
  EXPECT_TRUE(OnLogoutAction("", false));
  EXPECT_EQ(CompanyModeOverride(3), 0);
  (void)SetCompanyModeOverride(3, before);
  SetCompanyProgMode(3, -1);
  SetThreadCompno(savedCompany);
  SetThreadSlotno(savedSlot);
}

}  // namespace

namespace {

// Definitions whose login settings blocks declare none of the fields the
// login reads.
class LoginSettings : public DbTest {
 protected:
  void DeclareTestRegisters() override {
    Declare({{BlockBegin, "LocalMachineBlock"}, {RecordField, "Other", M4Long}, {EndBlock}});
    Declare({{BlockBegin, "LocalLoginOptBlock"}, {RecordField, "Other", M4Long}, {EndBlock}});
  }
};

}  // namespace

// A login's records set-up reads each settings field the definitions lack
// as 0, with one logged line, and goes on.
TEST_F(LoginSettings, EachMissingFieldReadsAsZeroWithOneLoggedLine) {
  LogCapture log;
  LoginRecordsSetUp(1, 0, false);
  LoginRecordsSetUp(1, 0, false);
  for (const char* line : {"LocalMachineBlock has no field BackgroundMailSync",
                           "LocalMachineBlock has no field BackgroundOrderSync",
                           "LocalLoginOptBlock has no field DefaultProgramMode"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(log.count(line), 1) << log.text();
  }
  const LiveSyncSwitches s = gRecordsHooks.liveSyncSwitches();
  EXPECT_FALSE(s.backgroundMailSync);
  EXPECT_FALSE(s.backgroundOrderSync);
  EXPECT_FALSE(s.fullLiveSync);
}
