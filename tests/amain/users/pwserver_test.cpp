// The password server and the identity service: this process answers as
// one through its real reception on a loopback listener, and asks itself
// as another server would (both ends are treated by this thread's poll
// step while the asking side waits). Raw connections from other loopback
// addresses stand for peers that are not listed.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "testnumbered.h"
#include "amain/compiler/compfixture.h"
#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "links/l4windowdata.h"
#include "defs/d8build.h"
#include "defs/d8lookup.h"
#include "net/s4socket.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "server/s4reception.h"
#include "server/s4records.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4access.h"
#include "base/m4dictionary.h"
#include "users/u4login.h"
#include "users/u4loginlimit.h"
#include "users/u4pwchange.h"
#include "users/u4pwhash.h"
#include "users/u4pwserver.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

using namespace dbfixture;

namespace {

int g_identityPort = 0;
bool IdentityHere(std::string& host, int& port) {
  host = "127.0.0.1";
  port = g_identityPort;
  return true;
}

class PasswordPeers : public OwnRegistersDbTest {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {RecordField, "PassWordHash", M4Str, 100}, {RecordField, "PassWordSalt", M4Str, 60},
             {RecordField, "PassWordAlgorithm", M4Int}, {RecordField, "PassWordCost", M4Long},
             {RecordField, "AccessGroup", M4Str, 60}, {RecordField, "Closed", M4Int},
             {RecordField, "LoginEmailAddr", M4Str, 60}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
             {EndRecord}});
    Declare({{RecordBegin, "GlobalUserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 40},
             {RecordField, "NewPassWord", M4Long}, {RecordField, "PassWordHash", M4Str, 100},
             {RecordField, "PassWordSalt", M4Str, 60}, {RecordField, "AccessGroup", M4Str, 60},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "ConfVc"}, {RecordField, "AddrCode", M4Str, 20}, {RecordField, "Name", M4Str, 40},
             {RecordField, "UUID", M4UUID}, {MainKeyBegin, "AddrCode"}, {KeySegment, "AddrCode"},
             {KeyBegin, "UUID"}, {KeySegment, "UUID"}, {KeySegment, "AddrCode"}, {EndRecord}});
    Declare({{RecordBegin, "KVIDUserVc"}, {RecordField, "eMail", M4Str, 60}, {RecordField, "Password", M4Long},
             {RecordField, "UserCode", M4Str, 20}, {RecordField, "ActiveFlag", M4Int}, {MainKeyBegin, "eMail"},
             {KeySegment, "eMail"}, {EndRecord}});
    CreateDatabase();
    M4BlockClearAll();
    InitSlotTable();
    ResetLoginLimits();
    nettest::start_layer();
    nettest::drain_events();
    CloseAllSessions();
    SetServesClients(true);
    listener_ = new nettest::Listener(s_client);
    ASSERT_TRUE(listener_->ok());
    g_identityPort = listener_->port();
    SetRequestTimeoutMs(120000);
    UseSocketTransport();
    SetClientServerSocket(-1, 0);
  }
  void TearDown() override {
    SetIdentityServiceLookup(nullptr);
    SetClientServerSocket(-1, 0);
    SetM4Transport(nullptr);
    delete listener_;
    nettest::drain_events();
    CloseAllSessions();
    SetServesClients(false);
    M4BlockClearAll();
    OwnRegistersDbTest::TearDown();
  }
  void Setting(const char* block, const char* field, const std::string& text) {
    hstring h;
    M4BlockSetText(kInstallationBlocks, block, field, h.copyc(text.c_str()));
  }
  int32_t AddLegacyUser(const std::string& code, const std::string& password, const std::string& email = "") {
    FileDesc2* reg = NameToVc(ggp, "UserVc");
    record u(reg);
    SetFieldText(u, "Code", code);
    SetFieldText(u, "LoginEmailAddr", email);
    const int32_t value = CalcPasswordOld(password, code, 0);
    u.set_long("NewPassWord", value);
    EXPECT_TRUE(m4_RecordStore(reg, u.get_dpr(), true));
    return value;
  }
  void AddScramUser(const std::string& code, const std::string& password) {
    FileDesc2* reg = NameToVc(ggp, "UserVc");
    record u(reg);
    SetFieldText(u, "Code", code);
    ASSERT_TRUE(SetPwHashInUser(NewScramHash(password, kScramMinCost), u));
    ASSERT_TRUE(m4_RecordStore(reg, u.get_dpr(), true));
  }
  void AddIdentity(const std::string& email, int32_t password, const std::string& code, int16_t active) {
    FileDesc2* reg = NameToVc(ggp, "KVIDUserVc");
    record r(reg);
    SetFieldText(r, "eMail", email);
    SetFieldText(r, "UserCode", code);
    r.set_long("Password", password);
    r.set_integer("ActiveFlag", active);
    ASSERT_TRUE(m4_RecordStore(reg, r.get_dpr(), true));
  }
  // Request 156 on a raw connection from the source address: the status
  // and, when answered, result and salted value.
  struct Salted {
    int16_t status = -1;
    int32_t result = -1, salted = -1;
  };
  Salted Ask156(const char* source, const std::string& code, int32_t challenge) {
    servertest::Raw raw;
    raw.fd = nettest::connect_from(source, listener_->port());
    EXPECT_GE(raw.fd, 0);
    raw.Send(vi_mpGetSaltedPassword, [&](m4area* b) {
      hstring h;
      ROSendStrm(b, h.copyc(code.c_str()));
      ROSendLong(b, challenge);
    });
    const servertest::Answer a = raw.Read();
    Salted out;
    out.status = a.status;
    if (a.status == 0) {
      mem_reader in;
      in.set(a.body.data(), int(a.body.size()), 0);
      out.result = in.get_long();
      out.salted = in.get_long();
      EXPECT_TRUE(in.complete());
    }
    return out;
  }
  int Login(const std::string& name, int32_t oldCpw, int32_t sidCpw, dictionary& results) {
    hashed_password offered;
    offered.old_cpw = oldCpw;
    offered.sid_cpw = sidCpw;
    dictionary options;
    SetPwHashInOptions(offered, options);
    results.remove_all();
    return Do_TryToLogin(-1, name, options, results);
  }
  nettest::Listener* listener_ = nullptr;
};

