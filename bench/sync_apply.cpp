// Record sync applying changed records at a server, against PostgreSQL 15
// logical replication. Ours: a server tarno (started here on a temporary
// folder with the data definition of tests/data/sync) and this program as
// a sync client of it, logged in on 127.0.0.1, sending 10,000 changed
// records of "TstSyncVc" (5,000 new, 5,000 updates of records the server
// has) as requests 98, one after the other, until every result (18) is
// back: each one accepted, answered only once what it reports is
// committed. Peer: two PostgreSQL clusters, a publication and a
// subscription between them; the publisher applies the same 5,000 inserts
// and 5,000 updates as single statements, each committed durably
// (synchronous_commit on), until the subscriber has applied the last one.
// (A publisher waiting for its subscriber at each commit, as a synchronous
// standby, waits for the subscriber's feedback, about a quarter of a second
// a commit here: not the peer's best.) Every row is checked once on both
// sides before the timed rounds; rounds alternate.
//
//   bench_sync_apply [changes per round]
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "users/m4usersenv.h"
#include "values/m4textsearch.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

using pgpeer::Exec;

// One record as this client keeps it: the record and the server's
// sequence of its version (0: never on the server).
struct Kept {
  record rec;
  uint64_t serverSeq = 0;
};

record NewRecord(FileDesc2* reg, int32_t n) {
  record r(reg);
  r.set_long("SerNr", n);
  r.set_cstring("Code", ("C" + std::to_string(n)).c_str());
  r.set_cstring("Name", ("Record " + std::to_string(n)).c_str());
  r.set_long("Qty", n);
  r.set_long("SyncFlags", 0);
  r.set_seqnr("ServerSequence", 0);
  m4_uuid_t id{};
  M4RandomBytes(id.bytes, 20);
  r.set_uuid("UUID", &id);
  return r;
}

// Sends every record as request 98 (the client's sequence is its place in
// the list) and waits for each result; the results' server sequences go
// into the kept records. False when a result is missing or not accepted.
bool SendAll(std::vector<Kept*>& batch) {
  for (size_t i = 0; i < batch.size(); i++) {
    record& r = batch[i]->rec;
    r.set_seqnr("ServerSequence", batch[i]->serverSeq);
    m4area* body = NewM4Area();
    ROSendInt(body, 1);
    ROSendInt(body, 0);
    ROSendCStr(body, "TstSyncVc");
    ROSendPost(body, r.get_fnr(), r.get_dpr());
    ROSendSzBlock(body, nullptr, -1);
    ROSendSeqnr(body, uint64_t(i + 1));
    ROSendLong(body, 0);
    handle_dummy_struct* reply = nullptr;
    mem_reader reader;
    const bool sent = SendM4Message(mpNewSyncPost, body, &reply, &reader);
    FreeM4Area(body);
    if (!sent) return false;
  }
  size_t got = 0;
  const double until = benchratio::Now() + 120;
  while (got < batch.size() && benchratio::Now() < until) {
    TreatTxQueue(0);
    QueuedServerMessage m;
    bool any = false;
    while (TakeQueuedSyncMessage(&m)) {
      any = true;
      if (m.tag != smNewSyncPostResult) continue;
      mem_reader in;
      in.set(m.frame.data(), int32_t(m.frame.size()), m.bodyOffset);
      const int16_t result = in.get_int();
      (void)in.get_int();
      char name[64];
      in.get_cstring(name, 63);
      m4_uuid_t id{};
      in.read(id.bytes, 20);
      const uint64_t serverSeq = in.get_seqnr();
      const uint64_t clientSeq = in.get_seqnr();
      if (result != 0 || clientSeq < 1 || clientSeq > batch.size()) return false;
      Kept* k = batch[clientSeq - 1];
      m4_uuid_t sent{};
      k->rec.get_uuid("UUID", &sent);
      if (std::memcmp(sent.bytes, id.bytes, 20) != 0 || std::strcmp(name, "TstSyncVc") != 0) return false;
      k->serverSeq = serverSeq;
      got++;
    }
    if (!any) usleep(200);
  }
  return got == batch.size();
}

// The server's record of SerNr n, read through this client's connection.
bool AtServer(FileDesc2* reg, int32_t n, const char* name) {
  record r(reg);
  r.set_long("SerNr", n);
  if (!m4_ReadFirstLPMain(reg, r.get_dpr(), 1, kIxExact, nullptr, nullptr)) return false;
  char stored[64];
  r.get_cstring("Name", stored);
  return std::strcmp(stored, name) == 0;
}

// PostgreSQL's side of one round: the inserts of ids [from, from + n) and
// the updates of ids [from - n, from), each its own statement.
void PgRound(PGconn* c, int from, int n, int round) {
  for (int i = 0; i < n; i++) {
    const std::string id = std::to_string(from + i);
    const std::string sql = "INSERT INTO t VALUES (" + id + ", decode(md5(random()::text), 'hex'), 'C" + id + "', 'Record " + id +
                            "', " + id + ", 0)";
    benchratio::Check(Exec(c, sql.c_str()), "PostgreSQL: the insert");
  }
  for (int i = 0; i < n && from - n + i > 0; i++) {
    const std::string sql = "UPDATE t SET name = 'Changed " + std::to_string(round) + "', qty = qty + 1 WHERE id = " +
                            std::to_string(from - n + i);
    benchratio::Check(Exec(c, sql.c_str()), "PostgreSQL: the update");
  }
}
}  // namespace

