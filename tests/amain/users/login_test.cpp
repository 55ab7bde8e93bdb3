// Logins through the real records layer: a database with user, access
// group, customer and login-history registers; the client side (company
// 2) reaches the server side (company 1) through the loopback, in a
// session slot as a connected client would.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "amain/records/dbfixture.h"
#include "testenv.h"
#include "platform/oskeychain.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "records/m4blocks.h"
#include "records/m4counts.h"
#include "records/m4record.h"
#include "users/m4access.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "users/u4clientlogin.h"
#include "users/u4curuser.h"
#include "base/m4dictionary.h"
#include "users/u4finduser.h"
#include "users/u4login.h"
#include "users/u4loginlimit.h"
#include "users/u4logoff.h"
#include "users/u4pwchange.h"
#include "users/u4pwhash.h"
#include "users/u4ssosession.h"
#include "users/u4userimage.h"
#include "users/m4sessions.h"
#include "users/m4usersenv.h"
#include "users/u4seams.h"
#include "accounting/a4runs.h"
#include "commands/w4mailtags.h"
#include "commands/w4shell.h"
#include "links/l4archive.h"
#include "values/m4date.h"
#include "base/m4time.h"
#include "base/m4area.h"
#include "base/m4langstate.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "testenv.h"

using namespace dbfixture;