TEST_F(PasswordPeers, ThePasswordServerAnswersOnlyItsListedPeersAndNeverForStrongUsers) {
  const int32_t u1 = AddLegacyUser("U1", "first secret");
  AddScramUser("U2", "second secret");
  // Not a password server: nobody is answered.
  EXPECT_EQ(Ask156("127.0.0.1", "U1", 77).status, kStatusNotAllowed);

  Setting("PwdServerBlock", "ServedPeers", "10.1.1.1, 127.0.0.1");
  struct Case {
    const char* code;
    int32_t challenge;
    int32_t result, salted;
  } cases[] = {
      {"U1", 0, 1, u1},
      {"U1", 0x5A5A1234, 1, u1 ^ 0x5A5A1234},
      {"U1", 0x7FFFFFFF, 1, u1 ^ 0x7FFFFFFF},
      {"NOBODY", 99, 0, 0},
      {"U2", 99, 0, 0},  // the challenge login keeps no legacy value
  };
  for (const Case& c : cases) {
    const Salted s = Ask156("127.0.0.1", c.code, c.challenge);
    EXPECT_EQ(s.status, 0) << c.code;
    EXPECT_EQ(s.result, c.result) << c.code;
    EXPECT_EQ(s.salted, c.salted) << c.code;
  }
  // Another address is refused.
  EXPECT_EQ(Ask156("127.0.0.2", "U1", 77).status, kStatusNotAllowed);
}

TEST_F(PasswordPeers, AGlobalUserIsHandedToListedPeersWithoutItsHash) {
  FileDesc2* reg = NameToVc(ggp, "GlobalUserVc");
  record g(reg);
  SetFieldText(g, "Code", "G1");
  SetFieldText(g, "Name", "Gail Global");
  g.set_long("NewPassWord", 0x3A5A7B11);
  SetFieldText(g, "PassWordHash", "SECRETHASHTEXT");
  SetFieldText(g, "PassWordSalt", "SECRETSALTTEXT");
  ASSERT_TRUE(m4_RecordStore(reg, g.get_dpr(), true));
  auto ask = [&](const char* source, const char* code, std::string* user, std::string* conf) {
    servertest::Raw raw;
    raw.fd = nettest::connect_from(source, listener_->port());
    raw.Send(vi_mpGetGlobalUser, [&](m4area* b) { ROSendCStr(b, code); });
    const servertest::Answer a = raw.Read();
    if (a.status != 0) return int(a.status) * 1000;
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    const int found = in.get_long();
    for (std::string* text : {user, conf}) {
      handle_dummy_struct* h = nullptr;
      int32_t size = 0;
      in.get_handle(&h, &size);
      text->assign(h ? static_cast<const char*>(static_cast<void*>(h)) : "", h ? size_t(size) : 0);
      if (h) m4free(h);
    }
    EXPECT_TRUE(in.complete());
    return found;
  };
  std::string user, conf;
  EXPECT_EQ(ask("127.0.0.1", "G1", &user, &conf), kStatusNotAllowed * 1000);
  Setting("PwdServerBlock", "ServedPeers", "127.0.0.1");
  EXPECT_EQ(ask("127.0.0.2", "G1", &user, &conf), kStatusNotAllowed * 1000);
  ASSERT_EQ(ask("127.0.0.1", "G1", &user, &conf), 1);
  EXPECT_NE(user.find("Gail Global"), std::string::npos) << user;
  EXPECT_EQ(user.find("SECRET"), std::string::npos) << user;
  EXPECT_EQ(user.find(std::to_string(0x3A5A7B11)), std::string::npos) << user;
  EXPECT_EQ(conf, "");
  EXPECT_EQ(ask("127.0.0.1", "NOBODY", &user, &conf), 0);
  EXPECT_EQ(user, "");
}

