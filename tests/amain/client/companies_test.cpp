// The company table and the program modes over a real open database:
// the mode function's table of cases, the rebuild from rows with its
// restart rule and row limit, the look-ups, and the whole session ids.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "client/m4outstanding.h"
#include "net/s4streams.h"
#include "client/m4client.h"
#include "client/m4clienthooks.h"
#include "records/m4companies.h"
#include "client/m4langstate.h"
#include "client/m4switch.h"
#include "server/s4slots.h"
#include "base/m4time.h"
#include "wire/c4reqheader.h"
#include "testenv.h"
#include "defs/d8lookup.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "engine/d4state.h"
#include "startup/m4global.h"
#include "startup/m4idlestate.h"
#include "base/m4thread.h"

using namespace dbfixture;

namespace {

CompanyRow Row(const char* code, const char* address = "", const char* port = "", int32_t mode = 0) {
  CompanyRow r;
  r.compCode = code;
  r.shortName = code;
  r.tcpip = address;
  r.port = port;
  r.mode = mode;
  return r;
}

class Companies : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ClearCompanyTable();
    ggp->quitState = 0;
    ggp->restartRequest = 0;
  }
  void TearDown() override {
    ClearCompanyTable();
    ggp->quitState = 0;
    ggp->restartRequest = 0;
    DbTest::TearDown();
  }
};

TEST_F(Companies, ModeFollowsTheRowsFlagsAndOverrides) {
  ASSERT_FALSE(SetUpCompanyListFromRows(
      {Row("L"), Row("C", "srv", "1200"), Row("S", "srv", "1200", 4), Row("V", "srv", "1200")}));
  SetCompanyModeOverride(4, 3);  // a script's 3 only shows in the override form
  ProgramModeState& state = ModeState();
  struct Case {
    const char* what;
    int company;
    int useOverride;
    int want;
  } cases[] = {
      {"local row", 1, 1, 0}, {"server row", 2, 1, 3},   {"live-sync row", 3, 1, 4},
      {"override 3 ignored", 4, 1, 3}, {"negative", -1, 1, 0}, {"no company", 0, 1, 0},
      {"past 199", 200, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CompanyProgMode(c.company, c.useOverride), c.want) << c.what;
  EXPECT_EQ(CompanyOvrProgMode(4), 3);

  SetCompanyModeOverride(2, 0);
  EXPECT_EQ(CompanyProgMode(2, 1), 0);
  EXPECT_EQ(CompanyProgMode(2, 0), 3);
  EXPECT_EQ(CompanyProgModeNoOvr(2), 3);

  state.localImport = true;
  EXPECT_EQ(CompanyProgMode(2, 0), 0);
  state.localImport = false;
  state.databaseReset = true;
  EXPECT_EQ(CompanyProgMode(2, 0), 0);
  EXPECT_EQ(CompanyProgModeNoOvr(2), 3);  // the reset flag is not consulted there
  state.databaseReset = false;

  state.adminClient = true;
  EXPECT_EQ(CompanyProgMode(0, 0), 3);
  state.findingServer = true;
  EXPECT_EQ(CompanyProgMode(0, 0), 0);
  EXPECT_EQ(CompanyOvrProgMode(0), 3);
  EXPECT_EQ(CompanyProgMode(2, 0), 0);
  state.findingServer = false;
  state.adminClient = false;

  // The global override replaces every answer, even for no company.
  state.globalOverride = 4;
  SetThreadCompno(1);
  EXPECT_EQ(CompanyProgMode(-1, 0), 4);
  EXPECT_TRUE(LiveSyncMode());
  EXPECT_FALSE(ClientMode());
  state.globalOverride = -1;
}

TEST_F(Companies, WithoutAnOpenDatabaseEveryCompanyIsLocal) {
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("C", "srv", "1200")}));
  EXPECT_EQ(CompanyProgMode(1, 1), 3);
  const uint8_t wasOpen = ggp->localDBOpen;
  const auto inode = D4E().dbInode;
  ggp->localDBOpen = 0;
  D4E().dbInode = 0;
  EXPECT_FALSE(CurDBisOpen());
  EXPECT_EQ(CompanyProgMode(1, 1), 0);
  EXPECT_EQ(CompanyOvrProgMode(1), 0);
  ggp->localDBOpen = wasOpen;
  D4E().dbInode = inode;
}

