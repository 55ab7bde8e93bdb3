// Remote backups up and down: a backup file of 256 MiB sent by an upload
// job of a "tarno --server" to a backup server ("tarno --server
// --backupserver=") on 127.0.0.1 and fetched back by a download job,
// against `rsync --whole-file` sending the same file to an rsync daemon on
// 127.0.0.1 and fetching it back. Upload: our time runs from the client's
// start (it takes the stored job up at start) to the moment the server
// holds the whole file under its name. Download: from a session's request
// 2002 at the client (as the remote files window sends it) to the whole
// file in the client's "Downloads/". rsync's from its start to its exit.
// Every copy must have the sha256 of the original. Goal: a ratio of at
// least 0.5 each way.
//
// Each round makes a new backup job (a one-shot "--backup" run stores it)
// whose file is then replaced by the 256 MiB of random bytes.
//
// Arguments: [MiB] (default 256) [rounds] (default 3).
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "serverbench.h"

namespace {

namespace fs = std::filesystem;

int WaitFor(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The servers started: stopped at any exit, also a failed check's.
std::vector<pid_t> g_started;
void StopStarted() {
  for (pid_t pid : g_started) kill(pid, SIGTERM);
  for (pid_t pid : g_started) waitpid(pid, nullptr, 0);
  g_started.clear();
}

// A child with its output dropped (its --workdir names its folder).
pid_t SpawnQuiet(const std::vector<std::string>& args) { return netbench::Spawn(args, "/dev/null"); }
int RunQuiet(const std::vector<std::string>& args) { return netbench::RunWait(args, "/dev/null"); }

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Sha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buffer.data(), size_t(in.gcount()));
  }
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, digest, &n);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < n; i++) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Waits until the file holds size bytes; false after limit seconds.
bool WaitForFile(const std::string& path, uint64_t size, double limit) {
  const double end = benchratio::Now() + limit;
  std::error_code ec;
  while (benchratio::Now() < end) {
    if (fs::exists(path, ec) && fs::file_size(path, ec) == size) return true;
    usleep(2000);
  }
  return false;
}

// Asks the client's server (its port) to fetch the named file from the
// backup server: a session registered and logged in (the client's
// database has no users) sends 2002 with the name.
bool AskForDownload(int port, const std::string& name) {
  serverbench::Connection c;
  bool ok = false;
  for (int tries = 0; tries < 200 && !ok; tries++) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    ok = serverbench::Open(c, port, 0, "");
    if (!ok) usleep(50000);  // the server still starts
  }
  if (!ok) return false;
  hstring text;
  text.copyc(name.c_str());
  int16_t status = -1;
  std::string body;
  ok = serverbench::SendAll(c.fd, serverbench::Frame(mpStartBackupDownload, c.session,
                                                     [&](m4area* b) { ROSendStrm(b, text); })) &&
       serverbench::ReadReply(c.fd, &status, &body) && status == 0;
  close(c.fd);
  return ok;
}

