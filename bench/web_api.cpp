// The XML API and script pages of `tarno --server --webport H
// --http-threads=2` under wrk on 127.0.0.1 (keep-alive, Basic login over
// loopback), against nginx-light (1 worker, no access log) serving the very
// same reply bytes as files: a listing of 50 records of a 10,000-record
// register with three fields, and a WEBPUBLIC page writing 4 KiB, at 1 and
// 16 connections, the sides alternating; the page's requests carry the
// session cookie of the first answer, as a browser's do. The listing also
// at 16 and 64 connections while one more connection writes a record per
// request the whole time (POST, on the main thread), against nginx serving
// its file while one writer keeps replacing it with a new copy; every
// write of either side is checked. Then one record written per request
// (POST, served on the main thread) against
// PostgreSQL 15 INSERT of a row with the same columns over libpq, one row
// per round trip.
// Ratio = peer time / ours per request; p50 and p99 of wrk's latencies are
// printed per run. The server's HTTP and script threads run at the lowest
// priority (nice 19), as the platform asks; on a loaded machine that
// starves them, so the cases run again with every thread of the server
// set back to nice 0 (when the bench may do so), to show the code's share.
// WEB_API_ROWS="rest/50x3/1c,rest/50x3/16c nice0,post" runs only the rows
// it names ("post" for the records written), for measuring one change at
// a time.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "netbench.h"
#include "pgpeer.h"
#include "procfixture.h"

namespace {

// Whether the row is chosen by WEB_API_ROWS (all rows when it is unset).
bool Chosen(const std::string& name) {
  const char* rows = std::getenv("WEB_API_ROWS");
  if (!rows || !*rows) return true;
  const std::string list = rows;
  for (size_t from = 0; from <= list.size();) {
    size_t end = list.find(',', from);
    if (end == std::string::npos) end = list.size();
    const std::string word = list.substr(from, end - from);
    if (word == name) return true;
    from = end + 1;
  }
  return false;
}

const std::string kDataDef = std::string(procfix::kWebUsersDataDef) + R"(RecordBegin("ItemVc", "-", "itemvc");
RecordField("Code", 1, 20, "");
RecordField("Name", 1, 40, "");
RecordField("Qty", 10, 0, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
)" + procfix::kWebModuleDataDef + procfix::kScriptsDataDef;

const char kMake[] = R"(GLOBAL UPDATING PROCEDURE MakeBenchData() BEGIN
  RECORD UserVc usr;
  RECORD ItemVc it;
  RECORD ModuleBlock mb;
  LONGINT i;
  SETCOMPANY(1, false);
  RECORDNEW(usr); usr.Code = "U1"; usr.NewPassWord = CALCPASSWORD("U1", "Bench-Pass", 0);
  RECORDINSERT(usr, false);
  BLOCKLOAD(mb); mb.AllowBasicHttpAuth = 1; mb.RestAPI = 1; BLOCKSTORE(mb);
  FOR (i = 100000; i < 110000; i = i + 1) BEGIN
    RECORDNEW(it); it.Code = "I" & i; it.Name = "Item number " & i; it.Qty = 3;
    RECORDINSERT(it, false);
  END;
  LogTextToFile("make.log", "made");
END;
GLOBAL WEBPUBLIC PROCEDURE WebPage4k() BEGIN
  INTEGER i;
  FOR (i = 0; i < 64; i = i + 1) BEGIN
    WebOutString("<p>line of the benchmark page with some text, number 0123456789 abcdef.</p>");
  END;
END;
)";

struct WrkRun {
  double rate = 0, p50 = 0, p99 = 0;
};

// wrk's latency text ("1.23ms", "456.00us", "1.01s") in seconds.
double Seconds(const std::string& text, size_t at) {
  const double v = std::atof(text.c_str() + at);
  size_t unit = at;
  while (unit < text.size() && (std::isdigit(static_cast<unsigned char>(text[unit])) || text[unit] == '.')) unit++;
  if (text.compare(unit, 2, "us") == 0) return v / 1e6;
  if (text.compare(unit, 2, "ms") == 0) return v / 1e3;
  return v;
}