TEST_F(Companies, ANumberPastTheListIsNoCompanyToSwitchTo) {
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("A"), Row("B")}));
  SetThreadCompno(1);
  EXPECT_FALSE(SetCompanyWithoutLogin(3));
  EXPECT_EQ(GetThreadCompno(), 1);
  EXPECT_TRUE(SetCompanyWithoutLogin(2));
  EXPECT_EQ(GetThreadCompno(), 2);
  EXPECT_EQ(CompanyEntryOf(2)->open, 1);
  // 0 (and below) is no company: always done.
  EXPECT_TRUE(DoSetCompany(0, true));
  EXPECT_EQ(GetThreadCompno(), -1);
  EXPECT_TRUE(DoSetCompany(-4, false));
  EXPECT_EQ(GetThreadCompno(), -1);
  SetThreadCompno(1);
}

// A switch to a local company reads the sample-company flag and the
// developer setting again with the new company current, each time it is
// switched to.
TEST_F(Companies, ASwitchReadsTheNewCompanysFlags) {
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("A"), Row("B")}));
  static std::vector<int>* read = nullptr;
  std::vector<int> companies;
  read = &companies;
  const auto saved = gClientHooks.updateSampleDatabaseFlag;
  gClientHooks.updateSampleDatabaseFlag = [] { read->push_back(GetThreadCompno()); };
  EXPECT_TRUE(SetCompanyWithoutLogin(1));
  EXPECT_TRUE(SetCompanyWithoutLogin(2));
  EXPECT_TRUE(SetCompanyWithoutLogin(1));
  EXPECT_FALSE(SetCompanyWithoutLogin(3));
  gClientHooks.updateSampleDatabaseFlag = saved;
  EXPECT_EQ(companies, (std::vector<int>{1, 2, 1}));
  SetThreadCompno(1);
}

// The first company opened is the home company; one on another server is
// refused afterwards, while the local ones remain open to switching.
TEST_F(Companies, AfterTheHomeCompanyOnlyItsServersCompaniesAreSwitchedTo) {
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("A"), Row("B"), Row("R", "elsewhere", "1200")}));
  ASSERT_TRUE(SetCompany(1));
  EXPECT_EQ(ModeState().homeCompany, 1);
  EXPECT_TRUE(SetCompany(2));
  EXPECT_FALSE(SetCompany(3));
  EXPECT_EQ(GetThreadCompno(), 2);
  EXPECT_EQ(CompanyEntryOf(3)->open, 0);
  SetThreadCompno(1);
}

// A company's key text becomes the current network key.
TEST_F(Companies, TheCompanysKeyTextGivesTheNetworkKey) {
  CompanyRow keyed = Row("K");
  keyed.enqKey = "secret";
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("A"), keyed}));
  ASSERT_TRUE(SetCompEnqKey(2));
  EXPECT_EQ(CurrentNetKey(), CalcNetKeyC("secret"));
  EXPECT_FALSE(SetCompEnqKey(300));
  ASSERT_TRUE(SetCompanyWithoutLogin(1));
  EXPECT_EQ(CurrentNetKey(), CalcNetKeyC(""));
}

