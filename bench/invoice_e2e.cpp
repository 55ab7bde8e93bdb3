// The whole system on one business workload: clients on 127.0.0.1 post
// invoices, each a header and five rows; every row reads its item by main
// key and takes its quantity off the item's stock, and the customer's
// balance grows by the invoice's total. Ours: a server tarno (started here
// on a temporary folder) runs the QSL routine InvPost for each invoice,
// called remotely by logged-in connections (request 66: the routine runs
// on the server and its records are flushed durably before the reply).
// PostgreSQL 15 (started here, synchronous_commit=on) runs the same work
// in a PL/pgSQL function called by pgbench clients through a custom script
// (-M prepared). Each client sends an invoice and waits for its result
// before the next (a closed loop); 1, 8 and 64 clients, rounds alternate.
// Both sides check their results at the end: as many headers as invoices
// answered, five rows each, the stock and the balances summed as the
// invoices answered say.
//
// Our server runs in two modes, each on a fresh folder: "default" (every
// commit forces the database file twice) and "journal" (a journal folder,
// --force-journal --delay-db-flush: a commit forces the journal once, the
// database is flushed at the delayed-flush bounds). Each mode runs with
// the servers on all the CPUs the program was started on ("all cores";
// taskset gives it fewer) and with both servers, ours and PostgreSQL's
// (the postmaster and every backend), held to the first two of them
// ("2 cores"), the clients of both then on the others (on the same two
// when only two were given). The processor time of our server's main
// thread per invoice (the least of the rounds) is printed beside each
// row's rates, with the write calls the server made and the kilobytes
// they wrote per invoice over all the row's rounds (database, journal
// and socket writes alike), and the server's resident memory at the end
// of each mode; the journal mode's server is then killed (SIGKILL) and
// started again, which replays its journal: the replay's time and
// entries are printed, and the checks run on the restarted server.
//
// The items of an invoice are five of the 1,000 items in ascending order
// (the rows take item locks in one order on PostgreSQL's side: no
// deadlocks); a header's number is the client's own on our side and an
// identity column on PostgreSQL's.
//
//   bench_invoice_e2e [seconds per round] [row]
//
// row: only the rows whose case text holds it run ("journal, all cores,
// 64 clients" runs that one row); every row when absent.
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "pgpeer.h"
#include "serverbench.h"
#include "vm/m4atom.h"