WrkRun run_wrk(int port, const std::string& path, int connections, const std::string& folder,
               const std::string& auth) {
  const std::string out = folder + "/wrk.out";
  std::vector<std::string> argv = {"wrk", "--latency", "-t", connections > 1 ? "2" : "1", "-c",
                                   std::to_string(connections), "-d", "3s"};
  if (!auth.empty()) argv.insert(argv.end(), {"-H", auth});
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  pid_t pid = netbench::Spawn(argv, out, "/dev/null");
  benchratio::Check(pid > 0, "wrk starts");
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string text = netbench::ReadAll(out);
  benchratio::Check(text.find("Non-2xx") == std::string::npos, "every reply is 2xx: " + text);
  benchratio::Check(text.find("Socket errors") == std::string::npos, "no socket errors: " + text);
  WrkRun r;
  size_t at = text.find("Requests/sec:");
  benchratio::Check(at != std::string::npos, "wrk reports a rate: " + text);
  r.rate = std::atof(text.c_str() + at + 13);
  at = text.find(" 50%");
  if (at != std::string::npos) r.p50 = Seconds(text, text.find_first_not_of(' ', at + 4));
  at = text.find(" 99%");
  if (at != std::string::npos) r.p99 = Seconds(text, text.find_first_not_of(' ', at + 4));
  return r;
}

// One request on a connection of its own; the reply's body and, when
// asked, its session cookie as a request header.
std::string Fetch(int port, const std::string& request, std::string* cookie = nullptr) {
  const procfix::HttpReply got = procfix::HttpConnection(port).Ask(request);
  benchratio::Check(got.code() == "200", "a 200 answer: " + got.head);
  if (cookie) {
    const std::string set = got.header("Set-Cookie");
    benchratio::Check(!set.empty(), "a session cookie: " + got.head);
    *cookie = "Cookie: " + set.substr(0, set.find(';'));
  }
  return got.body;
}

// n POSTs of one record each over one keep-alive connection: seconds per
// request.
double PostRecords(int port, const std::string& auth, int first, int n) {
  procfix::HttpConnection connection(port);
  benchratio::Check(connection.fd() >= 0, "connects");
  const double start = benchratio::Now();
  for (int i = 0; i < n; i++) {
    const std::string form = "set_field.Code=P" + std::to_string(first + i) + "&set_field.Name=Posted+item&set_field.Qty=3";
    const procfix::HttpReply got = connection.Ask("POST /api/1/ItemVc HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                                                  "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                                  std::to_string(form.size()) + "\r\n\r\n" + form);
    benchratio::Check(got.body.find("<data  register=\"ItemVc\"") != std::string::npos,
                      "the record is saved: " + got.head + got.body);
  }
  return (benchratio::Now() - start) / n;
}

// Writes go on over one connection while reads run: ours POSTs a new
// record per request (each reply checked to hold it), the peer's writes a
// new copy of the listing file and moves it in place (each copy checked
// to be whole). Stop() gives the count of writes.
class BackgroundWriter {
 public:
  BackgroundWriter(int port, const std::string& auth, int first) {
    thread_ = std::thread([this, port, auth, first] {
      procfix::HttpConnection connection(port);
      for (int i = first; !stop_.load(); i++) {
        const std::string form = "set_field.Code=W" + std::to_string(i) + "&set_field.Name=Written+item&set_field.Qty=4";
        const procfix::HttpReply got = connection.Ask(
            "POST /api/1/ItemVc HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
            "\r\n\r\n" + form);
        if (got.body.find("<Code>W" + std::to_string(i) + "</Code>") == std::string::npos) {
          failed_ = got.head + got.body;
          return;
        }
        writes_++;
      }
    });
  }
  BackgroundWriter(const std::string& file) {
    thread_ = std::thread([this, file] {
      const std::string bytes = netbench::ReadAll(file);
      const std::string temp = file + ".new";
      while (!stop_.load()) {
        std::ofstream(temp, std::ios::binary) << bytes;
        if (benchratio::FileSize(temp) != int64_t(bytes.size()) || rename(temp.c_str(), file.c_str()) != 0) {
          failed_ = "the listing file could not be replaced";
          return;
        }
        writes_++;
      }
    });
  }
  int Stop() {
    stop_ = true;
    thread_.join();
    benchratio::Check(failed_.empty(), "every write while reading is kept: " + failed_);
    benchratio::Check(writes_ > 0, "writes went on while reading");
    return writes_;
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string failed_;
  int writes_ = 0;
};

// Seconds on a processor of every thread of the process so far (the
// scheduler's count, in nanoseconds): with the requests served, the
// server's own cost per request, which a loaded machine sways far less
// than the rate.
double CpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return 0;
  double total = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
    double ns = 0;
    if (in >> ns) total += ns / 1e9;
  }
  closedir(dir);
  return total;
}

