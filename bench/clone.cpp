// A clone server against PostgreSQL 15's binary copy and streaming
// standby. Ours: a master tarno (started here with "--enable-cloning" on
// a temporary folder with the data definition of tests/data/sync) holding
// records of "TstSyncVc" written through this program as its client, and
// a fresh clone tarno ("--clone 127.0.0.1 P -", the password from the
// environment):
//   (1) clone: from the clone's start until its cloning log says "up to
//       date" (the master's text backup taken, imported, and the journal
//       followed to its end);
//   (2) follow: one-record commits at the master (one request each) until
//       the clone has applied as many commits from the master's journal.
// Peer: a cluster with the same rows in a table of the register's fields
// and keys; (1) pg_basebackup with its WAL streamed (checked by
// pg_verifybackup), (2) the same inserts as single statements until a
// streaming standby started from that copy holds them.
// At the end master and clone are stopped and their text backups of the
// register compared: the clone must hold exactly the master's records.
//
//   bench_clone [records] [one-record commits]
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchratio.h"
#include "impex/i4scramble.h"
#include "netbench.h"
#include "pgpeer.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "syncbench.h"

namespace {

using pgpeer::Exec;

constexpr char kClonePassword[] = "Bench-Clone-7";

std::string RecordName(int32_t n) { return "Record " + std::to_string(n) + " of the clone benchmark"; }

// Records [from, from + n) written at the master, one request (and one
// commit) each.
bool WriteAtMaster(FileDesc2* reg, int32_t from, int32_t n) {
  for (int32_t i = from; i < from + n; i++) {
    record r(reg);
    r.set_long("SerNr", i);
    r.set_cstring("Code", ("C" + std::to_string(i)).c_str());
    r.set_cstring("Name", RecordName(i).c_str());
    r.set_long("Qty", i % 1000);
    r.set_cstring("Comment", "kept by the master and copied by its clone");
    m4_uuid_t id{};
    M4RandomBytes(id.bytes, 20);
    r.set_uuid("UUID", &id);
    int32_t recid = 0;
    int16_t error = 0;
    if (!m4_InsertPost1(reg, r.get_dpr(), &recid, &error, -1)) return false;
  }
  return true;
}

std::string PgRows(int32_t from, int32_t n) {
  return "INSERT INTO t SELECT i, 'C' || i, 'Record ' || i || ' of the clone benchmark', i % 1000, 0, NULL, "
         "'kept by the master and copied by its clone', 0, '', '', gen_random_uuid() FROM generate_series(" +
         std::to_string(from) + ", " + std::to_string(from + n - 1) + ") i";
}

// How often text occurs in the file from byte offset on.
size_t CountFrom(const std::string& path, size_t offset, const std::string& text) {
  const std::string all = netbench::ReadAll(path);
  size_t n = 0;
  for (size_t at = all.find(text, offset); at != std::string::npos; at = all.find(text, at + text.size())) n++;
  return n;
}

// A folder for a tarno server with the data definition of the sync tests.
void PrepareTarnoFolder(const std::string& dir) {
  std::filesystem::create_directories(dir + "/qslcust");
  std::filesystem::create_directories(dir + "/qsl");
  std::filesystem::copy_file(std::string(TARNO_SOURCE_DIR) + "/tests/data/sync/datadef.qsl", dir + "/qslcust/datadef.qsl");
  std::filesystem::copy_file(std::string(TARNO_SOURCE_DIR) + "/tests/data/sync/qsl/syncstart.qsl",
                             dir + "/qsl/syncstart.qsl");
}

// The register's section of a tarno folder's text backup.
std::string RegisterBackup(const std::string& dir) {
  const std::string file = dir + "/bench.txt";
  benchratio::Check(netbench::RunWait({TARNO_PROGRAM, "--workdir", dir, "--disable-qobcheck", "--backup",
                                       "--backup-file=" + file},
                                      dir + "/backup.out") == 0,
                    "a text backup of " + dir);
  std::string text = netbench::ReadAll(file);
  if (text.compare(0, 5, "en=2\t") == 0)
    ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, 2);
  const size_t at = text.find("\rtstsyncvc\t\r");
  benchratio::Check(at != std::string::npos, "the backup of " + dir + " holds the register");
  const size_t end = text.find("\r\r", at + 1);
  // Each record line without its sync sequence (the column after the
  // UUID): a database stamps its own when it stores a record.
  std::string out, line;
  for (size_t i = at; i < text.size() && i < end; i++) {
    if (text[i] != '\r') {
      line += text[i];
      continue;
    }
    std::string kept;
    size_t column = 0, from = 0;
    for (size_t to = 0; to <= line.size(); to++) {
      if (to < line.size() && line[to] != '\t') continue;
      if (column != 11) kept += line.substr(from, to - from) + "\t";
      column++;
      from = to + 1;
    }
    out += kept + "\r";
    line.clear();
  }
  return out;
}

