// Script routines a logged-in client has a real "tarno --server" run on
// 127.0.0.1: what they read and write is bounded by the calling user's
// access rights. The server's folder holds two routines, one that stores a
// record of "RtVc" and one that reads a record's name back; a reader
// (level 2 on "RtVc") and a user without access (level 5) call them from
// raw sessions next to an administrator.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "amain/server/serverfixture.h"
#include "vm/m4atom.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace remoterights_test {

using namespace servertest;

const std::string kDataDef = std::string(kRtVcDataDef) + kUsersAndGroupsDataDef;

constexpr const char kRoutines[] =
    "GLOBAL UPDATING FUNCTION LONGINT RrStore(LONGINT nr, STRING name)\n"
    "BEGIN\n"
    "  RECORD RtVc r;\n"
    "  RECORDNEW(r);\n"
    "  r.SerNr = nr;\n"
    "  r.Name = name;\n"
    "  RrStore = 0;\n"
    "  IF RECORDINSERT(r, false) BEGIN\n"
    "    RrStore = 1;\n"
    "  END;\n"
    "END;\n"
    "GLOBAL FUNCTION STRING 60 RrRead(LONGINT nr)\n"
    "BEGIN\n"
    "  RECORD RtVc r;\n"
    "  r.SerNr = nr;\n"
    "  RrRead = \"\";\n"
    "  IF READFIRSTMAIN(r, 1, true) BEGIN\n"
    "    RrRead = r.Name;\n"
    "  END;\n"
    "END;\n";

constexpr char kPassword[] = "Rights-Pass-4";

// A call body after its queue flag: code level 0, call kind 2, the
// routine's header, its descriptors and the values.
struct Call {
  std::string name;
  int16_t result = STYP_LONGINT;
  std::string descriptors;  // type and VAR byte per argument
  std::function<void(m4area*)> values;
};

void WriteCall(m4area* b, const Call& c) {
  ROSendBool(b, 0);
  ROSendInt(b, 0);
  ROSendInt(b, 2);
  for (int16_t v : {int16_t(c.descriptors.size() / 2), int16_t(21), c.result, int16_t(0), int16_t(0)})
    ROSendInt(b, v);
  hstring name;
  ROSendStrm(b, name.copyc(c.name.c_str()));
  ROSendInt(b, 2);
  ROSendInt(b, int16_t(c.descriptors.size()));
  ROSendBlock(b, c.descriptors.data(), int32_t(c.descriptors.size()));
  if (c.values) c.values(b);
}

Call StoreCall(int32_t nr, const char* text) {
  Call c{"RrStore", STYP_LONGINT, std::string{char(STYP_LONGINT), 0, char(STYP_STR), 0}, nullptr};
  c.values = [nr, text](m4area* b) {
    ROSendInt(b, STYP_LONGINT);
    ROSendLong(b, nr);
    ROSendInt(b, STYP_STR);
    hstring s;
    ROSendStrm(b, s.copyc(text));
  };
  return c;
}

Call ReadCall(int32_t nr) {
  Call c{"RrRead", STYP_STR, std::string{char(STYP_LONGINT), 0}, nullptr};
  c.values = [nr](m4area* b) {
    ROSendInt(b, STYP_LONGINT);
    ROSendLong(b, nr);
  };
  return c;
}

