// The OK and the Close of the login windows, through a real login: a
// database with users, a session slot as a connecting client has, the
// login windows' classes compiled and opened on the headless layer.
#include <memory>
#include <string>
#include <vector>

#include "platform/osquestion.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "client/m4outstanding.h"
#include "cmdfixture.h"
#include "commands/w4buttons.h"
#include "commands/w4closecmd.h"
#include "commands/w4okcmd.h"
#include "defs/d8langtable.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/u4clientlogin.h"
#include "users/u4loginlimit.h"
#include "users/u4pwhash.h"
#include "winmgr/w4company.h"
#include "winmgr/w4find.h"
#include "winmgr/w4loginattempt.h"

namespace {

using namespace dictdecl;

std::string LoginClassUnit(const char* cls) {
  return std::string("WINDOW ") + cls + " BEGIN WINDOWBEGIN(\"Login\", " + cls +
         ", 0, \"\"); USEVIEW(USRowVc); "
         "EditField(100, 20, 120, \"Name\", 3, Name, false, \"\"); "
         "EditField(100, 40, 120, \"Password\", 3, Password, false, \"\"); "
         "EditField(100, 60, 120, \"Master\", 3, MasterPassword, false, \"\"); EndWindow; END;\n";
}

class LoginOkTest : public CmdTest {
 protected:
  m4_slot_id slot = -1;
  std::vector<std::unique_ptr<ScopedImage>> logins_;

  void DeclareMore() override {
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 40},
             {RecordField, "NewPassWord", M4Long}, {RecordField, "PassWordHash", M4Str, 100},
             {RecordField, "PassWordSalt", M4Str, 60}, {RecordField, "PassWordAlgorithm", M4Int},
             {RecordField, "PassWordCost", M4Long}, {RecordField, "AccessGroup", M4Str, 60},
             {RecordField, "StartLevel", M4Int}, {RecordField, "Closed", M4Int},
             {RecordField, "LoginEmailAddr", M4Str, 60}, {RecordField, "CustCode", M4Str, 20},
             {RecordField, "WindowType", M4Int}, {RecordField, "LangCode", M4Str, 5},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "UserLoginVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "User", M4Str, 20},
             {RecordField, "Successful", M4Int}, {RecordField, "Event", M4Int}, {RecordField, "Company", M4Int},
             {RecordField, "MachineIP", M4Str, 60}, {RecordField, "GUIType", M4Long},
             {RecordField, "Exception", M4Int}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "USRowVc"}, {RecordField, "Name", M4Str, 60}, {RecordField, "Sign", M4Str, 20},
             {RecordField, "Password", M4Str, 60}, {RecordField, "TextStr", M4Str, 20},
             {RecordField, "MasterPassword", M4Str, 60}, {RecordField, "LoginMode", M4Int},
             {MainKeyBegin, "Name"}, {KeySegment, "Name"}, {EndRecord}});
  }
  void SetUp() override {
    CmdTest::SetUp();
    LoadUnits(LoginClassUnit("LoginClass") + LoginClassUnit("Login3Class") + LoginClassUnit("POSLoginClass") +
              "WINDOW SelectUserForEmailAddrWClass BEGIN WINDOWBEGIN(\"Users\", SelectUserForEmailAddrWClass, 0, "
              "\"\"); USEVIEW(RcVc); EndWindow; END;\n");
    InitSlotTable();
    ResetLoginLimits();
    ForgetLoginCredentials();
    ForgetAfterLoginSteps();
    SetLoginAbandoned(false);
    NewConnection();
    AddUser("ANNA", "anna-pw", 7);
    gdefsp->localDBOpen = 0;  // the keychain question is asked natively
    // A "no" to the keychain in an earlier test is not asked again: each
    // test starts as a first login, with the question to come.
    M4BlockSetInt(GetThreadCompno(), "LocalLoginOptBlock", "DontAskStorePwdOS", 0);
  }
  void TearDown() override {
    SetThreadSlotno(-1);
    SetLoginAbandoned(false);
    ForgetAfterLoginSteps();
    CmdTest::TearDown();
  }
  void NewConnection() {
    slot = FreeClientSlot();
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(SetSlotUsage(slot, kSlotDuringLogin));
    SetSlotPeer(slot, "10.0.0.7");
    SetThreadSlotno(slot);
  }
  void AddUser(const std::string& code, const std::string& password, int windowType, const char* lang = "") {
    FileDesc2* reg = NameToVc(ggp, "UserVc");
    record u(reg);
    hstring h;
    u.set_string("Code", h.copyc(code.c_str()));
    u.set_long("NewPassWord", CalcPasswordOld(password, code, 0));
    u.set_integer("WindowType", int16_t(windowType));
    u.set_string("LangCode", h.copyc(lang));
    ASSERT_TRUE(m4_RecordStore(reg, u.get_dpr(), true));
  }
  // A login window of the class with the name and passwords typed.
  int OpenLogin(const char* cls, const std::string& name, const std::string& password,
                const std::string& master = "") {
    FileDesc2* reg = NameToVc(ggp, "USRowVc");
    logins_.emplace_back(std::make_unique<ScopedImage>(reg));
    void* image = logins_.back()->get();
    F4SetStr(reg, image, "Name", hstring().copyc(name.c_str()));
    F4SetStr(reg, image, "Password", hstring().copyc(password.c_str()));
    F4SetStr(reg, image, "MasterPassword", hstring().copyc(master.c_str()));
    const int wn = Open(cls, image);
    EXPECT_GT(wn, 0) << cls;
    return wn;
  }
};

