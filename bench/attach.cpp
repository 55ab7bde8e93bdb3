// Attachment files between two processes: a 50 MiB file attached by this
// program as the client of a server tarno (started here on a temporary
// folder) over 127.0.0.1 and fetched back: the synchronous upload
// (request 2030 blocks while the caller waits), the idle download (request
// 50 segments) and the background transfers (the idle pass moving blocks).
// The peer: curl putting the same file to nginx-light (WebDAV PUT) and
// getting it back (GET), nginx started here in a temporary folder. Ratio =
// curl's time / ours per direction. Beside it the local store and read of
// the attachment file against `cp` of the same file. Every transfer is
// checked byte for byte. Rounds alternate.
//
//   bench_attach [MiB]
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "recordsbench.h"
#include "client/m4client.h"
#include "client/m4outstanding.h"
#include "impex/i4attach.h"
#include "impex/i4filetransfer.h"
#include "impex/i4transfile.h"

namespace {

constexpr const char kDataDef[] =
    "RecordBegin(\"Attach2Vc\", \"-\", \"attach2vc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"FileName\", 1, 60, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool SameFile(const std::string& path, const std::string& data) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && size_t(st.st_size) == data.size() && Read(path) == data;
}

int Run(const std::string& command) { return std::system(command.c_str()); }

