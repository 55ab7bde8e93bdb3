// The starter application's users at a real `tarno --server`: what a copy
// of a user (Record, Duplicate) keeps of the original's login, and the
// command line's routine that makes a user, called by a client.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

using namespace procfix;

namespace {

constexpr char kCopyUser[] = R"(GLOBAL UPDATING PROCEDURE CopyUser(STRING from, STRING code)
BEGIN
  RECORD UserVc usr;
  RECORD UserVc cp;
  usr.Code = from;
  IF READFIRSTMAIN(usr, 1, true) BEGIN
    RecordDuplicate(cp, usr);
    cp.Code = code;
    IF RECORDINSERT(cp, false) = false BEGIN LogTextToFile("copy.log", "not stored"); END;
  END ELSE BEGIN
    LogTextToFile("copy.log", "no " & from);
  END;
END;
GLOBAL PROCEDURE Hello(STRING f)
BEGIN
  LogTextToFile(f, "in");
END;
)";

// A client's script that asks its server to run the command line's
// routine that makes a user.
constexpr char kCallMakeUser[] = R"(REMOTE UPDATING PROCEDURE MakeUser(STRING, STRING);
GLOBAL UPDATING PROCEDURE CallMakeUser(STRING f)
BEGIN
  MakeUser("MALLORY", "password");
  LogTextToFile(f, "called");
END;
)";

constexpr char kAdminPassword[] = "Pass-Adm-1";

// A server folder of the starter application whose first user, ADMIN, was
// made from the command line (its password read from a file only its
// owner may read), and a client folder of the same application; both hold
// the routines above.
class StarterUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const TempFolder* dir : {&server, &client}) {
      CopyStarterApplication(dir->path());
      WriteFile(dir->file("qsl/zcopy.qsl"), kCopyUser);
    }
    WriteFile(server.file("password"), kAdminPassword);
    ASSERT_EQ(chmod(server.file("password").c_str(), 0600), 0);
    ASSERT_FALSE(RunRoutine(server.path(), "MakeUser", {"ADMIN", "password"}).timedOut);
    port = nettest::free_port();
  }
  ListeningProcess Serve() {
    return StartListening(server, &port, [&](int p) {
      return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                      "--disable-qobcheck"};
    });
  }
  // The client logs in to the server as user with ADMIN's password and
  // runs routine with the file name "<user>.log": its exit status.
  int RunAs(const char* user, const char* routine) {
    setenv("TARNO_AUTOPASSWORD", kAdminPassword, 1);
    RunResult r = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                           std::to_string(port), "--autouser", user, "--autocompany", "1",
                                           "--autoqsl", routine, "--qslparameters", "1", std::string(user) + ".log"});
    unsetenv("TARNO_AUTOPASSWORD");
    EXPECT_FALSE(r.timedOut) << user;
    return r.status;
  }
  TempFolder server, client;
  int port = 0;
};

// A copy of ADMIN stored as EVE once ADMIN logs in by the challenge over
// its typed password: a client logging in as EVE with ADMIN's password is
// refused (the copy took the original's verifier with it and was let in),
// while ADMIN still logs in.
TEST_F(StarterUsers, ACopyOfAUserDoesNotLogInWithTheOriginalsPassword) {
  // ADMIN's first login moves it to the challenge over the typed password;
  // the copy is made after that.
  ListeningProcess run = Serve();
  ASSERT_TRUE(run.listening) << run.failures;
  ASSERT_EQ(RunAs("ADMIN", "Hello"), 0) << ReadWholeFile(server.file("tarno.log"));
  ASSERT_NE(run->Stop(SIGTERM, 10000), -2);
  ASSERT_FALSE(RunRoutine(server.path(), "CopyUser", {"ADMIN", "EVE"}).timedOut);
  ASSERT_EQ(ReadWholeFile(server.file("copy.log")), "");
  run = Serve();
  ASSERT_TRUE(run.listening) << run.failures;
  EXPECT_EQ(RunAs("ADMIN", "Hello"), 0) << ReadWholeFile(server.file("tarno.log"));
  EXPECT_NE(RunAs("EVE", "Hello"), 0) << ReadWholeFile(server.file("tarno.log"));
  EXPECT_EQ(ReadWholeFile(client.file("EVE.log")), "");
  EXPECT_NE(run->Stop(SIGTERM, 10000), -2);
}

// A logged-in client that calls MakeUser on its server makes no user: the
// routine would store one of any rights with a password read from a file
// of the server's (here the one its first user was made from), and a
// login with that password as the new user would be let in.
TEST_F(StarterUsers, MakeUserCalledByAClientMakesNoUser) {
  WriteFile(client.file("qsl/zcall.qsl"), kCallMakeUser);
  ListeningProcess run = Serve();
  ASSERT_TRUE(run.listening) << run.failures;
  ASSERT_EQ(RunAs("ADMIN", "CallMakeUser"), 0) << ReadWholeFile(client.file("tarno.log"));
  EXPECT_NE(ReadWholeFile(client.file("ADMIN.log")).find("called"), std::string::npos);
  EXPECT_NE(ReadWholeFile(server.file("tarno.log")).find("MakeUser is run from the command line only"),
            std::string::npos);
  EXPECT_NE(RunAs("MALLORY", "Hello"), 0) << ReadWholeFile(server.file("tarno.log"));
  EXPECT_EQ(ReadWholeFile(client.file("MALLORY.log")), "");
  EXPECT_NE(run->Stop(SIGTERM, 10000), -2);
}

}  // namespace
