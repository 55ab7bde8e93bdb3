// A server in the journaled delayed-flush mode (a journal folder,
// "--force-journal --delay-db-flush") is killed with SIGKILL while a tarno
// client process stores records through it, each one written to the
// client's output once its insert was answered. The restart with
// "--autoapply-journal" replays the journal from the last flushed header,
// logs how many entries it applied, and every answered record is there; of
// the records never answered, at most the one in flight. A journal whose
// tail was torn after the last commit is cut there before the replay. A
// server in the default mode, whose concurrent clients' writes are
// committed in groups, keeps every answered record the same way. The
// kill points come from TARNO_KILL_SEED when it is set.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "amain/engine/d4killfixture.h"
#include "amain/server/serverfixture.h"
#include "testenv.h"

namespace {

const std::string kJournalDataDef = std::string(servertest::kRtVcDataDef) + "SOURCEFILE(\"qsl\", 0);\n";

// Stores records from the first number on until an insert fails, each
// stored number on a line of the output file.
constexpr const char kStoreScript[] = R"(
GLOBAL UPDATING PROCEDURE JkStore(STRING first, STRING logname) BEGIN
  RECORD RtVc rt;
  LONGINT n;
  LONGINT going;
  n = STRINGTOLONGINT(first);
  going = 1;
  WHILE going = 1 BEGIN
    RECORDNEW(rt);
    rt.SerNr = n;
    rt.Name = "Record " & n;
    IF RECORDINSERT(rt, false) BEGIN
      LogTextToFile(logname, "stored " & n);
      n = n + 1;
    END ELSE BEGIN
      going = 0;
    END;
  END;
END;
)";

class JournaledServer : public servertest::ServerProcessTest {
 protected:
  JournaledServer() : ServerProcessTest(kJournalDataDef.c_str()) {}