// A delayed quit never quits at once: a local program arms the shutdown
// timer (the marker file is the system message's, not the quit's), a
// client company keeps the minutes as its server's notice.
TEST_F(Companies, ADelayedQuitArmsTheTimerOrKeepsTheNotice) {
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("L"), Row("C", "srv", "1200")}));
  std::remove("tmp/next_stop_intentional.dat");
  DisarmShutdownTimer();
  SetThreadCompno(1);
  QuitApplication(5);
  EXPECT_EQ(ShutdownTimerDelay(), 300000);
  EXPECT_EQ(ggp->quitState, 0);
  EXPECT_FALSE(ShutdownTimerDue(int64_t(MillisecondsSinceStart())));
  EXPECT_TRUE(ShutdownTimerDue(int64_t(MillisecondsSinceStart()) + 300001));
  EXPECT_NE(access("tmp/next_stop_intentional.dat", F_OK), 0);
  DisarmShutdownTimer();

  SetThreadCompno(2);
  QuitApplication(3);
  EXPECT_EQ(ShutdownTimerDelay(), 0);
  EXPECT_EQ(ShutdownNotice(), 3);
  EXPECT_EQ(ggp->quitState, 0);
  SetThreadCompno(1);

  RestartApplication(1);
  EXPECT_EQ(ggp->quitState, 1);
  EXPECT_EQ(ggp->restartRequest, 1);
  RestartApplication();
  EXPECT_EQ(ggp->restartRequest, 2);
}

// The shutdown marker goes to the data folder, wherever the process's
// working folder is.
TEST_F(Companies, TheShutdownMarkerIsWrittenInTheDataFolder) {
  TempFolder data;
  mkdir(data.file("tmp").c_str(), 0755);
  char saved[sizeof ggp->workFolder];
  std::memcpy(saved, ggp->workFolder, sizeof saved);
  std::snprintf(ggp->workFolder, sizeof ggp->workFolder, "%s/", data.path().c_str());
  std::remove("tmp/next_stop_intentional.dat");
  SetShutdownTimer(0);
  EXPECT_NE(access(data.file("tmp/next_stop_intentional.dat").c_str(), F_OK), 0);
  SetShutdownTimer(2);
  EXPECT_EQ(access(data.file("tmp/next_stop_intentional.dat").c_str(), F_OK), 0);
  EXPECT_NE(access("tmp/next_stop_intentional.dat", F_OK), 0);
  EXPECT_EQ(ShutdownTimerDelay(), 120000);
  std::memcpy(ggp->workFolder, saved, sizeof saved);
  DisarmShutdownTimer();
}

// The language state: a company's entry fills a state; an empty code is
// fixed from the thread's, else English; the date order goes to the
// context's state.
TEST_F(Companies, LanguageStatesFollowTheCompanyAndAreFixed) {
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("A"), Row("B")}));
  CompanyFormat format;
  format.dateOrder = 2;
  format.leadingCentury = 1;
  format.dateSep = '.';
  format.decimalPt = ',';
  format.thousSep = '\'';
  SetCompanyFormat(2, format);
  CompanyEntryOf(2)->langCode = "DEU";
  m4LangState state;
  ClearLangState(&state);
  SetCompanyLangState2(2, &state);
  EXPECT_STREQ(state.langCode, "DEU");
  EXPECT_EQ(state.dateOrder, 2);
  EXPECT_EQ(state.centuryShown, 1);
  EXPECT_EQ(state.dateSep[0], 1);
  EXPECT_EQ(state.dateSep[1], '.');
  EXPECT_EQ(state.decimalPt[1], ',');
  EXPECT_EQ(state.thousSep[1], '\'');
  SetCompanyLangState2(2, nullptr);  // nothing to fill

  m4LangState* saved = CurrentLangState();
  m4LangState own;
  ClearLangState(&own);
  SetCurrentLangState(&own);
  ClearLangState(&state);
  FixLanguageStateIfNeeded(&state);
  EXPECT_STREQ(state.langCode, "ENG");
  std::snprintf(own.langCode, sizeof own.langCode, "FRA");
  ClearLangState(&state);
  FixLanguageStateIfNeeded(&state);
  EXPECT_STREQ(state.langCode, "FRA");
  std::snprintf(state.langCode, sizeof state.langCode, "SWE");
  FixLanguageStateIfNeeded(&state);
  EXPECT_STREQ(state.langCode, "SWE");
  EXPECT_EQ(SetDateOrder(nullptr, 1), &own);
  EXPECT_EQ(own.dateOrder, 1);
  SetCurrentLangState(saved);
}