void RunTransfers() {
  while (FileTransfer::Running() > 0) (void)FileTransfer::PollOnIdle();
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = std::max(argc > 1 ? std::atoi(argv[1]) : 50, 1);
  if (Run("command -v curl >/dev/null && command -v nginx >/dev/null") != 0) {
    std::printf("attach: curl and nginx-light are needed (scripts/packages.txt)\n");
    return 1;
  }
  StartEngineBench();
  const std::string folder = std::filesystem::temp_directory_path() / ("bench_attach_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder + "/server/qslcust");
  std::filesystem::create_directories(folder + "/client/Attach");
  std::filesystem::create_directories(folder + "/dav");
  std::ofstream(folder + "/server/qslcust/datadef.qsl", std::ios::binary) << kDataDef;
  DeclareRegister("Attach2Vc", {{"SerNr", M4Long, 0}, {"FileName", M4Str, 60}}, {{"SerNr"}});
  recordsbench::CreateOursDb(folder, 4'000'000);

  std::string data(size_t(mib) << 20, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = char((i * 131 + i / 4093) & 0xFF);
  const std::string source = folder + "/source.bin";
  std::ofstream(source, std::ios::binary) << data;

  const int port = netbench::FreePort();
  pid_t server = netbench::StartTarnoServer(folder, port);
  netbench::UseAsClient();
  benchratio::Check(ConnectToServer("127.0.0.1", port, 5), "the client connects");
  SetCompanyProgMode(2, 3);
  SetThreadCompno(2);

  const int peer = netbench::FreePort();
  std::ofstream(folder + "/nginx.conf")
      << "worker_processes 1;\ndaemon off;\npid " << folder << "/nginx.pid;\nerror_log " << folder
      << "/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n client_max_body_size 0;\n"
      << " client_body_temp_path " << folder << "/dav;\n proxy_temp_path " << folder << ";\n fastcgi_temp_path "
      << folder << ";\n uwsgi_temp_path " << folder << ";\n scgi_temp_path " << folder << ";\n server {\n"
      << "  listen 127.0.0.1:" << peer << ";\n  root " << folder << "/dav;\n  dav_methods PUT DELETE;\n"
      << "  create_full_put_path on;\n }\n}\n";
  pid_t nginx =
      netbench::Spawn({"nginx", "-p", folder, "-c", folder + "/nginx.conf"}, folder + "/nginx.out", "/dev/null");
  benchratio::Check(nginx > 0, "nginx starts");
  for (int i = 0; i < 500 && !netbench::PortAnswers(peer); i++) usleep(20000);
  const std::string url = "http://127.0.0.1:" + std::to_string(peer) + "/file.bin";

  benchratio::Table table("a " + std::to_string(mib) + " MiB attachment over 127.0.0.1 (time per file)");
  // Goals raised a step where they were met.
  for (const char* name : {"upload/synchronous", "upload/background", "download/idle", "download/background"})
    table.SetGoal(name, 1.0);
  table.SetGoal("local/store", 0.8);
  table.SetGoal("local/read", 1.0);

  // The attachment header of a stored upload: 0, 0, size, -1.
  std::string header(16, '\0');
  for (int i = 0; i < 4; i++) {
    header[size_t(8 + i)] = char((data.size() >> (8 * i)) & 0xFF);
    header[size_t(12 + i)] = char(0xFF);
  }
  for (int round = 0; round < benchratio::kRounds; round++) {
    const std::string r = std::to_string(round);
    // The peer: PUT and GET by curl.
    double t = benchratio::Now();
    benchratio::Check(Run("curl -s -f -T " + source + " " + url) == 0, "curl uploads");
    const double curlUp = benchratio::Now() - t;
    benchratio::Check(SameFile(folder + "/dav/file.bin", data), "nginx holds the file");
    t = benchratio::Now();
    benchratio::Check(Run("curl -s -f -o " + folder + "/curl.back " + url) == 0, "curl downloads");
    const double curlDown = benchratio::Now() - t;
    benchratio::Check(SameFile(folder + "/curl.back", data), "curl's copy is equal");
    std::filesystem::remove(folder + "/curl.back");
    std::filesystem::remove(folder + "/dav/file.bin");

    // Ours: the synchronous upload and the idle download.
    const std::string syncName = "SYNC" + r;
    t = benchratio::Now();
    benchratio::Check(SendTrans2File(source, syncName) > 0, "the synchronous upload");
    const double syncUp = benchratio::Now() - t;
    benchratio::Check(SameFile(folder + "/server/Attach/" + syncName, header + data), "the server holds the file");
    const std::string idleBack = folder + "/idle.back";
    t = benchratio::Now();
    benchratio::Check(GetTransFile(idleBack, syncName, false) == 0, "the idle download starts");
    while (!GetTransFileSeg(syncName, false)) {
    }
    const double idleDown = benchratio::Now() - t;
    benchratio::Check(SameFile(idleBack, data), "the idle download is equal");
    std::filesystem::remove(idleBack);

    // Ours: background transfers moved by the idle pass.
    const std::string bgName = "BG" + r;
    t = benchratio::Now();
    new FileTransfer(bgName, source, FileTransfer::kUpload, 2, false);
    RunTransfers();
    const double bgUp = benchratio::Now() - t;
    const std::string bgBack = folder + "/bg.back";
    t = benchratio::Now();
    new FileTransfer(bgName, bgBack, FileTransfer::kDownload, 2, false);
    RunTransfers();
    const double bgDown = benchratio::Now() - t;
    benchratio::Check(SameFile(bgBack, data), "the background download is equal");
    std::filesystem::remove(bgBack);
    std::filesystem::remove(folder + "/server/Attach/" + syncName);
    std::filesystem::remove(folder + "/server/Attach/" + bgName);

    table.AddPair("upload/synchronous", "curl+nginx", syncUp, curlUp);
    table.AddPair("upload/background", "curl+nginx", bgUp, curlUp);
    table.AddPair("download/idle", "curl+nginx", idleDown, curlDown);
    table.AddPair("download/background", "curl+nginx", bgDown, curlDown);

    // The local store and read of the attachment file against cp.
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(folder + "/client");
    const std::string localName = "LOCAL" + r;
    t = benchratio::Now();
    benchratio::Check(LocalTrans2File(source, localName) > 0, "the local store");
    const double store = benchratio::Now() - t;
    t = benchratio::Now();
    benchratio::Check(LocalGetTransFile(folder + "/local.back", localName), "the local read");
    const double read = benchratio::Now() - t;
    benchratio::Check(SameFile(folder + "/local.back", data), "the local read is equal");
    std::filesystem::current_path(cwd);
    t = benchratio::Now();
    benchratio::Check(Run("cp " + source + " " + folder + "/cp.copy") == 0, "cp copies");
    const double cp = benchratio::Now() - t;
    t = benchratio::Now();
    benchratio::Check(Run("cp " + folder + "/cp.copy " + folder + "/cp.back") == 0, "cp copies back");
    const double cpBack = benchratio::Now() - t;
    table.AddPair("local/store", "cp", store, cp);
    table.AddPair("local/read", "cp", read, cpBack);
    for (const char* f : {"/local.back", "/cp.copy", "/cp.back"}) std::filesystem::remove(folder + f);
    std::filesystem::remove(folder + "/client/Attach/" + localName);
  }
  table.Print();
  kill(nginx, SIGTERM);
  waitpid(nginx, nullptr, 0);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::filesystem::remove_all(folder);
  return 0;
}
