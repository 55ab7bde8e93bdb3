// A clone server against its master, both real "tarno --server" processes
// on 127.0.0.1: the clone takes the master's text backup once and then
// follows its journal; stopped and started again on either side it goes
// on where its database header says, and ends up holding exactly the
// master's records. A clone asked for on a database that exists stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testnumbered.h"
#include "amain/net/netfixture.h"
#include "amain/net/tlsfixture.h"
#include "impex/i4scramble.h"
#include "procfixture.h"
#include "runfiles.h"
#include "testenv.h"

namespace clone_run_test {

const char kDataDef[] =
    "RecordBegin(\"ClVc\", \"-\", \"clvc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"Num\", 5, 0, \"\");\n"
    "RecordField(\"Name\", 1, 60, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "BlockBegin(\"ClSetBlock\", \"-\", \"clset\");\n"
    "RecordField(\"Company\", 1, 40, \"\");\n"
    "RecordField(\"Count\", 5, 0, \"\");\n"
    "EndBlock;\n";

constexpr char kPassword[] = "Clone-Secret-9";

// An import file of the records from..to-1 (and the block).
std::string Records(int from, int to, const char* block) {
  std::string s = "format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\r";
  s += std::string("ClSetBlock\t\r") + block + "\t7\t\r\r";
  s += "ClVc\t\r";
  for (int i = from; i < to; i++)
    s += NumberedText("K", 100000 + i) + NumberedText("\t", i) + NumberedText("\tName of record ", i) +
         " with some text\t\r";
  return s + "\r\r";
}

// The register and block lines of a text backup, unscrambled.
std::string Section(std::string text) {
  if (text.compare(0, 5, "en=2\t") == 0)
    ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, 2);
  const size_t at = text.find("\rclset\t\r");
  return at == std::string::npos ? std::string() : text.substr(at);
}

// A data folder of the clone tests, whose servers take the clone password
// from the environment.
class Folder : public DataFolder {
 public:
  Folder() : DataFolder(kDataDef) {}
  std::unique_ptr<TarnoProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--workdir", dir.path(), "--server", "--disable-qobcheck"});
    return std::make_unique<TarnoProcess>(dir.path(), args, std::vector<std::string>{std::string("TARNO_CLONE_PASSWORD=") + kPassword});
  }
  // The same with "--port" port first.
  std::unique_ptr<TarnoProcess> StartOn(int port, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", std::to_string(port)});
    return Start(std::move(args));
  }
  // Starts the server as Start does with more(port) on the held port until
  // it listens there: a port another program took before the server bound
  // it is given up for a fresh held one. A restart that must come back on
  // the same port goes through Start, on the port still held.
  procfix::ListeningProcess Listen(nettest::held_port* held, const std::function<std::vector<std::string>(int)>& more) {
    return procfix::StartListening(
        dir, held,
        [&](int listen) {
          std::vector<std::string> args{"--workdir", dir.path(), "--server", "--disable-qobcheck"};
          const std::vector<std::string> given = more(listen);
          args.insert(args.end(), given.begin(), given.end());
          return args;
        },
        {std::string("TARNO_CLONE_PASSWORD=") + kPassword});
  }
  // Starts the clone with the clone options given, a port held now and
  // "--finish-clone-when-up-to-date", and waits until this run listens:
  // it binds its port only once cloning has ended, so the version line,
  // logged before the cloning (and by every earlier start in the folder),
  // says nothing about it. The port is held through the cloning, which
  // may take long; one another program took all the same before the bind
  // ends that run with status 1, as it ends any server; the clone, done
  // with cloning by then, starts again as an ordinary server on a fresh
  // port.
  procfix::ListeningProcess FinishCloning(const std::vector<std::string>& clone) {
    const std::string log = dir.file("tarno.log");
    const size_t from = ReadWholeFile(log).size();
    nettest::held_port held;
    const int port = held.port();
    std::vector<std::string> args = clone;
    args.push_back("--finish-clone-when-up-to-date");
    procfix::ListeningProcess run;
    run.process = StartOn(port, args);
    const procfix::ListenOutcome outcome = procfix::WaitForListening(*run.process, log, from, port);
    run.listening = outcome == procfix::ListenOutcome::kListening;
    if (outcome != procfix::ListenOutcome::kBindFailed) {
      if (!run.listening) run.failures = run.process->Err() + CloneLog() + ReadWholeFile(log);
      return run;
    }
    EXPECT_EQ(run.process->Wait(20000), 1) << "a server whose port is taken ends";
    held = nettest::held_port();
    return Listen(&held, [](int listen) { return std::vector<std::string>{"--port", std::to_string(listen)}; });
  }
  std::string CloneLog() const { return ReadWholeFile(dir.file("cloning.log")); }
  std::string Backup(const std::string& file) {
    RunResult r = Run({"--backup", "--backup-file=" + file});
    EXPECT_EQ(r.status, 0) << Log();
    return Section(ReadWholeFile(file));
  }
};