// The predicates on the thread's company: a local company is single-user
// until the thread serves a client or the server module is current; a
// client company is neither.
TEST_F(Companies, ThePredicatesFollowTheModeTheClientAndTheModule) {
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("L"), Row("C", "srv", "1200")}));
  const hstring module = grecordsp->currentModule;
  grecordsp->currentModule.copyc("modStart");
  SetThreadCompno(1);
  EXPECT_TRUE(SingleUserMode());
  EXPECT_FALSE(ServerMode());
  EXPECT_EQ(GetClientMode(), 0);
  SetServingClient(true);
  EXPECT_FALSE(SingleUserMode());
  EXPECT_TRUE(ServerMode());
  EXPECT_EQ(IsServingClient(), GetThreadExec() != nullptr);
  const m4_slot_id slot = GetThreadSlotno();
  SetThreadSlotno(-1);
  EXPECT_EQ(GetClientMode(), -1);
  SetThreadSlotno(slot);
  SetServingClient(false);
  grecordsp->currentModule.copyc("modServ");
  EXPECT_TRUE(ServerMode());
  EXPECT_FALSE(SingleUserMode());
  SetThreadCompno(2);
  EXPECT_FALSE(ServerMode());
  EXPECT_FALSE(SingleUserMode());
  EXPECT_TRUE(ClientMode());
  EXPECT_FALSE(LocalPrintMode());
  EXPECT_TRUE(DBisOpen(7));
  grecordsp->currentModule = module;
  SetThreadCompno(1);
}

// Active status comes from the row; without users nobody is missing a
// login.
TEST_F(Companies, ActiveStatusAndTheLoginsStillMissing) {
  CompanyRow inactive = Row("I");
  inactive.activeStatus = 2;
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("A"), inactive}));
  EXPECT_EQ(CompanyActiveStatus(2), 2);
  EXPECT_EQ(CompanyActiveStatus(1), 0);
  EXPECT_EQ(CompanyActiveStatus(0), 0);
  EXPECT_TRUE(LogedinEverywhere());
  // Active companies counted by position pass the inactive one over; a
  // position past the last writes nothing.
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("A"), inactive, Row("C")}));
  std::string text = "unchanged";
  int number = -1;
  ASSERT_TRUE(GetActiveCompanyCode(2, &text, &number));
  EXPECT_EQ(text, "C");
  EXPECT_EQ(number, 3);
  ASSERT_TRUE(GetActiveCompany(1, nullptr, &number));
  EXPECT_EQ(number, 1);
  text = "unchanged";
  number = -1;
  for (int position : {0, 3}) {
    EXPECT_FALSE(GetActiveCompany(position, &text, &number));
    EXPECT_FALSE(GetActiveCompanyCode(position, &text, &number));
  }
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(number, -1);
}

TEST_F(Companies, LookupsTakeTheFirstRowOfACode) {
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("A"), Row("B", "srv", "1200"), Row("A", "", ""),
                                         Row("D", "srv", "1200"), Row("E", "srv", "1300")}));
  EXPECT_EQ(NumberOfCompanies(), 5);
  EXPECT_EQ(CompanyCodeToNumber("A"), 1);
  EXPECT_EQ(CompanyCodeToCompnr("A"), 1);
  EXPECT_EQ(CompanyCodeToCompnr("7"), 7);
  EXPECT_EQ(CompanyCodeToNumber("7"), -1);
  EXPECT_EQ(CompanyCodeToCompnr(""), 0);
  EXPECT_EQ(GetLocalCompanyNr("B", false), -1);
  EXPECT_EQ(GetLocalCompanyNr("B", true), 2);
  EXPECT_TRUE(CompOnSameServer(2, 4));
  EXPECT_FALSE(CompOnSameServer(2, 5));
  EXPECT_TRUE(IsLocalCompany(1));
  EXPECT_FALSE(IsLocalCompany(2));
  int16_t pos = 1;
  ASSERT_TRUE(GetNextLocalCompany(&pos));
  EXPECT_EQ(pos, 3);
  EXPECT_FALSE(GetNextLocalCompany(&pos));
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(GetCompanyCode(6), "");

  ASSERT_FALSE(SetUpCompanyListFromRows({}));
  EXPECT_EQ(NumberOfCompanies(), 0);
  EXPECT_EQ(GetCompanyCode(1), "");
}

