// The login check's rules around the password: e-mail validation marks,
// the exception-day count of the login history, the client types a user
// may log in from, and the other sessions of a company and of a user.
// Logins run locally (slot -1) or in a registered slot on a real
// database; the scripts' routines are a compiled test unit.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "base/m4thread.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/m4slotsocket.h"
#include "users/u4clientlogin.h"
#include "wire/u4dictionary.h"
#include "users/u4emailcheck.h"
#include "users/u4login.h"
#include "users/u4loginlimit.h"
#include "users/u4pwhash.h"
#include "values/m4date.h"

using namespace dbfixture;

namespace {

// Statuses by address; the validation start and the single-sign-on
// hand-over leave log lines.
constexpr const char kEmailRoutines[] =
    "GLOBAL FUNCTION INTEGER EmailValidationStatusWithVtlID(STRING email, LONGINT n, STRING user) BEGIN\n"
    "  EmailValidationStatusWithVtlID = 2;\n"
    "  if (email == \"refused@example.com\") then begin EmailValidationStatusWithVtlID = 4; end;\n"
    "  if (email == \"pending@example.com\") then begin EmailValidationStatusWithVtlID = 1; end;\n"
    "  if (email == \"new@example.com\") then begin EmailValidationStatusWithVtlID = 0; end;\n"
    "  if (email == \"odd@example.com\") then begin EmailValidationStatusWithVtlID = 3; end;\n"
    "  if (n != -1) then begin EmailValidationStatusWithVtlID = 9; end;\n"
    "  LogText(0, \"status asked for \" & user);\n"
    "END;\n"
    "GLOBAL FUNCTION INTEGER CheckUserEmailAddressRemote(STRING email) BEGIN\n"
    "  CheckUserEmailAddressRemote = 1;\n"
    "END;\n"
    "GLOBAL PROCEDURE StoreVtlIDEmailStatus(STRING email, STRING user, BOOLEAN flag) BEGIN\n"
    "  if (flag) then begin LogText(0, \"sso login \" & user & \" \" & email); end;\n"
    "END;\n"
    "GLOBAL PROCEDURE ValidateUserEmailAddressRemote(STRING user) BEGIN\n"
    "  LogText(0, \"validate \" & user);\n"
    "END;\n";

class LoginRules : public OwnRegistersDbTest {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {RecordField, "PassWordHash", M4Str, 100}, {RecordField, "PassWordSalt", M4Str, 60},
             {RecordField, "PassWordAlgorithm", M4Int}, {RecordField, "PassWordCost", M4Long},
             {RecordField, "AccessGroup", M4Str, 60}, {RecordField, "Closed", M4Int},
             {RecordField, "LoginEmailAddr", M4Str, 60}, {RecordField, "CanUseOS", M4Int},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "UserLoginVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "User", M4Str, 20},
             {RecordField, "Successful", M4Int}, {RecordField, "Event", M4Int}, {RecordField, "Company", M4Int},
             {RecordField, "MachineIP", M4Str, 60}, {RecordField, "GUIType", M4Long},
             {RecordField, "Exception", M4Int}, {RecordField, "VantorelIDLogin", M4Int},
             {RecordField, "evDate", M4Date}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    CreateDatabase();
    M4BlockClearAll();
    InitSlotTable();
    ResetLoginLimits();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
  }
  void TearDown() override {
    if (!object_.empty()) UnmapQob(object_.c_str());
    SetOfflineModeActive(false);
    SetThreadSlotno(-1);
    InitSlotTable();
    M4BlockClearAll();
    OwnRegistersDbTest::TearDown();
  }
  void LoadRoutines() {
    object_ = dir_.file("email.qob");
    ASSERT_TRUE(LoadTestUnit(exec, dir_.file("email.qsl"), object_, kEmailRoutines));
  }
  int32_t AddUser(const std::string& code, const std::string& password, const std::string& email = "",
                  int16_t canUseOS = 0) {
    FileDesc2* reg = NameToVc(ggp, "UserVc");
    record u(reg);
    SetFieldText(u, "Code", code);
    SetFieldText(u, "LoginEmailAddr", email);
    u.set_integer("CanUseOS", canUseOS);
    const int32_t value = CalcPasswordOld(password, code, 0);
    u.set_long("NewPassWord", value);
    EXPECT_TRUE(m4_RecordStore(reg, u.get_dpr(), true));
    return value;
  }
  int Login(m4_slot_id slot, const std::string& name, int32_t oldCpw, dictionary& results) {
    hashed_password offered;
    offered.old_cpw = oldCpw;
    dictionary options;
    SetPwHashInOptions(offered, options);
    results.remove_all();
    return Do_TryToLogin(slot, name, options, results);
  }
  // A registered connection of the client type in company 1.
  m4_slot_id Connection(int32_t clientType, socket_ref socket = -1) {
    const m4_slot_id slot = FreeClientSlot();
    EXPECT_GE(slot, 0);
    EXPECT_TRUE(SetSlotUsage(slot, kSlotDuringLogin));
    SetSlotPeer(slot, "10.0.0.9");
    SetSlotCompany(slot, 1);
    SetSlotSessionId(slot, NewSessionId(), "test");
    SetSlotClientType(slot, clientType);
    if (socket >= 0) SetSlotSocket(slot, socket);
    return slot;
  }
  // History records written directly: outcome, exception mark, event and
  // day of December 2026, oldest first.
  void History(const std::string& user, std::initializer_list<std::array<int, 4>> rows) {
    FileDesc2* reg = NameToVc(ggp, "UserLoginVc");
    for (const auto& row : rows) {
      record r(reg);
      r.set_long("SerNr", ++serial_);
      SetFieldText(r, "User", user);
      r.set_integer("Successful", int16_t(row[0]));
      r.set_integer("Exception", int16_t(row[1]));
      r.set_integer("Event", int16_t(row[2]));
      r.set_date("evDate", m4date{int16_t(row[3]), 12, 2026, 0});
      ASSERT_TRUE(m4_RecordStore(reg, r.get_dpr(), true));
    }
  }
  record LastHistory() {
    FileDesc2* reg = NameToVc(ggp, "UserLoginVc");
    record last(reg);
    last.set_long("SerNr", 0x7FFFFFFF);
    EXPECT_TRUE(m4_ReadLastLPMain(reg, last.get_dpr(), 0, 0, nullptr, nullptr));
    return last;
  }