// The asking side of 170, asked at company 0: the records come back from
// their text form, without the hash; the fetch of the identification
// stores the user with the default group in the asking company. (This
// process is its own password server here: its users are those of
// company 0.)
TEST_F(PasswordPeers, AGlobalUserFetchedFromThePasswordServerIsStoredWithTheDefaultGroup) {
  SetThreadCompno(0);
  FileDesc2* reg = NameToVc(ggp, "GlobalUserVc");
  record g(reg);
  SetFieldText(g, "Code", "G1");
  SetFieldText(g, "Name", "Gail Global");
  SetFieldText(g, "PassWordHash", "SECRETHASHTEXT");
  ASSERT_TRUE(m4_RecordStore(reg, g.get_dpr(), true));
  FileDesc2* confReg = NameToVc(ggp, "ConfVc");
  record box(confReg);
  SetFieldText(box, "AddrCode", "G1");
  SetFieldText(box, "Name", "Gail's box");
  ASSERT_TRUE(m4_RecordStore(confReg, box.get_dpr(), true));
  SetThreadCompno(1);
  record none(reg);
  EXPECT_FALSE(FindUserByCode("G1", none, true));
  Setting("PwdServerBlock", "ServedPeers", "127.0.0.1");
  const int port = listener_->port();

  record user(reg), conf(confReg);
  ASSERT_EQ(GetUserFromServer("127.0.0.1", port, "G1", user, conf), 1);
  EXPECT_EQ(FieldText(user, "Name"), "Gail Global");
  EXPECT_EQ(FieldText(user, "PassWordHash"), "");
  EXPECT_EQ(FieldText(conf, "Name"), "Gail's box");
  // Unknown, unnamed, nobody listening, not a served peer: 0, records as
  // they were. No other program can listen on a port held closed.
  Setting("PwdServerBlock", "ServedPeers", "127.0.0.1");
  const nettest::closed_port closed;
  struct Case {
    std::string name;
    int port;
    const char* peers;
  } cases[] = {{"NOBODY", port, "127.0.0.1"}, {"", port, "127.0.0.1"}, {"G1", closed.port(), "127.0.0.1"},
               {"G1", port, "10.1.1.1"}};
  for (const Case& c : cases) {
    Setting("PwdServerBlock", "ServedPeers", c.peers);
    record u(reg), m(confReg);
    SetFieldText(u, "Name", "as it was");
    EXPECT_EQ(GetUserFromServer("127.0.0.1", c.port, c.name, u, m), 0) << c.name << " " << c.peers;
    EXPECT_EQ(FieldText(u, "Name"), "as it was");
  }
  record wrongRegister(confReg);
  EXPECT_FALSE(RecordFromBackupText("GlobalUserVc\t\rG1\tX\t\r", wrongRegister));

  Setting("PwdServerBlock", "ServedPeers", "127.0.0.1");
  Setting("PwdServerBlock", "PwdServerHost", "127.0.0.1");
  M4BlockSetInt(kInstallationBlocks, "PwdServerBlock", "PwdServerPort", port);
  Setting("PwdServerBlock", "GetGUDefaultAccess", "VISITORS");
  EXPECT_FALSE(FetchGlobalUserFromPasswordServer("G1"));  // the switch is off
  M4BlockSetInt(kInstallationBlocks, "PwdServerBlock", "GetGUFromPwdServer", 1);
  EXPECT_FALSE(FetchGlobalUserFromPasswordServer("NOBODY"));
  ASSERT_TRUE(FetchGlobalUserFromPasswordServer("G1"));
  record stored(reg);
  ASSERT_TRUE(FindUserByCode("G1", stored, true));
  EXPECT_EQ(FieldText(stored, "AccessGroup"), "VISITORS");
  EXPECT_EQ(FieldText(stored, "Name"), "Gail Global");
  EXPECT_EQ(FieldText(stored, "PassWordHash"), "");
  record storedBox(confReg);
  SetFieldText(storedBox, "AddrCode", "G1");
  ASSERT_TRUE(m4_ReadFirstLPMain(confReg, storedBox.get_dpr(), 1, 1, nullptr, nullptr));
  EXPECT_EQ(FieldText(storedBox, "Name"), "Gail's box");
  // The identification of an unknown name fetches it the same way.
  SetThreadCompno(0);
  g = record(reg);
  SetFieldText(g, "Code", "G2");
  ASSERT_TRUE(m4_RecordStore(reg, g.get_dpr(), true));
  SetThreadCompno(1);
  record u2(NameToVc(ggp, "UserVc")), customer;
  dictionary options, results;
  ASSERT_TRUE(IdentifyUser("G2", u2, customer, options, results));
  EXPECT_EQ(results["is_global_user"].ival, 1);
  EXPECT_EQ(FieldText(u2, "AccessGroup"), "VISITORS");
}