TEST_F(Companies, AUUIDWithoutLiveSyncIsNotLocal) {
  CompanyRow r = Row("U");
  r.serverUUID[3] = 7;
  CompanyRow live = Row("S", "srv", "1200", 4);
  ASSERT_FALSE(SetUpCompanyListFromRows({r, live}));
  EXPECT_FALSE(IsLocalCompany(1));
  EXPECT_TRUE(IsLocalCompany(2));
}

TEST_F(Companies, MovingToAnotherServerSchedulesARestart) {
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("A", "one", "1200"), Row("B")}));
  SetClientLoggedIn(1, true);
  SetClientLoggedIn(2, true);
  CompanyEntryOf(1)->serverSession = 99;
  // Giving an address to a row that had none only drops its login.
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("A", "one", "1200"), Row("B", "two", "1200")}));
  EXPECT_EQ(CompanyEntryOf(2)->loggedIn, 0);
  EXPECT_EQ(CompanyEntryOf(1)->loggedIn, 1);
  EXPECT_EQ(ggp->restartRequest, 0);
  // One server to another: restart of kind 2; run-time fields stay with
  // their position.
  EXPECT_TRUE(SetUpCompanyListFromRows({Row("A", "three", "1200"), Row("B", "two", "1200")}));
  EXPECT_EQ(ggp->restartRequest, 2);
  EXPECT_EQ(ggp->quitState, 1);
  EXPECT_EQ(CompanyEntryOf(1)->loggedIn, 0);
  EXPECT_EQ(CompanyEntryOf(1)->serverSession, 99);
}

TEST_F(Companies, RowsPastTheTableAreRefused) {
  std::vector<CompanyRow> rows;
  for (int i = 1; i <= 205; i++) rows.push_back(Row(std::to_string(i).c_str()));
  rows[1].activeStatus = 2;
  ASSERT_FALSE(SetUpCompanyListFromRows(rows));
  EXPECT_EQ(NumberOfCompanies(), kMaxCompanies);
  EXPECT_EQ(ActiveCompanyCount(), kMaxCompanies - 1);
  EXPECT_EQ(CompanyCodeToNumber("200"), 200);
  EXPECT_EQ(CompanyCodeToNumber("201"), -1);
  EXPECT_EQ(CompanyEntryOf(201), nullptr);
}

// A session id is compared whole: 0x10005 and 5 are different sessions.
TEST_F(Companies, SessionIdsAreNeverCutTo16Bits) {
  ASSERT_FALSE(SetUpCompanyListFromRows({Row("A", "srv", "1200")}));
  CompanyEntry* e = CompanyEntryOf(1);
  e->open = 1;
  e->serverSession = 0x10005;
  EXPECT_TRUE(CanLogOffClient(5));
  EXPECT_FALSE(CanLogOffClient(0x10005));
  e->open = 0;
  EXPECT_TRUE(CanLogOffClient(0x10005));
}

TEST_F(Companies, CharacterSetsOutsideTheTableFallBackToEnglish) {
  struct Case {
    int16_t in, out;
  } cases[] = {{-1, 0}, {56, 56}, {57, 0}, {127, 0}, {128, 128}, {16, 0}, {41, 0}, {327, 327}, {328, 0}, {12, 12}};
  for (const Case& c : cases) EXPECT_EQ(SetCharSet(c.in), c.out) << c.in;
}