TEST(CloneRun, ACloneCopiesItsMasterAndFollowsItsJournalAcrossRestarts) {
  TempFolder files;
  Folder master, clone;
  WriteFile(files.file("seed.txt"), Records(0, 300, "Acme"));
  ASSERT_EQ(master.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << master.Log();

  // The master's port is held while the test lives: it comes back there
  // after its stop, and no other program takes it meanwhile.
  nettest::held_port held;
  const int clonePort = nettest::free_port();
  procfix::ListeningProcess first = master.Listen(&held, [](int listen) {
    return std::vector<std::string>{"--port", std::to_string(listen), "--enable-cloning", "-"};
  });
  ASSERT_TRUE(first.listening) << first.failures;
  std::unique_ptr<TarnoProcess> m = std::move(first.process);
  const std::string p = std::to_string(held.port());

  // The master's other files: plain files and folders are copied; the
  // skip list, the server's own files and links stay behind.
  std::filesystem::create_directories(master.dir.file("docs/deep"));
  std::filesystem::create_directories(master.dir.file("journal2"));
  WriteFile(master.dir.file("docs/deep/a.bin"), std::string(500000, 'a'));
  WriteFile(master.dir.file("docs/uptime.y"), "kept");
  WriteFile(master.dir.file("uptime.x"), "skipped");
  WriteFile(master.dir.file("docs/notes.TXT"), "skipped");
  WriteFile(files.file("outside.txt"), "outside");
  std::filesystem::create_symlink(files.file("outside.txt"), master.dir.file("docs/link"));
  // The clone's password comes from the environment: nothing secret on
  // its command line.
  const std::vector<std::string> cloneArgs{"--clone", "127.0.0.1", p, "-", "--clone-other-files"};
  auto c = clone.StartOn(clonePort, cloneArgs);
  ASSERT_TRUE(c->WaitForText(clone.dir.file("cloning.log"), "up to date", 60000)) << clone.CloneLog() << clone.Log();
  EXPECT_EQ(Count(clone.CloneLog(), "cloning connected to 127.0.0.1:" + p), 1) << clone.CloneLog();
  EXPECT_NE(clone.CloneLog().find("all data received"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(clone.dir.file("docs/deep/a.bin")), std::string(500000, 'a'));
  EXPECT_EQ(ReadWholeFile(clone.dir.file("docs/uptime.y")), "kept");
  for (const char* left : {"uptime.x", "docs/notes.TXT", "docs/link"})
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(clone.dir.file(left)))) << left;

  // The master goes away: the clone, polling the journal, ends itself and
  // keeps its state.
  EXPECT_EQ(m->Stop(SIGTERM, 20000), 0) << master.Log();
  c->Wait(30000);
  EXPECT_FALSE(c->Running());
  EXPECT_NE(clone.CloneLog().find("exiting"), std::string::npos) << clone.CloneLog();
  // A one-shot backup on the clone's folder does its own work and ends: it
  // neither reconnects to the master nor follows its journal.
  const std::string cloneLogBefore = clone.CloneLog();
  RunResult oneShot = clone.Run({"--backup", "--backup-file=" + files.file("mid.txt")});
  EXPECT_FALSE(oneShot.timedOut) << clone.CloneLog();
  EXPECT_EQ(oneShot.status, 0) << clone.Log();
  EXPECT_NE(Section(ReadWholeFile(files.file("mid.txt"))).find("K100299\t299\t"), std::string::npos);
  EXPECT_EQ(clone.CloneLog(), cloneLogBefore);

  // The master changes while the clone is away: records and the block in
  // separate commits, kept in its journal.
  WriteFile(files.file("more.txt"), Records(300, 420, "Acme Two"));
  ASSERT_EQ(master.Run({files.file("more.txt"), "--exit-after-import"}).status, 0) << master.Log();

  m = master.Start({"--port", p, "--enable-cloning", "-"});
  ASSERT_TRUE(m->WaitForText(master.dir.file("tarno.log"), "Listening on port: " + p, 20000)) << master.Log();
  // The clone's log has grown past the rotation size: the clone, which
  // works before any idle task runs, rotates it itself.
  ASSERT_EQ(truncate(clone.dir.file("cloning.log").c_str(), 50000000), 0);
  // Then it starts as any server does.
  procfix::ListeningProcess finished = clone.FinishCloning(cloneArgs);
  ASSERT_TRUE(finished.listening) << finished.failures;
  c = std::move(finished.process);
  ASSERT_EQ(Count(clone.CloneLog(), "finished with cloning"), 1) << clone.CloneLog();
  // One rotated copy (while it is compressed, also its compressed form).
  std::set<std::string> rotated;
  for (const auto& e : std::filesystem::directory_iterator(clone.dir.file("old_logs"))) {
    const std::string name = e.path().filename().string();
    if (name.rfind("cloning.log.", 0) == 0) rotated.insert(name.substr(0, name.find(".bz2")));
  }
  EXPECT_EQ(rotated.size(), 1u);
  EXPECT_LT(std::filesystem::file_size(clone.dir.file("cloning.log")), 1000000u);
  // It asked for no second backup (the first one's line went with the
  // rotated log).
  EXPECT_EQ(Count(clone.CloneLog(), "is being prepared"), 0) << clone.CloneLog();
  EXPECT_EQ(c->Stop(SIGTERM, 20000), 0) << clone.Log();
  EXPECT_EQ(m->Stop(SIGTERM, 20000), 0) << master.Log();

  const std::string want = master.Backup(files.file("m.txt"));
  ASSERT_NE(want.find("K100419\t419\t"), std::string::npos) << want.substr(0, 400);
  EXPECT_EQ(clone.Backup(files.file("c.txt")), want);
  // Neither side logged the password.
  for (const std::string& text : {master.Log(), clone.Log(), master.CloneLog(), clone.CloneLog()})
    EXPECT_EQ(text.find(kPassword), std::string::npos);

  // Cloning starts on a new database only.
  RunResult again = clone.Run({"--server", "--port", std::to_string(clonePort), "--clone", "127.0.0.1", p, kPassword});
  EXPECT_NE(again.status, 0);
  EXPECT_NE(clone.Log().find("cloning must start on new database"), std::string::npos) << clone.Log();
}