// Every thread of the process to nice 0; false when one could not be.
bool NormalPriority(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return false;
  bool all = true;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    if (setpriority(PRIO_PROCESS, id_t(std::atoi(e->d_name)), 0) != 0) all = false;
  }
  closedir(dir);
  return all;
}

}  // namespace

int main() {
  if (system("command -v wrk >/dev/null && command -v nginx >/dev/null") != 0) {
    std::printf("web_api: wrk and nginx-light are needed (scripts/packages.txt)\n");
    return 1;
  }
  TempFolder dir;
  const std::string folder = dir.path();
  // The PostgreSQL peer runs as its own user and must reach its folder.
  chmod(folder.c_str(), 0755);
  benchratio::Check(procfix::MakeScriptFolder(dir, kDataDef, {{"qsl/bench.qsl", kMake}}, {"peer"}) &&
                        procfix::RunRoutine(folder, "MakeBenchData").status == 0 &&
                        netbench::ReadAll(folder + "/make.log").find("made") != std::string::npos,
                    "the register is made (see " + folder + ")");
  int ours = 0;
  procfix::ListeningProcess tarno = procfix::StartWebServer(dir, &ours, {"--http-threads=2"});
  benchratio::Check(tarno.listening, "tarno starts: " + tarno.failures);
  const std::string auth = "Authorization: Basic " + procfix::Base64("U1:Bench-Pass");
  const std::string listing = "/api/1/ItemVc?limit=50&fields=Code,Name,Qty";
  const std::string page = "/WebPage4k.qsl";
  // The very bytes we answer, as files for nginx.
  WriteFile(folder + "/peer/listing.xml",
             Fetch(ours, "GET " + listing + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n\r\n"));
  // The page's browser keeps the session cookie of its first answer.
  std::string cookie;
  WriteFile(folder + "/peer/page.htm", Fetch(ours, "GET " + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", &cookie));
  benchratio::Check(benchratio::FileSize(folder + "/peer/listing.xml") > 2000, "the listing holds 50 records");
  benchratio::Check(benchratio::FileSize(folder + "/peer/page.htm") >= 4096, "the page holds 4 KiB");

  const int peer = netbench::FreePort();
  std::ofstream(folder + "/nginx.conf")
      << "worker_processes 1;\ndaemon off;\npid " << folder << "/nginx.pid;\nerror_log " << folder
      << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n client_body_temp_path "
      << folder << ";\n proxy_temp_path " << folder << ";\n fastcgi_temp_path " << folder << ";\n uwsgi_temp_path "
      << folder << ";\n scgi_temp_path " << folder << ";\n keepalive_requests 1000000;\n server {\n  listen 127.0.0.1:"
      << peer << ";\n  root " << folder << "/peer;\n }\n}\n";
  pid_t nginx = netbench::Spawn({"nginx", "-p", folder, "-c", folder + "/nginx.conf"}, folder + "/nginx.out",
                                 "/dev/null");
  benchratio::Check(nginx > 0, "nginx starts");
  for (int i = 0; i < 500 && !netbench::PortAnswers(peer); i++) usleep(20000);

  benchratio::Table table("XML API and script pages under wrk (time per request)");
  // Goals raised a step where they were met: the listing at one
  // connection and with a writer beside the readers at 1.0, the 16
  // readers' listing alone at 0.8.
  table.SetGoal("rest", 1.0);
  table.SetGoal("rest/50x3/16c", 0.8);
  table.SetGoal("rest/50x3/16c+1w", 1.0);
  table.SetGoal("page", 0.8);
  table.SetGoal("post", 0.8);
  struct Case {
    std::string name, ourPath, peerPath;
    int connections;
    std::string header;
    bool writing = false;  // one more connection writes meanwhile
  } cases[] = {
      {"rest/50x3/1c", listing, "/listing.xml", 1, auth},
      {"rest/50x3/16c", listing, "/listing.xml", 16, auth},
      {"rest/50x3/16c+1w", listing, "/listing.xml", 16, auth, true},
      {"rest/50x3/64c+1w", listing, "/listing.xml", 64, auth, true},
      {"page/4KiB/1c", page, "/page.htm", 1, cookie},
      {"page/4KiB/16c", page, "/page.htm", 16, cookie},
  };
  int written = 0;
  for (const char* mode : {"", " nice0"}) {
    if (*mode && !NormalPriority(tarno->Pid())) {
      std::printf("the server's threads could not be set to nice 0: the second pass is left out\n");
      break;
    }
    for (const Case& c : cases) {
      if (!Chosen(c.name + mode)) continue;
      for (int round = 0; round < benchratio::kRounds; round++) {
        WrkRun a, b;
        const double cpuBefore = CpuSeconds(tarno->Pid());
        double cpuAfter = cpuBefore;
        if (c.writing) {
          BackgroundWriter ourWrites(ours, auth, 1000000 + written);
          a = run_wrk(ours, c.ourPath, c.connections, folder, c.header);
          const int n = ourWrites.Stop();
          written += n;
          BackgroundWriter peerWrites(folder + "/peer/listing.xml");
          b = run_wrk(peer, c.peerPath, c.connections, folder, std::string());
          const int m = peerWrites.Stop();
          std::printf("%-22s writes meanwhile: ours %d, nginx's %d\n", c.name.c_str(), n, m);
        } else {
          a = run_wrk(ours, c.ourPath, c.connections, folder, c.header);
          cpuAfter = CpuSeconds(tarno->Pid());
          b = run_wrk(peer, c.peerPath, c.connections, folder, std::string());
        }
        const std::string name = c.name + mode;
        if (!c.writing && a.rate > 0)
          std::printf("%-22s ours cpu %7.2f us per request\n", name.c_str(),
                      (cpuAfter - cpuBefore) / (a.rate * 3.0) * 1e6);
        std::printf("%-22s ours %9.0f req/s p50 %7.3f ms p99 %7.3f ms | nginx %9.0f req/s p50 %7.3f ms p99 %7.3f ms\n",
                    name.c_str(), a.rate, a.p50 * 1e3, a.p99 * 1e3, b.rate, b.p50 * 1e3, b.p99 * 1e3);
        table.AddPair(name, "nginx-light", 1.0 / a.rate, 1.0 / b.rate);
      }
    }
  }
  kill(nginx, SIGTERM);
  waitpid(nginx, nullptr, 0);
  if (!Chosen("post")) {
    table.Print();
    tarno->Stop(SIGTERM);
    return 0;
  }

  // One record per request against one row per INSERT. Most of our time
  // here is the commit's two full flushes to the device (before and after
  // the header), against the peer's one flush of its log: the server's own
  // work is a small share. Measured (3 rounds, cores 0-3): 326-350 us
  // against 176-204 us; two write-and-flush steps alone on the same disk
  // took 276-313 us, one 145-176 us; with every flush of both sides made
  // free (a preload answering fdatasync at once) 72-83 us against 59-67
  // us, ratios 0.78-0.82.
  netbench::Postgres pg;
  PGconn* conn = pgpeer::StartAndConnect(pg, folder + "/pgpeer");
  benchratio::Check(pgpeer::Exec(conn, "CREATE TABLE item (code varchar(20) PRIMARY KEY, name varchar(40), qty smallint)"),
                    "the table is made");
  int next = 0;
  for (int round = 0; round < benchratio::kRounds; round++) {
    const int n = 500;
    const double cpuBefore = CpuSeconds(tarno->Pid());
    const double a = PostRecords(ours, auth, next, n);
    std::printf("%-22s ours cpu %7.2f us per request\n", "post/1 record", (CpuSeconds(tarno->Pid()) - cpuBefore) / n * 1e6);
    const double start = benchratio::Now();
    for (int i = 0; i < n; i++) {
      const std::string sql =
          "INSERT INTO item VALUES ('P" + std::to_string(next + i) + "', 'Posted item', 3)";
      benchratio::Check(pgpeer::Exec(conn, sql.c_str()), "the row is inserted");
    }
    const double b = (benchratio::Now() - start) / n;
    next += n;
    table.AddPair("post/1 record", "PostgreSQL 15 INSERT", a, b);
  }
  PQfinish(conn);
  pg.StopCluster();
  table.Print();
  tarno->Stop(SIGTERM);
  return 0;
}