// The fetched user passes through the scripts' routine before it is
// stored; its mailbox replaces the one with the same identifier, and a
// mailbox without an identifier never replaces another one.
TEST_F(PasswordPeers, AFetchedUserPassesTheScriptsRoutineAndItsMailboxMatchesByIdentifier) {
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  TempFolder dir;
  ASSERT_TRUE(LoadTestUnit(exec, dir.file("fill.qsl"), dir.file("fill.qob"),
                           "GLOBAL PROCEDURE RemoteFillGlobalUserComp(RECORD GlobalUserVc r) BEGIN\n"
                           "  r.Name = \"filled \" & r.Code;\n"
                           "END;\n"));
  FileDesc2* reg = NameToVc(ggp, "GlobalUserVc");
  FileDesc2* confReg = NameToVc(ggp, "ConfVc");
  m4_uuid_t id{};
  id.bytes[0] = 0x42;
  id.bytes[19] = 0x17;
  auto mailbox = [&](const char* code, const char* name, const m4_uuid_t* uuid) {
    record box(confReg);
    SetFieldText(box, "AddrCode", code);
    SetFieldText(box, "Name", name);
    if (uuid) box.set_uuid("UUID", uuid);
    ASSERT_TRUE(m4_RecordStore(confReg, box.get_dpr(), true));
  };
  SetThreadCompno(0);
  for (const char* code : {"G1", "G2"}) {
    record g(reg);
    SetFieldText(g, "Code", code);
    SetFieldText(g, "Name", "as served");
    ASSERT_TRUE(m4_RecordStore(reg, g.get_dpr(), true));
  }
  mailbox("G1", "G1's served box", &id);
  mailbox("G2", "G2's served box", nullptr);
  SetThreadCompno(1);
  // Here the identifier belongs to a mailbox of another code, and another
  // mailbox has none.
  mailbox("OLDCODE", "old box", &id);
  mailbox("OTHER", "unrelated box", nullptr);
  Setting("PwdServerBlock", "ServedPeers", "127.0.0.1");
  Setting("PwdServerBlock", "PwdServerHost", "127.0.0.1");
  M4BlockSetInt(kInstallationBlocks, "PwdServerBlock", "PwdServerPort", listener_->port());
  M4BlockSetInt(kInstallationBlocks, "PwdServerBlock", "GetGUFromPwdServer", 1);
  ASSERT_TRUE(FetchGlobalUserFromPasswordServer("G1"));
  ASSERT_TRUE(FetchGlobalUserFromPasswordServer("G2"));
  UnmapQob(dir.file("fill.qob").c_str());

  record stored(reg);
  ASSERT_TRUE(FindUserByCode("G1", stored, true));
  EXPECT_EQ(FieldText(stored, "Name"), "filled G1");
  auto boxName = [&](const char* code) {
    record box(confReg);
    SetFieldText(box, "AddrCode", code);
    if (!m4_ReadFirstLPMain(confReg, box.get_dpr(), 1, 1, nullptr, nullptr) || FieldText(box, "AddrCode") != code)
      return std::string("(none)");
    return FieldText(box, "Name");
  };
  EXPECT_EQ(boxName("G1"), "G1's served box");
  EXPECT_EQ(boxName("OLDCODE"), "(none)");  // updated into G1's
  EXPECT_EQ(boxName("G2"), "G2's served box");
  EXPECT_EQ(boxName("OTHER"), "unrelated box");
}

