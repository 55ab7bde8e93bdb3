// PostgreSQL as the peer of the benchmarks that talk to a server: a
// cluster started for the program and connected to, and statements whose
// failure is said on stderr.
#pragma once

#include <libpq-fe.h>

#include <cstdio>
#include <string>

#include "benchratio.h"
#include "netbench.h"

namespace pgpeer {

// Runs a statement; false, with PostgreSQL's message on stderr, where it
// fails.
inline bool Exec(PGconn* c, const char* sql) {
  PGresult* r = PQexec(c, sql);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "%s: %s\n", sql, PQerrorMessage(c));
  PQclear(r);
  return ok;
}

// Starts the cluster in the folder and connects to it; the program stops
// where either fails.
inline PGconn* StartAndConnect(netbench::Postgres& pg, const std::string& folder) {
  PGconn* conn = nullptr;
  bool started = pg.StartCluster(folder);
  if (started) {
    conn = PQconnectdb(pg.Info().c_str());
    started = PQstatus(conn) == CONNECTION_OK;
  }
  benchratio::Check(started, "PostgreSQL starts (see " + folder + ")");
  return conn;
}

}  // namespace pgpeer
