// Static files and template pages served by `tarno --server --webport H
// --http-threads=4` against nginx-light (1 worker, no access log) serving
// the same folder, under wrk on 127.0.0.1, the sides alternating: a 612-byte
// and a 64 KiB file with keep-alive at 1 and 64 connections, the 612-byte
// file with "Connection: close" (a new connection per request), a 100 MiB
// file, and a 4 KiB template page with 20 markers against its output
// served by nginx. Ratio = nginx time / ours per request; a run whose
// replies are not all 2xx fails the benchmark.
//
// With --equal-priority every thread of the server is set to the priority
// nginx runs at once it has started: the HTTP threads otherwise run at the
// lowest priority, which on a loaded machine weighs more than the code.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "netbench.h"

namespace {

struct WrkResult {
  double rate = 0;
};

double run_wrk(int port, const std::string& path, int connections, const std::string& folder, bool close,
               const char* duration) {
  std::string out = folder + "/wrk.out";
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  std::vector<std::string> argv = {"wrk", "-t", connections > 1 ? "2" : "1", "-c", std::to_string(connections),
                                   "-d", duration};
  if (close) {
    argv.push_back("-H");
    argv.push_back("Connection: close");
  }
  argv.push_back(url);
  pid_t pid = netbench::Spawn(argv, out, "/dev/null");
  benchratio::Check(pid > 0, "wrk starts");
  int status = 0;
  waitpid(pid, &status, 0);
  std::string text = netbench::ReadAll(out);
  benchratio::Check(text.find("Non-2xx") == std::string::npos, "every reply is 2xx: " + text);
  size_t at = text.find("Requests/sec:");
  benchratio::Check(at != std::string::npos, "wrk reports a rate: " + text);
  return std::atof(text.c_str() + at + 13);
}

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Sets every thread of a process to the calling process's priority;
// returns how many were changed.
int equal_priority(pid_t pid) {
  const int nice = getpriority(PRIO_PROCESS, 0);
  int changed = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(tasks.c_str())) {
    while (dirent* e = readdir(d)) {
      const int tid = std::atoi(e->d_name);
      if (tid > 0 && setpriority(PRIO_PROCESS, id_t(tid), nice) == 0) changed++;
    }
    closedir(d);
  }
  return changed;
}

}  // namespace

int main(int argc, char** argv) {
  const bool equal = argc > 1 && std::string(argv[1]) == "--equal-priority";
  if (system("command -v wrk >/dev/null && command -v nginx >/dev/null") != 0) {
    std::printf("web_static: wrk and nginx-light are needed (scripts/packages.txt)\n");
    return 1;
  }
  char pattern[] = "/tmp/tarno-web-static-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string web = folder + "/web";
  mkdir(web.c_str(), 0755);
  std::string small = "<!DOCTYPE html>\n<html><body>\n";
  while (small.size() < 596) small += "<p>filler text of the benchmark page.</p>\n";
  small.resize(596, '.');
  small += "\n</body></html>\n";
  write_file(web + "/small.txt", small);
  write_file(web + "/mid.txt", std::string(64 * 1024, 'm'));
  {
    std::ofstream big(web + "/big.bin", std::ios::binary);
    std::string block(1 << 20, 'b');
    for (int i = 0; i < 100; i++) big << block;
  }
  // A 4 KiB page with 20 markers (empty mail-view variables), and its
  // output as a plain file for nginx.
  std::string page, output;
  for (int i = 0; i < 20; i++) {
    const std::string text(190, char('a' + i % 26));
    page += text + "$SUBJECT_FIELD\n";
    output += text + "\n";
  }
  write_file(web + "/page.htm", page);
  write_file(web + "/page_out.htm", output);

  const int port = netbench::FreePort(), ours = netbench::FreePort();
  pid_t tarno = netbench::Spawn({TARNO_PROGRAM, "--workdir", folder, "--server", "--port", std::to_string(port),
                                 "--webport", std::to_string(ours), "--http-threads=4"},
                                folder + "/tarno.out", "/dev/null");
  benchratio::Check(tarno > 0, "tarno starts");
  const int peer = netbench::FreePort();
  std::ofstream(folder + "/nginx.conf")
      << "worker_processes 1;\ndaemon off;\npid " << folder << "/nginx.pid;\nerror_log " << folder
      << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n client_body_temp_path "
      << folder << ";\n proxy_temp_path " << folder << ";\n fastcgi_temp_path " << folder << ";\n uwsgi_temp_path "
      << folder << ";\n scgi_temp_path " << folder << ";\n keepalive_requests 1000000;\n server {\n  listen 127.0.0.1:"
      << peer << ";\n  root " << web << ";\n }\n}\n";
  pid_t nginx = netbench::Spawn({"nginx", "-p", folder, "-c", folder + "/nginx.conf"}, folder + "/nginx.out",
                                 "/dev/null");
  benchratio::Check(nginx > 0, "nginx starts");
  // A loaded machine may take a while to start the server.
  for (int i = 0; i < 3000 && !(netbench::PortAnswers(peer) && netbench::PortAnswers(ours)); i++) usleep(20000);
  if (equal) {
    // The HTTP threads start with the first requests.
    (void)run_wrk(ours, "/small.txt", 8, folder, false, "1s");
    std::printf("web_static: %d server threads set to nginx's priority\n", equal_priority(tarno));
  }

  benchratio::Table table(equal ? "Web files under wrk (time per request), server threads at nginx's priority"
                                : "Web files under wrk (time per request)");
  // Goals raised a step where they were met.
  table.SetGoal("keepalive", 1.0);
  table.SetGoal("close", 1.0);
  table.SetGoal("file100M", 1.0);
  table.SetGoal("template", 1.0);
  struct Case {
    std::string name, ourPath, peerPath;
    int connections;
    bool close;
    const char* duration;
  } cases[] = {
      {"keepalive/612B/1c", "/small.txt", "/small.txt", 1, false, "3s"},
      {"keepalive/612B/64c", "/small.txt", "/small.txt", 64, false, "3s"},
      {"keepalive/64KiB/1c", "/mid.txt", "/mid.txt", 1, false, "3s"},
      {"keepalive/64KiB/64c", "/mid.txt", "/mid.txt", 64, false, "3s"},
      {"close/612B/1c", "/small.txt", "/small.txt", 1, true, "3s"},
      {"file100M/1c", "/big.bin", "/big.bin", 1, false, "5s"},
      {"template/4KiB/1c", "/page.htm", "/page_out.htm", 1, false, "3s"},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < benchratio::kRounds; round++) {
      const double a = run_wrk(ours, c.ourPath, c.connections, folder, c.close, c.duration);
      const double b = run_wrk(peer, c.peerPath, c.connections, folder, c.close, c.duration);
      table.AddPair(c.name, "nginx-light", 1.0 / a, 1.0 / b);
    }
  }
  table.Print();
  kill(nginx, SIGTERM);
  waitpid(nginx, nullptr, 0);
  kill(tarno, SIGTERM);
  waitpid(tarno, nullptr, 0);
  std::string rm = "rm -rf " + folder;
  (void)!system(rm.c_str());
  return 0;
}
