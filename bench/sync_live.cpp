// Live record sync from a server to a client that synchronises, against
// PostgreSQL 15 logical replication. Ours: a server tarno (started here
// with "--long-syncpoll" on a temporary folder with the data definition of
// tests/data/sync) and this program as its sync client on 127.0.0.1:
//   (a) changes on the server: records of "TstSyncVc" written at the
//       server (one request each through this client's connection) until
//       every one has come back as a sync message (20) to the client's open
//       sync request, each checked field by field against what was written;
//   (c) initial fill: a sync-init from position 0 until the server says it
//       is finished (21), every record of the register received and checked.
// Peer: a publisher and a subscriber cluster; (a) the same inserts as
// single statements (synchronous commit) until the subscriber holds them,
// (c) a new subscription with copy_data until the subscriber holds every
// row. The client here checks what it receives but does not store it (the
// changes the client sends, (b), are what bench_sync_apply measures).
// Contents are compared before the timed rounds; rounds alternate.
// The two sides differ in one clock: the server visits a client's slot once
// per sync interval ("Interval" of "SyncOptionBlock") with a round a
// second, so (a) ends up to one interval and a round after the last write,
// while the peer's sender is woken by each commit. Each of our changes also
// costs its commit. Two tables, each server in a process of its own (this
// program is the client of one server per process): the default mode
// (two device flushes a commit, the default interval of 3 seconds), then
// the mode of a server for many clients, journaled with delayed database
// flushes (--force-journal --delay-db-flush and a journal folder: one
// flush a commit, the peer's) with the interval at its least, 1 second.
//
//   bench_sync_live [changes per round] [records of the initial fill]
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../tests/data/sync/syncdecl.h"
#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "pgpeer.h"
#include "syncbench.h"
#include "recordsbench.h"
#include "base/m4area.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "client/m4outstanding.h"
#include "client/m4servermsg.h"
#include "net/s4events.h"
#include "records/m4companies.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "users/m4usersenv.h"
#include "values/m4textsearch.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

using pgpeer::Exec;

std::string LiveName(int32_t n, int round) { return "Live " + std::to_string(round) + " " + std::to_string(n); }

// Writes records [from, from + n) at the server through this client.
bool WriteAtServer(FileDesc2* reg, int32_t from, int32_t n, int round) {
  for (int32_t i = from; i < from + n; i++) {
    record r(reg);
    r.set_long("SerNr", i);
    r.set_cstring("Code", ("C" + std::to_string(i)).c_str());
    r.set_cstring("Name", LiveName(i, round).c_str());
    r.set_long("Qty", i);
    m4_uuid_t id{};
    M4RandomBytes(id.bytes, 20);
    r.set_uuid("UUID", &id);
    int32_t recid = 0;
    int16_t error = 0;
    if (!m4_InsertPost1(reg, r.get_dpr(), &recid, &error, -1)) return false;
  }
  return true;
}

// Where the wait for the changes went, from the call of ReceiveAll: the
// changes that had already come (with the server's visits during the
// writes) and the time they took to read, then the time the first message
// of the last burst came (a burst begins after 50 ms without a message:
// the visit that sent the last changes) and how many that burst brought.
struct Arrivals {
  int alreadyIn = -1;     // changes read before the queue first ran empty
  double readIn = 0;      // when it first ran empty
  double lastBurst = 0;   // when the last burst's first message came
  int lastBurstCount = 0; // the changes of the last burst
};