  glExecType* exec = nullptr;
  TempFolder dir_;
  std::string object_;
  int32_t serial_ = 1000;
};

TEST_F(LoginRules, ExceptionDaysCountBackToTheLastOrdinaryLogin) {
  // {successful, exception, event, day}
  History("U1", {{2, 0, 0, 1}, {2, 1, 0, 2}, {2, 1, 0, 2}, {1, 0, 1, 3}, {0, 1, 0, 3}});
  EXPECT_EQ(CountExceptionLoginDays("U1"), 2);
  History("U2", {{2, 1, 0, 1}, {2, 0, 0, 2}, {2, 1, 0, 5}});
  EXPECT_EQ(CountExceptionLoginDays("U2"), 1);
  // A refused ordinary login does not end the count.
  History("U3", {{2, 1, 0, 4}, {0, 0, 0, 5}, {2, 1, 0, 6}});
  EXPECT_EQ(CountExceptionLoginDays("U3"), 2);
  EXPECT_EQ(CountExceptionLoginDays("NOBODY"), 0);
}

// The scripts' status marks the login; it never refuses it. The history
// records the exception, and the count of earlier exception days gives
// the grace left.
TEST_F(LoginRules, EmailValidationMarksTheLoginButNeverRefusesIt) {
  AddUser("U0", "secret zero", "new@example.com");
  dictionary results;
  // Without the scripts' routine nothing is asked or marked.
  ASSERT_EQ(Login(-1, "U0", CalcPasswordOld("secret zero", "U0", 0), results), kLoginAccepted);
  EXPECT_EQ(results["old_user_session_id"].ival, -1);
  EXPECT_EQ(results["valid_email"].ival, 1);
  EXPECT_EQ(results["email_grace_days"].ival, 0);

  LoadRoutines();
  History("U4", {{2, 1, 0, 1}, {2, 1, 0, 2}});
  struct Case {
    const char* code;
    const char* email;
    int status, session, valid, grace, exception;
  } cases[] = {
      {"U1", "ok@example.com", 2, -1, 1, 0, 0},
      {"U2", "refused@example.com", 4, -8, 0, 6, 1},
      {"U3", "pending@example.com", 1, -9, 0, 6, 1},
      {"U4", "new@example.com", 0, -9, 0, 4, 1},
      {"U5", "odd@example.com", 3, -1, 1, 6, 0},
  };
  LogCapture log;
  for (const Case& c : cases) {
    const int32_t value = AddUser(c.code, std::string("pw of ") + c.code, c.email);
    ASSERT_EQ(Login(-1, c.code, value, results), kLoginAccepted) << c.code;
    EXPECT_EQ(results["email_validation_status"].ival, c.status) << c.code;
    EXPECT_EQ(results["old_user_session_id"].ival, c.session) << c.code;
    EXPECT_EQ(results["valid_email"].ival, c.valid) << c.code;
    EXPECT_EQ(results["email_grace_days"].ival, c.grace) << c.code;
    EXPECT_EQ(LastHistory().get_integer("Exception"), c.exception) << c.code;
  }
  // A wrong password is refused as ever, marked or not.
  EXPECT_EQ(Login(-1, "U2", 12345, results), kLoginRefused);
  EXPECT_EQ(LastHistory().get_integer("Exception"), 0);
  // The exempt addresses and the special identities are not asked.
  const int32_t placeholder = AddUser("U6", "pw six", "sample@example.invalid");
  ASSERT_EQ(Login(-1, "U6", placeholder, results), kLoginAccepted);
  EXPECT_EQ(results["old_user_session_id"].ival, -1);
  EXPECT_EQ(log.count("status asked for U6"), 0);
  EXPECT_EQ(log.count("status asked for U1"), 1);
  // Offline: the status is asked, nothing is enforced.
  SetOfflineModeActive(true);
  ASSERT_EQ(Login(-1, "U2", CalcPasswordOld("pw of U2", "U2", 0), results), kLoginAccepted);
  EXPECT_EQ(results["old_user_session_id"].ival, -1);
  EXPECT_EQ(results["valid_email"].ival, 1);
  EXPECT_EQ(UpdateEmailValidationStatus("pending@example.com"), kEmailValidated);
  SetOfflineModeActive(false);
  EXPECT_EQ(UpdateEmailValidationStatus("pending@example.com"), kEmailValidationPending);

  // The wrappers pass their arguments in order and leave the stack as
  // they found it.
  const int depth = StackDepth(exec);
  EXPECT_EQ(EmailValidationStatusWithVtlID("ok@example.com", 5, "X"), 9);
  EXPECT_TRUE(CallUpdateVtlIDLoginHistory("U7", "u7@example.com", true));
  EXPECT_TRUE(ValidateUserEmailAddress("U8"));
  EXPECT_FALSE(VantorelIDResetPassword());  // no such routine
  EXPECT_EQ(StackDepth(exec), depth);
  EXPECT_EQ(log.count("sso login U7 u7@example.com"), 1) << log.text();
  EXPECT_EQ(log.count("validate U8"), 1) << log.text();
}