namespace {

constexpr int kItems = 1000;
constexpr int kCustomers = 1000;
constexpr int kRows = 5;
constexpr int kStartStock = 1000000;
// An invoice's rows take 1 + 2 + 3 + 4 + 5 pieces.
constexpr int kPiecesPerInvoice = 15;
// The first item of an invoice lies in 1 .. kItems - kItemSpan; the rows
// take that one and every seventh after it.
constexpr int kItemStep = 7;
constexpr int kItemSpan = (kRows - 1) * kItemStep;

constexpr const char kDataDef[] =
    "RecordBegin(\"InvItemVc\", \"-\", \"invitemvc\");\n"
    "RecordField(\"Code\", 5, 0, \"\");\n"
    "RecordField(\"Name\", 1, 40, \"\");\n"
    "RecordField(\"Price\", 5, 0, \"\");\n"
    "RecordField(\"Stock\", 5, 0, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "RecordBegin(\"InvCustVc\", \"-\", \"invcustvc\");\n"
    "RecordField(\"Code\", 5, 0, \"\");\n"
    "RecordField(\"Name\", 1, 40, \"\");\n"
    "RecordField(\"Balance\", 5, 0, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "RecordBegin(\"InvHeadVc\", \"-\", \"invheadvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"CustCode\", 5, 0, \"\");\n"
    "RecordField(\"Total\", 5, 0, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n"
    "RecordBegin(\"InvRowVc\", \"-\", \"invrowvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"RowNr\", 5, 0, \"\");\n"
    "RecordField(\"ItemCode\", 5, 0, \"\");\n"
    "RecordField(\"Qty\", 5, 0, \"\");\n"
    "RecordField(\"Sum\", 5, 0, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "KeySegment(\"RowNr\");\n"
    "EndRecord;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

// The server's routines: the set-up, the invoice, and the sums checked at
// the end. An invoice that cannot be posted whole answers -1 (its writes
// are still flushed: the checks then fail).
constexpr const char kServerSource[] =
    "GLOBAL UPDATING FUNCTION LONGINT InvSetup(LONGINT items, LONGINT customers, LONGINT stock) BEGIN\n"
    "  RECORD InvItemVc it;\n"
    "  RECORD InvCustVc cu;\n"
    "  LONGINT i, stored;\n"
    "  stored = 0;\n"
    "  FOR (i = 1; i <= items; i = i + 1) BEGIN\n"
    "    RECORDNEW(it);\n"
    "    it.Code = i;\n"
    "    it.Name = \"Item \" & i;\n"
    "    it.Price = i;\n"
    "    it.Stock = stock;\n"
    "    IF RECORDINSERT(it, false) BEGIN stored = stored + 1; END;\n"
    "  END;\n"
    "  FOR (i = 1; i <= customers; i = i + 1) BEGIN\n"
    "    RECORDNEW(cu);\n"
    "    cu.Code = i;\n"
    "    cu.Name = \"Customer \" & i;\n"
    "    cu.Balance = 0;\n"
    "    IF RECORDINSERT(cu, false) BEGIN stored = stored + 1; END;\n"
    "  END;\n"
    "  InvSetup = stored;\n"
    "END;\n"
    "GLOBAL UPDATING FUNCTION LONGINT InvPost(LONGINT ser, LONGINT cust, LONGINT first) BEGIN\n"
    "  RECORD InvItemVc it, oldit;\n"
    "  RECORD InvCustVc cu, oldcu;\n"
    "  RECORD InvHeadVc h;\n"
    "  RECORD InvRowVc r;\n"
    "  LONGINT i, total, bad;\n"
    "  total = 0;\n"
    "  bad = 0;\n"
    "  FOR (i = 0; i < 5; i = i + 1) BEGIN\n"
    "    RECORDNEW(it);\n"
    "    it.Code = first + i * 7;\n"
    "    IF READFIRSTMAIN(it, 0, true) BEGIN\n"
    "      RecordCopy(oldit, it);\n"
    "      it.Stock = it.Stock - (i + 1);\n"
    "      IF RecordUpdate(oldit, it, false) <> 0 BEGIN bad = 1; END;\n"
    "      RECORDNEW(r);\n"
    "      r.SerNr = ser;\n"
    "      r.RowNr = i;\n"
    "      r.ItemCode = it.Code;\n"
    "      r.Qty = i + 1;\n"
    "      r.Sum = (i + 1) * it.Price;\n"
    "      IF NOT RECORDINSERT(r, false) BEGIN bad = 1; END;\n"
    "      total = total + r.Sum;\n"
    "    END ELSE BEGIN\n"
    "      bad = 1;\n"
    "    END;\n"
    "  END;\n"
    "  RECORDNEW(h);\n"
    "  h.SerNr = ser;\n"
    "  h.CustCode = cust;\n"
    "  h.Total = total;\n"
    "  IF NOT RECORDINSERT(h, false) BEGIN bad = 1; END;\n"
    "  RECORDNEW(cu);\n"
    "  cu.Code = cust;\n"
    "  IF READFIRSTMAIN(cu, 0, true) BEGIN\n"
    "    RecordCopy(oldcu, cu);\n"
    "    cu.Balance = cu.Balance + total;\n"
    "    IF RecordUpdate(oldcu, cu, false) <> 0 BEGIN bad = 1; END;\n"
    "  END ELSE BEGIN\n"
    "    bad = 1;\n"
    "  END;\n"
    "  IF bad = 0 BEGIN InvPost = total; END ELSE BEGIN InvPost = -1; END;\n"
    "END;\n"
    // what: 0 headers, 1 rows, 2 the stock summed, 3 the balances summed.
    "GLOBAL FUNCTION LONGINT InvSum(LONGINT what) BEGIN\n"
    "  RECORD InvItemVc it;\n"
    "  RECORD InvCustVc cu;\n"
    "  RECORD InvHeadVc h;\n"
    "  RECORD InvRowVc r;\n"
    "  LONGINT sum;\n"
    "  sum = 0;\n"
    "  IF what = 0 BEGIN RECORDNEW(h); WHILE LOOPMAIN(h, 1, true) BEGIN sum = sum + 1; END; END;\n"
    "  IF what = 1 BEGIN RECORDNEW(r); WHILE LOOPMAIN(r, 1, true) BEGIN sum = sum + 1; END; END;\n"
    "  IF what = 2 BEGIN RECORDNEW(it); WHILE LOOPMAIN(it, 1, true) BEGIN sum = sum + it.Stock; END; END;\n"
    "  IF what = 3 BEGIN RECORDNEW(cu); WHILE LOOPMAIN(cu, 1, true) BEGIN sum = sum + cu.Balance; END; END;\n"
    "  InvSum = sum;\n"
    "END;\n";

constexpr const char kPgSetup[] = R"sql(
CREATE TABLE inv_item (code integer PRIMARY KEY, name text, price integer, stock integer);
CREATE TABLE inv_cust (code integer PRIMARY KEY, name text, balance integer);
CREATE TABLE inv_head (sernr integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY, custcode integer, total integer);
CREATE TABLE inv_row (sernr integer, rownr integer, itemcode integer, qty integer, sum integer,
                      PRIMARY KEY (sernr, rownr));
INSERT INTO inv_item SELECT i, 'Item ' || i, i, 1000000 FROM generate_series(1, 1000) i;
INSERT INTO inv_cust SELECT i, 'Customer ' || i, 0 FROM generate_series(1, 1000) i;
CREATE FUNCTION inv_post(cust integer, first integer) RETURNS integer AS $$
DECLARE
  ser integer;
  tot integer := 0;
  p integer;
BEGIN
  INSERT INTO inv_head (custcode, total) VALUES (cust, 0) RETURNING sernr INTO ser;
  FOR i IN 0..4 LOOP
    UPDATE inv_item SET stock = stock - (i + 1) WHERE code = first + i * 7 RETURNING price INTO STRICT p;
    INSERT INTO inv_row VALUES (ser, i, first + i * 7, i + 1, (i + 1) * p);
    tot := tot + (i + 1) * p;
  END LOOP;
  UPDATE inv_head SET total = tot WHERE sernr = ser;
  UPDATE inv_cust SET balance = balance + tot WHERE code = cust;
  IF NOT FOUND THEN RAISE EXCEPTION 'no customer %', cust; END IF;
  RETURN tot;
END $$ LANGUAGE plpgsql;
)sql";

// Each client's invoice, in the pgbench script's terms.
constexpr const char kPgScript[] =
    "\\set cust random(1, 1000)\n"
    "\\set first random(1, 972)\n"
    "SELECT inv_post(:cust, :first);\n";
static_assert(kItems - kItemSpan == 972, "the script's item range");

// A waited remote call (request 66) of a routine with LONGINT arguments
// and a LONGINT result, as a client writes it.
std::string InvCallFrame(int32_t session, const char* routine, const std::vector<int32_t>& args) {
  return serverbench::Frame(mpRemoteCall, session, [&](m4area* b) {
    ROSendBool(b, 0);  // not queued
    ROSendInt(b, 0);   // code level
    ROSendInt(b, 2);   // call kind
    // Routine header: argument count, entry kind, result type, updating
    // and final flags, name, call level.
    for (int16_t v : {int16_t(args.size()), int16_t(21), int16_t(STYP_LONGINT), int16_t(0), int16_t(0)})
      ROSendInt(b, v);
    hstring name;
    ROSendStrm(b, name.copyc(routine));
    ROSendInt(b, 2);
    std::string descriptors;
    for (size_t i = 0; i < args.size(); i++) descriptors += std::string("\x0C\x00", 2);
    ROSendInt(b, int16_t(descriptors.size()));
    ROSendBlock(b, descriptors.data(), int32_t(descriptors.size()));
    for (int32_t v : args) {
      ROSendInt(b, STYP_LONGINT);
      ROSendLong(b, v);
    }
  });
}

// The LONGINT result of a remote call's reply body; false where the body
// is not one.
bool CallResult(const std::string& body, int32_t* result) {
  if (body.size() < 6) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  if (((p[0] << 8) | p[1]) != STYP_LONGINT) return false;
  *result = int32_t((uint32_t(p[2]) << 24) | (uint32_t(p[3]) << 16) | (uint32_t(p[4]) << 8) | uint32_t(p[5]));
  return true;
}

// One blocking call on a connection: its result, or a stop where it fails.
int32_t Call(serverbench::Connection& c, const char* routine, const std::vector<int32_t>& args) {
  benchratio::Check(serverbench::SendAll(c.fd, InvCallFrame(c.session, routine, args)), std::string(routine) + " is sent");
  int16_t status = -1;
  std::string body;
  int32_t result = 0;
  benchratio::Check(serverbench::ReadReply(c.fd, &status, &body) && status == 0 && CallResult(body, &result),
                    std::string(routine) + " answers");
  return result;
}

// Puts v big-endian at bytes[at].
void PutLong(std::string& bytes, size_t at, int32_t v) {
  for (int i = 0; i < 4; i++) bytes[at + size_t(i)] = char(uint32_t(v) >> (24 - 8 * i));
}

struct Client {
  serverbench::Connection* c = nullptr;
  int32_t nextSer = 0;  // the client's next header number
  std::mt19937 rnd;
  // The client's InvPost frame, its three arguments (the frame's last 18
  // bytes: a type and a longint each) written anew for every invoice.
  std::string frame;
  const std::string& Next() {
    const int32_t cust = 1 + int32_t(rnd() % kCustomers);
    const int32_t first = 1 + int32_t(rnd() % (kItems - kItemSpan));
    const size_t at = frame.size() - 18;
    PutLong(frame, at + 2, nextSer++);
    PutLong(frame, at + 8, cust);
    PutLong(frame, at + 14, first);
    return frame;
  }
};

struct Posted {
  int64_t invoices = 0;
  uint32_t totals = 0;  // summed as the server's 32-bit longints
  bool ok = true;
};

// Our side: the clients post invoices for the given time, each waiting
// for its answer before the next, spread over threads that poll them.
Posted RunOurs(std::vector<Client>& clients, double seconds, int threadCount, double* elapsed) {
  std::vector<Posted> perThread(static_cast<size_t>(threadCount));
  std::vector<std::thread> threads;
  const double start = benchratio::Now();
  for (int t = 0; t < threadCount; t++) {
    threads.emplace_back([&, t] {
      Posted& r = perThread[size_t(t)];
      std::vector<Client*> mine;
      for (size_t i = size_t(t); i < clients.size(); i += size_t(threadCount)) mine.push_back(&clients[i]);
      std::vector<std::string> received(mine.size());
      auto send_next = [&](Client* c) {
        if (!serverbench::SendAll(c->c->fd, c->Next())) r.ok = false;
      };
      for (Client* c : mine) send_next(c);
      std::vector<pollfd> fds(mine.size());
      bool running = true;
      size_t outstanding = mine.size();
      while (outstanding > 0 && r.ok) {
        if (running && benchratio::Now() - start >= seconds) running = false;
        for (size_t i = 0; i < mine.size(); i++) fds[i] = pollfd{mine[i]->c->fd, POLLIN, 0};
        if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
        for (size_t i = 0; i < mine.size(); i++) {
          if (!(fds[i].revents & POLLIN)) continue;
          char buffer[4096];
          const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n <= 0) {
            r.ok = false;
            break;
          }
          std::string& in = received[i];
          in.append(buffer, size_t(n));
          const size_t length = serverbench::FrameLength(in);
          if (length == 0 || in.size() < length) continue;
          ServerFrameHead head;
          mem_reader reader;
          if (!ReadServerFrameHead(in.data(), int(length), &head)) {
            r.ok = false;
            break;
          }
          reader.set(in.data(), int(length), head.bodyOffset);
          if (head.type == 24) (void)reader.get_long();
          const int16_t status = reader.get_int();
          (void)reader.get_long();
          hstring text;
          reader.get_string(text);
          int32_t total = -1;
          if (reader.failed || status != 0 || !CallResult(in.substr(size_t(reader.pos), length - size_t(reader.pos)), &total) ||
              total < 0) {
            r.ok = false;
            break;
          }
          in.erase(0, length);
          r.invoices++;
          r.totals += uint32_t(total);
          if (running) send_next(mine[i]);
          else outstanding--;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  *elapsed = benchratio::Now() - start;
  Posted all;
  for (const Posted& r : perThread) {
    all.invoices += r.invoices;
    all.totals += r.totals;
    all.ok = all.ok && r.ok;
  }
  return all;
}

// A one-value query's integer.
long long QueryNumber(PGconn* conn, const char* sql) {
  PGresult* r = PQexec(conn, sql);
  benchratio::Check(PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1, std::string("PostgreSQL: ") + sql);
  const long long v = std::atoll(PQgetvalue(r, 0, 0));
  PQclear(r);
  return v;
}

// ---- Where the servers run ----

// Every thread of process pid on the CPUs of set.
void PinProcess(pid_t pid, const cpu_set_t& set) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tasks.c_str());
  if (!d) return;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') (void)sched_setaffinity(pid_t(std::atoi(e->d_name)), sizeof set, &set);
  closedir(d);
}

// The processes whose parent is pid.
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string stat = netbench::ReadAll(std::string("/proc/") + e->d_name + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
      out.push_back(pid_t(std::atoi(e->d_name)));
  }
  closedir(d);
  return out;
}

// The CPUs this program was started on (taskset), read once before any
// pinning: the servers and clients are held within them, so that a run
// on a shared machine stays on the CPUs it was given.
const cpu_set_t& GivenCpus() {
  static const cpu_set_t given = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) == 0)
      for (int c = 0; c < int(std::thread::hardware_concurrency()); c++) CPU_SET(c, &set);
    return set;
  }();
  return given;
}

// Both servers on the first two given CPUs and this program's clients on
// the others (two; on the same two when only two were given), or
// everything on every given CPU.
void HoldServers(bool two, pid_t ours, pid_t postmaster) {
  const cpu_set_t& given = GivenCpus();
  cpu_set_t servers = given, clients = given;
  if (two) {
    CPU_ZERO(&servers);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < 2; c++)
      if (CPU_ISSET(c, &given)) {
        CPU_SET(c, &servers);
        CPU_CLR(c, &clients);
        taken++;
      }
    if (CPU_COUNT(&clients) == 0) clients = servers;
  }
  PinProcess(ours, servers);
  PinProcess(postmaster, servers);
  for (pid_t child : Children(postmaster)) PinProcess(child, servers);
  PinProcess(getpid(), clients);
}