// A wrong password leaves the window for another try; the right one logs
// the user in, closes the window, keeps the user's window style for the
// machine and offers the keychain (answered no: not asked again). The
// attempt's time-out and busy mark are back as they were either way.
TEST_F(LoginOkTest, TheOkOfTheLoginWindowLogsTheUserInOrLeavesTheWindowForAnotherTry) {
  SetRequestTimeoutMs(5000);
  int wn = OpenLogin("LoginClass", "ANNA", "wrong");
  DoOK(short(wn), 0, kOkButton);
  EXPECT_TRUE(WindowOpen(wn));
  EXPECT_NE(SlotUser(slot), "ANNA");
  EXPECT_EQ(RequestTimeoutMs(), 5000);
  EXPECT_FALSE(Wst().busy);

  WClose(short(wn), 1);
  HeadlessQueueAnswer(kAnswerNo);
  LogCapture log;
  wn = OpenLogin("LoginClass", "ANNA", "anna-pw");
  DoOK(short(wn), 0, kOkButton);
  EXPECT_FALSE(WindowOpen(wn));
  EXPECT_EQ(SlotUser(slot), "ANNA");
  EXPECT_EQ(LastLoginUser(), "ANNA");
  EXPECT_EQ(log.count("After login: company"), 1) << log.text();
  int64_t style = 0;
  ASSERT_TRUE(M4BlockGetInt(kInstallationBlocks, "LocalLoginOptBlock", "WindowStyle", &style));
  EXPECT_EQ(style, 7);
  EXPECT_EQ(HeadlessQuestions().size(), 1u);
  int64_t dontAsk = 0;
  ASSERT_TRUE(M4BlockGetInt(GetThreadCompno(), "LocalLoginOptBlock", "DontAskStorePwdOS", &dontAsk));
  EXPECT_EQ(dontAsk, 1);
  EXPECT_EQ(RequestTimeoutMs(), 5000);
  EXPECT_FALSE(Wst().busy);
  M4BlockSetInt(GetThreadCompno(), "LocalLoginOptBlock", "DontAskStorePwdOS", 0);
}

// A login with the master password typed offers no keychain.
TEST_F(LoginOkTest, AMasterPasswordLoginOffersNoKeychain) {
  const int wn = OpenLogin("Login3Class", "ANNA", "anna-pw", "master");
  DoOK(short(wn), 0, kOkButton);
  EXPECT_FALSE(WindowOpen(wn));
  EXPECT_EQ(SlotUser(slot), "ANNA");
  EXPECT_TRUE(HeadlessQuestions().empty());
}

// The point-of-sale window stays open after each successful login and
// runs the after-login steps again for each one; a failed attempt closes
// it and forgets the manager's override.
TEST_F(LoginOkTest, APointOfSaleLoginStaysOpenRunsItsStepsPerUserAndClosesOnFailure) {
  LogCapture log;
  const int wn = OpenLogin("POSLoginClass", "ANNA", "anna-pw");
  DoOK(short(wn), 0, kOkButton);
  ASSERT_TRUE(WindowOpen(wn));
  NewConnection();
  DoOK(short(wn), 0, kOkButton);
  EXPECT_TRUE(WindowOpen(wn));
  EXPECT_EQ(log.count("After login: company"), 2) << log.text();
  EXPECT_TRUE(HeadlessQuestions().empty()) << "no keychain at a point of sale";

  NewConnection();
  SetOverrideUserSign("BOSS");
  F4SetStr(WindowFile(wn), GetRa(wn), "Password", hstring().copyc("wrong"));
  DoOK(short(wn), 0, kOkButton);
  EXPECT_FALSE(WindowOpen(wn));
  EXPECT_EQ(OverrideUserSign(), "");
}