namespace {

void DeclareUserRegisters() {
  Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 40},
           {RecordField, "NewPassWord", M4Long}, {RecordField, "PassWordHash", M4Str, 100},
           {RecordField, "PassWordSalt", M4Str, 60}, {RecordField, "PassWordAlgorithm", M4Int},
           {RecordField, "PassWordCost", M4Long}, {RecordField, "AccessGroup", M4Str, 60},
           {RecordField, "StartLevel", M4Int}, {RecordField, "Closed", M4Int},
           {RecordField, "LoginEmailAddr", M4Str, 60}, {RecordField, "CustCode", M4Str, 20},
           {RecordField, "limitedAccess", M4Int}, {RecordField, "LangCode", M4Str, 5},
           {RecordField, "DiscPassword", M4Long}, {RecordField, "Magic", M4Long}, {RecordField, "Magic2", M4Long},
           {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  Declare({{RecordBegin, "GlobalUserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 40},
           {RecordField, "NewPassWord", M4Long}, {RecordField, "PassWordHash", M4Str, 100},
           {RecordField, "PassWordSalt", M4Str, 60}, {RecordField, "PassWordAlgorithm", M4Int},
           {RecordField, "PassWordCost", M4Long}, {RecordField, "AccessGroup", M4Str, 60},
           {RecordField, "StartLevel", M4Int}, {RecordField, "Closed", M4Int},
           {RecordField, "LoginEmailAddr", M4Str, 60}, {RecordField, "emailAddr", M4Str, 60},
           {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "CompCode", M4Str, 10},
           {ArrayField, "AccessGroup", M4Str, 60}, {ArrayField, "StartLevel", M4Int}, {EndArray},
           {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  // The password settings are known by their members' places.
  Declare({{BlockBegin, "PasswdSetBlock"}, {RecordField, "MinLen", M4Long}, {RecordField, "Hist", M4Int},
           {RecordField, "NeedOther", M4Int}, {RecordField, "NeedDigit", M4Int}, {EndBlock}});
  Declare({{RecordBegin, "AccessVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "AccessGroup", M4Str, 60},
           {RecordField, "MasterWindow", M4Str, 40}, {RecordField, "BlockAccs", M4Str, 60},
           {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int},
           {ArrayField, "AccType", M4Int}, {ArrayField, "AccName", M4Str, 40}, {ArrayField, "AccLevel", M4Int},
           {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 40},
           {RecordField, "AllowLogin", M4Int}, {RecordField, "Password", M4Long}, {MainKeyBegin, "Code"},
           {KeySegment, "Code"}, {EndRecord}});
  Declare({{RecordBegin, "INVc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
           {EndRecord}});
  Declare({{RecordBegin, "RcVc"}, {RecordField, "ArtMode", M4Int}, {RecordField, "ObjStr", M4Str, 20},
           {RecordField, "Notation", M4Int}, {RecordField, "AccStr", M4Str, 60}, {RecordField, "FirstAcc", M4Str, 60},
           {RecordField, "LastAcc", M4Str, 60}, {RecordField, "Media", M4Int}, {RecordField, "critname", M4Str, 20},
           {RecordField, "repname", M4Str, 20}, {RecordField, "f1", M4Str, 60}, {RecordField, "sStartDate", M4Date},
           {RecordField, "sEndDate", M4Date}, {RecordField, "Dummy", M4Long}, {MainKeyBegin, "Dummy"},
           {KeySegment, "Dummy"}, {EndRecord}});
  Declare({{RecordBegin, "UserPasswdVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Password", M4Long},
           {RecordField, "FileName", M4Str, 20}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
           {KeySegment, "Password"}, {KeySegment, "FileName"}, {EndRecord}});
  Declare({{RecordBegin, "UserLoginVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "User", M4Str, 20},
           {RecordField, "Successful", M4Int}, {RecordField, "Event", M4Int}, {RecordField, "Company", M4Int},
           {RecordField, "MachineIP", M4Str, 60}, {RecordField, "GUIType", M4Long},
           {RecordField, "Exception", M4Int}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  Declare({{RecordBegin, "MailTagVc"}, {RecordField, "Code", M4Str, 10}, {RecordField, "Tag", M4Str, 30},
           {RecordField, "Color", M4Long}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
}

struct AccessRow {
  int16_t type;
  const char* name;
  int16_t level;
};

class Logins : public OwnRegistersDbTest {
 protected:
  m4_slot_id slot = -1;

  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    DeclareUserRegisters();
    CreateDatabase();
    InitSlotTable();
    ResetLoginLimits();
    ForgetLoginCredentials();
    NewConnection("10.0.0.7");
  }
  void TearDown() override {
    SetThreadSlotno(-1);
    OwnRegistersDbTest::TearDown();
  }
  // A registered connection from the peer, not logged in yet.
  void NewConnection(const char* peer) {
    slot = FreeClientSlot();
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(SetSlotUsage(slot, kSlotDuringLogin));
    SetSlotPeer(slot, peer);
    SetThreadSlotno(slot);
  }
  FileDesc2* Reg(const char* name) { return NameToVc(ggp, name); }
  void AddUser(const std::string& code, const std::string& password, const std::string& groups) {
    record u(Reg("UserVc"));
    hstring h;
    u.set_string("Code", h.copyc(code.c_str()));
    u.set_string("AccessGroup", h.copyc(groups.c_str()));
    u.set_long("NewPassWord", CalcPasswordOld(password, code, 0));
    ASSERT_TRUE(m4_RecordStore(Reg("UserVc"), u.get_dpr(), true));
  }
  void AddGroup(const std::string& code, const std::string& parents, std::initializer_list<AccessRow> rows,
                const char* master = "", const char* blocked = "") {
    FileDesc2* reg = Reg("AccessVc");
    record g(reg);
    hstring h;
    g.set_string("Code", h.copyc(code.c_str()));
    g.set_string("AccessGroup", h.copyc(parents.c_str()));
    g.set_string("MasterWindow", h.copyc(master));
    g.set_string("BlockAccs", h.copyc(blocked));
    for (const AccessRow& a : rows) {
      row r(reg);
      r.set_integer("AccType", a.type);
      r.set_string("AccName", h.copyc(a.name));
      r.set_integer("AccLevel", a.level);
      g.add_row(r);
    }
    ASSERT_TRUE(m4_RecordStore(reg, g.get_dpr(), true));
  }
  record User(const std::string& code) {
    record u(Reg("UserVc"));
    EXPECT_TRUE(FindUserByCode(code, u, false)) << code;
    return u;
  }
  // The client's login (company 2) through the loopback to company 1.
  bool ClientLogin(const std::string& user, const std::string& password, dictionary* out = nullptr) {
    SetLoopbackServer(1);
    SetThreadCompno(2);
    dictionary options, results;
    const bool ok = TryToLogin(user, password, options, results);
    SetThreadCompno(1);
    if (out) {
      out->remove_all();
      DictSetInt(*out, "errorcode", results["errorcode"].ival);
      DictSetText(*out, "signature", DictText(results, "signature"));
    }
    return ok;
  }
  std::string LastBody(int type) {
    int size = 0;
    const void* p = LoopbackLastBody(type, &size);
    return std::string(static_cast<const char*>(p), size_t(size));
  }
  int HistoryCount(const std::string& user, int outcome) {
    FileDesc2* reg = Reg("UserLoginVc");
    record r(reg);
    int n = 0;
    int32_t position = -1;
    while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position)) {
      hstring h;
      r.get_string("User", h);
      if (ToStd(h) == user && r.get_integer("Successful") == outcome) n++;
    }
    return n;
  }
};

TEST_F(Logins, WithoutUsersAnyNameIsAcceptedWithFullAccess) {
  EXPECT_TRUE(ClientLogin("anyone", ""));
  EXPECT_EQ(SlotUsage(slot), kSlotNormal);
  EXPECT_EQ(SlotRegisterAccess(slot, "INVc"), kAccessFull);
}

// A login without a window is finished before the after-login steps
// run, and those run once per company; a failed attempt runs none.
TEST_F(Logins, FinishingALoginComesBeforeTheAfterLoginStepsWhichRunOnce) {
  ForgetAfterLoginSteps();
  LogCapture log;
  dictionary results;
  ASSERT_TRUE(M4Login(0, "", 0, 1, true, results));  // no users: the empty login
  const std::string text = log.text();
  const size_t finished = text.find("Login finished");
  const size_t after = text.find("After login: company 1");
  ASSERT_NE(finished, std::string::npos) << text;
  ASSERT_NE(after, std::string::npos) << text;
  EXPECT_LT(finished, after);
  ASSERT_TRUE(M4Login(0, "", 0, 1, true, results));
  EXPECT_EQ(log.count("Login finished"), 2);
  EXPECT_EQ(log.count("After login: company 1"), 1);
  // With users and no way to log in without asking: nothing is finished.
  AddUser("U1", "pw", "");
  NewConnection("10.0.0.9");
  ForgetAfterLoginSteps();
  EXPECT_FALSE(M4Login(0, "", 0, 1, true, results));
  EXPECT_EQ(log.count("Login finished"), 2);
  EXPECT_EQ(log.count("After login:"), 1);
  ForgetAfterLoginSteps();
}

// A finished login is logged as user action 9 with its user and enables
// the menu bar; the administrator "$MASTER" gets neither. The after-login
// steps of a company load its report list (once, as they run once).
// A login's line names where it came from: its peer's address, or
// "local" for the program's own slot, which has none.
TEST_F(Logins, ALoginIsLoggedWithItsPeerOrAsLocal) {
  AddUser("ANNA", "anna-pw", "");
  for (const char* peer : {"10.0.0.7", ""}) {
    SCOPED_TRACE(*peer ? peer : "local");
    NewConnection(peer);
    LogCapture log;
    dictionary options, results;
    ASSERT_TRUE(TryToLogin("ANNA", "anna-pw", options, results));
    EXPECT_EQ(log.count(std::string("user ANNA from ") + (*peer ? peer : "local")), 1) << log.text();
  }
}

TEST_F(Logins, AFinishedLoginIsLoggedEnablesTheMenusAndLoadsTheReportListOnce) {
  static std::vector<std::string> actions;
  static int reportLists;
  actions.clear();
  reportLists = 0;
  const UsersHooks saved = gUsersHooks;
  gUsersHooks.logUserAction = [](int kind, const char* sign) { actions.push_back(std::to_string(kind) + " " + sign); };
  gUsersHooks.loadReportList = [](bool) { reportLists++; };
  ForgetAfterLoginSteps();
  AddUser("ANNA", "anna-pw", "");
  dictionary results;
  MenuBarStat(0);
  DictSetText(results, "signature", "$MASTER");
  ASSERT_TRUE(FinishLogin("$MASTER", results));
  EXPECT_FALSE(MenuBarOn());
  EXPECT_TRUE(actions.empty());

  results.remove_all();
  dictionary options;
  ASSERT_TRUE(TryToLogin("ANNA", "anna-pw", options, results));
  ASSERT_TRUE(FinishLogin("ANNA", results));
  AfterLoginAttempt(true, 1, results);
  AfterLoginAttempt(true, 1, results);
  EXPECT_TRUE(MenuBarOn());
  EXPECT_EQ(actions, std::vector<std::string>{"9 ANNA"});
  EXPECT_EQ(reportLists, 1);
  // A failed attempt and the company 0 load no list.
  AfterLoginAttempt(false, 2, results);
  ForgetAfterLoginSteps();
  AfterLoginAttempt(true, 0, results);
  EXPECT_EQ(reportLists, 1);
  gUsersHooks = saved;
  ForgetAfterLoginSteps();
}

// What a successful login applies to this program, whichever way it went:
// the users' registers and "TempBlock" with its sample-database flag.
class LoginApplied : public Logins {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    DeclareUserRegisters();
    Declare({{BlockBegin, "TempBlock"}, {RecordField, "Deflag", M4Int}, {EndBlock}});
    CreateDatabase();
    InitSlotTable();
    ResetLoginLimits();
    ForgetLoginCredentials();
    NewConnection("10.0.0.7");
    SaveLanguageState(&savedLanguage_);
  }
  void TearDown() override {
    RestoreLanguageState(&savedLanguage_, false);
    ggp->sampleDatabase = 0;
    SetCompanyProgMode(2, 3);
    Logins::TearDown();
  }
  void SetLanguage(const std::string& code, const std::string& language) {
    record u = User(code);
    SetFieldText(u, "LangCode", language);
    ASSERT_TRUE(m4_RecordStore(Reg("UserVc"), u.get_dpr(), true));
  }
  // The server login of a company that works on its own copy (live sync),
  // with the program's user and password.
  bool LiveSyncLoginAtServer(const char* user, const char* password) {
    SetLoopbackServer(1);
    SetCompanyProgMode(2, 4);
    SetThreadCompno(2);
    std::snprintf(gusersp->currentUser, sizeof gusersp->currentUser, "%s", user);
    std::snprintf(gusersp->currentPassword, sizeof gusersp->currentPassword, "%s", password);
    const bool ok = ClientLoginAtServer();
    SetThreadCompno(1);
    SetCompanyProgMode(2, 3);
    return ok;
  }
  std::string Language() { return CurrentLangState() ? CurrentLangState()->langCode : "?"; }

 private:
  m4LangState savedLanguage_;
};

// Each accepted login reloads the sample-database flag from the company's
// settings: at the server's company for a client, as stored at the time.
TEST_F(LoginApplied, EachLoginReloadsTheSampleDatabaseFlag) {
  AddUser("U1", "pw", "");
  const struct {
    int64_t deflag;
    bool client;
    uint8_t want;
  } cases[] = {{1, false, 1}, {0, false, 0}, {1, true, 1}, {0, true, 0}};
  for (const auto& c : cases) {
    M4BlockSetInt(1, "TempBlock", "Deflag", c.deflag);
    NewConnection("10.0.0.8");
    dictionary options, results;
    ASSERT_TRUE(c.client ? ClientLogin("U1", "pw") : TryToLogin("U1", "pw", options, results));
    EXPECT_EQ(ggp->sampleDatabase, c.want) << c.deflag << (c.client ? " client" : " local");
  }
}

// The user's language is fetched where the login was answered: a login at
// a server (a client's, and a live-sync company's server login) asks for
// the language's objects, which a two-letter code never has, so the
// language stays; this program's own check takes the code as it is.
TEST_F(LoginApplied, TheLanguageIsFetchedFromTheServerThatAnsweredTheLogin) {
  AddUser("U1", "pw", "");
  SetLanguage("U1", "XX");
  const std::string before = Language();
  ASSERT_NE(before, "XX");
  EXPECT_TRUE(ClientLogin("U1", "pw"));
  EXPECT_EQ(Language(), before);
  NewConnection("10.0.0.8");
  EXPECT_TRUE(LiveSyncLoginAtServer("U1", "pw"));
  EXPECT_EQ(Language(), before);
  NewConnection("10.0.0.9");
  dictionary options, results;
  EXPECT_TRUE(TryToLogin("U1", "pw", options, results));
  EXPECT_EQ(Language(), "XX");
}

// The gateway's own login ("GatewayBlock") comes after the command line's
// and before the window: it needs both a name and a password, a refused
// one is reported without the gateway's name and the login goes on
// without it; the global copies of the credentials are cleared after the
// attempt.
TEST_F(Logins, TheGatewayLoginNeedsANameAndAPasswordAndKeepsItsCredentialsOutOfTheLog) {
  AddUser("GATE", "gate-pw", "");
  auto gateway = [](const std::string& user, const std::string& password) {
    hstring h;
    M4BlockSetText(kInstallationBlocks, "GatewayBlock", "Username", h.copyc(user.c_str()));
    M4BlockSetText(kInstallationBlocks, "GatewayBlock", "Password", h.copyc(password.c_str()));
  };
  LogCapture log;
  dictionary results;
  gateway("GATE", "");
  EXPECT_FALSE(CheckForGateLogin());
  EXPECT_FALSE(M4Login(0, "", 0, 1, false, results));
  EXPECT_EQ(log.count("Login refused: GATE"), 0);  // not tried without a password
  gateway("GATE", "wrong");
  EXPECT_FALSE(M4Login(0, "", 0, 1, false, results));
  EXPECT_EQ(log.count("Login refused: GATE"), 1);
  EXPECT_EQ(log.count("Auto Login failed for the gateway user"), 1);
  EXPECT_EQ(log.count("Auto Login failed for user"), 0);
  EXPECT_EQ(gusersp->currentUser[0], 0);
  EXPECT_EQ(gusersp->currentPassword[0], 0);
  EXPECT_NE(SlotUsage(slot), kSlotNormal);
  gateway("GATE", "gate-pw");
  ASSERT_TRUE(M4Login(0, "", 0, 1, false, results));
  EXPECT_EQ(SlotUser(slot), "GATE");
  EXPECT_EQ(LastLoginUser(), "GATE");
  // A long name is cut to 254 bytes before a character it would split.
  gateway(std::string(253, 'a') + "\xc3\xa9", "x");
  EXPECT_TRUE(CheckForGateLogin());
  EXPECT_EQ(std::string(gusersp->currentUser), std::string(253, 'a'));
  gateway("", "");
  EXPECT_FALSE(CheckForGateLogin());
  gusersp->currentUser[0] = gusersp->currentPassword[0] = 0;
}

// The login history: a screen report "UserHistRn" of the current user over
// today and the two days before, asked once by the idle step.
TEST_F(Logins, TheLoginHistoryRunsItsReportOnceWhenAsked) {
  struct Seen {
    int runs = 0;
    int media = 0;
    std::string name, user;
    int32_t days = -1;
  };
  static Seen seen;
  seen = Seen();
  const UsersHooks saved = gUsersHooks;
  gUsersHooks.runReport = [](FileDesc2* reg, void* image) {
    record r(reg, image, nullptr);
    seen.runs++;
    seen.media = r.get_integer("Media");
    seen.name = FieldText(r, "repname");
    seen.user = FieldText(r, "f1");
    m4date from{}, to{}, today{};
    r.get_date("sStartDate", from);
    r.get_date("sEndDate", to);
    GetCurDate(&today);
    if (DateComp(&to, &today) == 0) DateDiff(&to, &from, &seen.days);
    r.abandon();
    return true;
  };
  SetCurrentUserSign("HIST");
  IdleLoginHistory();
  EXPECT_EQ(seen.runs, 0);  // not asked
  gusersp->loginHistoryRequested = true;
  IdleLoginHistory();
  IdleLoginHistory();
  EXPECT_EQ(seen.runs, 1);
  EXPECT_FALSE(gusersp->loginHistoryRequested);
  EXPECT_EQ(seen.media, 6);
  EXPECT_EQ(seen.name, "UserHistRn");
  EXPECT_EQ(seen.user, "HIST");
  EXPECT_EQ(seen.days, 2);
  // Through the reports' own run.
  gUsersHooks = saved;
  ClearReportRuns();
  EXPECT_TRUE(DoLoginHist());
  ASSERT_EQ(ReportRuns().size(), 1u);
  EXPECT_EQ(ReportRuns()[0].name, "UserHistRn");
  SetCurrentUserSign("");
}

// The mail tags load once per run: from the local register, or in a
// client from the server's answer to request 2014 (as the server writes
// it); an answer shorter than its count keeps the tags it holds.
TEST_F(Logins, MailTagsLoadOnceLocallyOrFromTheServersAnswer) {
  FileDesc2* reg = Reg("MailTagVc");
  auto add = [&](const char* code, const char* tag, int32_t color) {
    record r(reg);
    hstring h;
    r.set_string("Code", h.copyc(code));
    r.set_string("Tag", h.copyc(tag));
    r.set_long("Color", color);
    ASSERT_TRUE(m4_RecordStore(reg, r.get_dpr(), true));
  };
  add("B", "Blue", 3);
  add("A", "", 7);
  auto codes = [](const std::vector<MailTag>& tags) {
    std::string out;
    for (const MailTag& t : tags) out += t.code + "/" + t.text + "/" + std::to_string(t.color) + " ";
    return out;
  };
  ForgetMailTags();
  EXPECT_EQ(codes(GetMailTags()), "A//7 B/Blue/3 ");
  add("C", "Cyan", 1);
  EXPECT_EQ(codes(GetMailTags()), "A//7 B/Blue/3 ");  // loaded once

  m4area* answer = NewM4Area();
  Do_GetMailTagsServer(answer);
  hstring bytes;
  M4AreaToHStr(answer, bytes);
  FreeM4Area(answer);
  const std::string whole(bytes.data(), size_t(bytes.length()));
  ForgetMailTags();
  SetMailTags({});
  mem_reader in;
  in.set(whole.data(), int(whole.size()), 0);
  EXPECT_TRUE(ReadMailTagsAnswer(in));
  EXPECT_EQ(codes(GetMailTags()), "A//7 B/Blue/3 C/Cyan/1 ");
  // Cut inside the third record.
  SetMailTags({});
  LogCapture log;
  mem_reader cut;
  cut.set(whole.data(), int(whole.size()) - 4, 0);
  EXPECT_FALSE(ReadMailTagsAnswer(cut));
  EXPECT_EQ(codes(GetMailTags()), "A//7 B/Blue/3 ");
  EXPECT_EQ(log.count("Mail tags: the server's answer ends before its 3 tags"), 1);
  ForgetMailTags();
}

// The ways of the ordinary login window that ask nothing, in order: the
// only user that is not closed (an empty password: it passes only a user
// without a password, which no stored user is), else the last user with
// an empty password, then the last user's password in the keychain.
// Other window classes skip them.
TEST_F(Logins, TheLoginWindowFirstTriesTheOnlyUserThenTheLastUserThenTheKeychain) {
  OSClearPwds();
  hstring text;
  M4BlockSetText(kInstallationBlocks, "LocalLoginOptBlock", "LastUserLoggedIn", text.copyc(""));
  AddUser("SOLO", "solo-pw", "");
  {
    record u(Reg("UserVc"));
    u.set_string("Code", text.copyc("SHUT"));
    u.set_integer("Closed", 1);
    ASSERT_TRUE(m4_RecordStore(Reg("UserVc"), u.get_dpr(), true));
  }
  {
    // A global user of the same code counts once.
    record g(Reg("GlobalUserVc"));
    g.set_string("Code", text.copyc("SOLO"));
    ASSERT_TRUE(m4_RecordStore(Reg("GlobalUserVc"), g.get_dpr(), true));
  }
  EXPECT_EQ(OnlyOpenUser(), "SOLO");
  LogCapture log;
  dictionary results;
  // The only user, tried with no password: no proof can be made of an
  // empty one, so nothing is sent and nothing counts against the user.
  EXPECT_FALSE(M4Login(0, "LoginClass", 0, 1, true, results));
  EXPECT_EQ(log.count("Login refused: SOLO"), 0);

  AddUser("KEPT", "keychain-pw", "");
  EXPECT_EQ(OnlyOpenUser(), "");
  M4BlockSetText(kInstallationBlocks, "LocalLoginOptBlock", "LastUserLoggedIn", text.copyc("KEPT"));
  EXPECT_EQ(LastUserLoggedIn(true), "KEPT");
  NewConnection("10.0.0.8");
  EXPECT_FALSE(M4Login(0, "LoginClass", 0, 1, true, results));
  EXPECT_EQ(log.count("Login refused: KEPT"), 0);  // the empty password is not sent
  OSSetPwd("keychain-pw", "KEPT");
  EXPECT_FALSE(M4Login(0, "Login2Class", 0, 1, true, results));
  EXPECT_EQ(log.count("Login refused: KEPT"), 0);  // not tried
  // Nor was the empty login of a database without users tried here.
  EXPECT_EQ(log.count("Login refused:"), 0) << log.text();
  ASSERT_TRUE(M4Login(0, "LoginClass", 0, 1, true, results));
  EXPECT_EQ(SlotUser(slot), "KEPT");
  EXPECT_EQ(LastLoginUser(), "KEPT");
  OSClearPwds();
  M4BlockSetText(kInstallationBlocks, "LocalLoginOptBlock", "LastUserLoggedIn", text.copyc(""));
}

TEST_F(Logins, ALegacyUserIsUpgradedAndThenLogsInByChallenge) {
  AddUser("U1", "s3cret-pass", "");
  dictionary res;
  EXPECT_FALSE(ClientLogin("U1", "wrong", &res));
  EXPECT_EQ(res["errorcode"].ival, kErrUnknownUser);
  EXPECT_EQ(SlotUsage(slot), kSlotDuringLogin);

  ForgetLoginCredentials();
  ASSERT_TRUE(ClientLogin("U1", "s3cret-pass", &res));
  EXPECT_EQ(DictText(res, "signature"), "U1");
  EXPECT_EQ(SlotUser(slot), "U1");
  // The legacy login sent the legacy value and the upgrade: the record now
  // holds algorithm 2 and no legacy value.
  record u = User("U1");
  EXPECT_EQ(u.get_integer("PassWordAlgorithm"), kPwAlgScram);
  EXPECT_EQ(u.get_long("NewPassWord"), 0);
  EXPECT_GE(u.get_long("PassWordCost"), kScramMinCost);
  hashed_password stored;
  GetPwHashFromUser(u, stored);
  EXPECT_TRUE(CheckClearPassword(stored, "s3cret-pass"));
  for (int type : {mpGetSaltForLogin, mpLogin, mpUpdateUserPasswordAsync})
    EXPECT_EQ(LastBody(type).find("s3cret-pass"), std::string::npos) << type;

  // A new connection logs in by challenge with the typed password, and
  // again with the kept keys only (a reconnect).
  ForgetLoginCredentials();
  NewConnection("10.0.0.8");
  EXPECT_TRUE(ClientLogin("U1", "s3cret-pass"));
  const std::string proofBody = LastBody(mpLogin);
  EXPECT_NE(proofBody.find("pwhash_proof"), std::string::npos);
  NewConnection("10.0.0.8");
  EXPECT_TRUE(ClientLogin("U1", ""));
  NewConnection("10.0.0.8");
  EXPECT_FALSE(ClientLogin("U1", "wrong"));
  // A never-upgraded record stays as it was on a failed login.
  EXPECT_EQ(User("U1").get_integer("PassWordAlgorithm"), kPwAlgScram);
}

// Users on the older forms (a legacy value, PBKDF2) are moved to their
// challenge forms over the older hash, as a server does when it starts;
// each then logs in by the challenge alone (no legacy value in the body)
// and moves on to the plain challenge form at that login.
TEST_F(Logins, OlderFormsMoveToTheChallengeAndOnToItsPlainFormAtTheNextLogin) {
  AddUser("U0", "pw-zero", "");
  {
    hashed_password pb;
    pb.algorithm = kPwAlgPbkdf2;
    pb.pwsalt = NewPasswordSalt();
    pb.cost = 1000;
    CalcPassword("pw-one", pb);
    pb.old_cpw = 0;
    record u(Reg("UserVc"));
    hstring h;
    u.set_string("Code", h.copyc("U1"));
    ASSERT_TRUE(SetPwHashInUser(pb, u));
    ASSERT_TRUE(m4_RecordStore(Reg("UserVc"), u.get_dpr(), true));
  }
  EXPECT_EQ(MoveOlderPasswordsToChallengeForms(), 2);
  EXPECT_EQ(MoveOlderPasswordsToChallengeForms(), 0);
  EXPECT_EQ(User("U0").get_integer("PassWordAlgorithm"), kPwAlgScramOverLegacy);
  EXPECT_EQ(User("U1").get_integer("PassWordAlgorithm"), kPwAlgScramOverPbkdf2);
  // The older value leaves the record with the move: a backup of it holds
  // no legacy value.
  EXPECT_EQ(User("U0").get_long("NewPassWord"), 0);
  {
    // A record moved before that still has one: the next pass drops it.
    record u = User("U0");
    u.set_long("NewPassWord", CalcPasswordOld("pw-zero", "U0", 0));
    ASSERT_TRUE(m4_RecordStore(Reg("UserVc"), u.get_dpr(), true));
    EXPECT_EQ(MoveOlderPasswordsToChallengeForms(), 0);
    EXPECT_EQ(User("U0").get_long("NewPassWord"), 0);
    EXPECT_EQ(User("U0").get_integer("PassWordAlgorithm"), kPwAlgScramOverLegacy);
  }
  struct Case {
    const char* code;
    const char* password;
  } cases[] = {{"U0", "pw-zero"}, {"U1", "pw-one"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ForgetLoginCredentials();
    NewConnection("10.0.0.8");
    EXPECT_FALSE(ClientLogin(c.code, "wrong"));
    NewConnection("10.0.0.8");
    ASSERT_TRUE(ClientLogin(c.code, c.password));
    const uint32_t value = uint32_t(CalcPasswordOld(c.password, c.code, 0));
    const std::string body = LastBody(mpLogin);
    for (const std::string& bytes : {std::string{char(value >> 24), char(value >> 16), char(value >> 8), char(value)},
                                     std::string{char(value), char(value >> 8), char(value >> 16), char(value >> 24)}})
      EXPECT_EQ(body.find(bytes), std::string::npos);
    record u = User(c.code);
    EXPECT_EQ(u.get_integer("PassWordAlgorithm"), kPwAlgScram);
    EXPECT_EQ(u.get_long("NewPassWord"), 0);
    hashed_password stored;
    GetPwHashFromUser(u, stored);
    EXPECT_TRUE(CheckClearPassword(stored, c.password));
    // The kept keys follow the move.
    NewConnection("10.0.0.9");
    EXPECT_TRUE(ClientLogin(c.code, ""));
  }
}

TEST_F(Logins, ARecordedLoginBodyDoesNotLogInAgain) {
  AddUser("U1", "pw-one", "");
  ASSERT_TRUE(ClientLogin("U1", "pw-one"));  // upgrades
  NewConnection("10.0.0.9");
  ASSERT_TRUE(ClientLogin("U1", "pw-one"));
  const std::string captured = LastBody(mpLogin);
  // The same body on a new connection, after a fresh salt request: the
  // nonce is not this connection's.
  NewConnection("10.0.0.10");
  dictionary options, salt;
  DictSetText(options, "pwhash_cnonce", RandomBase64(18));
  ASSERT_TRUE(GetSaltForLogin(slot, "U1", options, salt));
  mem_reader in;
  in.set(captured.data(), int32_t(captured.size()), 0);
  hstring name;
  in.get_string(name);
  dictionary replayed, results;
  in.get_dictionary(replayed);
  EXPECT_EQ(Do_TryToLogin(slot, ToStd(name), replayed, results), kLoginRefused);
  // And on the connection it was made on, the challenge is used up.
  EXPECT_EQ(Do_TryToLogin(slot, ToStd(name), replayed, results), kLoginRefused);
}

TEST_F(Logins, SpecialIdentitiesAndProofFreeOptionsAreRefused) {
  AddUser("U1", "pw", "");
  struct Case {
    const char* name;
    const char* option;
    int32_t value;
  } cases[] = {
      {"", "pwhash_old_cpw", 12345},          // "$MASTER" with any proof
      {"", "master_password", 0},              // "$MASTER" with a blank checksum
      {"U1", "ignore_password", 1},
      {"U1", "vantorelid_web_preauthenticated", 1},
      {"*GATE*", "pwhash_old_cpw", 1},         // no gateway password set
      {"K2W8P4R6T", "pwhash_old_cpw", 0},      // the console code from a client
  };
  for (const Case& c : cases) {
    dictionary options, results;
    DictSetInt(options, c.option, c.value);
    if (std::string(c.option) != "pwhash_old_cpw") DictSetInt(options, "pwhash_old_cpw", 1);
    ResetLoginLimits();
    SetServingClient(true);
    EXPECT_EQ(Do_TryToLogin(slot, c.name, options, results), kLoginRefused) << c.name << " " << c.option;
    SetServingClient(false);
    EXPECT_EQ(SlotUsage(slot), kSlotDuringLogin);
  }
  // A user whose stored value is blank is refused with a blank proof.
  record u = User("U1");
  u.set_long("NewPassWord", 0);
  ASSERT_TRUE(m4_RecordStore(Reg("UserVc"), u.get_dpr(), true));
  ResetLoginLimits();
  dictionary options, results;
  EXPECT_EQ(Do_TryToLogin(slot, "U1", options, results), kLoginRefused);
}

// The gateway's identity logs in, by the client's challenge login, with
// the password the server started its gateway with, and with no other.
TEST_F(Logins, TheGatewayLogsInWithThePasswordItWasStartedWith) {
  AddUser("U1", "pw", "");
  gusersp->gatewayPassword.copyc("gate-Secret-4");
  EXPECT_FALSE(ClientLogin("*GATE*", "gate-Secret-5"));
  EXPECT_FALSE(ClientLogin("*GATE*", ""));
  NewConnection("10.0.0.9");
  dictionary results;
  EXPECT_TRUE(ClientLogin("*GATE*", "gate-Secret-4", &results));
  EXPECT_EQ(DictText(results, "signature"), "*GATE*");
  gusersp->gatewayPassword = hstring();
  NewConnection("10.0.0.10");
  EXPECT_FALSE(ClientLogin("*GATE*", "gate-Secret-4"));
}

TEST_F(Logins, CustomersPassOnlyWithTheirOwnAllowedPassword) {
  AddUser("U1", "pw", "");
  FileDesc2* cu = Reg("CUVc");
  record c(cu);
  hstring h;
  c.set_string("Code", h.copyc("C1"));
  c.set_integer("AllowLogin", 1);
  ASSERT_TRUE(m4_RecordStore(cu, c.get_dpr(), true));
  auto attempt = [&](int32_t proof) {
    dictionary options, results;
    DictSetInt(options, "allow_customer_login", 1);
    DictSetInt(options, "pwhash_old_cpw", proof);
    return Do_TryToLogin(slot, "C1", options, results);
  };
  EXPECT_EQ(attempt(0), kLoginRefused);  // blank customer password: nobody
  c.set_long("Password", CalcPasswordOld("cpw", "C1", 0));
  ASSERT_TRUE(m4_RecordStore(cu, c.get_dpr(), true));
  EXPECT_EQ(attempt(0), kLoginRefused);
  EXPECT_EQ(attempt(CalcPasswordOld("cpw", "C1", 0)), kLoginAccepted);
  // Checked again, the customer's login keeps its closed rights, also once
  // a user of the customer's code is made.
  EXPECT_TRUE(RecheckSlotLogin(slot));
  AddUser("C1", "pw", "");
  EXPECT_TRUE(RecheckSlotLogin(slot));
  EXPECT_EQ(SlotRegisterLevel(slot, "INVc"), kAccessNone);
  c.set_integer("AllowLogin", 0);
  ASSERT_TRUE(m4_RecordStore(cu, c.get_dpr(), true));
  NewConnection("10.0.0.7");
  EXPECT_EQ(attempt(CalcPasswordOld("cpw", "C1", 0)), kLoginRefused);
}

// The single-sign-on session is kept per slot and handed only to that
// slot's own client (request 182); a thread without a slot keeps none.
TEST_F(Logins, TheSingleSignOnSessionBelongsToItsSlot) {
  AddUser("U1", "pw", "");
  ASSERT_TRUE(ClientLogin("U1", "pw"));
  const m4_slot_id first = slot;
  const std::string id = "0123ABCD-4567EF01-89AB-CDEF-0123-4567-89ABCDEF0123-XYZ-TOO-LONG-TAIL";
  SetKorvelheimID(id);
  EXPECT_EQ(SlotKorvelheimID(first), id.substr(0, kSsoSessionCap));
  EXPECT_EQ(GetKorvelheimID(), id.substr(0, kSsoSessionCap));
  SetThreadCompno(2);
  EXPECT_EQ(GetKorvelheimID(), id.substr(0, kSsoSessionCap));  // asked of the server
  SetThreadCompno(1);

  NewConnection("10.0.0.8");
  ASSERT_TRUE(ClientLogin("U1", "pw"));
  SetThreadCompno(2);
  EXPECT_EQ(GetKorvelheimID(), "");  // another session of the same user
  SetThreadCompno(1);

  SetThreadSlotno(-1);
  SetKorvelheimID("ELSEWHERE");
  EXPECT_EQ(GetKorvelheimID(), "");
  EXPECT_EQ(SlotKorvelheimID(first), id.substr(0, kSsoSessionCap));
}

// Holds the login clock still for one test: a test that counts refusal
// lines per minute must not see a minute pass between its steps on a slow
// run.
struct HeldLoginClock {
  HeldLoginClock() { HoldLoginClockForTests(true); }
  ~HeldLoginClock() { HoldLoginClockForTests(false); }
};

// Guesses bar the name at their own address; guesses spread over many
// addresses never bar the name, they only slow down: while the name is
// over its count, an address the user never logged in from gets one
// attempt at it per bar, and an address it logged in from is not held
// back at all. One address trying many names is barred for every name.
TEST_F(Logins, GuessesBarTheirAddressAndOnlySlowTheNameElsewhere) {
  const HeldLoginClock held;
  AddUser("U1", "right", "");
  // A legacy proof from this program (no client port): cheap to repeat.
  auto guess = [&](const std::string& peer, const std::string& name, const std::string& password) {
    SetSlotPeer(slot, peer.c_str());
    dictionary options, results;
    DictSetInt(options, "pwhash_old_cpw", CalcPasswordOld(password, name, 0));
    const int status = Do_TryToLogin(slot, name, options, results);
    if (status == kLoginAccepted) (void)SetSlotUsage(slot, kSlotDuringLogin);
    return status == kLoginAccepted;
  };
  // From one address the name's own limit bars it there.
  for (int i = 0; i < kLoginFailLimit; i++) EXPECT_FALSE(guess("10.1.0.1", "U1", "wrong"));
  EXPECT_FALSE(guess("10.1.0.1", "U1", "right"));
  EXPECT_TRUE(guess("10.2.0.1", "U1", "right"));

  // 1,000 guesses from 1,000 addresses: far past the name's count.
  for (int i = 0; i < 1000; i++)
    EXPECT_FALSE(guess("10.3." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), "U1", "wrong"));
  EXPECT_TRUE(LoginBarred("u:U1", LoginNow()));
  // Where the user logged in before, and at a first attempt from anywhere
  // else, the user gets in.
  EXPECT_TRUE(guess("10.2.0.1", "U1", "right"));
  EXPECT_TRUE(guess("10.4.0.1", "U1", "right"));
  // A second attempt from an address new to the user waits for the bar
  // (the refusal lines of the burst are past: a new minute).
  AdvanceLoginClockForTests(kLoginRefusalLogMs);
  LogCapture log;
  EXPECT_FALSE(guess("10.5.0.1", "U1", "wrong"));
  EXPECT_FALSE(guess("10.5.0.1", "U1", "right"));
  EXPECT_EQ(log.count("Login refused: U1 from 10.5.0.1 (too many failed attempts)"), 1) << log.text();
  // An address the user logged in from is not slowed.
  EXPECT_FALSE(guess("10.4.0.1", "U1", "wrong"));
  EXPECT_TRUE(guess("10.4.0.1", "U1", "right"));
  AdvanceLoginClockForTests(kLoginFailWindowMs);
  EXPECT_TRUE(guess("10.5.0.1", "U1", "right"));

  // One address trying many names is barred for every name.
  for (int i = 0; i < kLoginFailLimitWide; i++) EXPECT_FALSE(guess("10.6.0.1", "nobody" + std::to_string(i), "x"));
  EXPECT_FALSE(guess("10.6.0.1", "U1", "right"));
  EXPECT_TRUE(guess("10.9.9.9", "U1", "right"));
}

// The addresses remembered per user are the most recent few; the table of
// users is bounded too.
TEST(LoginAddresses, EachUserKeepsItsMostRecentAddresses) {
  ResetLoginLimits();
  for (int i = 0; i <= kLoginKnownAddresses; i++) RememberLoginAddress("U1", "10.0.0." + std::to_string(i));
  EXPECT_FALSE(LoginAddressKnown("U1", "10.0.0.0"));
  EXPECT_TRUE(LoginAddressKnown("U1", "10.0.0.1"));
  // A login again from an address keeps it among the newest.
  RememberLoginAddress("U1", "10.0.0.1");
  RememberLoginAddress("U1", "10.0.0.99");
  EXPECT_TRUE(LoginAddressKnown("U1", "10.0.0.1"));
  EXPECT_FALSE(LoginAddressKnown("U1", "10.0.0.2"));
  EXPECT_FALSE(LoginAddressKnown("U2", "10.0.0.1"));
  EXPECT_FALSE(LoginAddressKnown("U1", ""));
  ResetLoginLimits();
  EXPECT_FALSE(LoginAddressKnown("U1", "10.0.0.1"));
}

// The failure table keeps only keys with failures or a bar still running;
// a burst of refusals logs a few lines a minute and then one with the
// count of the rest.
TEST_F(Logins, TheFailureTableForgetsExpiredKeysAndBurstsAreLoggedWithACount) {
  const HeldLoginClock held;
  LogCapture log;
  for (int i = 0; i < 40; i++) {
    NewConnection(("10.6." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1)).c_str());
    EXPECT_FALSE(ClientLogin("name" + std::to_string(i), "x"));
  }
  EXPECT_GE(LoginLimitKeys(), 80);
  EXPECT_EQ(log.count("Login refused: "), kLoginRefusalLinesPerMinute);
  AdvanceLoginClockForTests(kLoginFailWindowMs + 1);
  EXPECT_FALSE(ClientLogin("late", "x"));
  EXPECT_LE(LoginLimitKeys(), 3);
  EXPECT_EQ(log.count("; " + std::to_string(40 - kLoginRefusalLinesPerMinute) + " more refused in the last minute"),
            1);
}

// The gateway's own session reaches the mail registers and settings it
// sends and fetches with, and nothing else: not the customers, not the
// users or their rights, not other blocks.
TEST(GatewayAccess, OnlyTheMailRegistersAndBlocksAreOpen) {
  const auto access = GatewaySessionAccess();
  for (const char* reg : {"EMailQueVc", "Pop3ServVc", "MailVc"}) EXPECT_EQ(RegisterLevelOf(access.get(), reg), 1) << reg;
  for (const char* reg : {"CUVc", "UserVc", "AccessVc", "IVVc"})
    EXPECT_EQ(RegisterLevelOf(access.get(), reg), kAccessNone) << reg;
  EXPECT_EQ(ARFuncAccess(access.get(), 3, "EmailBlock", access->defaultLevel), 1);
  EXPECT_EQ(ARFuncAccess(access.get(), 3, "CYBlock", access->defaultLevel), kAccessNone);
  EXPECT_EQ(ARFuncAccess(access.get(), 1, "modEG", access->defaultLevel), 1);
  EXPECT_EQ(ARFuncAccess(access.get(), 1, "modCAL", access->defaultLevel), kAccessNone);
}

// Levels above "no access" reach the server's checks as the rows give
// them: only 5 shuts a register or block out; 9 (a register the lists
// hide but that opens) and 7 (which may add records) come through.
TEST_F(Logins, LevelsAboveNoneComeThroughAsTheRowsGiveThem) {
  AddGroup("HIDE", "", {{2, "CUVc", 9}, {2, "INVc", 5}, {2, "ORVc", 7}, {3, "SetBlock", 6}});
  AddUser("U9", "pw", "HIDE");
  ASSERT_TRUE(ClientLogin("U9", "pw"));
  EXPECT_EQ(SlotRegisterLevel(slot, "CUVc"), 9);
  EXPECT_EQ(SlotRegisterLevel(slot, "INVc"), kAccessNone);
  EXPECT_EQ(SlotRegisterLevel(slot, "ORVc"), 7);
  EXPECT_EQ(SlotBlockLevel(slot, "SetBlock"), 6);
  EXPECT_EQ(SlotRegisterAccess(slot, "CUVc"), kAccessNone);  // callers that read 5 and above as none
}

// A slot's login checked again against its user's record as the record
// is now (the web interface asks before each request): it takes the levels
// the user's group gives now, and holds no more once the user is closed or
// his password is another than the one the login was checked against.
TEST_F(Logins, ALoginHoldsOnlyWhileTheUsersRecordHoldsIt) {
  AddGroup("G", "", {{2, "INVc", 2}});
  AddUser("U1", "pw", "G");
  ASSERT_TRUE(ClientLogin("U1", "pw"));
  EXPECT_TRUE(RecheckSlotLogin(slot));
  EXPECT_EQ(SlotRegisterLevel(slot, "INVc"), 2);
  AddGroup("G", "", {{2, "INVc", 5}});
  EXPECT_EQ(SlotRegisterLevel(slot, "INVc"), 2);  // as logged in, until asked again
  EXPECT_TRUE(RecheckSlotLogin(slot));
  EXPECT_EQ(SlotRegisterLevel(slot, "INVc"), kAccessNone);

  record u = User("U1");
  u.set_integer("Closed", 1);
  ASSERT_TRUE(m4_RecordStore(Reg("UserVc"), u.get_dpr(), true));
  EXPECT_FALSE(RecheckSlotLogin(slot));
  u.set_integer("Closed", 0);
  ASSERT_TRUE(m4_RecordStore(Reg("UserVc"), u.get_dpr(), true));
  EXPECT_TRUE(RecheckSlotLogin(slot));
  u.set_long("NewPassWord", CalcPasswordOld("another", "U1", 0));
  ASSERT_TRUE(m4_RecordStore(Reg("UserVc"), u.get_dpr(), true));
  EXPECT_FALSE(RecheckSlotLogin(slot));
  // A user removed holds no login either.
  NewConnection("10.0.0.8");
  ForgetLoginCredentials();
  AddUser("U2", "pw2", "");
  ASSERT_TRUE(ClientLogin("U2", "pw2"));
  EXPECT_TRUE(RecheckSlotLogin(slot));
  record gone = User("U2");
  ASSERT_TRUE(Do_DeletePost(Reg("UserVc"), gone.get_dpr()));
  EXPECT_FALSE(RecheckSlotLogin(slot));
}

TEST_F(Logins, GroupsGrantAndRefuseRegistersAndCyclesEnd) {
  AddGroup("SALES", "BASE", {{2, "CUVc", 1}, {2, "INVc", 5}});
  AddGroup("BASE", "SALES", {{2, "ORVc", 1}, {9, "AdminClient", 5}});  // a cycle
  AddUser("U1", "pw", "SALES");
  AddGroup("ADMIN", "", {{9, "AdminClient", 1}});
  AddUser("U2", "pw2", "ADMIN");
  ASSERT_TRUE(ClientLogin("U1", "pw"));
  EXPECT_LT(SlotRegisterAccess(slot, "CUVc"), kAccessNone);
  EXPECT_EQ(SlotRegisterAccess(slot, "INVc"), kAccessNone);
  EXPECT_LT(SlotRegisterAccess(slot, "ORVc"), kAccessNone);
  EXPECT_FALSE(SlotUserCanAction(slot, "AdminClient", false));
  NewConnection("10.0.0.8");
  ForgetLoginCredentials();
  ASSERT_TRUE(ClientLogin("U2", "pw2"));
  EXPECT_TRUE(SlotUserCanAction(slot, "AdminClient", false));
  // The later group's row wins; a parent's row replaces its child's.
  record u(Reg("UserVc"));
  hstring h;
  u.set_string("AccessGroup", h.copyc("ADMIN,BASE"));
  auto access = DoGetAccessForUser(u, nullptr);
  EXPECT_EQ(ARFuncAccess(access.get(), 9, "AdminClient", 1), 5);
  EXPECT_EQ(ARFuncAccess(access.get(), 2, "INVc", 1), 5);
}

// The access register and the users' register: closed to a user of groups
// unless a row names each at level 1; a row of every register, a default
// level of 1 or a read-only level do not open them; a user of no group has
// them open.
TEST(RightsRegisters, OpenOnlyWhereAGroupNamesThem) {
  SlotAccessRec group;
  group.code = "CLERKS";
  group.rows = {{2, "", 1}, {2, "UserVc", 2}};
  SlotAccessRec admins;
  admins.code = "ADMINS";
  admins.rows = {{2, "UserVc", 1}, {2, "AccessVc", 1}};
  SlotAccessRec none;  // built for a user of no group
  struct Case {
    const SlotAccessRec* access;
    const char* name;
    int16_t level;
  };
  const Case cases[] = {
      {&group, "AccessVc", 5}, {&group, "UserVc", 5}, {&group, "IVVc", 1},    {&admins, "UserVc", 1},
      {&admins, "AccessVc", 1}, {&none, "AccessVc", 1}, {&none, "UserVc", 1}, {nullptr, "UserVc", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RegisterLevelOf(c.access, c.name), c.level) << (c.access ? c.access->code : "null") << " " << c.name;
}

// Access from several groups: an unknown first code leaves the second
// group to be copied whole; the later group's rows win; the last master
// window met is the program's; a list of unknown codes grants only the
// start level; the first group's blocked accounts answer USERACCBLOCK.
TEST_F(Logins, AccessFromSeveralGroups) {
  AddGroup("STOCK", "", {{2, "INVc", 3}, {2, "CUVc", 5}}, "StockWClass", "1000:1999,3000");
  AddGroup("SALES", "", {{2, "CUVc", 2}, {9, "Export", 1}}, "SalesWClass");
  record u(Reg("UserVc"));
  hstring h;
  u.set_string("AccessGroup", h.copyc("NOSUCH;STOCK,SALES"));
  SetMasterWindowClass("");
  const auto access = DoGetAccessForUser(u, nullptr);
  EXPECT_EQ(access->code, "STOCK");
  EXPECT_EQ(ARFuncAccess(access.get(), 2, "INVc", 1), 3);
  EXPECT_EQ(ARFuncAccess(access.get(), 2, "CUVc", 1), 2);
  EXPECT_EQ(ARFuncAccess(access.get(), 9, "Export", 5), 1);
  EXPECT_EQ(MasterWindowClass(), "SalesWClass");
  EXPECT_TRUE(AccBlockedTest(access.get(), "1500"));
  EXPECT_TRUE(AccBlockedTest(access.get(), "3000"));
  EXPECT_FALSE(AccBlockedTest(access.get(), "2000"));
  EXPECT_FALSE(AccBlockedTest(nullptr, "1500"));
  // Only unknown groups: nothing but the start level.
  for (int16_t start : {0, 1}) {
    u.set_string("AccessGroup", h.copyc("NOSUCH,NONE"));
    u.set_integer("StartLevel", start);
    int16_t level = 0;
    const auto none = DoGetAccessForUser(u, &level);
    EXPECT_TRUE(none->rows.empty());
    EXPECT_EQ(none->defaultLevel, start == 1 ? 5 : 1);
    EXPECT_EQ(level, none->defaultLevel);
  }
}

TEST_F(Logins, ReportsAndActionsFollowTheSessionsGroupsOrWithoutASlotTheCurrentUsers) {
  AddGroup("REP", "", {{4, "SecretRn", 5}, {9, "Export", 5}, {9, "Import", 1}});
  AddUser("U1", "pw", "REP");
  ASSERT_TRUE(ClientLogin("U1", "pw"));
  const auto expectU1 = [] {
    EXPECT_FALSE(UserCan_Report("", "SecretRn"));
    EXPECT_FALSE(UserCan_Report("SecretRn", ""));
    EXPECT_TRUE(UserCan_Report("", "OtherRn"));
    EXPECT_FALSE(UserCan_Action("Export", true));
    EXPECT_TRUE(UserCan_Action("Import", false));
    EXPECT_TRUE(UserCan_Action("Other", true));
    EXPECT_FALSE(UserCan_Action("Other", false));
  };
  SetThreadSlotno(slot);
  expectU1();
  // Without a slot: the current user's groups.
  SetThreadSlotno(-1);
  SetCurrentUserSign("U1");
  expectU1();
  // Nobody current: reports are allowed, actions are not.
  SetCurrentUserSign("");
  EXPECT_TRUE(UserCan_Report("", "SecretRn"));
  EXPECT_FALSE(UserCan_Action("Import", true));
}

// A program on its own data logs in on its main thread, which serves no
// connection: the start-up's system slot keeps the login's challenge and
// then its user and access view. Without that slot the right password of
// a user was refused (the salt step moves a legacy user to the challenge
// form, and the proof then had no challenge to answer).
TEST_F(Logins, AProgramOnItsOwnDataLogsInOnItsMainThreadThroughTheSystemSlot) {
  AddGroup("REP", "", {{4, "SecretRn", 5}});
  AddUser("U1", "pw", "REP");
  // The main thread as the start-up leaves it.
  InitSlotTable();
  SetThreadSlotno(-1);
  SetupSystemSlot();
  const m4_slot_id own = GetThreadSlotno();
  ASSERT_GE(own, 0);
  EXPECT_EQ(SlotUsage(own), kSlotSystem);
  EXPECT_GT(SlotSessionId(own), 0);
  EXPECT_EQ(SlotCompany(own), 0);
  EXPECT_EQ(SlotSocket(own), -1);
  EXPECT_EQ(SlotUser(own), "");
  // Its check number keeps web look-ups from taking it, and names it to
  // none of them.
  SetSlotWebIdentity(own, 4711, nullptr);
  const unsigned char noWebSession[20] = {};
  EXPECT_EQ(FindWebSlotSession(4711, noWebSession, false), -1);

  dictionary options, results;
  EXPECT_FALSE(TryToLogin("U1", "wrong", options, results));
  EXPECT_EQ(results["errorcode"].ival, kErrUnknownUser);
  // The first login takes the legacy user over to the challenge form, the
  // next one logs in by the challenge alone, with the typed password and
  // with the kept keys.
  for (const char* password : {"pw", "pw", ""}) {
    if (password[0]) ForgetLoginCredentials();
    dictionary options2, results2;
    ASSERT_TRUE(TryToLogin("U1", password, options2, results2)) << '"' << password << '"';
    EXPECT_EQ(GetThreadSlotno(), own);
    EXPECT_EQ(CurSlotUser(), "U1");
    EXPECT_FALSE(UserCan_Report("", "SecretRn"));
    EXPECT_TRUE(UserCan_Report("", "OtherRn"));
  }
  // Logging off leaves the slot, without user or access view.
  ForgetLoginCredentials();
  EXPECT_EQ(SlotUsage(own), kSlotSystem);
  EXPECT_EQ(CurSlotUser(), "");
  EXPECT_EQ(CurSlotAccess(), nullptr);
  EXPECT_FALSE(SetSlotUsage(own, kSlotFree));
  SetupSystemSlot();
  EXPECT_EQ(GetThreadSlotno(), own);
}

class UserSearch : public Logins {
 protected:
  struct Answer {
    bool found;
    std::string code, name, group, hash;
    int16_t startLevel;
    bool global;
    int16_t count;
  };
  void AddGlobal(const char* code, const char* email, int16_t closed,
                 std::initializer_list<std::pair<const char*, const char*>> companyRows) {
    FileDesc2* reg = Reg("GlobalUserVc");
    record g(reg);
    hstring h;
    g.set_string("Code", h.copyc(code));
    g.set_string("Name", h.copyc((std::string("Global ") + code).c_str()));
    g.set_string("LoginEmailAddr", h.copyc(email));
    g.set_string("AccessGroup", h.copyc("GDEF"));
    g.set_string("PassWordHash", h.copyc("c2VjcmV0LWhhc2g="));
    g.set_integer("StartLevel", 2);
    g.set_integer("Closed", closed);
    for (auto [company, group] : companyRows) {
      row r(reg);
      r.set_string("CompCode", h.copyc(company));
      r.set_string("AccessGroup", h.copyc(group));
      r.set_integer("StartLevel", 3);
      g.add_row(r);
    }
    ASSERT_TRUE(m4_RecordStore(reg, g.get_dpr(), true));
  }
  // The search as a client asks it (request 149) through the loopback.
  Answer Find(const char* code, const char* email, bool acceptWithoutRow, bool byEmail) {
    FileDesc2* reg = Reg("UserVc");
    record u(reg);
    hstring h;
    u.set_string("Code", h.copyc(code));
    u.set_string("LoginEmailAddr", h.copyc(email));
    SetLoopbackServer(1);
    SetThreadCompno(2);
    m4area* body = NewM4Area();
    ROSendPost(body, reg, u.get_dpr());
    ROSendInt(body, acceptWithoutRow ? 1 : 0);
    ROSendInt(body, byEmail ? 0x101 : 0x100);  // only the low byte counts
    handle_dummy_struct* reply = nullptr;
    EXPECT_EQ(SendM4MessageStatus(mpFindTheUser, body, &reply), 0);
    FreeM4Area(body);
    SetThreadCompno(1);
    mem_reader in;
    in.set(reply, reply ? m4blocksize(reply) : 0, 0);
    Answer a{};
    a.found = in.get_bool() != 0;
    record got(reg);
    EXPECT_TRUE(in.get_post(reg, got.get_dpr(), 1));
    a.global = in.get_bool() != 0;
    a.count = in.get_int();
    EXPECT_TRUE(in.complete());
    if (reply) m4free(reply);
    EndMessage();
    a.code = FieldText(got, "Code");
    a.name = FieldText(got, "Name");
    a.group = FieldText(got, "AccessGroup");
    a.hash = FieldText(got, "PassWordHash");
    a.startLevel = got.get_integer("StartLevel");
    return a;
  }
};

// A client company's search goes to its server and comes back without
// the password fields; the server's own search reads its register.
TEST_F(UserSearch, AClientCompanyAsksItsServerAndGetsNoHash) {
  AddUser("U1", "pw", "");
  ASSERT_TRUE(ClientLogin("U1", "pw"));
  struct Case {
    int company;
    const char* code;
    bool found;
    bool hashShown;
  } cases[] = {{2, "U1", true, false}, {2, "NOBODY", false, false}, {1, "U1", true, true}};
  for (const Case& c : cases) {
    record u(Reg("UserVc"));
    SetFieldText(u, "Code", c.code);
    SetLoopbackServer(1);
    SetThreadCompno(c.company);
    const FindUserResult r = FindTheUser2(u, false, false);
    SetThreadCompno(1);
    EXPECT_EQ(r.found, c.found) << c.code << " in " << c.company;
    if (c.found) {
      EXPECT_EQ(FieldText(u, "Code"), c.code);
    }
    EXPECT_EQ(!FieldText(u, "PassWordHash").empty(), c.hashShown) << c.code << " in " << c.company;
  }
}

TEST_F(UserSearch, GlobalUsersNeedARowForTheCompanyAndCountsSkipClosedUsers) {
  AddUser("U1", "pw", "");
  ASSERT_TRUE(ClientLogin("U1", "pw"));
  CompanyEntry* entry = CompanyEntryOf(1);
  ASSERT_NE(entry, nullptr);
  const std::string savedCode = entry->compCode;
  entry->compCode = "C1";
  AddGlobal("G1", "g@x.test", 0, {{"OTHER", "OG"}});
  AddGlobal("G2", "", 0, {});
  AddGlobal("G3", "G@X.test", 0, {{"C1", "SALES"}});
  AddGlobal("G4", "g@x.test", 1, {});

  Answer a = Find("U1", "", false, false);
  EXPECT_TRUE(a.found);
  EXPECT_FALSE(a.global);
  EXPECT_EQ(a.code, "U1");
  // A row for another company only: not taken (and no company user).
  a = Find("G1", "", false, false);
  EXPECT_FALSE(a.found);
  EXPECT_TRUE(a.global);
  a = Find("G1", "", true, false);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.group, "GDEF");
  // No rows: taken with its own group and start level; the hash stays
  // on the server.
  a = Find("G2", "", false, false);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.name, "Global G2");
  EXPECT_EQ(a.startLevel, 2);
  EXPECT_EQ(a.hash, "");
  // The company's row gives the group and start level.
  a = Find("G3", "", false, false);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.group, "SALES");
  EXPECT_EQ(a.startLevel, 3);
  // By address: the open users of any letter case are counted.
  a = Find("", "g@x.test", false, true);
  EXPECT_EQ(a.count, 2);
  EXPECT_TRUE(a.global);
  a = Find("NOBODY", "", false, false);
  EXPECT_FALSE(a.found);
  EXPECT_EQ(a.count, 0);
  entry->compCode = savedCode;
}

// Puts into a login's options the proof of a user on an older form for the
// challenge the salt answer gave: keys over his legacy value, the server's
// nonce and the client's.
void SetLegacyChallengeProof(dictionary& options, dictionary& salt, const char* user, const char* password) {
  const std::string saltText = DictText(salt, "pwhash_salt"), snonce = DictText(salt, "pwhash_snonce");
  const int32_t cost = salt["pwhash_cost"].ival;
  ScramKeys keys;
  ASSERT_TRUE(DeriveChallengeKeys(kPwAlgScramOverLegacy, password, user, saltText, cost, keys));
  const std::string auth = ScramAuthMessage(user, DictText(options, "pwhash_cnonce"), snonce, saltText, cost);
  DictSetText(options, "pwhash_snonce", snonce);
  DictSetText(options, "pwhash_proof_legacy", Base64Of(ScramClientProof(keys.clientKey, keys.storedKey, auth)));
}

TEST_F(Logins, AnUpgradeIsTakenOnlyForTheSlotsOwnFreshLegacyLogin) {
  AddUser("U1", "pw1", "");
  AddUser("U2", "pw2", "");
  hashed_password mine = NewScramHash("mine", kScramMinCost);
  // No login on the slot: refused.
  EXPECT_FALSE(Do_UpgradeUserPassword(slot, "U2", false, mine.pwhash, mine.pwsalt, kPwAlgScram, mine.cost));
  // Logged in as U1 on an older form (the upgrade is offered with the
  // accepted login, not before): U2's keys are refused, and so are U1's
  // with a salt of the client's choosing.
  dictionary options, salt, results;
  DictSetText(options, "pwhash_cnonce", RandomBase64(18));
  ASSERT_TRUE(GetSaltForLogin(slot, "U1", options, salt));
  EXPECT_EQ(DictText(salt, "pwhash_upgrade_salt"), "");
  // The salt answer moved U1 to the challenge over its legacy value: the
  // legacy value itself no longer logs in, the challenge proof does.
  DictSetInt(options, "pwhash_old_cpw", CalcPasswordOld("pw1", "U1", 0));
  ASSERT_EQ(Do_TryToLogin(slot, "U1", options, results), kLoginRefused);
  ASSERT_TRUE(GetSaltForLogin(slot, "U1", options, salt));
  ASSERT_NO_FATAL_FAILURE(SetLegacyChallengeProof(options, salt, "U1", "pw1"));
  results.remove_all();
  ASSERT_EQ(Do_TryToLogin(slot, "U1", options, results), kLoginAccepted);
  const std::string offered = DictText(results, "pwhash_upgrade_salt");
  ASSERT_FALSE(offered.empty());
  EXPECT_FALSE(Do_UpgradeUserPassword(slot, "U2", false, mine.pwhash, offered, kPwAlgScram, kScramMinCost));
  EXPECT_EQ(User("U2").get_integer("PassWordAlgorithm"), kPwAlgLegacy);
  EXPECT_EQ(User("U1").get_integer("PassWordAlgorithm"), kPwAlgScramOverLegacy);
}

// Two clients of one user on an older form log in before either has sent
// its upgrade: both are offered the same salt, so whichever upgrade the
// server stores, both clients' kept keys (made from that salt) log in
// again, as a reconnect after the server's restart does.
TEST_F(Logins, ClientsLoggingInTogetherAreOfferedOneUpgradeAndBothKeepWorkingKeys) {
  AddUser("U1", "pw1", "");
  struct Client {
    m4_slot_id slot;
    std::string salt;
    ScramKeys keys;
  };
  // A fresh legacy login on the current slot; the upgrade it is offered.
  auto legacyLogin = [&](Client& c) {
    c.slot = slot;
    dictionary options, salt, results;
    DictSetText(options, "pwhash_cnonce", RandomBase64(18));
    ASSERT_TRUE(GetSaltForLogin(slot, "U1", options, salt));
    ASSERT_NO_FATAL_FAILURE(SetLegacyChallengeProof(options, salt, "U1", "pw1"));
    ASSERT_EQ(Do_TryToLogin(slot, "U1", options, results), kLoginAccepted);
    c.salt = DictText(results, "pwhash_upgrade_salt");
    ASSERT_FALSE(c.salt.empty());
    ASSERT_TRUE(ScramDerive("pw1", c.salt, kScramMinCost, c.keys));
  };
  Client a, b;
  legacyLogin(a);
  NewConnection("10.0.0.9");
  legacyLogin(b);
  EXPECT_EQ(a.salt, b.salt);
  for (Client* c : {&a, &b}) {
    SetThreadSlotno(c->slot);
    EXPECT_TRUE(Do_UpgradeUserPassword(c->slot, "U1", false, c->keys.storedKey + c->keys.serverKey, c->salt,
                                       kPwAlgScram, kScramMinCost));
  }
  hashed_password stored;
  GetPwHashFromUser(User("U1"), stored);
  EXPECT_EQ(stored.algorithm, kPwAlgScram);
  EXPECT_EQ(stored.pwsalt, a.salt);
  EXPECT_EQ(stored.pwhash, a.keys.storedKey + a.keys.serverKey);
  EXPECT_TRUE(CheckClearPassword(stored, "pw1"));
}

TEST_F(Logins, UserImagesSentToAClientCarryNoHashAndItsUpdatesKeepTheStoredOne) {
  AddUser("U1", "pw", "");
  record u = User("U1");
  const int32_t legacy = u.get_long("NewPassWord");
  ASSERT_NE(legacy, 0);
  SetServingClient(true);
  {
    UserImageGuard hide(u.get_fnr(), u.get_dpr());
    EXPECT_EQ(u.get_long("NewPassWord"), 0);
  }
  SetServingClient(false);
  EXPECT_EQ(u.get_long("NewPassWord"), legacy);
  {
    UserImageGuard hide(u.get_fnr(), u.get_dpr());  // not serving: as stored
    EXPECT_EQ(u.get_long("NewPassWord"), legacy);
  }
  // A client reads the user through the server, changes its name and
  // writes it back: it never saw the hash, the stored one stays.
  ASSERT_TRUE(ClientLogin("U1", "pw"));
  SetThreadCompno(2);
  FileDesc2* reg = Reg("UserVc");
  record seen(reg), old(reg);
  hstring h;
  seen.set_string("Code", h.copyc("U1"));
  ASSERT_TRUE(m4_ReadFirstLPMain(reg, seen.get_dpr(), 1, 1, nullptr, nullptr));
  EXPECT_EQ(seen.get_long("NewPassWord"), 0);
  seen.get_string("PassWordHash", h);
  EXPECT_EQ(h.length(), 0);
  old = seen;
  seen.set_string("Name", h.copyc("Renamed"));
  int16_t error = 0;
  EXPECT_TRUE(m4_UpdatePostID4(reg, seen.get_dpr(), old.get_dpr(), &error, -1)) << error;
  SetThreadCompno(1);
  record after = User("U1");
  after.get_string("Name", h);
  EXPECT_EQ(ToStd(h), "Renamed");
  hashed_password stored;
  GetPwHashFromUser(after, stored);
  EXPECT_EQ(stored.algorithm, kPwAlgScram);
  EXPECT_TRUE(CheckClearPassword(stored, "pw"));
}

// The version-independent login (165) carries a legacy value: it passes
// a legacy user and no user of the challenge login.
TEST_F(Logins, TheLegacyValueLoginRefusesUpgradedUsers) {
  AddUser("U1", "pw", "");
  auto viLogin = [&](int32_t legacy) {
    SetLoopbackServer(1);
    SetThreadCompno(2);
    m4area* body = NewM4Area();
    hstring h;
    ROSendStrm(body, h.copyc("U1"));
    ROSendLong(body, legacy);
    handle_dummy_struct* reply = nullptr;
    const int16_t status = SendM4MessageStatus(vi_mpLogin, body, &reply);
    FreeM4Area(body);
    SetThreadCompno(1);
    EXPECT_EQ(status, 0);
    mem_reader in;
    in.set(reply, reply ? m4blocksize(reply) : 0, 0);
    hstring text;
    in.get_string(text);
    in.get_string(text);
    in.get_string(text);
    const int16_t result = in.get_int();
    EXPECT_TRUE(in.complete());
    if (reply) m4free(reply);
    EndMessage();
    return result;
  };
  EXPECT_EQ(viLogin(CalcPasswordOld("pw", "U1", 0) + 1), kLoginRefused);
  EXPECT_EQ(viLogin(CalcPasswordOld("pw", "U1", 0)), kLoginAccepted);
  NewConnection("10.0.0.8");
  ASSERT_TRUE(ClientLogin("U1", "pw"));  // upgrades to the challenge login
  NewConnection("10.0.0.9");
  EXPECT_EQ(viLogin(CalcPasswordOld("pw", "U1", 0)), kLoginRefused);
}

// The password change request through the client path (request 21).
class PasswordChanges : public Logins {
 protected:
  // Runs the change as the client of the slot; the error number.
  int16_t Change(const std::string& who, const std::string& oldPw, const std::string& a, const std::string& b,
                 int notation = 0, int16_t type = mpChangePassword) {
    SetLoopbackServer(1);
    SetThreadCompno(2);
    const int16_t result = SendPasswordChange(type, who, 0, notation != 0, oldPw, a, b);
    SetThreadCompno(1);
    return result;
  }
  // Sends a body of the client's making as request 21; the error number
  // (0 when changed).
  int16_t SendBody(const std::string& bytes) {
    SetLoopbackServer(1);
    SetThreadCompno(2);
    StartMessage();
    m4area* body = NewM4Area();
    AddToM4Area(body, bytes.data(), int32_t(bytes.size()));
    handle_dummy_struct* reply = nullptr;
    const int16_t status = SendM4MessageStatus(mpChangePassword, body, &reply);
    FreeM4Area(body);
    SetThreadCompno(1);
    mem_reader in;
    in.set(reply, reply ? m4blocksize(reply) : 0, 0);
    const bool done = in.get_bool() != 0;
    const int16_t error = in.get_int();
    if (reply) m4free(reply);
    EndMessage();
    EXPECT_EQ(status, 0);
    return done ? 0 : (error ? error : -1);
  }
  bool StoredPasswordIs(const char* code, const char* password) {
    hashed_password stored;
    GetPwHashFromUser(User(code), stored);
    return CheckClearPassword(stored, password);
  }
};

TEST_F(PasswordChanges, OwnPasswordNeedsTheOldOneAndWritesAlgorithmTwo) {
  AddGroup("ADMIN", "", {{9, "AdminClient", 1}});
  AddGroup("PLAIN", "", {});
  AddUser("U1", "old-pw", "PLAIN");
  AddUser("U2", "u2-pw", "ADMIN");
  ASSERT_TRUE(ClientLogin("U1", "old-pw"));
  EXPECT_EQ(Change("U1", "bad", "new-pw", "new-pw"), kErrOldPassword);
  EXPECT_EQ(Change("U1", "old-pw", "new-pw", "new-Pw"), kErrNewPasswordsDiffer);
  // Another's password, or the waiver, need "AdminClient"; an unknown
  // user is said so.
  EXPECT_EQ(Change("U2", "u2-pw", "x", "x"), kErrPasswordChangeNotAllowed);
  EXPECT_EQ(Change("U1", "", "x", "x", 1), kErrPasswordChangeNotAllowed);
  EXPECT_EQ(Change("U1", "old-pw", "new-pw", "new-pw"), 0);
  record u = User("U1");
  EXPECT_EQ(u.get_integer("PassWordAlgorithm"), kPwAlgScram);
  EXPECT_EQ(u.get_long("NewPassWord"), 0);
  // The kept keys follow the change: a re-login without the password.
  NewConnection("10.0.0.11");
  EXPECT_TRUE(ClientLogin("U1", ""));
  // The new password logs in, the old one no longer.
  ForgetLoginCredentials();
  NewConnection("10.0.0.8");
  EXPECT_FALSE(ClientLogin("U1", "old-pw"));
  NewConnection("10.0.0.9");
  EXPECT_TRUE(ClientLogin("U1", "new-pw"));
  // The history keeps a value that is not 0 and depends on the password.
  EXPECT_NE(PasswordHistoryValue("new-pw", "U1", kScramMinCost), 0);
  EXPECT_NE(PasswordHistoryValue("new-pw", "U1", kScramMinCost), PasswordHistoryValue("new-px", "U1", kScramMinCost));
  // An administrator changes another's password without the old one.
  ForgetLoginCredentials();
  NewConnection("10.0.0.10");
  ASSERT_TRUE(ClientLogin("U2", "u2-pw"));
  EXPECT_EQ(Change("U1", "", "reset-pw", "reset-pw", 1), 0);
  hashed_password stored;
  GetPwHashFromUser(User("U1"), stored);
  EXPECT_TRUE(CheckClearPassword(stored, "reset-pw"));
  // So does a user in no access group (a server's first user), and a
  // user that does not exist is said so.
  AddUser("U3", "u3-pw", "");
  ForgetLoginCredentials();
  NewConnection("10.0.0.12");
  ASSERT_TRUE(ClientLogin("U3", "u3-pw"));
  EXPECT_EQ(Change("U1", "", "by-u3-pw", "by-u3-pw", 1), 0);
  GetPwHashFromUser(User("U1"), stored);
  EXPECT_TRUE(CheckClearPassword(stored, "by-u3-pw"));
  EXPECT_EQ(Change("NOBODY", "", "x-pw", "x-pw", 1), kErrPasswordChangeNoUser);
}

// Wrong old passwords given to the change request are failed logins of the
// session's user: past the guessing limit the right one no longer changes
// anything, and the user no longer logs in from that address.
TEST_F(PasswordChanges, WrongOldPasswordsCountAsFailedLogins) {
  AddUser("U1", "right-pw", "");
  ASSERT_TRUE(ClientLogin("U1", "right-pw"));
  for (int i = 0; i < kLoginFailLimit; i++)
    EXPECT_EQ(Change("U1", "guess-" + std::to_string(i), "new-pw", "new-pw"), kErrOldPassword) << i;
  EXPECT_EQ(Change("U1", "right-pw", "new-pw", "new-pw"), kErrPasswordChangeBarred);
  EXPECT_TRUE(StoredPasswordIs("U1", "right-pw"));
  ForgetLoginCredentials();
  NewConnection("10.0.0.7");
  EXPECT_FALSE(ClientLogin("U1", "right-pw"));
  // Elsewhere the user still logs in.
  NewConnection("10.0.0.30");
  EXPECT_TRUE(ClientLogin("U1", "right-pw"));
}

// The dialogs' record goes through the sealed change: a refusal is false
// with the server's message, never true, and no password is on the wire.
TEST_F(PasswordChanges, TheDialogRecordIsSentSealedAndARefusalGivesItsMessage) {
  AddUser("U1", "old-pw", "");
  ASSERT_TRUE(ClientLogin("U1", "old-pw"));
  record rec(Reg("RcVc"));
  hstring h;
  rec.set_string("ObjStr", h.copyc("U1"));
  rec.set_string("FirstAcc", h.copyc("dialog-pw"));
  rec.set_string("LastAcc", h.copyc("dialog-pw"));
  struct Case {
    const char* old;
    bool done;
    int16_t message;
  } cases[] = {{"wrong-pw", false, kErrOldPassword}, {"old-pw", true, 0}};
  for (const Case& c : cases) {
    rec.set_string("AccStr", h.copyc(c.old));
    SetLoopbackServer(1);
    SetThreadCompno(2);
    int16_t message = -5;
    EXPECT_EQ(Send_ChangePassword(rec, &message), c.done) << c.old;
    SetThreadCompno(1);
    EXPECT_EQ(message, c.message) << c.old;
    const std::string body = LastBody(mpChangePassword);
    for (const char* pw : {"old-pw", "wrong-pw", "dialog-pw"}) EXPECT_EQ(body.find(pw), std::string::npos) << pw;
  }
  EXPECT_TRUE(StoredPasswordIs("U1", "dialog-pw"));
}

// Logging another session off leaves the client's company logged in; its
// own session logs it out.
TEST_F(PasswordChanges, LoggingAnotherSessionOffKeepsTheCallerLoggedIn) {
  AddUser("U1", "pw", "");
  ASSERT_TRUE(ClientLogin("U1", "pw"));
  CompanyEntry* entry = CompanyEntryOf(2);
  ASSERT_NE(entry, nullptr);
  const CompanyEntry saved = *entry;
  entry->serverSession = SlotSessionId(slot);
  entry->loggedIn = 1;
  SetLoopbackServer(1);
  SetThreadCompno(2);
  Send_LogOffUser(SlotSessionId(slot) + 1000);
  EXPECT_EQ(entry->loggedIn, 1);
  Send_LogOffUser(SlotSessionId(slot));
  EXPECT_EQ(entry->loggedIn, 0);
  SetThreadCompno(1);
  *entry = saved;
}

// The passwords of a change travel sealed under the session user's proof
// of a single-use challenge: the body holds none of them, and neither a
// replayed body nor one in the old clear form changes anything, even with
// a fresh challenge pending.
TEST_F(PasswordChanges, ThePasswordsTravelSealedAndEachBodyWorksOnce) {
  AddUser("U1", "first-pw", "");
  ASSERT_TRUE(ClientLogin("U1", "first-pw"));
  ASSERT_EQ(Change("U1", "first-pw", "second-pw", "second-pw"), 0);
  const std::string sealed = LastBody(mpChangePassword);
  for (const char* password : {"first-pw", "second-pw"}) {
    EXPECT_EQ(sealed.find(password), std::string::npos) << password;
    EXPECT_EQ(sealed.find(Base64Of(password).substr(0, 8)), std::string::npos) << password;
  }
  ASSERT_EQ(Change("U1", "second-pw", "third-pw", "third-pw"), 0);

  FileDesc2* rc = Reg("RcVc");
  record clear(rc);
  hstring h;
  clear.set_string("ObjStr", h.copyc("U1"));
  clear.set_string("AccStr", h.copyc("third-pw"));
  clear.set_string("FirstAcc", h.copyc("clear-pw"));
  clear.set_string("LastAcc", h.copyc("clear-pw"));
  m4area* area = NewM4Area();
  ROSendPost(area, rc, clear.get_dpr());
  hstring bytes;
  M4AreaToHStr(area, bytes);
  FreeM4Area(area);
  const std::string clearBody = ToStd(bytes);
  for (const std::string& body : {sealed, clearBody}) {
    for (bool pending : {false, true}) {
      if (pending) {
        // The salt answer a client asks for just before its change.
        dictionary options, answer;
        DictSetText(options, "pwhash_cnonce", RandomBase64(18));
        ASSERT_TRUE(GetSaltForLogin(slot, "U1", options, answer));
        ASSERT_FALSE(DictText(answer, "pwhash_snonce").empty());
      }
      EXPECT_EQ(SendBody(body), kErrPasswordChangeUnconfirmed);
      EXPECT_TRUE(StoredPasswordIs("U1", "third-pw"));
    }
  }
}

TEST(PasswordRules, LengthCountsCharactersAndTheFirstCharacterRuleHidesTheDigitRule) {
  struct Case {
    PasswordRules rules;
    const char* password;
    int32_t failure;
  } cases[] = {
      {{8, false, false, false}, "abcdefg", kRuleTooShort},
      {{8, false, false, false}, "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", kRuleTooShort},  // 8 bytes, 4 characters
      {{4, false, false, false}, "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", 0},
      {{0, false, true, false}, "abc123", kRuleNeedsOther},
      {{0, false, true, false}, "abc12!", 0},
      {{0, false, true, false}, "abcD", 0},
      {{0, false, true, true}, "abcD", 0},  // the digit rule is not asked then
      {{0, false, false, true}, "abcdef", kRuleNeedsDigit},
      {{0, false, false, true}, "", kRuleNeedsDigit},
      {{0, false, false, true}, "abc1", 0},
      {{10, false, true, true}, "abc1", kRuleTooShort},
  };
  for (const Case& c : cases) EXPECT_EQ(PasswordRuleFailure(c.password, c.rules), c.failure) << c.password;
}

TEST_F(PasswordChanges, TheServerAppliesThePasswordSettingsAndKeepsTheDay) {
  AddUser("U1", "old-pw", "");
  ASSERT_TRUE(ClientLogin("U1", "old-pw"));
  M4BlockSetInt(1, "PasswdSetBlock", "MinLen", 8);
  M4BlockSetInt(1, "PasswdSetBlock", "NeedDigit", 1);
  const PasswordRules rules = ReadPasswordRules(1);
  EXPECT_EQ(rules.minLength, 8);
  EXPECT_TRUE(rules.needsDigit);
  EXPECT_EQ(Change("U1", "old-pw", "short1", "short1"), kErrPasswordRefused);
  EXPECT_EQ(Change("U1", "old-pw", "longer-but-no-digit", "longer-but-no-digit"), kErrPasswordRefused);
  hashed_password stored;
  GetPwHashFromUser(User("U1"), stored);
  EXPECT_TRUE(CheckClearPassword(stored, "old-pw"));
  EXPECT_EQ(Change("U1", "old-pw", "longer-with-1", "longer-with-1"), 0);
  EXPECT_GT(User("U1").get_long("Magic"), 16000);  // days since 1980: some day after 2023
  M4BlockSetInt(1, "PasswdSetBlock", "MinLen", 0);
  M4BlockSetInt(1, "PasswdSetBlock", "NeedDigit", 0);
}

TEST_F(PasswordChanges, DiscountPasswordIsItsOwnLegacyValue) {
  AddGroup("PLAIN", "", {});
  AddUser("U1", "login-pw", "PLAIN");
  ASSERT_TRUE(ClientLogin("U1", "login-pw"));
  // None set yet: the empty old password is the right one.
  EXPECT_EQ(Change("U1", "", "d1", "d2", 0, mpChangeDiscPassword), kErrNewPasswordsDiffer);
  EXPECT_EQ(Change("U1", "", "d1", "d1", 0, mpChangeDiscPassword), 0);
  EXPECT_EQ(User("U1").get_long("DiscPassword"), CalcPasswordOld("d1", "U1", 0));
  EXPECT_GT(User("U1").get_long("Magic2"), 16000);
  EXPECT_EQ(Change("U1", "login-pw", "d3", "d3", 0, mpChangeDiscPassword), kErrOldPassword);
  EXPECT_EQ(Change("U1", "d1", "d3", "d3", 0, mpChangeDiscPassword), 0);
  // The login password is untouched; the waiver needs "AdminClient".
  hashed_password stored;
  GetPwHashFromUser(User("U1"), stored);
  EXPECT_TRUE(CheckClearPassword(stored, "login-pw"));
  EXPECT_EQ(Change("U1", "", "d4", "d4", 1, mpChangeDiscPassword), kErrPasswordChangeNotAllowed);
}

TEST_F(PasswordChanges, LogOffOfAnotherSessionNeedsTheSameUserOrAdminClient) {
  AddGroup("ADMIN", "", {{9, "AdminClient", 1}});
  AddUser("U1", "p1", "");
  AddUser("U2", "p2", "ADMIN");
  ASSERT_TRUE(ClientLogin("U1", "p1"));
  const m4_slot_id u1 = slot;
  SetSlotSessionId(u1, NewSessionId(), "test");
  ForgetLoginCredentials();
  NewConnection("10.0.0.8");
  ASSERT_TRUE(ClientLogin("U2", "p2"));
  const m4_slot_id u2 = slot;
  SetSlotSessionId(u2, NewSessionId(), "test");
  EXPECT_FALSE(MayLogOffSession(u1, SlotSessionId(u2)));
  EXPECT_FALSE(Do_LogOffUser(SlotSessionId(u2), u1));
  EXPECT_EQ(SlotUsage(u2), kSlotNormal);
  EXPECT_TRUE(Do_LogOffUser(SlotSessionId(u1), u2));
  EXPECT_EQ(SlotUsage(u1), kSlotFree);
}

TEST_F(PasswordChanges, IdleSessionsEndByTheirOwnIdleTime) {
  AddUser("U1", "p1", "");
  ASSERT_TRUE(ClientLogin("U1", "p1"));
  const m4_slot_id busy = slot;
  NewConnection("10.0.0.8");
  const m4_slot_id waiting = slot;
  TouchSlot(busy);
  IdleLogoffUsersWithLimits(60 * 1000, 60 * 1000);
  EXPECT_EQ(SlotUsage(busy), kSlotNormal);
  EXPECT_EQ(SlotUsage(waiting), kSlotDuringLogin);
  IdleLogoffUsersWithLimits(-1, 60 * 1000);
  EXPECT_EQ(SlotUsage(busy), kSlotFree);
  EXPECT_EQ(HistoryCount("U1", 1), 1);  // the logout record
  IdleLogoffUsersWithLimits(-1, -1);
  EXPECT_EQ(SlotUsage(waiting), kSlotFree);
}

}  // namespace