TEST_F(PasswordPeers, ALoginAsksThePasswordServerAndFallsBackToItsOwnRegister) {
  const int32_t u1 = AddLegacyUser("U1", "first secret");
  Setting("PwdServerBlock", "ServedPeers", "127.0.0.1");
  int32_t salted = 0;
  ASSERT_EQ(GetUserSaltedPasswordFromServer("127.0.0.1", listener_->port(), "U1", 4242, &salted), 1);
  EXPECT_EQ(salted, u1 ^ 4242);
  EXPECT_EQ(GetUserSaltedPasswordFromServer("127.0.0.1", listener_->port(), "NOBODY", 4242, &salted), 0);

  Setting("PwdServerBlock", "PwdServerHost", "127.0.0.1");
  M4BlockSetInt(kInstallationBlocks, "PwdServerBlock", "PwdServerPort", listener_->port());
  dictionary results;
  EXPECT_EQ(Login("U1", u1, 0, results), kLoginAccepted);
  EXPECT_EQ(results["succeeded_remote_login"].ival, 1);
  EXPECT_EQ(Login("U1", u1 ^ 1, 0, results), kLoginRefused);
  EXPECT_EQ(results["errorcode"].ival, kErrUnknownUser);

  // A server that does not answer this peer: the own register decides.
  Setting("PwdServerBlock", "ServedPeers", "10.1.1.1");
  EXPECT_EQ(Login("U1", u1, 0, results), kLoginAccepted);
  EXPECT_EQ(results["succeeded_remote_login"].ival, 0);
  // Nobody listening (a port held closed): the same.
  const nettest::closed_port closed;
  M4BlockSetInt(kInstallationBlocks, "PwdServerBlock", "PwdServerPort", closed.port());
  EXPECT_EQ(Login("U1", u1, 0, results), kLoginAccepted);
  EXPECT_EQ(Login("U1", 0, 0, results), kLoginRefused);
}

TEST_F(PasswordPeers, TheIdentityServiceAnswersForActiveIdentitiesWithUsableValues) {
  AddIdentity("ann@example.com", 0x01234567, "U1", 1);
  AddIdentity("neg@example.com", -5, "U3", 1);
  AddIdentity("gone@example.com", -1, "U4", 1);
  AddIdentity("idle@example.com", 77, "U5", 0);
  struct Case {
    const char* email;
    bool older;
    int result;
    std::string text;
  } cases[] = {
      {"ann@example.com", false, 1, "U1:" + std::to_string(0x01234567 ^ 1000)},
      {"neg@example.com", false, 1, "U3:" + std::to_string(-5 ^ 1000)},
      {"gone@example.com", false, 0, ""},
      {"gone@example.com", true, 1, "U4:" + std::to_string(-1 ^ 1000)},
      {"idle@example.com", true, 0, ""},
      {"idle@example.com", false, 1, "U5:" + std::to_string(77 ^ 1000)},
      {"nobody@example.com", false, 0, ""},
  };
  for (const Case& c : cases) {
    std::string text = "x", access = "y";
    const int result = c.older ? GetKVIDPassword(1000, c.email, text, nullptr, access)
                               : GetKVIDPassword2(1000, c.email, text, nullptr, access);
    EXPECT_EQ(result, c.result) << c.email;
    EXPECT_EQ(text, c.text) << c.email;
    EXPECT_EQ(access, "") << c.email;
  }
  EXPECT_NE(std::to_string(-5 ^ 1000).find('-'), std::string::npos);
}

TEST_F(PasswordPeers, TheIdentityCheckOfALoginAsksTheServiceInLowerCase) {
  AddIdentity("ann@example.com", 0x01234567, "U1", 1);
  std::string access;
  // Not configured, not local: 3.
  EXPECT_EQ(WebCheckKorvelheimID(0x01234567, "ann@example.com", access, false), kIdentityNotConfigured);
  struct Case {
    int32_t offered;
    const char* email;
    int result;
  } local[] = {
      {0x01234567, "ann@example.com", kIdentityMatch},
      {0x01234567, "ANN@Example.COM", kIdentityMatch},
      {0x01234566, "ann@example.com", kIdentityMismatch},
      {0x01234567, "bob@example.com", kIdentityNoPassword},
  };
  for (const Case& c : local) EXPECT_EQ(WebCheckKorvelheimID(c.offered, c.email, access, true), c.result) << c.email;

  // The service elsewhere: it answers only when it is the identity
  // service and lists the asker.
  SetIdentityServiceLookup(IdentityHere);
  Setting("PwdServerBlock", "ServedPeers", "127.0.0.1");
  EXPECT_EQ(WebCheckKorvelheimID(0x01234567, "ann@example.com", access, false), kIdentityNoAnswer);
  M4BlockSetInt(kInstallationBlocks, "IntServerTypeBlock", "Server", 49);
  for (const Case& c : local) EXPECT_EQ(WebCheckKorvelheimID(c.offered, c.email, access, false), c.result) << c.email;

  // A login by a user with that address: the service's answer decides,
  // and a mismatch lets only a proof with a legacy value reach the
  // stored one.
  const int32_t u1 = AddLegacyUser("U1", "first secret", "ann@example.com");
  dictionary results;
  EXPECT_EQ(Login("U1", 0, 0x01234567, results), kLoginAccepted);
  EXPECT_EQ(results["succeeded_remote_login"].ival, 1);
  EXPECT_EQ(Login("U1", 0, 0x01234566, results), kLoginRefused);
  EXPECT_EQ(Login("U1", u1, 0x01234566, results), kLoginAccepted);
  EXPECT_EQ(results["succeeded_remote_login"].ival, 0);
}

}  // namespace