// Reads the sync messages until every SerNr of [from, to) has come as a
// record named for the round (or the finished message, when asked, has
// come too); false when one is wrong or they do not all come within 10
// minutes.
bool ReceiveAll(FileDesc2* reg, int32_t from, int32_t to, int round, bool untilFinished,
                Arrivals* arrivals = nullptr) {
  std::set<int32_t> missing;
  for (int32_t i = from; i < to; i++) missing.insert(i);
  bool finished = !untilFinished;
  const double start = benchratio::Now();
  const double until = start + 600;
  double lastMessage = start;
  record r(reg);
  while ((!missing.empty() || !finished) && benchratio::Now() < until) {
    TreatTxQueue(0);
    QueuedServerMessage m;
    bool any = false;
    while (TakeQueuedSyncMessage(&m)) {
      if (arrivals) {
        const double now = benchratio::Now();
        if (now - lastMessage > 0.05) {
          arrivals->lastBurst = now - start;
          arrivals->lastBurstCount = 0;
        }
        lastMessage = now;
        if (m.tag == smNewSyncPost) arrivals->lastBurstCount++;
      }
      any = true;
      if (m.tag == smServerFinishedWithSync) finished = true;
      if (m.tag != smNewSyncPost) continue;
      mem_reader in;
      in.set(m.frame.data(), int32_t(m.frame.size()), m.bodyOffset);
      (void)in.get_int();
      (void)in.get_int();
      char name[64];
      in.get_cstring(name, 63);
      if (std::strcmp(name, "TstSyncVc") != 0 || !in.get_post(reg, r.get_dpr(), 1)) return false;
      const int32_t n = r.get_long("SerNr");
      char text[64];
      r.get_cstring("Name", text);
      if (n < from || n >= to) continue;  // an earlier round's record
      if (LiveName(n, round) != text || r.get_long("Qty") != n || r.get_seqnr("ServerSequence") == 0) return false;
      missing.erase(n);
    }
    if (!any && arrivals && arrivals->alreadyIn < 0) {
      arrivals->alreadyIn = (to - from) - int(missing.size());
      arrivals->readIn = benchratio::Now() - start;
    }
    if (!any) usleep(200);
  }
  return missing.empty() && finished;
}

void SendSyncInit(uint64_t from) {
  m4area* body = NewM4Area();
  ROSendInt(body, 1);
  ROSendCStr(body, "TstSyncVc");
  ROSendSeqnr(body, from);
  ROSendSeqnr(body, from);
  handle_dummy_struct* reply = nullptr;
  mem_reader reader;
  benchratio::Check(SendM4Message(mpSyncInit, body, &reply, &reader), "ours: the sync-init is taken");
  FreeM4Area(body);
}


void PgInsert(PGconn* c, int32_t from, int32_t n, int round) {
  for (int32_t i = from; i < from + n; i++) {
    const std::string id = std::to_string(i);
    const std::string sql = "INSERT INTO t VALUES (" + id + ", decode(md5(random()::text), 'hex'), 'C" + id + "', '" +
                            LiveName(i, round) + "', " + id + ")";
    benchratio::Check(Exec(c, sql.c_str()), "PostgreSQL: the insert");
  }
}

bool PgWait(PGconn* c, const std::string& where, long long n) {
  const double until = benchratio::Now() + 600;
  while (syncbench::PgCount(c, where) != n && benchratio::Now() < until) usleep(200);
  return syncbench::PgCount(c, where) == n;
}

// One server mode's table: both rows, rounds alternating with the peer's.
struct Mode {
  std::string title;            // the table's title
  std::string suffix;           // what the rows' case texts add
  std::vector<std::string> options;
  int syncInterval;             // seconds; 0 keeps the default of 3
};