// The processor time the main thread of process pid has used, in seconds.
double MainThreadSeconds(pid_t pid) {
  const std::string stat = netbench::ReadAll("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // After the name: state, then fields 4 .. 13, then utime and stime.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; i++)
    if (i >= 14) ticks += std::atof(field.c_str());
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// What process pid has written so far through write calls (positioned
// writes to its files and sends to its sockets alike): the calls and the
// bytes, from /proc/<pid>/io.
struct WriteCounts {
  double calls = 0, bytes = 0;
};
WriteCounts WritesSoFar(pid_t pid) {
  const std::string io = netbench::ReadAll("/proc/" + std::to_string(pid) + "/io");
  return {netbench::NumberAfter(io, "syscw:"), netbench::NumberAfter(io, "wchar:")};
}

// A process's resident memory in MB, and the part of it no file backs
// (its heap, stacks and the database cache).
double ResidentMB(pid_t pid) {
  return netbench::NumberAfter(netbench::ReadAll("/proc/" + std::to_string(pid) + "/status"), "VmRSS:") / 1024.0;
}
double PrivateMB(pid_t pid) {
  return netbench::NumberAfter(netbench::ReadAll("/proc/" + std::to_string(pid) + "/status"), "RssAnon:") / 1024.0;
}

// The resident pages, in MB, of the process's mappings of the file at
// path. The server reads its database file through a shared read-only
// mapping: the pages those reads touched stay counted in its resident
// memory until the mapping is replaced (the file outgrew it), though they
// are the file's clean pages in the page cache, not memory of its own.
double MappedFileMB(pid_t pid, const std::string& path) {
  std::istringstream maps(netbench::ReadAll("/proc/" + std::to_string(pid) + "/smaps"));
  const std::string name = std::filesystem::weakly_canonical(path).string();
  double kb = 0;
  bool inFile = false;
  for (std::string line; std::getline(maps, line);) {
    // A mapping's first line begins with its address range (no colon in
    // that word), then permissions, offset, device, inode and the path;
    // the lines of its figures ("Rss:  12 kB") follow it.
    const std::string first = line.substr(0, line.find(' '));
    if (first.find('-') != std::string::npos && first.find(':') == std::string::npos) {
      inFile = line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
    } else if (inFile && line.rfind("Rss:", 0) == 0) {
      kb += std::atof(line.c_str() + 4);
    }
  }
  return kb / 1024.0;
}

// The bytes of the journal folder's files.
uintmax_t JournalBytes(const std::string& dir) {
  uintmax_t n = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir))
    if (f.is_regular_file()) n += f.file_size();
  return n;
}