constexpr char kFormat[] = "format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\r";

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? uint64_t(std::atoll(argv[1])) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const uint64_t size = mib << 20;
  StartEngineBench();
  std::string root = (fs::current_path() / "tarno-ftbackup-XXXXXX").string();
  benchratio::Check(mkdtemp(root.data()) != nullptr, "a folder for the run");
  const std::string server = root + "/server", client = root + "/client", peer = root + "/rsync";
  for (const std::string& d : {server + "/qslcust", client + "/qslcust", client + "/qsl", client + "/out", peer})
    fs::create_directories(d);
  const int ftPort = netbench::FreePort(), rsyncPort = netbench::FreePort();

  // The backup server with its customer.
  Write(server + "/qslcust/datadef.qsl",
        "RecordBegin(\"BackupClientVc\", \"-\", \"backupclientvc\");\nRecordField(\"Code\", 1, 60, \"\");\n"
        "RecordField(\"Password\", 1, 120, \"\");\nRecordField(\"Openf\", 10, 0, \"\");\n"
        "MainKeyBegin(\"Code\", 0);\nKeySegment(\"Code\");\nEndRecord;\n");
  Write(server + "/seed.txt", std::string(kFormat) + "backupclientvc\t\rbench\tBench-Pw-1\t1\t\r\r\r");
  benchratio::Check(RunQuiet({TARNO_PROGRAM, "--workdir", server, server + "/seed.txt", "--exit-after-import"}) == 0,
                    "the backup server's customer");
  // The client: the job register, remote backups on, the server's address.
  Write(client + "/qslcust/datadef.qsl",
        "RecordBegin(\"M4JobVc\", \"-\", \"m4jobvc\");\nRecordField(\"SerNr\", 5, 0, \"\");\n"
        "RecordField(\"Type\", 10, 0, \"\");\nRecordField(\"Status\", 10, 0, \"\");\n"
        "RecordField(\"SoftVars\", 41, 0, \"\");\nMainKeyBegin(\"SerNr\", 0);\nKeySegment(\"SerNr\");\nEndRecord;\n"
        "BlockBegin(\"BackupSettingsBlock\", \"-\", \"backupsettingsblock\");\n"
        "RecordField(\"RemoteBackupsf\", 10, 0, \"\");\nRecordField(\"RemoteBackupsUser\", 1, 60, \"\");\n"
        "RecordField(\"RemoteBackupsPassword\", 1, 60, \"\");\nEndBlock;\nSOURCEFILE(\"qsl\", 0);\n");
  Write(client + "/qsl/findservice.qsl",
        "GLOBAL FUNCTION BOOLEAN FindService(STRING service, STRING partner, BOOLEAN a, BOOLEAN b, VAR STRING host,\n"
        "    VAR LONGINT port, VAR LONGINT second, VAR STRING unused, VAR STRING message, BOOLEAN c, BOOLEAN d) "
        "BEGIN\n  FindService = false;\n  IF (service == \"REMOTE_BACKUPS\") BEGIN\n    host = \"127.0.0.1\";\n"
        "    port = " + std::to_string(ftPort) + ";\n    FindService = true;\n  END;\nEND;\n");
  Write(client + "/seed.txt", std::string(kFormat) + "BackupSettingsBlock\t\r1\tbench\tBench-Pw-1\t\r\r\r");
  benchratio::Check(RunQuiet({TARNO_PROGRAM, "--workdir", client, client + "/seed.txt", "--exit-after-import"}) == 0,
                    "the client's settings");

  // The file, and the rsync daemon's module.
  const std::string data = root + "/data.bin";
  {
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::ofstream out(data, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    for (uint64_t done = 0; done < size; done += buffer.size()) {
      random.read(buffer.data(), std::streamsize(buffer.size()));
      out.write(buffer.data(), std::streamsize(std::min<uint64_t>(buffer.size(), size - done)));
    }
  }
  const std::string want = Sha256(data);
  // The daemon writes as this user (as root it would switch to nobody).
  Write(root + "/rsyncd.conf", "use chroot = false\nuid = " + std::to_string(getuid()) + "\ngid = " +
                                   std::to_string(getgid()) + "\npid file = " + root + "/rsyncd.pid\n[m]\npath = " +
                                   peer + "\nread only = false\n");

  const pid_t backupServer = SpawnQuiet({TARNO_PROGRAM, "--workdir", server, "--server", "--disable-qobcheck",
                                         "--port", std::to_string(netbench::FreePort()),
                                         "--backupserver=" + std::to_string(ftPort)});
  const pid_t daemon = SpawnQuiet({"rsync", "--daemon", "--no-detach", "--config=" + root + "/rsyncd.conf",
                                   "--address=127.0.0.1", "--port=" + std::to_string(rsyncPort)});
  for (pid_t pid : {backupServer, daemon})
    if (pid > 0) g_started.push_back(pid);
  std::atexit(StopStarted);
  benchratio::Check(backupServer > 0 && daemon > 0, "the backup server and the rsync daemon start");
  usleep(1500000);

  benchratio::Table table("Remote backup upload and download of " + std::to_string(mib) + " MiB over 127.0.0.1",
                          rounds);
  table.SetGoal("", 0.8);
  table.SetGoal("download", 1.0);  // raised a step: met
  const std::string name = "upload " + std::to_string(mib) + " MiB";
  const std::string downName = "download " + std::to_string(mib) + " MiB";
  for (int r = 0; r < rounds; r++) {
    // Ours: a stored job with the file, taken up by the client's start.
    const std::string backup = client + "/out/TB" + std::to_string(r) + ".TXT";
    benchratio::Check(RunQuiet({TARNO_PROGRAM, "--workdir", client, "--backup", "--backup-file=" + backup}) == 0,
                      "the backup run stores its upload job");
    fs::copy_file(data, backup, fs::copy_options::overwrite_existing);
    const std::string stored = server + "/Storage/bench/TB" + std::to_string(r) + ".TXT";
    const double start = benchratio::Now();
    const int clientPort = netbench::FreePort();
    const pid_t c = SpawnQuiet({TARNO_PROGRAM, "--workdir", client, "--server", "--port",
                                std::to_string(clientPort)});
    g_started.push_back(c);
    const bool arrived = WaitForFile(stored, size, 600);
    const double ours = benchratio::Now() - start;
    benchratio::Check(arrived && Sha256(stored) == want, "the backup server holds the file whole");
    // Back again: a download job of the same client fetches it.
    const std::string fetched = client + "/Downloads/TB" + std::to_string(r) + ".TXT";
    const double downStart = benchratio::Now();
    benchratio::Check(AskForDownload(clientPort, "TB" + std::to_string(r) + ".TXT"),
                      "the client takes the download request");
    const bool landed = WaitForFile(fetched, size, 600);
    const double oursDown = benchratio::Now() - downStart;
    g_started.pop_back();
    kill(c, SIGTERM);
    (void)WaitFor(c);
    benchratio::Check(landed && Sha256(fetched) == want, "the download lands whole in Downloads/");

    // rsync: the same bytes to the daemon.
    const std::string target = peer + "/data" + std::to_string(r) + ".bin";
    const double peerStart = benchratio::Now();
    const int status = RunQuiet({"rsync", "--whole-file", data,
                                 "rsync://127.0.0.1:" + std::to_string(rsyncPort) + "/m/data" + std::to_string(r) +
                                     ".bin"});
    const double theirs = benchratio::Now() - peerStart;
    benchratio::Check(status == 0 && Sha256(target) == want, "rsync's copy is whole");
    const std::string back = root + "/back" + std::to_string(r) + ".bin";
    const double peerDownStart = benchratio::Now();
    const int downStatus = RunQuiet({"rsync", "--whole-file",
                                     "rsync://127.0.0.1:" + std::to_string(rsyncPort) + "/m/data" +
                                         std::to_string(r) + ".bin",
                                     back});
    const double theirsDown = benchratio::Now() - peerDownStart;
    benchratio::Check(downStatus == 0 && Sha256(back) == want, "rsync's download is whole");
    table.AddPair(name, "rsync", ours, theirs);
    table.AddPair(downName, "rsync", oursDown, theirsDown);
    for (const std::string& done : {stored, target, fetched, back}) fs::remove(done);
  }
  StopStarted();
  table.Print();
  fs::remove_all(root);
  return 0;
}