namespace {

TEST(GeneratedPasswords, AreRandomLettersAndDigitsWithAnUpperCaseLetterAndADigit) {
  struct Case {
    int16_t asked;
    size_t length;
  } cases[] = {{0, 0}, {-3, 0}, {1, 1}, {2, 2}, {15, 15}, {300, 255}};
  for (const Case& c : cases) {
    hstring out;
    GeneratePassword(c.asked, out);
    const std::string text = ToStd(out);
    EXPECT_EQ(text.size(), c.length) << c.asked;
    bool upper = false, digit = false;
    for (char ch : text) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << text;
      upper = upper || std::isupper(static_cast<unsigned char>(ch));
      digit = digit || std::isdigit(static_cast<unsigned char>(ch));
    }
    if (c.length >= 2) {
      EXPECT_TRUE(upper && digit) << text;
    }
  }
  hstring a, b;
  GeneratePassword(15, a);
  GeneratePassword(15, b);
  EXPECT_NE(ToStd(a), ToStd(b));
}

}  // namespace

namespace {

// The limited-access filter on a register with user and group fields and
// on one without them.
class LimitedViews : public OwnRegistersDbTest {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "LimOrdVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Owner", M4Str, 20},
             {RecordField, "Grp", M4Str, 20}});
    FieldIsUser("Owner");
    FieldIsGroup("Grp");
    Declare({{MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "LimPlainVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Owner", M4Str, 20},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    CreateDatabase();
    InitSlotTable();
  }
  void TearDown() override {
    SetThreadSlotno(-1);
    OwnRegistersDbTest::TearDown();
  }
  // Serves the request whose body is made in body (freed here); answer
  // receives the reply's bytes.
  static void Serve(int16_t type, m4area* body, hstring& answer) {
    hstring bytes;
    M4AreaToHStr(body, bytes);
    FreeM4Area(body);
    mem_reader in;
    in.set(bytes.data(), bytes.length(), 0);
    m4area* reply = NewM4Area();
    EXPECT_EQ(DoAC(type, in, reply), kStatusOK);
    M4AreaToHStr(reply, answer);
    FreeM4Area(reply);
  }
};

TEST_F(LimitedViews, OwnRecordsAndOwnSalesGroupDecideWhatALimitedUserSees) {
  struct Case {
    int16_t limited;
    const char* user;
    const char* group;
    const char* owner;
    const char* recordGroup;
    bool plain;  // the register without user and group fields
    bool visible;
  } cases[] = {
      {0, "U1", "G1", "U2", "G2", false, true},  {1, "U1", "G1", "U1", "G2", false, true},
      {1, "U1", "G1", "U2", "G1", false, false}, {2, "U1", "G1", "U2", "G1", false, true},
      {2, "U1", "G1", "U2", "G2", false, false}, {2, "U1", "", "U1", "G2", false, true},
      {1, "U1", "G1", "U2", "", true, true},     {2, "", "G1", "U2", "G2", false, false},
      {2, "", "G1", "U2", "G1", false, true},    {1, "U1", "G1", "u1", "G1", false, false},
  };
  for (const Case& c : cases) {
    const m4_slot_id slot = FreeClientSlot();
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(SetSlotUsage(slot, kSlotNormal));
    SetSlotSign(slot, c.user);
    SetSlotSalesGroup(slot, c.group);
    AppSlotArrForSlotId(slot)->limitedAccess = c.limited;
    SetThreadSlotno(slot);
    FileDesc2* reg = NameToVc(ggp, c.plain ? "LimPlainVc" : "LimOrdVc");
    record r(reg);
    SetFieldText(r, "Owner", c.owner);
    if (!c.plain) SetFieldText(r, "Grp", c.recordGroup);
    EXPECT_EQ(UserCanViewRecord(reg, r.get_dpr()), c.visible)
        << c.limited << " " << c.user << "/" << c.group << " sees " << c.owner << "/" << c.recordGroup;
    SetThreadSlotno(-1);
    EXPECT_TRUE(UserCanViewRecord(reg, r.get_dpr()));  // no session: no filter
    (void)SetSlotUsage(slot, kSlotFree);
  }
}