struct Mode {
  const char* name;
  std::vector<std::string> options;
  bool journal;
};

// The clients' connections to a server on port, registered and logged in.
void OpenConnections(std::vector<serverbench::Connection>& connections, int port) {
  for (size_t n = 0; n < connections.size(); n++)
    benchratio::Check(serverbench::Open(connections[n], port, int(n)), "a connection registers and logs in");
}

void CloseConnections(std::vector<serverbench::Connection>& connections) {
  for (serverbench::Connection& c : connections) close(c.fd);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = std::max(argc > 1 ? std::atof(argv[1]) : 5.0, 1.0);
  const std::vector<int> clientCounts = {1, 8, 64};
  const std::string only = argc > 2 ? argv[2] : "";
  const auto rowName = [](const std::string& mode, const std::string& cores, int count) {
    return mode + ", " + cores + ", " + std::to_string(count) + (count == 1 ? " client" : " clients");
  };
  // Whether a row of mode on cores ("" any) with count clients (0 any) runs.
  const auto wanted = [&](const std::string& mode, const std::string& cores, int count) {
    for (const char* c : {"all cores", "2 cores"})
      for (int n : clientCounts)
        if ((cores.empty() || cores == c) && (count == 0 || count == n) &&
            rowName(mode, c, n).find(only) != std::string::npos)
          return true;
    return false;
  };
  const int most = clientCounts.back();
  const bool twoCoresPossible = CPU_COUNT(&GivenCpus()) >= 2;
  StartEngineBench();
  const std::string folder = std::filesystem::temp_directory_path() / ("bench_invoice_e2e_" + std::to_string(getpid()));
  const std::vector<Mode> modes = {{"default", {"--disable-qobcheck"}, false},
                                   {"journal", {"--disable-qobcheck", "--force-journal", "--delay-db-flush"}, true}};
  std::atexit(netbench::StopPeers);

  netbench::Postgres pg;
  netbench::gPeerPostgres = &pg;
  std::filesystem::create_directories(folder);
  benchratio::Check(pg.StartCluster(folder, {"-A", "trust"}, " -c synchronous_commit=on -c max_connections=100"),
                    "PostgreSQL starts (see " + folder + ")");
  const pid_t postmaster = pid_t(std::atoi(netbench::ReadAll(pg.dir + "/data/postmaster.pid").c_str()));
  PGconn* conn = PQconnectdb(pg.Info().c_str());
  benchratio::Check(PQstatus(conn) == CONNECTION_OK, "PostgreSQL connects");
  benchratio::Check(pgpeer::Exec(conn, kPgSetup), "PostgreSQL: the tables and the function");
  const std::string script = folder + "/invoice.sql";
  std::ofstream(script, std::ios::binary) << kPgScript;
  (void)netbench::RunWait({"chmod", "a+r", script}, folder + "/chmod.log");
  long long pgInvoices = 0;

  benchratio::Table table("invoices posted by clients through a server routine, durable commits, 127.0.0.1");
  table.SetGoal("journal, 2 cores", 1.0);
  table.SetGoal("journal, all cores, 1 client", 1.0);
  table.SetGoal("journal, all cores, 8 clients", 1.0);
  table.SetGoal("journal, all cores, 64 clients", 0.7);
  table.SetGoal("default, all cores, 1 client", 0.5);
  table.SetGoal("default, 2 cores, 1 client", 0.5);
  table.SetGoal("default, 2 cores, 8 clients", 0.8);
  std::vector<std::string> notes;
  std::vector<std::string> rates;

  for (const Mode& mode : modes) {
    if (!wanted(mode.name, "", 0)) continue;
    const std::string base = folder + "/" + mode.name;
    std::filesystem::create_directories(base + "/server/qslcust");
    std::filesystem::create_directories(base + "/server/qsl");
    if (mode.journal) std::filesystem::create_directories(base + "/server/journal");
    std::ofstream(base + "/server/qslcust/datadef.qsl", std::ios::binary) << kDataDef;
    std::ofstream(base + "/server/qsl/invoice.qsl", std::ios::binary) << kServerSource;
    const int port = netbench::FreePort();
    pid_t server = netbench::StartTarnoServer(base, port, mode.options, &netbench::gPeerServer);

    std::vector<serverbench::Connection> connections(static_cast<size_t>(most));
    OpenConnections(connections, port);
    benchratio::Check(Call(connections[0], "InvSetup", {kItems, kCustomers, kStartStock}) == kItems + kCustomers,
                      "ours: the items and customers are stored");
    std::vector<Client> clients(connections.size());
    for (size_t n = 0; n < clients.size(); n++) {
      clients[n].c = &connections[n];
      clients[n].nextSer = int32_t(n + 1) * 1000000;
      clients[n].rnd.seed(uint32_t(101 + n));
      clients[n].frame = InvCallFrame(connections[n].session, "InvPost", {0, 0, 0});
    }

    Posted oursAll;
    for (bool two : {false, true}) {
      const std::string cores = two ? "2 cores" : "all cores";
      if ((two && !twoCoresPossible) || !wanted(mode.name, cores, 0)) continue;
      HoldServers(two, server, postmaster);
      std::vector<double> bestOurs(clientCounts.size(), 0), bestPg(clientCounts.size(), 0);
      // The main thread's processor time per invoice, the least of the rounds.
      std::vector<double> mainPerInvoice(clientCounts.size(), 0);
      // The server's write calls and kilobytes per invoice, over all rounds.
      std::vector<WriteCounts> written(clientCounts.size());
      std::vector<double> invoicesRun(clientCounts.size(), 0);
      for (int round = 0; round < benchratio::kRounds; round++) {
        for (size_t k = 0; k < clientCounts.size(); k++) {
          const int count = clientCounts[k];
          if (!wanted(mode.name, cores, count)) continue;
          const int threads = std::min(count, 4);
          const std::string name = rowName(mode.name, cores, count);
          std::vector<Client> used(clients.begin(), clients.begin() + count);
          double elapsed = 0;
          const double mainBefore = MainThreadSeconds(server);
          const WriteCounts writesBefore = WritesSoFar(server);
          const Posted ours = RunOurs(used, seconds, threads, &elapsed);
          const double mainUsed = MainThreadSeconds(server) - mainBefore;
          const WriteCounts writesAfter = WritesSoFar(server);
          written[k].calls += writesAfter.calls - writesBefore.calls;
          written[k].bytes += writesAfter.bytes - writesBefore.bytes;
          invoicesRun[k] += double(ours.invoices);
          if (ours.invoices > 0) {
            const double perInvoice = mainUsed / double(ours.invoices);
            if (mainPerInvoice[k] == 0 || perInvoice < mainPerInvoice[k]) mainPerInvoice[k] = perInvoice;
          }
          for (int i = 0; i < count; i++) clients[size_t(i)] = used[size_t(i)];
          benchratio::Check(ours.ok && ours.invoices > 0, "ours: every invoice is posted whole");
          oursAll.invoices += ours.invoices;
          oursAll.totals += ours.totals;

          const std::string out = base + "/pgbench_" + cores.substr(0, 1) + "_" + std::to_string(count) + "_" +
                                  std::to_string(round) + ".log";
          std::vector<std::string> bench = pg.Bench({"-n", "-M", "prepared", "-f", script, "-c",
                                                     std::to_string(count), "-j", std::to_string(threads), "-T",
                                                     std::to_string(int(seconds))});
          const int rc = netbench::RunWait(bench, out);
          const std::string text = netbench::ReadAll(out);
          const double tps = netbench::NumberAfter(text, "tps = ");
          const double processed = netbench::NumberAfter(text, "number of transactions actually processed: ");
          benchratio::Check(rc == 0 && tps > 0 && processed > 0 &&
                                text.find("number of failed transactions: 0") != std::string::npos,
                            "pgbench runs without failures (see " + out + ")");
          pgInvoices += (long long)processed;
          // Backends started for this round's pgbench inherit the
          // postmaster's CPUs; none stay behind.

          const double oursRate = double(ours.invoices) / elapsed;
          table.AddPair(name, "PostgreSQL", 1.0 / oursRate, 1.0 / tps);
          bestOurs[k] = std::max(bestOurs[k], oursRate);
          bestPg[k] = std::max(bestPg[k], tps);
        }
      }
      for (size_t k = 0; k < clientCounts.size(); k++) {
        if (!wanted(mode.name, cores, clientCounts[k])) continue;
        char line[200];
        const double invoices = std::max(invoicesRun[k], 1.0);
        std::snprintf(line, sizeof line, "%-8s %-10s %-8d %18.0f %18.0f %18.1f %14.1f %14.1f", mode.name,
                      cores.c_str(), clientCounts[k], bestOurs[k], bestPg[k], mainPerInvoice[k] * 1e6,
                      written[k].calls / invoices, written[k].bytes / invoices / 1024.0);
        rates.push_back(line);
      }
    }
    HoldServers(false, server, postmaster);
    char line[360];
    const std::string database = base + "/server/TARNO.QDB";
    std::error_code sizeError;
    const uintmax_t databaseBytes = std::filesystem::file_size(database, sizeError);
    std::snprintf(line, sizeof line,
                  "%s: the server's resident memory after its runs: %.0f MB (%.0f MB of its own, %.0f MB the pages "
                  "of the %.0f MB database file its reads touched through the file's mapping)",
                  mode.name, ResidentMB(server), PrivateMB(server), MappedFileMB(server, database),
                  sizeError ? 0.0 : double(databaseBytes) / 1e6);
    notes.push_back(line);

    if (mode.journal) {
      // Killed at the end of a last round of the most clients, then
      // started again: the start replays the journal from the last
      // flushed header.
      std::vector<Client> used(clients.begin(), clients.begin() + most);
      double elapsed = 0;
      const Posted last = RunOurs(used, seconds, std::min(most, 4), &elapsed);
      benchratio::Check(last.ok && last.invoices > 0, "ours: every invoice is posted whole");
      oursAll.invoices += last.invoices;
      oursAll.totals += last.totals;
      CloseConnections(connections);
      kill(server, SIGKILL);
      int status = 0;
      waitpid(server, &status, 0);
      netbench::gPeerServer = -1;
      std::rename((base + "/server/tarno.log").c_str(), (base + "/server/tarno.log.killed").c_str());
      const double before = benchratio::Now();
      server = netbench::StartTarnoServer(base, port, mode.options, &netbench::gPeerServer);
      const double replay = benchratio::Now() - before;
      const std::string log = netbench::ReadAll(base + "/server/tarno.log");
      const double entries = netbench::NumberAfter(log, "JOURNAL: finished applying ");
      std::snprintf(line, sizeof line,
                    "%s: a start after a kill at the end of the load took %.2f s, replaying %.0f journal entries "
                    "(journal %.0f MB in %d files); its journal lines:",
                    mode.name, replay, std::max(entries, 0.0), double(JournalBytes(base + "/server/journal")) / 1e6,
                    int(std::distance(std::filesystem::directory_iterator(base + "/server/journal"),
                                      std::filesystem::directory_iterator())));
      notes.push_back(line);
      std::istringstream lines(log);
      for (std::string l; std::getline(lines, l);)
        if (l.find("JOURNAL:") != std::string::npos) notes.push_back("  " + l);
      OpenConnections(connections, port);
    }

    // The server holds what its answers say.
    const uint32_t ourStock = uint32_t(kItems) * kStartStock - uint32_t(oursAll.invoices * kPiecesPerInvoice);
    serverbench::Connection& check = connections[0];
    benchratio::Check(Call(check, "InvSum", {0}) == int32_t(oursAll.invoices), "ours: one header per invoice");
    benchratio::Check(Call(check, "InvSum", {1}) == int32_t(oursAll.invoices * kRows), "ours: five rows per invoice");
    benchratio::Check(uint32_t(Call(check, "InvSum", {2})) == ourStock, "ours: the stock less what the rows took");
    benchratio::Check(uint32_t(Call(check, "InvSum", {3})) == oursAll.totals, "ours: the balances hold the totals");
    CloseConnections(connections);
    netbench::StopProcess(server);
    netbench::gPeerServer = -1;
  }

  benchratio::Check(QueryNumber(conn, "SELECT count(*) FROM inv_head") == pgInvoices,
                    "PostgreSQL: one header per invoice");
  benchratio::Check(QueryNumber(conn, "SELECT count(*) FROM inv_row") == pgInvoices * kRows,
                    "PostgreSQL: five rows per invoice");
  benchratio::Check(QueryNumber(conn, "SELECT sum(stock) FROM inv_item") ==
                        (long long)kItems * kStartStock - pgInvoices * kPiecesPerInvoice,
                    "PostgreSQL: the stock less what the rows took");
  benchratio::Check(QueryNumber(conn, "SELECT sum(balance) FROM inv_cust") ==
                        QueryNumber(conn, "SELECT coalesce(sum(total), 0) FROM inv_head"),
                    "PostgreSQL: the balances hold the totals");

  table.Print();
  std::printf("\n%-8s %-10s %-8s %18s %18s %18s %14s %14s\n", "mode", "cores", "clients", "ours invoices/s",
              "PostgreSQL inv./s", "main thread us/inv", "writes/inv", "KB written/inv");
  for (const std::string& r : rates) std::printf("%s\n", r.c_str());
  std::printf("\n");
  for (const std::string& n : notes) std::printf("%s\n", n.c_str());

  PQfinish(conn);
  netbench::StopPeers();
  std::filesystem::remove_all(folder);
  return 0;
}