long long PgCount(PGconn* c) {
  PGresult* r = PQexec(c, "SELECT count(*) FROM t");
  const long long n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
  PQclear(r);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int records = std::max(argc > 1 ? std::atoi(argv[1]) : 200000, 100);
  const int changes = std::max(argc > 2 ? std::atoi(argv[2]) : 10000, 10);
  const std::string folder = syncbench::Folder("bench_clone");
  setenv("TARNO_CLONE_PASSWORD", kClonePassword, 1);
  const pid_t master = syncbench::StartServerAndClient(folder, {"--disable-qobcheck", "--enable-cloning", "-"});
  FileDesc2* reg = NameToVc(ggp, "TstSyncVc");
  benchratio::Check(WriteAtMaster(reg, 1, records), "ours: the master's records written");

  // (1) ours: a fresh clone until it follows the journal.
  const std::string clone = folder + "/clone";
  PrepareTarnoFolder(clone);
  const std::string cloneLog = clone + "/cloning.log";
  const std::string serverLog = netbench::ReadAll(folder + "/server/tarno.log");
  const size_t listening = serverLog.find("Listening on port: ");
  benchratio::Check(listening != std::string::npos, "the master's port is in its log");
  const std::string port = std::to_string(std::atoi(serverLog.c_str() + listening + 19));
  double t = benchratio::Now();
  const pid_t cloner = netbench::Spawn({TARNO_PROGRAM, "--workdir", clone, "--server", "--disable-qobcheck", "--port",
                                        std::to_string(netbench::FreePort()), "--clone", "127.0.0.1", port, "-"},
                                       folder + "/clone.out");
  // The clone's steps as its log shows them (to the log's polling, 20 ms):
  // its start and connection, the master's backup (a backup the master
  // writes within the request is done when the clone logs its name), its
  // transfer, the import, the journal.
  const bool connected = cloner > 0 && netbench::WaitForText(cloneLog, "cloning connected to ", 3600 * 1000);
  const double tConnected = benchratio::Now();
  const bool prepared = connected && netbench::WaitForText(cloneLog, " is being prepared", 3600 * 1000);
  const double tPrepared = benchratio::Now();
  const bool importing = prepared && netbench::WaitForText(cloneLog, "importing ", 3600 * 1000);
  const double tImport = benchratio::Now();
  const bool imported = importing && netbench::WaitForText(cloneLog, "imported ", 3600 * 1000);
  const double tImported = benchratio::Now();
  benchratio::Check(imported && netbench::WaitForText(cloneLog, "up to date", 3600 * 1000),
                    "ours: the clone follows its master (see " + cloneLog + ")");
  const double oursClone = benchratio::Now() - t;
  std::printf("ours (1): start and connection %.3f s, the master's backup %.3f s, its transfer %.3f s, import %.3f s, "
              "journal followed %.3f s\n",
              tConnected - t, tPrepared - tConnected, tImport - tPrepared, tImported - tImport,
              t + oursClone - tImported);

  // (2) ours: one-record commits followed by the clone.
  const size_t before = netbench::ReadAll(cloneLog).size();
  t = benchratio::Now();
  benchratio::Check(WriteAtMaster(reg, records + 1, changes), "ours: the one-record commits at the master");
  const double until = benchratio::Now() + 600;
  while (CountFrom(cloneLog, before, "got entry type commit") < size_t(changes) && benchratio::Now() < until)
    usleep(2000);
  benchratio::Check(CountFrom(cloneLog, before, "got entry type commit") >= size_t(changes),
                    "ours: the clone applied the master's commits");
  const double oursFollow = benchratio::Now() - t;
  // The clone started again to finish cloning (it then runs as a server
  // of its own), both stopped, then compared.
  netbench::StopProcess(cloner);
  const pid_t finisher = netbench::Spawn({TARNO_PROGRAM, "--workdir", clone, "--server", "--disable-qobcheck", "--port",
                                          std::to_string(netbench::FreePort()), "--clone", "127.0.0.1", port, "-",
                                          "--finish-clone-when-up-to-date"},
                                         folder + "/finish.out");
  benchratio::Check(finisher > 0 && netbench::WaitForText(cloneLog, "finished with cloning", 600 * 1000),
                    "ours: the clone finishes cloning");
  netbench::StopProcess(finisher);
  netbench::StopOurServer();
  netbench::StopProcess(master);
  benchratio::Check(RegisterBackup(clone) == RegisterBackup(folder + "/server"),
                    "the clone holds exactly the master's records");

  // The peer: a primary with the same rows.
  netbench::Postgres pg;
  PGconn* primary = pgpeer::StartAndConnect(pg, folder + "/pgprimary");
  benchratio::Check(Exec(primary, "CREATE TABLE t (sernr integer PRIMARY KEY, code text UNIQUE, name text, qty "
                                  "integer, amount numeric, transdate date, comment text, flag integer, ref text, "
                                  "note text, uuid uuid)") &&
                        Exec(primary, PgRows(1, records).c_str()) && Exec(primary, "CHECKPOINT"),
                    "PostgreSQL: the primary's rows");
  // (1) peer: a binary copy with its WAL, checked.
  const std::string standby = pg.dir + "/standby";
  t = benchratio::Now();
  benchratio::Check(netbench::RunWait(pg.As({pg.bin + "/pg_basebackup", "-h", "127.0.0.1", "-p", std::to_string(pg.port),
                                             "-U", "postgres", "-D", standby, "-X", "stream", "-c", "fast", "-R"}),
                                      folder + "/basebackup.log") == 0,
                    "PostgreSQL: pg_basebackup (see " + folder + "/basebackup.log)");
  const double peerClone = benchratio::Now() - t;
  benchratio::Check(netbench::RunWait(pg.As({pg.bin + "/pg_verifybackup", "-n", standby}), folder + "/verify.log") == 0,
                    "PostgreSQL: pg_verifybackup accepts the copy");
  // (2) peer: a streaming standby from that copy, the inserts as single
  // statements until it holds them.
  const int standbyPort = netbench::FreePort();
  benchratio::Check(netbench::RunWait(pg.As({pg.bin + "/pg_ctl", "-D", standby, "-o",
                                             "-p " + std::to_string(standbyPort) + " -k " + pg.dir +
                                                 " -c listen_addresses=127.0.0.1",
                                             "-w", "-l", pg.dir + "/standby.log", "start"}),
                                      folder + "/standby.out") == 0,
                    "PostgreSQL: the standby starts");
  PGconn* replica = PQconnectdb(
      ("host=127.0.0.1 port=" + std::to_string(standbyPort) + " user=postgres dbname=postgres").c_str());
  benchratio::Check(PQstatus(replica) == CONNECTION_OK && PgCount(replica) == records,
                    "PostgreSQL: the standby holds the primary's rows");
  t = benchratio::Now();
  for (int32_t i = records + 1; i <= records + changes; i++)
    benchratio::Check(Exec(primary, PgRows(i, 1).c_str()), "PostgreSQL: a one-row commit");
  while (PgCount(replica) < records + changes && benchratio::Now() < t + 600) usleep(200);
  benchratio::Check(PgCount(replica) == records + changes, "PostgreSQL: the standby holds the new rows");
  const double peerFollow = benchratio::Now() - t;
  PQfinish(replica);
  PQfinish(primary);
  (void)netbench::RunWait(pg.As({pg.bin + "/pg_ctl", "-D", standby, "-m", "fast", "-w", "stop"}),
                          folder + "/standbystop.out");
  pg.StopCluster();
  std::filesystem::remove_all(folder);

  benchratio::Table table("clone: a clone server following its master, 127.0.0.1, against PostgreSQL 15 "
                          "pg_basebackup and a streaming standby",
                          1);
  const std::string cloneName = "(1) clone of " + std::to_string(records) + " records (text) vs pg_basebackup (binary)";
  const std::string followName = "(2) " + std::to_string(changes) + " one-record commits followed";
  table.SetGoal(cloneName, 0.25);
  table.SetGoal(followName, 0.5);
  table.AddPair(cloneName, "PostgreSQL", oursClone, peerClone);
  table.AddPair(followName, "PostgreSQL", oursFollow, peerFollow);
  table.Print();
  return 0;
}