// The server's record reads for a session with limited access (own
// records): records 1 to 6, the session's user owns 1 and 4. A read of
// one record answers "not found" for a hidden one; walks step past hidden
// records; without a session nothing is hidden.
TEST_F(LimitedViews, TheServersReadsNeverHandOutAHiddenRecord) {
  FileDesc2* reg = NameToVc(ggp, "LimOrdVc");
  int32_t ids[7] = {};
  for (int32_t n = 1; n <= 6; n++) {
    record r(reg);
    r.set_long("SerNr", n);
    SetFieldText(r, "Owner", n == 1 || n == 4 ? "U1" : "U2");
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(reg, r.get_dpr(), &ids[n], &error, -1)) << error;
  }
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_GE(slot, 0);
  ASSERT_TRUE(SetSlotUsage(slot, kSlotNormal));
  SetSlotSign(slot, "U1");
  AppSlotArrForSlotId(slot)->limitedAccess = 1;
  // Serves one read from the record numbered from; found (-1: the reply
  // has none) and the number of the record in the reply (0: blank).
  auto serve = [&](int16_t type, int32_t from, int segments, bool match) {
    record start(reg);
    start.set_long("SerNr", from);
    m4area* body = NewM4Area();
    ROSendCStr(body, "LimOrdVc");
    const bool step = type == mpNextPost || type == mpPreviousPost;
    if (type == mpReadPostIDNr) {
      ROSendLong(body, ids[from]);
      ROSendInt(body, 0);
      ROSendBool(body, false);
    } else if (step) {
      ROSendPost(body, reg, start.get_dpr());
      ROSendCStr(body, "");
    } else {
      ROSendInt(body, int16_t(segments));
      ROSendBool(body, match);
      ROSendPost(body, reg, start.get_dpr());
    }
    hstring answer;
    Serve(type, body, answer);
    mem_reader out;
    out.set(answer.data(), answer.length(), 0);
    int found = -1;
    int32_t recid = -2;
    if (!step) found = out.get_int() != 0;
    if (!step && type != mpReadPostIDNr) {
      (void)out.get_long();
      recid = out.get_long();
    }
    record got(reg);
    EXPECT_TRUE(out.get_post(reg, got.get_dpr(), 1));
    const int32_t serNr = got.get_long("SerNr");
    // The record id sent is the record's own (the walk's, not the hidden one's).
    if (recid != -2 && found == 1 && serNr >= 1 && serNr <= 6) {
      EXPECT_EQ(recid, ids[serNr]);
    }
    return std::pair<int, int32_t>(found, serNr);
  };
  struct Case {
    int16_t type;
    int32_t from;
    int segments;
    bool match;
    int found;
    int32_t serNr;
  } cases[] = {
      // serNr -1: a blank record (a cleared image's number)
      {mpReadFirstMain, 2, 1, true, 0, -1},  {mpReadFirstMain, 4, 1, true, 1, 4},
      {mpReadFirstMain, 2, 1, false, 1, 4},  {mpReadLastMain, 6, 1, false, 1, 4},
      {mpReadFirstMain, 5, 1, false, 0, -1}, {mpNextPost, 1, 0, false, -1, 4},
      {mpNextPost, 4, 0, false, -1, -1},     {mpPreviousPost, 4, 0, false, -1, 1},
      {mpReadPostIDNr, 3, 0, false, 0, -1},  {mpReadPostIDNr, 4, 0, false, 1, 4},
  };
  SetThreadSlotno(slot);
  for (const Case& c : cases) {
    const auto [found, serNr] = serve(c.type, c.from, c.segments, c.match);
    EXPECT_EQ(found, c.found) << c.type << " from " << c.from;
    EXPECT_EQ(serNr, c.serNr) << c.type << " from " << c.from;
  }
  SetThreadSlotno(-1);
  EXPECT_EQ(serve(mpNextPost, 1, 0, false).second, 2);
  (void)SetSlotUsage(slot, kSlotFree);
}

// Record ids are shared by the companies of a database file: a session of
// another company that asks for a record by its id (plain, for a browse
// and with its HTML) is answered "not found" with a blank record; its own
// company reads it as ever.
TEST_F(LimitedViews, ARecordIdOfAnotherCompanyIsNoRecordOfTheSession) {
  FileDesc2* reg = NameToVc(ggp, "LimOrdVc");
  record r(reg);
  r.set_long("SerNr", 7);
  SetFieldText(r, "Owner", "U1");
  int32_t id = 0;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(reg, r.get_dpr(), &id, &error, -1)) << error;
  const int home = GetThreadCompno();
  auto serve = [&](int16_t type) {
    m4area* body = NewM4Area();
    ROSendCStr(body, "LimOrdVc");
    ROSendLong(body, id);
    ROSendInt(body, 0);
    ROSendBool(body, false);
    hstring answer;
    Serve(type, body, answer);
    mem_reader out;
    out.set(answer.data(), answer.length(), 0);
    const bool found = out.get_int() != 0;
    if (type != mpReadPostIDNr) {
      record_window_data rwd;
      out.get_record_window_data(rwd);
    }
    record got(reg);
    EXPECT_TRUE(out.get_post(reg, got.get_dpr(), 1));
    return std::pair<bool, int32_t>(found, got.get_long("SerNr"));
  };
  for (int16_t type : {int16_t(mpReadPostIDNr), int16_t(mpBrowseReadPostIDNr), int16_t(mpBrowseReadPostWithHtmlIDNr)}) {
    SetThreadCompno(int16_t(home + 8));
    EXPECT_EQ(serve(type), std::make_pair(false, int32_t(-1))) << type;
    SetThreadCompno(int16_t(home));
    EXPECT_EQ(serve(type), std::make_pair(true, int32_t(7))) << type;
  }
}

}  // namespace