// A master with a certificate: a clone without the authority that signed
// it connects to nothing; one with it copies the master over TLS.
TEST(CloneRun, ACloneVerifiesItsMastersCertificate) {
  const tlstest::Certificates certificates;
  TempFolder files;
  Folder master, stranger, clone;
  WriteFile(files.file("seed.txt"), Records(0, 40, "Acme"));
  ASSERT_EQ(master.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << master.Log();
  nettest::held_port held;
  procfix::ListeningProcess first = master.Listen(&held, [&](int listen) {
    return std::vector<std::string>{"--port", std::to_string(listen), "--enable-cloning", "-",
                                    "--webclientSSLCertFile=" + certificates.good.cert,
                                    "--webclientSSLPrivKeyFile=" + certificates.good.key};
  });
  ASSERT_TRUE(first.listening) << first.failures;
  std::unique_ptr<TarnoProcess> m = std::move(first.process);
  const std::string p = std::to_string(held.port());

  auto s = stranger.Start({"--port", std::to_string(nettest::free_port()), "--clone", "127.0.0.1", p, "-"});
  ASSERT_TRUE(s->WaitForText(stranger.dir.file("cloning.log"), "cloning failed to connect", 30000))
      << stranger.CloneLog() << stranger.Log();
  EXPECT_NE(stranger.Log().find("TLS verification failed for 127.0.0.1:" + p), std::string::npos) << stranger.Log();
  EXPECT_EQ(stranger.CloneLog().find("cloning connected"), std::string::npos) << stranger.CloneLog();
  // Waiting to try again it still ends when told to.
  EXPECT_EQ(s->Stop(SIGTERM, 20000), 0) << stranger.Log();

  procfix::ListeningProcess c =
      clone.FinishCloning({"--clone", "127.0.0.1", p, "-", "--tls-ca-file=" + certificates.ca_pem});
  ASSERT_TRUE(c.listening) << c.failures;
  ASSERT_EQ(Count(clone.CloneLog(), "finished with cloning"), 1) << clone.CloneLog() << clone.Log();
  EXPECT_EQ(clone.Log().find("offers no TLS"), std::string::npos) << clone.Log();
  EXPECT_EQ(c->Stop(SIGTERM, 20000), 0) << clone.Log();
  EXPECT_EQ(m->Stop(SIGTERM, 20000), 0) << master.Log();
  const std::string want = master.Backup(files.file("m.txt"));
  ASSERT_NE(want.find("K100039\t39\t"), std::string::npos) << want.substr(0, 400);
  EXPECT_EQ(clone.Backup(files.file("c.txt")), want);
}

// Big-endian numbers and sized texts of a journal answer.
void Put(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) out += char((value >> (8 * i)) & 0xFF);
}
void PutText(std::string& out, const std::string& text) {
  Put(out, text.size(), 4);
  out += text;
  if (text.size() & 1) out += '\0';
}
std::string Entry(uint64_t seq, int type, const std::string& text) {
  std::string e;
  Put(e, seq, 8);
  Put(e, uint64_t(type), 2);
  Put(e, 1, 2);
  if (text.empty()) Put(e, 0xFFFFFFFFu, 4);
  else PutText(e, text);
  Put(e, 0xFFFFFFFFu, 4);
  Put(e, 7, 4);
  return e;
}