TEST_F(Companies, LogSwitchesKeepTheTraceAndMailDebugRules) {
  int16_t on[kLogSwitchCount] = {0, 0, 0, 1, 1, 0, 0, 0, 1, 0};
  SetLogs(on);
  EXPECT_TRUE(TuningLogOn());
  EXPECT_TRUE(LogSwitchOn(5));
  EXPECT_TRUE(LogSwitchOn(9));
  int16_t off[kLogSwitchCount] = {};
  SetLogs(off);
  EXPECT_FALSE(TuningLogOn());
  EXPECT_TRUE(LogSwitchOn(5));  // set before: only ever taken while clear
  EXPECT_TRUE(LogSwitchOn(9));  // mail debugging is never cleared here
  // The low byte of each switch counts.
  int16_t high[kLogSwitchCount] = {0, 0, 0, 0x100, 0, 0, 0, 0, 0, 0};
  SetLogs(high);
  EXPECT_FALSE(TuningLogOn());
}

}  // namespace

namespace {

// Rows of a company list whose declaration lacks most fields (a server of
// another version): the missing fields read empty, nothing stops.
TEST_F(Companies, RowsOfAListDeclaredWithFewerFieldsReadTheRestEmpty) {
  Declare({{BlockBegin, "CompaniesBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "CompCode", M4Str, 10},
           {ArrayField, "TCPIP", M4Str, 40}, {EndArray}, {EndBlock}});
  BlockDesc* desc = NameToBlock("CompaniesBlock");
  ASSERT_NE(desc, nullptr);
  M4Handle rows = nullptr, one = nullptr;
  EmptyBlockRow(desc, &one);
  hstring code, address;
  code.copyc("7");
  address.copyc("10.0.0.7");
  B4RowSetStr(desc, one, "CompCode", code);
  B4RowSetStr(desc, one, "TCPIP", address);
  BlockRowInsert(desc, &rows, 0, one);
  DisposeBlockRow(desc, &one);
  block list(desc, nullptr, rows);
  const std::vector<CompanyRow> read = CompanyRowsOf(list);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].compCode, "7");
  EXPECT_EQ(read[0].tcpip, "10.0.0.7");
  EXPECT_EQ(read[0].enqKey, "");
  EXPECT_EQ(read[0].port, "");
  EXPECT_EQ(read[0].activeStatus, 0);
}

}  // namespace

namespace {

// The company's server connection: opened to the stored address, used
// again while it lives, listed among the used sockets; a company without
// an address leaves the client unconnected.
TEST_F(Companies, AllocSocketConnectsToTheStoredAddressAndAnEmptyOneLeavesNone) {
  nettest::start_layer();
  int port = 0;
  const int listenFd = nettest::hold_port(&port);
  ASSERT_GE(listenFd, 0);
  const std::string portText = std::to_string(port);
  (void)SetUpCompanyListFromRows({Row("A", "127.0.0.1", portText.c_str()), Row("B")});
  int peer = -1;
  std::thread server([&] { peer = nettest::accept_plain(listenFd); });
  int error = -1;
  const socket_ref first = AllocSocket(1, 5, &error);
  server.join();
  ASSERT_GE(first, 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ClientServerSocket(), first);
  EXPECT_EQ(AllocSocket(1, 5, &error), first);
  bool listed = false;
  for (const std::string& line : ListUsedSockets(0))
    listed = listed || line.rfind(std::to_string(first) + "\tserver\t", 0) == 0;
  EXPECT_TRUE(listed);
  EXPECT_EQ(AllocSocket(2, 5, &error), -1);
  EXPECT_EQ(ClientServerSocket(), -1);
  CloseSocketNowFn(first, "test end");
  if (peer >= 0) close(peer);
  close(listenFd);
  nettest::drain_events();
}

}  // namespace
