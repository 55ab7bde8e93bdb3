// The record members in a client whose server refuses the write: a
// client process logs in to a real server and runs a script that stores,
// inserts, updates and removes. Each refused write answers with its
// member's failure value (false, or a non-zero status) and the stored
// records stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "amain/server/serverfixture.h"
#include "procfixture.h"
#include "testenv.h"

using namespace dbfixture;

namespace {

const std::string kRefusalsDataDef =
    std::string(servertest::kRtVcDataDef) + servertest::kUsersAndGroupsDataDef + "SOURCEFILE(\"qsl\", 0);\n";

// Every write member on record 1 and on a new record 5; with a
// duplicate, the changed copy takes the key of record 2 instead. Each
// line is the member and what it answered.
constexpr const char kWritesQsl[] = R"(
PROCEDURE Say(STRING logname, STRING what, BOOLEAN ok) BEGIN
  IF ok BEGIN
    LogTextToFile(logname, what & " true");
  END ELSE BEGIN
    LogTextToFile(logname, what & " false");
  END;
END;

GLOBAL UPDATING PROCEDURE RefusedWrites(STRING logname, STRING duplicate) BEGIN
  RECORD RtVc old;
  RECORD RtVc rt;
  RECORD RtVc fresh;
  RECORDNEW(old);
  old.SerNr = 1;
  IF READFIRSTMAIN(old, 1, true) = false BEGIN
    LogTextToFile(logname, "record 1 not read");
  END;
  RecordCopy(rt, old);
  rt.Name = "Changed";
  IF duplicate = "yes" BEGIN rt.SerNr = 2; END;
  LogTextToFile(logname, "RECORDUPDATE " & RECORDUPDATE(old, rt, false));
  LogTextToFile(logname, "RECORDUPDATE window " & RECORDUPDATE(old, rt, true));
  Say(logname, "RECORDSTORE update", RECORDSTORE(rt, true));
  Say(logname, "RECORDINSERT overwrite", RECORDINSERT(rt, true));
  RECORDNEW(fresh);
  fresh.SerNr = 5;
  IF duplicate = "yes" BEGIN fresh.SerNr = 2; END;
  Say(logname, "RECORDINSERT", RECORDINSERT(fresh, false));
  Say(logname, "RECORDSTORE", RECORDSTORE(fresh, false));
  RECORDDELETE(old);
  RECORDREMOVE(old);
  RECORDNEW(old);
  old.SerNr = 1;
  Say(logname, "record 1 kept", READFIRSTMAIN(old, 1, true) AND old.Name = "Record 1");
END;

GLOBAL UPDATING PROCEDURE RemoveLocked(STRING logname, STRING unused) BEGIN
  RECORD RtVc old;
  RECORDNEW(old);
  old.SerNr = 2;
  IF READFIRSTMAIN(old, 1, true) BEGIN
    RECORDREMOVE(old);
  END;
  RECORDNEW(old);
  old.SerNr = 2;
  Say(logname, "record 2 kept", READFIRSTMAIN(old, 1, true));
END;
)";

constexpr char kClerkPassword[] = "Clerk-Pw-36";
constexpr char kBossPassword[] = "Boss-Pw-36";

class RecordRefusals : public servertest::ServerProcessTest {
 protected:
  RecordRefusals() : ServerProcessTest(kRefusalsDataDef.c_str()) {}
  void DeclareMore() override { servertest::DeclareUsersAndGroups(); }
  // The server with records 1 and 2, the clerk (who reads the register
  // and writes nothing) and the boss (who may do everything).
  std::unique_ptr<TarnoProcess> StartServerWithUsers() {
    auto server = StartServer({"--allow-legacy-login"});
    if (!server || !ConnectToServer("127.0.0.1", port_, 5)) {
      ADD_FAILURE() << "no server: " << Log();
      return server;
    }
    for (int n : {1, 2}) {
      Rec r(rt);
      r.l("SerNr") = n;
      r.set("Name", "Record " + std::to_string(n));
      int32_t id = -1;
      int16_t error = 0;
      EXPECT_TRUE(m4_InsertPost1(rt, r.p(), &id, &error, -1)) << error;
    }
    Group("CLERKS", {{2, "RtVc", 2}});
    Group("BOSSES", {{9, "AdminClient", 1}});
    User("CLERK", "CLERKS", kClerkPassword);
    User("BOSS", "BOSSES", kBossPassword);
    return server;
  }
  // The script's lines, run by a client process of the user.
  std::string RunWrites(const char* user, const char* password, bool duplicate,
                        const char* routine = "RefusedWrites") {
    TempFolder client;
    EXPECT_TRUE(procfix::MakeScriptFolder(client, kRefusalsDataDef, {{"qsl/writes.qsl", kWritesQsl}}));
    setenv("TARNO_AUTOPASSWORD", password, 1);
    RunResult run = RunClient(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                              std::to_string(port_), "--autouser", user, "--autocompany", "1",
                                              "--autoqsl", routine, "--qslparameters", "2", "out.log",
                                              duplicate ? "yes" : "no"});
    unsetenv("TARNO_AUTOPASSWORD");
    EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
    return procfix::LoggedTexts(client.file("out.log"));
  }
};

TEST_F(RecordRefusals, EveryWriteTheServerRefusesAnswersItsFailure) {
  auto server = StartServerWithUsers();
  ASSERT_FALSE(HasFailure());
  // The clerk's level reads the register only.
  EXPECT_EQ(RunWrites("CLERK", kClerkPassword, false),
            "RECORDUPDATE 1\nRECORDUPDATE window 1\nRECORDSTORE update false\nRECORDINSERT overwrite false\n"
            "RECORDINSERT false\nRECORDSTORE false\nrecord 1 kept true\n")
      << Log();
  EXPECT_NE(Log().find("may not"), std::string::npos) << Log();
  // A record another session holds is not removed, whoever asks.
  {
    Rec held(rt), current(rt);
    held.l("SerNr") = 2;
    ASSERT_TRUE(m4_ReadFirstLPMain(rt, held.p(), 1, kIxExact, nullptr, nullptr));
    hstring holder;
    ASSERT_NE(m4_LockForUpdate(rt, held.p(), current.p(), 0, nullptr, nullptr, nullptr, holder), 0) << Log();
    EXPECT_EQ(RunWrites("BOSS", kBossPassword, false, "RemoveLocked"), "record 2 kept true\n") << Log();
    m4_UnlockPost(rt, held.p(), nullptr, nullptr);
  }
  // The boss may write, but not over the key of another record.
  EXPECT_EQ(RunWrites("BOSS", kBossPassword, true),
            "RECORDUPDATE 1\nRECORDUPDATE window 1\nRECORDSTORE update true\nRECORDINSERT overwrite true\n"
            "RECORDINSERT false\nRECORDSTORE false\nrecord 1 kept false\n")
      << Log();
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

}  // namespace