int Run(const Mode& mode, int changes, int fill) {
  const std::string folder = syncbench::Folder("bench_sync_live");
  const pid_t server = syncbench::StartServerAndClient(folder, mode.options, mode.syncInterval);
  FileDesc2* reg = NameToVc(ggp, "TstSyncVc");

  netbench::Postgres pub, sub;
  PGconn *p = nullptr, *s = nullptr;
  syncbench::StartPublisherAndSubscriber(pub, sub, folder, &p, &s);
  const char* create = "CREATE TABLE t (id integer PRIMARY KEY, uuid bytea, code text, name text, qty integer)";
  benchratio::Check(Exec(p, create) && Exec(p, "CREATE PUBLICATION bench_pub FOR TABLE t") &&
                        Exec(p, "SET synchronous_commit = on"),
                    "PostgreSQL: the table and the publication");

  // The register's first records on both sides: what the fills copy.
  benchratio::Check(WriteAtServer(reg, 1, fill, 0), "ours: the first records written");
  PgInsert(p, 1, fill, 0);

  benchratio::Table table(mode.title);
  const std::string fillName = "(c) initial fill of " + std::to_string(fill) + " records" + mode.suffix;
  const std::string liveName = "(a) " + std::to_string(changes) + " records changed on the server" + mode.suffix;
  // Raised a step where met: both fills, and the changes of the
  // journaled mode twice (the default mode's wait for its interval is not
  // met).
  table.SetGoal(fillName, 1.0);
  table.SetGoal(liveName, mode.suffix.empty() ? 0.5 : 1.0);
  int32_t next = fill + 1;
  for (int round = 1; round <= benchratio::kRounds; round++) {
    // (c): a fresh requester at position 0; the peer's fresh subscriber table.
    double t = benchratio::Now();
    SendSyncInit(0);
    benchratio::Check(ReceiveAll(reg, 1, fill + 1, 0, true), "ours: every record of the fill, as written");
    const double oursFill = benchratio::Now() - t;
    benchratio::Check(Exec(s, "DROP TABLE IF EXISTS t") && Exec(s, create), "PostgreSQL: the subscriber's table");
    t = benchratio::Now();
    benchratio::Check(Exec(s, ("CREATE SUBSCRIPTION bench_sub CONNECTION '" + pub.Info() +
                               "' PUBLICATION bench_pub WITH (copy_data = true)")
                                  .c_str()),
                      "PostgreSQL: the subscription");
    benchratio::Check(PgWait(s, "id <= " + std::to_string(fill) + " AND name LIKE 'Live 0 %'", fill),
                      "PostgreSQL: every row of the fill at the subscriber");
    const double peerFill = benchratio::Now() - t;
    table.AddPair(fillName, "PostgreSQL", oursFill, peerFill);
    std::printf("round %d%s: ours (c) fill %.3f s, the peer's %.3f s\n", round, mode.suffix.c_str(), oursFill,
                peerFill);

    // (a): new records on the server while the client's request is open.
    t = benchratio::Now();
    benchratio::Check(WriteAtServer(reg, next, changes, round), "ours: the changes written");
    const double oursWrites = benchratio::Now() - t;
    Arrivals arrivals;
    benchratio::Check(ReceiveAll(reg, next, next + changes, round, false, &arrivals),
                      "ours: every change at the client");
    const double oursLive = benchratio::Now() - t;
    std::printf("round %d%s: ours (a) writes %.3f s (%.0f us a change), then the last change in %.3f s\n", round,
                mode.suffix.c_str(), oursWrites, oursWrites / changes * 1e6, oursLive - oursWrites);
    std::printf("round %d%s: ours (a) after the writes: %d changes already in, read in %.3f s; the last burst "
                "of %d began at %.3f s\n",
                round, mode.suffix.c_str(), std::max(arrivals.alreadyIn, 0), arrivals.readIn,
                arrivals.lastBurstCount, arrivals.lastBurst);
    std::fflush(stdout);
    t = benchratio::Now();
    PgInsert(p, next, changes, round);
    benchratio::Check(PgWait(s, "id >= " + std::to_string(next), changes), "PostgreSQL: every change at the subscriber");
    const double peerLive = benchratio::Now() - t;
    table.AddPair(liveName, "PostgreSQL", oursLive, peerLive);
    benchratio::Check(Exec(s, "DROP SUBSCRIPTION bench_sub"), "PostgreSQL: the subscription dropped");
    next += changes;
  }
  table.Print();

  syncbench::StopAll(server, pub, sub, p, s, folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = std::max(argc > 1 ? std::atoi(argv[1]) : 10000, 100);
  const int fill = std::max(argc > 2 ? std::atoi(argv[2]) : 100000, 100);
  const std::string title =
      "live sync: server to client, 127.0.0.1, against PostgreSQL 15 logical replication (ours with --long-syncpoll";
  const Mode standard{title + ")", "", {"--disable-qobcheck", "--long-syncpoll"}, 0};
  const Mode journal{title + ", --force-journal --delay-db-flush and a journal folder, sync interval 1 s)",
                     ", journal with delayed flush, sync interval 1 s",
                     {"--disable-qobcheck", "--long-syncpoll", "--force-journal", "--delay-db-flush"},
                     1};
  // This program is the client of one server per process: the default
  // mode runs in a child of its own, before the journaled one here.
  std::fflush(stdout);
  const pid_t child = fork();
  benchratio::Check(child >= 0, "the default mode's process starts");
  if (child == 0) return Run(standard, changes, fill);
  int status = 0;
  benchratio::Check(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0,
                    "the default mode's run");
  return Run(journal, changes, fill);
}
