// The scripts' signatures a client's registration carries: two copies of
// the starter application made apart (their files' modification times
// differ) are the same scripts, and a server that checks the scripts lets
// the client in; a script that differs in content is still refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

using namespace procfix;

namespace {

constexpr char kPassword[] = "Sig-Pass-1";

// The starter application copied into dir, every file's modification
// time set age back from now.
void CopyStarter(const TempFolder& dir, std::chrono::hours age) {
  namespace fs = std::filesystem;
  CopyStarterApplication(dir.path());
  const auto when = fs::file_time_type::clock::now() - age;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), when);
}

}  // namespace

TEST(ScriptSignatures, CopiesMadeApartAreTheSameScriptsAndAChangedOneIsRefused) {
  struct Case {
    const char* name;
    bool changed;  // a script of the client's copy differs in content
  } cases[] = {{"the same scripts, other times", false}, {"one script changed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder server, client;
    ASSERT_NO_FATAL_FAILURE(CopyStarter(server, std::chrono::hours(48)));
    ASSERT_NO_FATAL_FAILURE(CopyStarter(client, std::chrono::hours(1)));
    if (c.changed) {
      const std::string script = client.file("qsl/zextra.qsl");
      WriteFile(script, "GLOBAL PROCEDURE ClientOnly()\nBEGIN\nEND;\n");
      WriteFile(server.file("qsl/zextra.qsl"), "GLOBAL PROCEDURE ClientOnly()\nBEGIN\n  INTEGER i;\nEND;\n");
    }
    WriteFile(server.file("password"), kPassword);
    ASSERT_EQ(chmod(server.file("password").c_str(), 0600), 0);
    ASSERT_FALSE(RunRoutine(server.path(), "MakeUser", {"ADMIN", "password"}).timedOut);
    // The server checks the scripts of the clients that register.
    nettest::held_port held;
    ListeningProcess serving = StartListening(server, &held, [&](int p) {
      return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p)};
    });
    ASSERT_TRUE(serving.listening) << serving.failures;
    TarnoProcess working(client.path(),
                         {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                          std::to_string(held.port()), "--autouser", "ADMIN"},
                         {std::string("TARNO_AUTOPASSWORD=") + kPassword});
    const std::string log = client.file("tarno.log");
    const std::string serverLog = server.file("tarno.log");
    if (!c.changed) {
      EXPECT_TRUE(working.WaitForText(log, "Working as a client of the server")) << ReadWholeFile(log);
      EXPECT_EQ(ReadWholeFile(serverLog).find("Qsl verification failed"), std::string::npos)
          << ReadWholeFile(serverLog);
    } else {
      EXPECT_TRUE(working.WaitForText(serverLog, "Qsl verification failed for: qsl/zextra.qsl"))
          << ReadWholeFile(serverLog);
      EXPECT_EQ(ReadWholeFile(serverLog).find("Qsl verification failed for: qsl.qob"), std::string::npos);
    }
    EXPECT_NE(working.Stop(SIGTERM), -2);
    serving->Stop(SIGTERM);
  }
}