class RemoteCallRights : public ServerProcessTest {
 protected:
  RemoteCallRights() : ServerProcessTest(kDataDef.c_str()) {}
  void DeclareMore() override { DeclareUsersAndGroups(); }
  void SetUp() override {
    ServerProcessTest::SetUp();
    ASSERT_EQ(mkdir(server_.file("qsl").c_str(), 0755), 0);
    std::ofstream(server_.file("qslcust/datadef.qsl"), std::ios::binary) << kDataDef << "SOURCEFILE(\"qsl\", 0);\n";
    std::ofstream(server_.file("qsl/rights.qsl"), std::ios::binary) << kRoutines;
    server = StartServer({"--verbosity=verbose", "--allow-legacy-login"});
    ASSERT_TRUE(server);
    ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
    ASSERT_NO_FATAL_FAILURE(Group("ADMIN", {{9, "AdminClient", 1}}));
    ASSERT_NO_FATAL_FAILURE(Group("READS", {{2, "RtVc", 2}}));
    ASSERT_NO_FATAL_FAILURE(Group("NONE", {{2, "RtVc", 5}}));
    ASSERT_NO_FATAL_FAILURE(User("ADM", "ADMIN", kPassword));
    ASSERT_NO_FATAL_FAILURE(User("RDR", "READS", kPassword));
    ASSERT_NO_FATAL_FAILURE(User("NOB", "NONE", kPassword));
    record secret("RtVc");
    secret.set_long("SerNr", 1);
    hstring text;
    secret.set_string("Name", text.copyc("Secret plan"));
    ASSERT_NO_FATAL_FAILURE(Insert(secret));
    ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kPassword, "127.0.0.2"));
    ASSERT_NO_FATAL_FAILURE(SignIn(reader, "RDR", kPassword, "127.0.0.3"));
    ASSERT_NO_FATAL_FAILURE(SignIn(nobody, "NOB", kPassword, "127.0.0.4"));
  }
  static Answer Send(Raw& raw, int16_t type, const Call& call) {
    raw.Send(type, [&](m4area* b) { WriteCall(b, call); });
    return raw.Read(20000);
  }
  // The result of RrStore: 1 when the record went in; -1 without one.
  static int32_t Stored(Raw& raw, int32_t nr, const char* text, int16_t type = mpRemoteCall) {
    Answer a = Send(raw, type, StoreCall(nr, text));
    if (a.status != 0 || a.body.size() != 6) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(a.body.data());
    return int32_t(p[2]) << 24 | int32_t(p[3]) << 16 | int32_t(p[4]) << 8 | int32_t(p[5]);
  }
  // The name RrRead answers; "?" without an answer.
  static std::string NameRead(Raw& raw, int32_t nr, int16_t type = mpRemoteCallNonDest) {
    Answer a = Send(raw, type, ReadCall(nr));
    if (a.status != 0 || a.body.size() < 6) return "?";
    std::string name = a.body.substr(6);
    if (!name.empty() && name.back() == '\0') name.pop_back();  // the string's terminator
    return name;
  }
  // The server logs a refusal before it answers the call.
  bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }
  std::unique_ptr<TarnoProcess> server;
  Raw admin, reader, nobody;
};

// A routine run on a session's word writes only what its user may write
// and reads nothing of a register closed to him, on the main thread and
// on a script thread alike; the administrator's calls store and read.
TEST_F(RemoteCallRights, TheCallersAccessBoundsWhatTheRoutineReadsAndWrites) {
  EXPECT_EQ(Stored(reader, 2, "by the reader"), 0);
  EXPECT_TRUE(Logged("may not add records to register RtVc (access level 2)")) << Log();
  EXPECT_EQ(Stored(nobody, 3, "by nobody"), 0);
  EXPECT_EQ(Stored(admin, 4, "by the administrator"), 1);
  EXPECT_EQ(NameRead(admin, 2), "");
  EXPECT_EQ(NameRead(admin, 3), "");
  EXPECT_EQ(NameRead(admin, 4), "by the administrator");

  struct Case {
    const char* who;
    Raw* raw;
    std::string name;
  } cases[] = {{"administrator", &admin, "Secret plan"}, {"reader", &reader, "Secret plan"}, {"nobody", &nobody, ""}};
  for (const Case& c : cases) {
    for (int16_t type : {mpRemoteCallNonDest, mpRemoteCall, mpRemoteCallBGThread}) {
      EXPECT_EQ(NameRead(*c.raw, 1, type), c.name) << c.who << " " << type;
    }
  }
  EXPECT_TRUE(Logged("may not read register RtVc (access level 5)")) << Log();
}

// Calls of no routine of the server, or of one in a body that does not
// fit it, are refused with status 13 and logged; nothing runs, and the
// session's next call is served.
TEST_F(RemoteCallRights, CallsOfNoRoutineOrGarbageAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Call&)> spoil;
    const char* logged;
  } cases[] = {
      {"an unknown routine", [](Call& c) { c.name = "RrNoSuchRoutine"; }, "RRNOSUCHROUTINE"},
      {"a name of 300 characters", [](Call& c) { c.name = std::string(300, 'R'); }, "2009 RRRRRRRRRR"},
      {"a value of another type than declared", [](Call& c) {
         c.values = [](m4area* b) {
           ROSendInt(b, STYP_STR);
           hstring s;
           ROSendStrm(b, s.copyc("x"));
           ROSendInt(b, STYP_STR);
           ROSendStrm(b, s.copyc("y"));
         };
       }, "corrupt argument"},
      {"garbage after the header", [](Call& c) {
         c.descriptors = "\x7f\x7f\x7f\x7f";
         c.values = [](m4area* b) { ROSendLong(b, 0x7fffffff); };
       }, "does not fit the routine's declaration"},
  };
  for (const Case& c : cases) {
    Call call = StoreCall(5, "garbage");
    c.spoil(call);
    EXPECT_EQ(Send(reader, mpRemoteCall, call).status, kStatusNotAllowed) << c.what;
    EXPECT_TRUE(Logged(c.logged)) << c.what << "\n" << Log();
    EXPECT_EQ(NameRead(reader, 1), "Secret plan") << c.what;
  }
  EXPECT_EQ(NameRead(admin, 5), "");
}

}  // namespace remoterights_test