  // The highest number the client's output says was stored, 0 for none.
  static int LastStored(const std::string& path) {
    int last = 0;
    std::smatch m;
    for (const std::string& line : Lines(path))
      if (std::regex_search(line, m, std::regex("stored ([0-9]+)$"))) last = std::max(last, std::stoi(m[1]));
    return last;
  }
  bool Exists(int n) {
    Rec r(rt);
    r.l("SerNr") = n;
    return m4_ReadFirstLPMain(rt, r.p(), 1, kIxExact, nullptr, nullptr);
  }
  std::string Log() const { return ReadWholeFile(server_.file("tarno.log")); }
  // Clients writers, each storing numbers of its own range from c *
  // kRange + 1 on, at once against the server, killed with SIGKILL once
  // every client was answered killAt stores (drawn from salt's seed, at
  // least from, fewer than from + span). The last store each client was
  // answered for, counted from its range's start.
  static constexpr int kRange = 1000000;
  std::vector<int> KillUnderClients(std::unique_ptr<TarnoProcess> server, int clients, uint32_t salt, int from,
                                    int span) {
    std::vector<std::unique_ptr<TempFolder>> folders;
    std::vector<std::unique_ptr<TarnoProcess>> writers;
    for (int c = 0; c < clients; c++) {
      folders.push_back(std::make_unique<TempFolder>());
      MakeClientFolder(*folders.back());
      writers.push_back(StartWriter(*folders.back(), c * kRange + 1));
    }
    const uint32_t seed = KillSeed(salt);
    std::printf("[ seed     ] %u (TARNO_KILL_SEED to repeat)\n", seed);
    const int killAt = from + int(std::mt19937(seed)() % uint32_t(span));
    for (int c = 0; c < clients; c++)
      EXPECT_TRUE(servertest::ClientWritesText(*writers[c], folders[c]->file("out.log"),
                                               "stored " + std::to_string(c * kRange + killAt), 60000))
          << "client " << c << " stopped being answered\n" << Log();
    EXPECT_NE(server->Stop(SIGKILL), -2);
    server.reset();
    std::vector<int> answered;
    for (int c = 0; c < clients; c++) {
      EXPECT_NE(writers[c]->Wait(60000), -2) << "client " << c << " did not end without its server";
      answered.push_back(LastStored(folders[c]->file("out.log")));
    }
    return answered;
  }
  // Every record each client was answered for is there (after the restart),
  // then the server is stopped.
  void ExpectEveryAnsweredRecord(const std::vector<int>& answered, std::unique_ptr<TarnoProcess> server) {
    ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
    for (int c = 0; c < int(answered.size()); c++) {
      int missing = 0;
      for (int n = c * kRange + 1; n <= answered[c]; n++)
        if (!Exists(n)) missing++;
      EXPECT_EQ(missing, 0) << "client " << c << ": of " << answered[c] - c * kRange << " answered records";
    }
    CloseSocketNowFn(ClientServerSocket(), "test end");
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
    EXPECT_NE(server->Stop(SIGTERM), -2);
  }
  // A client folder with the store routine.
  static void MakeClientFolder(const TempFolder& client) {
    ASSERT_EQ(mkdir(client.file("qslcust").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(client.file("qsl").c_str(), 0755), 0);
    std::ofstream(client.file("qslcust/datadef.qsl"), std::ios::binary) << kJournalDataDef;
    std::ofstream(client.file("qsl/jkstore.qsl"), std::ios::binary) << kStoreScript;
  }
  // A client process storing from first on, to out.log in its folder.
  std::unique_ptr<TarnoProcess> StartWriter(const TempFolder& client, int first) const {
    return std::make_unique<TarnoProcess>(
        client.path(), std::vector<std::string>{"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                                std::to_string(port_), "--autouser", "U", "--autocompany", "1",
                                                "--autoqsl", "JkStore", "--qslparameters", "2",
                                                std::to_string(first), "out.log"});
  }
};

// A database made without a journal is journaled from the start that
// finds an empty journal folder with these options, and later starts open
// that journal.
TEST_F(JournaledServer, AnExistingDatabaseStartsItsJournalInAnEmptyFolder) {
  const std::vector<std::string> mode = {"--force-journal", "--delay-db-flush", "--autoapply-journal"};
  auto server = StartServer({});
  ASSERT_TRUE(server && server->Running()) << Log();
  EXPECT_NE(server->Stop(SIGTERM), -2);
  ASSERT_EQ(mkdir(server_.file("journal").c_str(), 0755), 0);
  server = StartServer(mode);
  ASSERT_TRUE(server && server->Running()) << Log();
  EXPECT_NE(Log().find("JOURNAL: **** started ****"), std::string::npos) << Log();
  EXPECT_NE(server->Stop(SIGTERM), -2);
  server = StartServer(mode);
  ASSERT_TRUE(server && server->Running()) << Log();
  EXPECT_NE(Log().find("JOURNAL: *** opened ***"), std::string::npos) << Log();
  EXPECT_NE(server->Stop(SIGTERM), -2);
}

TEST_F(JournaledServer, AKilledServerKeepsEveryAnsweredRecordAfterTheReplay) {
  ASSERT_EQ(mkdir(server_.file("journal").c_str(), 0755), 0);
  TempFolder client;
  MakeClientFolder(client);
  const std::vector<std::string> mode = {"--force-journal", "--delay-db-flush", "--autoapply-journal"};

  const uint32_t seed = KillSeed(156);
  std::printf("[ seed     ] %u (TARNO_KILL_SEED to repeat)\n", seed);
  std::mt19937 rnd(seed);
  struct Round {
    const char* name;
    bool tornTail;  // bytes of a half-written entry after the last commit
    // A small bound of changed sectors: real flushes between the rounds of
    // requests, and the replay starts at the last one (or has nothing to do).
    bool bounded;
  };
  int answered = 0;
  for (const Round& round : {Round{"killed", false, false}, Round{"killed, the journal's tail torn", true, false},
                             Round{"killed while flushing at a bound of 30 sectors", false, true}}) {
    SCOPED_TRACE(round.name);
    std::vector<std::string> args = mode;
    if (round.bounded) args.push_back("--delay-db-flush-sectors=30");
    auto server = StartServer(args);
    ASSERT_TRUE(server && server->Running());
    const std::string out = client.file("out.log");
    std::remove(out.c_str());
    std::unique_ptr<TarnoProcess> started = StartWriter(client, answered + 1);
    TarnoProcess& writer = *started;
    // Killed while the client goes on storing, after a seeded count.
    const int killAt = answered + 20 + int(rnd() % 200);
    ASSERT_TRUE(servertest::ClientWritesText(writer, out, "stored " + std::to_string(killAt), 60000))
        << ReadWholeFile(client.file("tarno.log")) << Log();
    EXPECT_NE(server->Stop(SIGKILL), -2);
    server.reset();
    EXPECT_NE(writer.Wait(60000), -2) << "the client did not end without its server";
    const int last = LastStored(out);
    ASSERT_GE(last, killAt);
    answered = last;

    if (round.tornTail) {
      std::vector<std::string> files;
      for (const auto& f : std::filesystem::directory_iterator(server_.file("journal")))
        files.push_back(f.path().string());
      ASSERT_FALSE(files.empty());
      std::sort(files.begin(), files.end());
      // An entry's length and type, then less than it says.
      std::ofstream(files.back(), std::ios::binary | std::ios::app) << std::string("\x00\x00\x01\x00\x00\x02torn", 10);
    }

    server = StartServer(mode);
    ASSERT_TRUE(server && server->Running());
    const std::string log = Log();
    const bool ahead = log.find("JOURNAL: journal has later entries") != std::string::npos;
    EXPECT_TRUE(ahead || round.bounded) << "nothing left to replay\n" << log;
    if (ahead) {
      EXPECT_TRUE(std::regex_search(log, std::regex("JOURNAL: finished applying [1-9][0-9]* entries"))) << log;
    }
    if (round.tornTail) {
      EXPECT_NE(log.find("JOURNAL: truncating entries from previous crash"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("JOURNAL: *** opened ***"), std::string::npos) << log;
    ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
    int missing = 0;
    for (int n = 1; n <= answered; n++)
      if (!Exists(n)) missing++;
    EXPECT_EQ(missing, 0) << "of " << answered << " answered records";
    EXPECT_FALSE(Exists(answered + 2)) << "a record never sent";
    // The one in flight at the kill counts as stored when it is there.
    if (Exists(answered + 1)) answered++;
    CloseSocketNowFn(ClientServerSocket(), "round end");
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
    EXPECT_NE(server->Stop(SIGTERM), -2);
    if (HasFailure()) return;
  }
}

// Several clients at once: commits made while the journal's sync runs
// are written as one once it ends, and each client's stores go on (a
// queued commit whose replies were never let go would stop them); killed,
// the restart keeps every answered record of every client.
TEST_F(JournaledServer, ConcurrentClientsKeepEveryAnsweredRecordAfterTheReplay) {
  ASSERT_EQ(mkdir(server_.file("journal").c_str(), 0755), 0);
  const std::vector<std::string> mode = {"--force-journal", "--delay-db-flush", "--autoapply-journal"};
  auto server = StartServer(mode);
  ASSERT_TRUE(server && server->Running()) << Log();
  const std::vector<int> answered = KillUnderClients(std::move(server), 4, 157, 100, 200);
  server = StartServer(mode);
  ASSERT_TRUE(server && server->Running()) << Log();
  EXPECT_TRUE(std::regex_search(Log(), std::regex("JOURNAL: (finished applying [1-9][0-9]* entries|no entries to apply)|"
                                                 "JOURNAL: \\*\\*\\* opened")))
      << Log();
  ExpectEveryAnsweredRecord(answered, std::move(server));
}

// The default mode commits the writes of clients listed together
// in one group, whose replies wait for its header: a group that lost a
// commit, or a reply that left before its group was committed, shows as an
// answered record missing after the kill.
class DefaultModeServer : public JournaledServer {};

TEST_F(DefaultModeServer, ConcurrentClientsKeepEveryAnsweredRecordAfterAKill) {
  auto server = StartServer({});
  ASSERT_TRUE(server && server->Running()) << Log();
  const std::vector<int> answered = KillUnderClients(std::move(server), 6, 158, 50, 150);
  server = StartServer({});
  ASSERT_TRUE(server && server->Running()) << Log();
  EXPECT_EQ(Log().find("damaged"), std::string::npos) << Log();
  ExpectEveryAnsweredRecord(answered, std::move(server));
}

}  // namespace
