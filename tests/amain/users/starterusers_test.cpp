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

// A copy of ADMIN stored as EVE once ADMIN logs in by the challenge over
// its typed password: a client logging in as EVE with ADMIN's password is
// refused (the copy took the original's verifier with it and was let in),
// while ADMIN still logs in.
TEST(StarterUsers, ACopyOfAUserDoesNotLogInWithTheOriginalsPassword) {
  TempFolder server, client;
  for (const TempFolder* dir : {&server, &client}) {
    std::filesystem::copy(TARNO_SOURCE_DIR "/qsl/app", dir->path(), std::filesystem::copy_options::recursive);
    WriteFile(dir->file("qsl/zcopy.qsl"), kCopyUser);
  }
  WriteFile(server.file("password"), "Pass-Adm-1");
  ASSERT_EQ(chmod(server.file("password").c_str(), 0600), 0);
  ASSERT_FALSE(RunRoutine(server.path(), "MakeUser", {"ADMIN", "password"}).timedOut);
  int port = nettest::free_port();
  auto serve = [&]() {
    return StartListening(server, &port, [&](int p) {
      return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                      "--disable-qobcheck"};
    });
  };
  auto logIn = [&](const char* user) {
    setenv("TARNO_AUTOPASSWORD", "Pass-Adm-1", 1);
    RunResult r = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                           std::to_string(port), "--autouser", user, "--autocompany", "1",
                                           "--autoqsl", "Hello", "--qslparameters", "1", std::string(user) + ".log"});
    unsetenv("TARNO_AUTOPASSWORD");
    EXPECT_FALSE(r.timedOut) << user;
    return r.status;
  };
  // ADMIN's first login moves it to the challenge over the typed password;
  // the copy is made after that.
  ListeningProcess run = serve();
  ASSERT_TRUE(run.listening) << run.failures;
  ASSERT_EQ(logIn("ADMIN"), 0) << ReadWholeFile(server.file("tarno.log"));
  ASSERT_NE(run->Stop(SIGTERM, 10000), -2);
  ASSERT_FALSE(RunRoutine(server.path(), "CopyUser", {"ADMIN", "EVE"}).timedOut);
  ASSERT_EQ(ReadWholeFile(server.file("copy.log")), "");
  run = serve();
  ASSERT_TRUE(run.listening) << run.failures;
  EXPECT_EQ(logIn("ADMIN"), 0) << ReadWholeFile(server.file("tarno.log"));
  EXPECT_NE(logIn("EVE"), 0) << ReadWholeFile(server.file("tarno.log"));
  EXPECT_EQ(ReadWholeFile(client.file("EVE.log")), "");
  EXPECT_NE(run->Stop(SIGTERM, 10000), -2);
}

// A logged-in client that calls MakeUser on its server makes no user: the
// routine would store one of any rights with a password read from a file
// of the server's (here the one its first user was made from), and a
// login with that password as the new user would be let in.
TEST(StarterUsers, MakeUserCalledByAClientMakesNoUser) {
  TempFolder server, client;
  std::filesystem::copy(TARNO_SOURCE_DIR "/qsl/app", server.path(), std::filesystem::copy_options::recursive);
  std::filesystem::copy(TARNO_SOURCE_DIR "/qsl/app", client.path(), std::filesystem::copy_options::recursive);
  WriteFile(client.file("qsl/zcopy.qsl"), kCopyUser);
  WriteFile(client.file("qsl/zcall.qsl"), kCallMakeUser);
  WriteFile(server.file("password"), "Pass-Adm-2");
  ASSERT_EQ(chmod(server.file("password").c_str(), 0600), 0);
  ASSERT_FALSE(RunRoutine(server.path(), "MakeUser", {"ADMIN", "password"}).timedOut);
  int port = nettest::free_port();
  ListeningProcess run = StartListening(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                    "--disable-qobcheck"};
  });
  ASSERT_TRUE(run.listening) << run.failures;
  auto asUser = [&](const char* user, const char* routine) {
    setenv("TARNO_AUTOPASSWORD", "Pass-Adm-2", 1);
    RunResult r = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                           std::to_string(port), "--autouser", user, "--autocompany", "1",
                                           "--autoqsl", routine, "--qslparameters", "1", std::string(user) + ".log"});
    unsetenv("TARNO_AUTOPASSWORD");
    EXPECT_FALSE(r.timedOut) << user;
    return r.status;
  };
  ASSERT_EQ(asUser("ADMIN", "CallMakeUser"), 0) << ReadWholeFile(client.file("tarno.log"));
  EXPECT_NE(ReadWholeFile(client.file("ADMIN.log")).find("called"), std::string::npos);
  EXPECT_NE(ReadWholeFile(server.file("tarno.log")).find("MakeUser is run from the command line only"),
            std::string::npos);
  EXPECT_NE(asUser("MALLORY", "Hello"), 0) << ReadWholeFile(server.file("tarno.log"));
  EXPECT_EQ(ReadWholeFile(client.file("MALLORY.log")), "");
  EXPECT_NE(run->Stop(SIGTERM, 10000), -2);
}

}  // namespace
