// What the sync benchmarks share: a server tarno on a temporary folder with
// the data definition of tests/data/sync and this program as its client
// (company 2, user "SYNC"), and a PostgreSQL publisher with logical
// replication beside a subscriber, each connected to.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/data/sync/syncdecl.h"
#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "pgpeer.h"
#include "recordsbench.h"
#include "client/m4outstanding.h"
#include "records/m4companies.h"
#include "users/m4usersenv.h"

namespace syncbench {

// The folder of the run (named for the benchmark and this process).
inline std::string Folder(const std::string& name) {
  return std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
}

// The server started on the folder with the options and this program
// logged in as its client; the server's process id. A sync interval above
// 0 is stored in the sync settings at start (seconds between two visits of
// a client; the server's default is 3); "--force-journal" gets the
// server's journal folder.
inline pid_t StartServerAndClient(const std::string& folder, const std::vector<std::string>& options,
                                  int syncInterval = 0) {
  StartEngineBench();
  std::filesystem::create_directories(folder + "/server/qslcust");
  std::filesystem::create_directories(folder + "/server/qsl");
  if (std::find(options.begin(), options.end(), "--force-journal") != options.end())
    std::filesystem::create_directories(folder + "/server/journal");
  std::filesystem::copy_file(std::string(TARNO_SOURCE_DIR) + "/tests/data/sync/datadef.qsl",
                             folder + "/server/qslcust/datadef.qsl");
  std::string start = netbench::ReadAll(std::string(TARNO_SOURCE_DIR) + "/tests/data/sync/qsl/syncstart.qsl");
  if (syncInterval > 0) {
    const std::string activate = "so.Activate = 1;";
    const size_t at = start.find(activate);
    benchratio::Check(at != std::string::npos, "the start-up routine sets the sync settings");
    start.insert(at + activate.size(), "\n  so.Interval = " + std::to_string(syncInterval) + ";");
  }
  std::ofstream(folder + "/server/qsl/syncstart.qsl", std::ios::binary) << start;
  syncdata::DeclareSyncDictionary(true, true);
  recordsbench::CreateOursDb(folder, 4'000'000);
  const int port = netbench::FreePort();
  const pid_t server = netbench::StartTarnoServer(folder, port, options);
  netbench::UseAsClient();
  std::snprintf(gusersp->currentUser, sizeof gusersp->currentUser, "%s", "SYNC");
  benchratio::Check(ConnectToServer("127.0.0.1", port, 5), "the client connects and logs in");
  SetCompanyProgMode(2, 3);
  SetThreadCompno(2);
  return server;
}

// The publisher (logical replication) and the subscriber, started and
// connected to.
inline void StartPublisherAndSubscriber(netbench::Postgres& pub, netbench::Postgres& sub, const std::string& folder,
                                        PGconn** p, PGconn** s) {
  benchratio::Check(pub.StartCluster(folder + "/pub", {"-A", "trust"}, " -c wal_level=logical"),
                    "the publisher starts with logical replication");
  *p = PQconnectdb(pub.Info().c_str());
  benchratio::Check(PQstatus(*p) == CONNECTION_OK, "PostgreSQL: the publisher connects");
  *s = pgpeer::StartAndConnect(sub, folder + "/sub");
}

// The rows of table t that match the condition; -1 when the query fails.
inline long long PgCount(PGconn* c, const std::string& where) {
  PGresult* r = PQexec(c, ("SELECT count(*) FROM t WHERE " + where).c_str());
  const long long n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
  PQclear(r);
  return n;
}

// Everything the run started, stopped, and its folder removed.
inline void StopAll(pid_t server, netbench::Postgres& pub, netbench::Postgres& sub, PGconn* p, PGconn* s,
                    const std::string& folder) {
  PQfinish(s);
  PQfinish(p);
  sub.StopCluster();
  pub.StopCluster();
  netbench::StopProcess(server);
  std::filesystem::remove_all(folder);
}

}  // namespace syncbench