// "--test-read-vi-journal" reads a saved answer as a clone does: a record
// and a commit read; an answer cut short is refused with exit status 1.
TEST(CloneRun, ASavedJournalAnswerIsReadAsACloneReadsIt) {
  TempFolder files;
  Folder folder;
  std::string answer;
  Put(answer, 3, 4);
  answer += Entry(10, 0, "clvc\t\rK100001\t1\tName one\t\r") + Entry(10, 4, "clset\t\rAcme\t7\t\r\r") +
            Entry(11, 3, "");
  WriteFile(files.file("debugvi.bin"), answer);
  RunResult r = folder.Run({"--test-read-vi-journal", files.file("debugvi.bin"), std::to_string(answer.size())});
  EXPECT_EQ(r.status, 0) << folder.Log();
  for (const char* line : {"read entry type insert ClVc with sequence 10", "read entry type block set ClSetBlock",
                           "read entry type commit with sequence 11"})
    EXPECT_NE(folder.Log().find(line), std::string::npos) << line << folder.Log();
  r = folder.Run({"--test-read-vi-journal", files.file("debugvi.bin"), std::to_string(answer.size() - 30)});
  EXPECT_EQ(r.status, 1) << folder.Log();
  EXPECT_NE(folder.Log().find("does not read"), std::string::npos) << folder.Log();
}