TEST_F(LoginRules, AUserLimitedToOneClientTypeIsRefusedFromOthersWhateverThePassword) {
  const int32_t value = AddUser("U1", "right one", "", 3);
  dictionary results;
  const m4_slot_id web = Connection(3);
  EXPECT_EQ(Login(web, "U1", value, results), kLoginAccepted);
  // With the right password the client is told why; with a wrong one it
  // gets the reply of any refused login, which tells nothing of the user.
  for (int32_t password : {value, value ^ 1}) {
    const m4_slot_id desktop = Connection(1);
    EXPECT_EQ(Login(desktop, "U1", password, results), kLoginRefused);
    EXPECT_EQ(results["old_user_session_id"].ival, password == value ? -3 : -1);
    EXPECT_EQ(results["errorcode"].ival, password == value ? kErrClientTypeNotAllowed : kErrUnknownUser);
    EXPECT_EQ(SlotUser(desktop), "");
  }
}

// A single-user program logs in on its main thread, which has no slot:
// the user's access view is the program's own session's, what the access
// answers of a thread without a slot read; a client's slot keeps its own.
// Forgetting the login forgets it.
TEST_F(LoginRules, ALoginWithoutASlotGivesTheProgramsOwnSessionItsAccess) {
  const int32_t value = AddUser("U1", "local one", "");
  ASSERT_EQ(GetThreadSlotno(), -1);
  SetOwnSessionAccess(nullptr);
  dictionary results;
  const m4_slot_id client = Connection(1);
  ASSERT_EQ(Login(client, "U1", value, results), kLoginAccepted);
  EXPECT_NE(SlotAccess(client), nullptr);
  EXPECT_EQ(OwnSessionAccess(), nullptr);
  ASSERT_EQ(Login(-1, "U1", value, results), kLoginAccepted);
  ASSERT_NE(OwnSessionAccess(), nullptr);
  EXPECT_EQ(CurSlotAccess(), OwnSessionAccess());
  ForgetLoginCredentials();
  EXPECT_EQ(OwnSessionAccess(), nullptr);
  EXPECT_EQ(CurSlotAccess(), nullptr);
}