int main(int argc, char** argv) {
  const int changes = std::max(argc > 1 ? std::atoi(argv[1]) : 10000, 100);
  const int half = changes / 2;
  const std::string folder = syncbench::Folder("bench_sync_apply");
  const pid_t server = syncbench::StartServerAndClient(folder, {"--disable-qobcheck"});
  FileDesc2* reg = NameToVc(ggp, "TstSyncVc");

  // PostgreSQL: a publisher with logical replication and its subscriber.
  netbench::Postgres pub, sub;
  PGconn *p = nullptr, *s = nullptr;
  syncbench::StartPublisherAndSubscriber(pub, sub, folder, &p, &s);
  const char* create =
      "CREATE TABLE t (id integer PRIMARY KEY, uuid bytea, code text, name text, qty integer, flag integer)";
  benchratio::Check(Exec(p, create) && Exec(s, create) && Exec(p, "CREATE PUBLICATION bench_pub FOR TABLE t"),
                    "PostgreSQL: the tables and the publication");
  benchratio::Check(Exec(s, ("CREATE SUBSCRIPTION bench_sub CONNECTION '" + pub.Info() + "' PUBLICATION bench_pub")
                                .c_str()),
                    "PostgreSQL: the subscription");
  benchratio::Check(Exec(p, "SET synchronous_commit = on"), "PostgreSQL: synchronous commit");

  // The first records of both, every row checked.
  std::vector<Kept> kept;
  kept.reserve(size_t(changes) * (benchratio::kRounds + 2));
  for (int n = 1; n <= half; n++) kept.push_back({NewRecord(reg, n), 0});
  std::vector<Kept*> batch;
  for (Kept& k : kept) batch.push_back(&k);
  benchratio::Check(SendAll(batch), "ours: every first record accepted");
  for (int n = 1; n <= half; n++)
    benchratio::Check(AtServer(reg, n, ("Record " + std::to_string(n)).c_str()), "ours: every record at the server");
  PgRound(p, 1, half, 0);
  const double pgUntil = benchratio::Now() + 60;
  while (syncbench::PgCount(s, "true") < half && benchratio::Now() < pgUntil) usleep(1000);
  benchratio::Check(syncbench::PgCount(s, "name LIKE 'Record %'") == half, "PostgreSQL: every first row at the subscriber");

  benchratio::Table table("record sync: changed records applied at the receiver, 127.0.0.1, against PostgreSQL 15 "
                          "logical replication (synchronous commit)");
  const std::string name = std::to_string(half) + " new and " + std::to_string(half) + " updated records";
  table.SetGoal(name, 1.0);
  int next = half + 1;
  size_t previous = 0;  // the first kept record of the last batch
  for (int round = 1; round <= benchratio::kRounds; round++) {
    // The last batch's records changed, and as many new ones.
    batch.clear();
    const size_t first = kept.size();
    for (size_t i = previous; i < first; i++) {
      kept[i].rec.set_cstring("Name", ("Changed " + std::to_string(round)).c_str());
      kept[i].rec.set_long("Qty", kept[i].rec.get_long("Qty") + 1);
    }
    for (int i = 0; i < half; i++) kept.push_back({NewRecord(reg, next + i), 0});
    for (size_t i = previous; i < kept.size(); i++) batch.push_back(&kept[i]);
    double t = benchratio::Now();
    benchratio::Check(SendAll(batch), "ours: every change accepted");
    const double ours = benchratio::Now() - t;
    benchratio::Check(AtServer(reg, int32_t(previous + 1), ("Changed " + std::to_string(round)).c_str()) &&
                          AtServer(reg, next + half - 1, ("Record " + std::to_string(next + half - 1)).c_str()),
                      "ours: the first update and the last insert at the server");

    t = benchratio::Now();
    PgRound(p, next, half, round);
    // Done when the subscriber has applied every change.
    const std::string changed = "name = 'Changed " + std::to_string(round) + "'";
    const std::string inserted = "id >= " + std::to_string(next);
    auto applied = [&] { return syncbench::PgCount(s, changed) == half && syncbench::PgCount(s, inserted) == half; };
    while (!applied() && benchratio::Now() - t < 600) usleep(200);
    const double peer = benchratio::Now() - t;
    benchratio::Check(applied(), "PostgreSQL: every change at the subscriber");
    table.AddPair(name, "PostgreSQL", ours, peer);
    previous = first;
    next += half;
  }
  table.Print();

  Exec(s, "DROP SUBSCRIPTION bench_sub");
  syncbench::StopAll(server, pub, sub, p, s, folder);
  return 0;
}