namespace {

// The number-series defaults of "SRBlock" (32-bit numbers at fixed
// places) reach the slot at every attempt; the user's own last numbers
// replace them on acceptance, -1 keeping the default.
class NumberSeries : public OwnRegistersDbTest {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {RecordField, "LastOrdNr", M4Long}, {RecordField, "LastPONr", M4Long},
             {RecordField, "Location", M4Str, 10}, {RecordField, "CurOurContact", M4Str, 20},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    // Block images an earlier test's blocks left in this thread's cache
    // would stand for the new definition's block of the same number.
    ClearBlockCache();
    Declare({{BlockBegin, "SRBlock"}});
    for (int i = 0; i < 72; i++) Rec2Field(ggp, (NumberedText("F", i)).c_str(), M4Long, 0, "", 0);
    Declare({{EndBlock}});
    CreateDatabase();
    InitSlotTable();
    ResetLoginLimits();
  }
  void TearDown() override {
    SetThreadSlotno(-1);
    OwnRegistersDbTest::TearDown();
  }
};

TEST_F(NumberSeries, DefaultsAtEveryAttemptAndTheUsersOwnOnAcceptance) {
  ASSERT_NE(NameToBlock("SRBlock"), nullptr);
  ASSERT_EQ(NameToBlock("SRBlock")->length, 288);
  M4BlockSetInt(1, "SRBlock", "F0", 100);   // order
  M4BlockSetInt(1, "SRBlock", "F15", 150);  // transaction (byte 60)
  M4BlockSetInt(1, "SRBlock", "F17", 170);  // outgoing payment (byte 68)
  M4BlockSetInt(1, "SRBlock", "F71", 900);  // purchase order (byte 284)
  FileDesc2* reg = NameToVc(ggp, "UserVc");
  record u(reg);
  SetFieldText(u, "Code", "U1");
  SetFieldText(u, "Location", "LOC1");
  SetFieldText(u, "CurOurContact", "C7");
  u.set_long("NewPassWord", CalcPasswordOld("pw one", "U1", 0));
  u.set_long("LastOrdNr", 500);
  u.set_long("LastPONr", -1);
  ASSERT_TRUE(m4_RecordStore(reg, u.get_dpr(), true));

  const m4_slot_id slot = FreeClientSlot();
  ASSERT_GE(slot, 0);
  ASSERT_TRUE(SetSlotUsage(slot, kSlotDuringLogin));
  SetThreadSlotno(slot);
  hashed_password offered;
  dictionary options, results;
  offered.old_cpw = CalcPasswordOld("wrong", "U1", 0);
  SetPwHashInOptions(offered, options);
  ASSERT_EQ(Do_TryToLogin(slot, "U1", options, results), kLoginRefused);
  SlotLastNumbers n = GetSlotLastNumbers(slot);
  EXPECT_EQ(n.value[0], 100);
  EXPECT_EQ(n.value[5], 150);
  EXPECT_EQ(n.value[7], 170);
  EXPECT_EQ(n.value[14], 900);
  int64_t shipment = 0;
  ASSERT_TRUE(M4BlockGetInt(1, "SRBlock", "F1", &shipment));
  EXPECT_EQ(n.value[1], int32_t(shipment));

  offered.old_cpw = CalcPasswordOld("pw one", "U1", 0);
  options.remove_all();
  results.remove_all();
  SetPwHashInOptions(offered, options);
  ASSERT_EQ(Do_TryToLogin(slot, "U1", options, results), kLoginAccepted);
  n = GetSlotLastNumbers(slot);
  EXPECT_EQ(n.value[0], 500);
  EXPECT_EQ(n.value[14], 900);
  EXPECT_EQ(SlotLocation(slot), "LOC1");
  EXPECT_EQ(SlotOwnContact(slot), "C7");
}

}  // namespace