TEST_F(LoginRules, OtherSessionsOfTheCompanyAndOfTheUser) {
  const int32_t u1 = AddUser("U1", "first", "");
  const int32_t u2 = AddUser("U2", "second", "");
  dictionary results;
  // An earlier session of the same user and kind of client is named; the
  // login stays accepted. Its own slot and an app client's are not.
  const m4_slot_id first = Connection(1);
  ASSERT_EQ(Login(first, "U1", u1, results), kLoginAccepted);
  EXPECT_EQ(results["old_user_session_id"].ival, -1);
  const m4_slot_id app = Connection(5);
  ASSERT_EQ(Login(app, "U1", u1, results), kLoginAccepted);
  EXPECT_EQ(results["old_user_session_id"].ival, -1);
  const m4_slot_id second = Connection(1);
  ASSERT_EQ(Login(second, "U1", u1, results), kLoginAccepted);
  EXPECT_EQ(results["old_user_session_id"].ival, SlotSessionId(first));
  ASSERT_EQ(Login(Connection(2), "U2", u2, results), kLoginAccepted);
  EXPECT_EQ(results["old_user_session_id"].ival, -1);

  // A company of type 2 takes one connected session: any other one with
  // a connection refuses the login, whoever its user.
  InitSlotTable();
  M4BlockSetInt(1, "CYBlock", "CompanyType", 2);
  const m4_slot_id alone = Connection(1);
  ASSERT_EQ(Login(alone, "U1", u1, results), kLoginAccepted);  // no socket: not connected
  const m4_slot_id connected = Connection(1, 7);
  ASSERT_EQ(Login(connected, "U1", u1, results), kLoginAccepted);
  const m4_slot_id third = Connection(1);
  EXPECT_EQ(Login(third, "U2", u2, results), kLoginRefused);
  EXPECT_EQ(results["old_user_session_id"].ival, SlotSessionId(connected));
  EXPECT_EQ(SlotUser(third), "");
  EXPECT_EQ(LastHistory().get_integer("Successful"), 0);

  // Two connections logging in at once: one still logging in holds
  // nothing, the first to finish wins.
  InitSlotTable();
  const m4_slot_id early = Connection(1, 8);
  const m4_slot_id late = Connection(1, 9);
  ASSERT_EQ(Login(early, "U1", u1, results), kLoginAccepted);
  EXPECT_EQ(Login(late, "U2", u2, results), kLoginRefused);
  EXPECT_EQ(results["old_user_session_id"].ival, SlotSessionId(early));
}

}  // namespace