// A clone whose master does not answer stays in state 1 and keeps
// trying; "--stop-cloning" then refuses to end cloning before the journal
// phase, and the program stops.
TEST(CloneRun, StopCloningIsRefusedBeforeTheJournalPhase) {
  Folder folder;
  // No other program can listen on a port held closed meanwhile.
  const nettest::closed_port closed;
  const std::string nobody = std::to_string(closed.port());
  auto c = folder.Start({"--port", std::to_string(nettest::free_port()), "--clone", "127.0.0.1", nobody, "-"});
  ASSERT_TRUE(c->WaitForText(folder.dir.file("cloning.log"), "cloning failed to connect to 127.0.0.1:" + nobody, 30000))
      << folder.Log();
  c->Stop(SIGKILL);
  RunResult r = folder.Run({"--stop-cloning"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(folder.Log().find("cloning not in end-state, will not stop cloning"), std::string::npos) << folder.Log();
}

// True once the file holds the text at least n times (polled until ms
// passed or the process ended).
bool WaitForCount(TarnoProcess& process, const std::string& path, const std::string& text, int n, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (Count(ReadWholeFile(path), text) >= n) return true;
    if (!process.Running()) return Count(ReadWholeFile(path), text) >= n;
    usleep(20000);
  }
  return false;
}

// Either side SIGKILLed at each step of the clone's work: the master while
// the clone downloads its backup, the clone while it downloads, while it
// imports and while it applies a batch. After the restarts the clone holds
// the master's records, none twice.
TEST(CloneRun, KilledOnEitherSideTheCloneEndsEqualToItsMaster) {
  TempFolder files;
  Folder master, clone;
  // A backup of more than one part of 350,000 bytes.
  WriteFile(files.file("seed.txt"), Records(0, 9000, "Acme"));
  ASSERT_EQ(master.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << master.Log();
  // The master's port is held while the test lives: its restarts come
  // back there, and no other program takes it while it is down.
  nettest::held_port held;
  const int clonePort = nettest::free_port();
  procfix::ListeningProcess first = master.Listen(&held, [](int listen) {
    return std::vector<std::string>{"--port", std::to_string(listen), "--enable-cloning", "-"};
  });
  ASSERT_TRUE(first.listening) << first.failures;
  const std::string p = std::to_string(held.port());
  const std::string masterLog = master.dir.file("tarno.log"), cloneLog = clone.dir.file("cloning.log");
  auto startMaster = [&] {
    auto m = master.Start({"--port", p, "--enable-cloning", "-"});
    const int n = Count(master.Log(), "Listening on port: " + p) + 1;
    EXPECT_TRUE(WaitForCount(*m, masterLog, "Listening on port: " + p, n, 20000)) << master.Log();
    return m;
  };
  const std::vector<std::string> args{"--clone", "127.0.0.1", p, "-"};

  // The master dies after the first part: the clone ends itself; both
  // restarted, the master takes up its backup file again.
  std::unique_ptr<TarnoProcess> m = std::move(first.process);
  auto c = clone.StartOn(clonePort, args);
  ASSERT_TRUE(WaitForCount(*c, cloneLog, "got tb part", 1, 60000)) << clone.CloneLog();
  m->Stop(SIGKILL);
  c->Wait(30000);
  ASSERT_FALSE(c->Running());
  m = startMaster();
  // The clone dies while downloading, then while importing.
  // On an idle machine an earlier run may already have received every
  // part, or imported them, before its master died: then that step is not
  // left to interrupt.
  for (const auto& [step, passed] : {std::pair{"got tb part", "all data received"},
                                     std::pair{"importing CLONETB.TXT", "imported CLONETB.TXT"}}) {
    if (Count(clone.CloneLog(), passed) > 0) continue;
    const int n = Count(clone.CloneLog(), step) + 1;
    c = clone.StartOn(clonePort, args);
    ASSERT_TRUE(WaitForCount(*c, cloneLog, step, n, 60000)) << step << clone.CloneLog();
    c->Stop(SIGKILL);
  }
  // While the clone is down, with its import cut short or done, records
  // its backup holds are deleted on the master: the clone deletes them
  // too once it follows the journal again.
  m->Stop(SIGTERM, 20000);
  std::filesystem::create_directories(master.dir.file("qsl"));
  WriteFile(master.dir.file("qslcust/datadef.qsl"), std::string(kDataDef) + "SOURCEFILE(\"qsl\", 0);\n");
  WriteFile(master.dir.file("qsl/delete.qsl"),
            "GLOBAL UPDATING PROCEDURE DeleteSome() BEGIN\n"
            "  RECORD ClVc r;\n  LONGINT i;\n"
            "  FOR (i = 10; i < 20; i = i + 1) BEGIN\n"
            "    r.Code = \"K1000\" & i;\n"
            "    IF READFIRSTMAIN(r, 1, true) BEGIN RECORDREMOVE(r); END;\n"
            "  END;\n"
            "END;\n");
  ASSERT_EQ(master.Run({"--autoqsl", "DeleteSome"}).status, 0) << master.Log();
  m = startMaster();
  c = clone.StartOn(clonePort, args);
  ASSERT_TRUE(WaitForCount(*c, cloneLog, "up to date", 1, 60000)) << clone.CloneLog() << clone.Log();
  EXPECT_EQ(Count(clone.CloneLog(), "is being prepared"), 1) << clone.CloneLog();
  m->Stop(SIGTERM, 20000);
  c->Wait(30000);

  // Changes in several commits; the clone dies as soon as a batch came.
  WriteFile(files.file("more.txt"), Records(9000, 12000, "Acme Two"));
  ASSERT_EQ(master.Run({files.file("more.txt"), "--exit-after-import"}).status, 0) << master.Log();
  m = startMaster();
  c = clone.StartOn(clonePort, args);
  ASSERT_TRUE(WaitForCount(*c, cloneLog, "got entry type", 1, 60000)) << clone.CloneLog();
  c->Stop(SIGKILL);
  procfix::ListeningProcess finished = clone.FinishCloning(args);
  ASSERT_TRUE(finished.listening) << finished.failures;
  ASSERT_EQ(Count(clone.CloneLog(), "finished with cloning"), 1) << clone.CloneLog();
  EXPECT_EQ(finished->Stop(SIGTERM, 20000), 0) << clone.Log() << finished->Err();
  EXPECT_EQ(m->Stop(SIGTERM, 20000), 0) << master.Log() << m->Err();
  const std::string want = master.Backup(files.file("m.txt"));
  ASSERT_NE(want.find("K111999\t11999\t"), std::string::npos);
  EXPECT_EQ(want.find("K100015\t15\t"), std::string::npos) << "deleted on the master";
  EXPECT_NE(want.find("K100020\t20\t"), std::string::npos);
  EXPECT_EQ(clone.Backup(files.file("c.txt")), want);
}

}  // namespace clone_run_test