// Closing a login window abandons the login: the window goes, nobody is
// logged in, and the connection opened for the login is dropped.
TEST_F(LoginOkTest, ClosingTheLoginWindowAbandonsTheLogin) {
  const int wn = OpenLogin("LoginClass", "ANNA", "anna-pw");
  EXPECT_TRUE(CloseCmd2(wn, false, true, true, 0));
  EXPECT_FALSE(WindowOpen(wn));
  EXPECT_NE(SlotUser(slot), "ANNA");
  EXPECT_TRUE(LoginAbandoned());
  EXPECT_EQ(ClientServerSocket(), -1);
  // A window closed by the program (not the user) abandons nothing.
  SetLoginAbandoned(false);
  const int other = OpenLogin("LoginClass", "ANNA", "anna-pw");
  (void)CloseCmd2(other, false, true, false, 0);
  EXPECT_FALSE(LoginAbandoned());
}

// The user chosen for a shared address logs in with the password typed
// first; leaving the choice abandons the login and brings the login
// window back.
TEST_F(LoginOkTest, TheChoiceOfUserForAnAddressLogsInOrGoesBackToTheLoginWindow) {
  FileDesc2* rc = NameToVc(ggp, "RcVc");
  ScopedImage choice(rc);
  F4SetStr(rc, choice.get(), "f1", hstring().copyc("anna@example.com"));
  F4SetStr(rc, choice.get(), "f2", hstring().copyc("ANNA"));
  F4SetStr(rc, choice.get(), "f3", hstring().copyc("anna-pw"));
  int wn = Open("SelectUserForEmailAddrWClass", choice.get());
  ASSERT_GT(wn, 0);
  HeadlessQueueAnswer(kAnswerNo);
  EXPECT_FALSE(DoOK(short(wn), 0, kOkButton));
  EXPECT_EQ(SlotUser(slot), "ANNA");

  NewConnection();
  wn = Open("SelectUserForEmailAddrWClass", choice.get());
  ASSERT_GT(wn, 0);
  EXPECT_TRUE(CloseCmd2(wn, false, true, true, 0));
  EXPECT_LE(WNameFind("SelectUserForEmailAddrWClass", CurCompileType()), 0);
  EXPECT_NE(SlotUser(slot), "ANNA");
  EXPECT_GT(WNameFind("LoginClass", CurCompileType()), 0);
}

// The window's own buttons: Cancel (5) abandons the login, OK (8) tries
// it.
TEST_F(LoginOkTest, TheLoginWindowsCancelAndOkButtons) {
  int wn = OpenLogin("LoginClass", "ANNA", "anna-pw");
  PushButAfter(wn, 0, 5, true, nullptr, false);
  EXPECT_FALSE(WindowOpen(wn));
  EXPECT_NE(SlotUser(slot), "ANNA");
  SetLoginAbandoned(false);
  HeadlessQueueAnswer(kAnswerNo);
  wn = OpenLogin("LoginClass", "ANNA", "anna-pw");
  PushButAfter(wn, 0, 8, true, nullptr, false);
  EXPECT_FALSE(WindowOpen(wn));
  EXPECT_EQ(SlotUser(slot), "ANNA");
}

// The user's language becomes the program's; one without texts falls
// back to English rather than windows without words.
TEST_F(LoginOkTest, TheUsersLanguageIsTakenAndOneWithoutTextsFallsBackToEnglish) {
  m4LangState saved;
  SaveLanguageState(&saved);
  ASSERT_NE(FindLangTable("DEU", true, true, false), nullptr);
  AddUser("DORA", "d-pw", 1, "DEU");
  AddUser("XAVER", "x-pw", 1, "XYZ");
  const struct {
    const char* user;
    const char* password;
    const char* language;
  } cases[] = {{"DORA", "d-pw", "DEU"}, {"XAVER", "x-pw", "ENG"}};
  for (const auto& c : cases) {
    NewConnection();
    HeadlessQueueAnswer(kAnswerNo);
    const int wn = OpenLogin("LoginClass", c.user, c.password);
    DoOK(short(wn), 0, kOkButton);
    ASSERT_EQ(SlotUser(slot), c.user);
    ASSERT_NE(CurrentLangState(), nullptr);
    EXPECT_STREQ(CurrentLangState()->langCode, c.language) << c.user;
  }
  RestoreLanguageState(&saved, false);
}

}  // namespace
