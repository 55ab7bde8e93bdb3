// Remote backups end to end: a text backup made with remote backups on
// becomes an upload job stored in "M4JobVc"; a "tarno --server" then sends
// it to a backup server ("tarno --server --backupserver=") on 127.0.0.1,
// also after either of them was killed in the middle, where it goes on
// from the bytes the server confirmed. The server ends up holding the same
// bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testnumbered.h"
#include "amain/net/netfixture.h"
#include "amain/net/relayfixture.h"
#include "amain/net/tlsfixture.h"
#include "amain/server/serverfixture.h"
#include "procfixture.h"
#include "runfiles.h"
#include "impex/i4scramble.h"
#include "links/l4mailswitch.h"
#include "lists/u4strlist.h"
#include "server/s4job.h"
#include "sync/y4jobs.h"
#include "vm/m4areas.h"
#include "winmgr/w4window.h"
#include "testenv.h"
#include "amain/sync/backupserverdef.h"

namespace backupjob_test {

using servertest::WorkInFreshFolder;

const char kClientDef[] =
    "RecordBegin(\"M4JobVc\", \"-\", \"m4jobvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"Type\", 10, 0, \"\");\n"
    "RecordField(\"Status\", 10, 0, \"\");\n"
    "RecordField(\"SoftVars\", 41, 0, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n"
    "RecordBegin(\"BjVc\", \"-\", \"bjvc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"Name\", 1, 200, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "BlockBegin(\"BackupSettingsBlock\", \"-\", \"backupsettingsblock\");\n"
    "RecordField(\"RemoteBackupsf\", 10, 0, \"\");\n"
    "RecordField(\"RemoteBackupsUser\", 1, 60, \"\");\n"
    "RecordField(\"RemoteBackupsPassword\", 1, 60, \"\");\n"
    "EndBlock;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

constexpr char kFormat[] = "format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\r";

// The backup server is found through the script hook every installation
// has.
std::string FindService(int port) {
  return "GLOBAL FUNCTION BOOLEAN FindService(STRING service, STRING partner, BOOLEAN a, BOOLEAN b, VAR STRING host,\n"
         "    VAR LONGINT port, VAR LONGINT second, VAR STRING unused, VAR STRING message, BOOLEAN c, BOOLEAN d) "
         "BEGIN\n"
         "  FindService = false;\n"
         "  IF (service == \"REMOTE_BACKUPS\") BEGIN\n"
         "    host = \"127.0.0.1\";\n"
         "    port = " +
         std::to_string(port) +
         ";\n"
         "    FindService = true;\n"
         "  END;\n"
         "END;\n";
}


// Waits (within a bound only a hang reaches) until the server holds more
// than 200000 bytes of an upload under its temporary name; the upload must
// not have ended before.
void WaitForPartOfUpload(TarnoProcess& c, const std::string& log, const std::string& temp, const std::string& done) {
  const int64_t until = nettest::now_ms() + 60000;
  while (nettest::now_ms() < until && !(std::filesystem::exists(temp) && std::filesystem::file_size(temp) > 200000))
    ASSERT_FALSE(c.WaitForText(log, done, 5));
}

// The backup server speaks TLS with its certificate; the client verifies
// it against the test's authority. The client reaches it through the
// relay, which holds each upload the test kills a side of in its middle.
TEST(BackupJob, ATimedBackupReachesTheBackupServerAndResumesAfterAKill) {
  const tlstest::Certificates certificates;
  DataFolder server(kBackupServerDataDef), client(kClientDef);
  WriteFile(server.dir.file("seed.txt"),
            std::string(kFormat) + "backupclientvc\t\racme\tJob-Pw-3\t1\t\r\r\r");
  ASSERT_EQ(server.Run({server.dir.file("seed.txt"), "--exit-after-import"}).status, 0) << server.Log();
  std::string seed = std::string(kFormat) + "BackupSettingsBlock\t\r1\tacme\tJob-Pw-3\t\r\rbjvc\t\r";
  for (int i = 0; i < 12000; i++)
    seed += NumberedText("C", 100000 + i) + "\t" + std::string(150, char('a' + i % 26)) + "\t\r";
  WriteFile(client.dir.file("seed.txt"), seed + "\r\r");
  // The backup server comes first: a port another program took before it
  // bound it (its client port or the backup one) is given up for fresh
  // ones, and the relay then leads to the backup port it listens on. The
  // server started again later comes back on the same ports, or on fresh
  // ones when another program took one meanwhile (the relay follows).
  int port = nettest::free_port();
  std::vector<std::string> serverArgs;
  auto backupServerArgs = [&](int backup) {
    return std::vector<std::string>{"--workdir", server.dir.path(), "--server", "--disable-qobcheck",
                                    "--port", std::to_string(nettest::free_port()),
                                    "--backupserver=" + std::to_string(backup),
                                    "--webclientSSLCertFile=" + certificates.good.cert,
                                    "--webclientSSLPrivKeyFile=" + certificates.good.key};
  };
  procfix::ListeningProcess started = procfix::StartListening(server.dir, &port, [&](int backup) {
    serverArgs = backupServerArgs(backup);
    return serverArgs;
  });
  ASSERT_TRUE(started.listening) << started.failures;
  std::unique_ptr<TarnoProcess> backupServer = std::move(started.process);
  // The client's scripts are compiled at its first start.
  nettest::Relay relay(port);
  ASSERT_GT(relay.port(), 0);
  std::filesystem::create_directories(client.dir.file("qsl"));
  WriteFile(client.dir.file("qsl/findservice.qsl"), FindService(relay.port()));
  ASSERT_EQ(client.Run({client.dir.file("seed.txt"), "--exit-after-import"}).status, 0) << client.Log();

  // The backup run stores the upload job and ends.
  std::filesystem::create_directories(client.dir.file("out"));
  const std::string made = client.dir.file("out/TB1.TXT");
  ASSERT_EQ(client.Run({"--backup", "--backup-file=" + made}).status, 0) << client.Log();
  const std::string want = ReadWholeFile(made);
  ASSERT_GT(want.size(), 1000000u);
  EXPECT_NE(client.Log().find("Remote backup upload of " + made + " started"), std::string::npos) << client.Log();

  // The client's server sends it; killed once the server holds part of it.
  // Each start of it takes the port of the one before, or a fresh one when
  // another program took that port meanwhile.
  int clientPort = nettest::free_port();
  auto startClient = [&](bool withAuthority = true) {
    procfix::ListeningProcess run = procfix::StartListening(client.dir, &clientPort, [&](int at) {
      std::vector<std::string> args{"--workdir", client.dir.path(), "--server", "--port", std::to_string(at)};
      if (withAuthority) args.push_back("--tls-ca-file=" + certificates.ca_pem);
      return args;
    });
    EXPECT_TRUE(run.listening) << run.failures;
    return std::move(run.process);
  };
  const std::string temp = server.dir.file("Storage/acme/TB1.TXT.tempupload");
  relay.Cap(300000);
  std::unique_ptr<TarnoProcess> c = startClient();
  ASSERT_NO_FATAL_FAILURE(
      WaitForPartOfUpload(*c, client.dir.file("tarno.log"), temp, "Remote backup upload of " + made + " done"));
  c->Stop(SIGKILL);

  // Started again it goes on from what the server confirmed, not from 0.
  relay.Uncap();
  c = startClient();
  ASSERT_TRUE(c->WaitForText(client.dir.file("tarno.log"), "Remote backup upload of " + made + " done", 60000))
      << client.Log() << server.Log();
  const std::string log = client.Log();
  const size_t resumed = log.find("upload backup of " + made + ") goes on from byte ");
  ASSERT_NE(resumed, std::string::npos) << log;
  EXPECT_NE(log.compare(resumed + ("upload backup of " + made + ") goes on from byte ").size(), 2, "0\n"), 0) << log;
  EXPECT_EQ(ReadWholeFile(server.dir.file("Storage/acme/TB1.TXT")), want);
  EXPECT_FALSE(std::filesystem::exists(temp));

  // The way back: a session at the client's server asks for the file; its
  // download job fetches it from the backup server into "Downloads/".
  {
    servertest::Raw session;
    session.fd = nettest::connect_to(clientPort);
    ASSERT_GE(session.fd, 0);
    ASSERT_EQ(session.Register(), 0);
    ASSERT_EQ(session.Login(""), 0);
    session.Send(mpStartBackupDownload, [](m4area* b) {
      hstring name;
      ROSendStrm(b, name.copyc("TB1.TXT"));
    });
    EXPECT_EQ(session.Read().status, 0) << client.Log();
    session.Close();
  }
  const std::string landed = client.dir.file("Downloads/TB1.TXT");
  const int64_t downloadUntil = nettest::now_ms() + 60000;
  while (nettest::now_ms() < downloadUntil && !std::filesystem::exists(landed))
    ASSERT_FALSE(c->WaitForText(client.dir.file("tarno.log"), "could not move", 5)) << client.Log();
  EXPECT_EQ(ReadWholeFile(landed), want) << client.Log();
  EXPECT_FALSE(std::filesystem::exists(landed + ".tempdownload"));
  {
    // Restored into a new installation, the downloaded backup gives back
    // the records a text backup of the client holds.
    auto records = [](std::string text) {
      if (text.compare(0, 5, "en=2\t") == 0)
        ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, 2);
      const size_t at = text.find("\rbjvc\t\r");
      return at == std::string::npos ? std::string() : text.substr(at, text.find("\r\r", at + 1) - at);
    };
    DataFolder restored(kClientDef);
    ASSERT_EQ(restored.Run({landed, "--exit-after-import"}).status, 0) << restored.Log();
    ASSERT_EQ(restored.Run({"--backup", "--backup-file=" + restored.dir.file("check.txt")}).status, 0)
        << restored.Log();
    const std::string kept = records(want);
    ASSERT_GT(kept.size(), 12000u * 150u);
    EXPECT_EQ(records(ReadWholeFile(restored.dir.file("check.txt"))), kept);
  }
  // The backup port takes no plain frame.
  const int plain = nettest::connect_to(port);
  ASSERT_GE(plain, 0);
  nettest::send_all(plain, std::string("\0\0\0\0\0\x10", 6) + std::string(10, '\0'));
  EXPECT_TRUE(nettest::closed_within(plain, 20000));
  close(plain);
  EXPECT_EQ(c->Stop(SIGTERM, 30000), 0) << client.Log();

  // The backup server killed in the middle of an upload: the job goes on
  // at its next run, which finds no server and stops the job. Once the
  // server is back, the restart tool's request (116) sends it on from the
  // bytes the server confirmed.
  const std::string cut = client.dir.file("out/TB2.TXT");
  ASSERT_EQ(client.Run({"--backup", "--backup-file=" + cut}).status, 0) << client.Log();
  const std::string cutWant = ReadWholeFile(cut);
  const std::string cutTemp = server.dir.file("Storage/acme/TB2.TXT.tempupload");
  const std::string cutDone = "Remote backup upload of " + cut + " done";
  relay.Cap(300000);
  c = startClient();
  ASSERT_NO_FATAL_FAILURE(WaitForPartOfUpload(*c, client.dir.file("tarno.log"), cutTemp, cutDone));
  backupServer->Stop(SIGKILL);
  ASSERT_TRUE(c->WaitForText(client.dir.file("tarno.log"), "Error: Remote backups connection failed.", 60000))
      << client.Log();
  ASSERT_TRUE(c->WaitForText(client.dir.file("tarno.log"), "Error: Remote backups login", 60000)) << client.Log();
  const std::string firstServerLog = server.Log();
  std::filesystem::rename(server.dir.file("tarno.log"), server.dir.file("killed.log"));
  relay.Uncap();
  bool samePorts = true;
  started = procfix::StartListening(server.dir, &port, [&](int backup) {
    if (!samePorts) serverArgs = backupServerArgs(backup);
    samePorts = false;
    return serverArgs;
  });
  ASSERT_TRUE(started.listening) << started.failures;
  backupServer = std::move(started.process);
  relay.Retarget(port);
  {
    servertest::Raw session;
    session.fd = nettest::connect_to(clientPort);
    ASSERT_GE(session.fd, 0);
    ASSERT_EQ(session.Register(), 0);
    ASSERT_EQ(session.Login(""), 0);
    session.Send(mpGetStatusRows, nullptr);
    const servertest::Answer rows = session.Read();
    ASSERT_EQ(rows.status, 0) << client.Log();
    mem_reader in;
    in.set(rows.body.data(), int(rows.body.size()), 0);
    ASSERT_EQ(in.get_long(), 1) << "the stopped upload is the one job";
    EXPECT_EQ(in.get_int(), 1);
    const int32_t serial = in.get_long();
    ASSERT_TRUE(in.complete());
    session.Send(mpRestartJob, [&](m4area* b) { ROSendLong(b, serial); });
    EXPECT_EQ(session.Read().status, 0) << client.Log();
    session.Close();
  }
  ASSERT_TRUE(c->WaitForText(client.dir.file("tarno.log"), cutDone, 60000)) << client.Log() << server.Log();
  const std::string cutLog = client.Log();
  const std::string goesOn = "upload backup of " + cut + ") goes on from byte ";
  const size_t restarted = cutLog.rfind(goesOn);
  ASSERT_NE(restarted, std::string::npos) << cutLog;
  EXPECT_LT(cutLog.find("Error: Remote backups connection failed."), restarted);
  EXPECT_NE(cutLog.compare(restarted + goesOn.size(), 2, "0\n"), 0) << "sent again from its first byte: " << cutLog;
  EXPECT_EQ(ReadWholeFile(server.dir.file("Storage/acme/TB2.TXT")), cutWant);
  EXPECT_FALSE(std::filesystem::exists(cutTemp));
  EXPECT_EQ(c->Stop(SIGTERM, 30000), 0) << client.Log();

  // The link cut in the middle of an upload while the backup server stays
  // up: with no restart asked, the job's next run connects anew and sends
  // on from the bytes the server confirmed; the server holds the whole file.
  const std::string lost = client.dir.file("out/TB4.TXT");
  ASSERT_EQ(client.Run({"--backup", "--backup-file=" + lost}).status, 0) << client.Log();
  const std::string lostWant = ReadWholeFile(lost);
  const std::string lostTemp = server.dir.file("Storage/acme/TB4.TXT.tempupload");
  const std::string lostDone = "Remote backup upload of " + lost + " done";
  const size_t lostFrom = client.Log().size();
  relay.Cap(300000);
  c = startClient();
  ASSERT_NO_FATAL_FAILURE(WaitForPartOfUpload(*c, client.dir.file("tarno.log"), lostTemp, lostDone));
  relay.Uncap();
  relay.Cut();
  ASSERT_TRUE(c->WaitForText(client.dir.file("tarno.log"), lostDone, 60000)) << client.Log() << server.Log();
  const std::string lostLog = client.Log().substr(lostFrom);
  const size_t lostAt = lostLog.find("Error: Remote backups connection failed.");
  ASSERT_NE(lostAt, std::string::npos) << "the cut was not seen: " << lostLog;
  const std::string lostGoesOn = "upload backup of " + lost + ") goes on from byte ";
  const size_t wentOn = lostLog.find(lostGoesOn, lostAt);
  ASSERT_NE(wentOn, std::string::npos) << lostLog;
  EXPECT_NE(lostLog.compare(wentOn + lostGoesOn.size(), 2, "0\n"), 0) << "sent again from its first byte: " << lostLog;
  EXPECT_EQ(lostLog.find("Remote backups login or connect failed"), std::string::npos) << lostLog;
  EXPECT_EQ(ReadWholeFile(server.dir.file("Storage/acme/TB4.TXT")), lostWant);
  EXPECT_FALSE(std::filesystem::exists(lostTemp));
  EXPECT_EQ(c->Stop(SIGTERM, 30000), 0) << client.Log();

  // Without the authority the server's certificate does not verify: the
  // next job sends nothing.
  const std::string second = client.dir.file("out/TB3.TXT");
  ASSERT_EQ(client.Run({"--backup", "--backup-file=" + second}).status, 0) << client.Log();
  c = startClient(false);
  const std::string refused = "TLS verification failed for 127.0.0.1:" + std::to_string(relay.port());
  ASSERT_TRUE(c->WaitForText(client.dir.file("tarno.log"), refused, 30000)) << client.Log();
  EXPECT_FALSE(std::filesystem::exists(server.dir.file("Storage/acme/TB3.TXT.tempupload")));
  EXPECT_EQ(c->Stop(SIGTERM, 30000), 0) << client.Log();
  EXPECT_EQ(backupServer->Stop(SIGTERM, 30000), 0) << server.Log();
  EXPECT_EQ(client.Log().find("Job-Pw-3"), std::string::npos);
  EXPECT_EQ(server.Log().find("Job-Pw-3"), std::string::npos);
  EXPECT_EQ(firstServerLog.find("Job-Pw-3"), std::string::npos);
  // The client never fell back to a plain connection.
  EXPECT_EQ(client.Log().find("offers no TLS"), std::string::npos) << client.Log();
}

// The remote files window shows sizes in tenths of 102400 bytes, cut, not
// rounded.
TEST(BackupJob, RemoteFileRowsShowTheSizeInTruncatedTenths) {
  const struct {
    uint64_t size;
    const char* shown;
  } cases[] = {{0, "TB.TXT 0.0MB"},
               {102399, "TB.TXT 0.0MB"},
               {1048576, "TB.TXT 1.0MB"},
               {1234 * 102400ull, "TB.TXT 123.4MB"},
               {10240000, "TB.TXT 10.0MB"},
               {10240000 + 102399, "TB.TXT 10.0MB"},
               {10240000 + 102400, "TB.TXT 10.1MB"},
               {~0ull, "TB.TXT 18014398509481.9MB"}};
  for (const auto& c : cases) EXPECT_EQ(RemoteFileRowText("TB.TXT", c.size), c.shown) << c.size;
}

// The job status window's restart tool: the job of the selected row runs
// again from what was confirmed; with no row selected nothing changes.
class JobStatusWindow : public dbfixture::DbTest {};

TEST_F(JobStatusWindow, TheRestartToolRestartsTheSelectedJobFromWhatWasConfirmed) {
  WorkInFreshFolder here;
  ASSERT_TRUE(here.ok());
  ClearBackupJobs();
  ASSERT_TRUE(DoStartBackupDownload("tb1.txt", false));
  m4job* job = m4job::g_job_head;
  ASSERT_NE(job, nullptr);
  job->status = kJobFailed;
  PutVarPoolULong64(job->vars, "bytes_received", 19800);
  PutVarPoolULong64(job->vars, "bytes_requested", 99000);
  AllocWindowTable();
  auto* window = new WindDesc();
  SetWindowSlot(12, window);
  UpdateStatusRows(12);
  ASSERT_EQ(CountStatusRows(12), 1);
  RestartSelectedJob(12);
  EXPECT_EQ(job->status, kJobFailed) << "no row selected";
  LSetStr(12, 0, hstring().copyc("tb1.txt"));
  LM4SetSelect(12, 0, 0);
  RestartSelectedJob(12);
  EXPECT_EQ(job->status, kJobRunning);
  EXPECT_EQ(GetVarPoolULong64(job->vars, "bytes_requested"), 19800u);
  ForgetStatusRows(12);
  delete window->listh;
  SetWindowSlot(12, nullptr);
  delete window;
  ClearBackupJobs();
}

}  // namespace backupjob_test
