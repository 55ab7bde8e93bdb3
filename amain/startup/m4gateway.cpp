#include "startup/m4gateway.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>

#include "base/hstring.h"
#include "base/m4fds.h"
#include "base/m4filelock.h"
#include "base/m4process.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "mail/n4mailthreads.h"
#include "platform/osfiles.h"
#include "platform/osprocess.h"
#include "base/m4fds.h"
#include "records/m4blocks.h"
#include "startup/m4global.h"
#include "web/h4slave.h"

namespace {

std::string Text(const hstring& text) { return std::string(text.data() ? text.data() : "", size_t(text.length())); }

std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The canonical path behind a /proc link of the process ("cwd", "exe").
std::string ProcessLink(int pid, const char* which) {
  char target[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/" + which;
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return std::string();
  return std::string(target, size_t(n));
}

}  // namespace

bool TarnoIsRunningInFolder(const hstring& folder, std::vector<int>* pids) {
  std::string base = Text(folder);
  if (!base.empty() && base.back() != '/') base += '/';
  std::ifstream pidFile(base + "tarno.pid");
  long pid = 0;
  if (pidFile >> pid && pid > 0 && pid < INT_MAX && PidIsRunning(int(pid))) {
    std::string here = Canonical(base.empty() ? "." : base);
    if (!here.empty() && ProcessLink(int(pid), "cwd") == here) {
      if (pids) pids->push_back(int(pid));
      return true;
    }
  }
  std::vector<int> holders = GetPidsUsingFile(hstring().copyc((base + "TARNO.QDB").c_str()));
  if (pids) pids->insert(pids->end(), holders.begin(), holders.end());
  return !holders.empty();
}

namespace {

int64_t Setting(const char* block, const char* field) {
  int64_t value = 0;
  M4BlockGetInt(kInstallationBlocks, block, field, &value);
  return value;
}

std::string SettingText(const char* block, const char* field) {
  hstring value;
  M4BlockGetText(kInstallationBlocks, block, field, value);
  return Text(value);
}

void Log(const char* text) { LogCText(text, kVerbSilent, nullptr); }

// Ends the wait for a stopped child of ours, so that it is not counted as
// running while a zombie.
void Reap(int pid) { waitpid(pid, nullptr, WNOHANG); }

}  // namespace

std::string GatewayFolder() {
  if (!ggp->gatewayFolder.empty()) {
    std::string folder = Text(ggp->gatewayFolder);
    return folder.back() == '/' ? folder : folder + "/";
  }
  char app[256];
  GetCurAppDir(app);
  if (!app[0]) return "EmailGateway/";
  if (access(app, W_OK) != 0) return "EmailGateway/";
  return std::string(app) + "/EmailGateway/";
}

int StopGatewayInstances(const std::string& folder, const std::string& executable) {
  std::string exe = Canonical(executable);
  int asked = 0;
  int start = int(MillisecondsSinceStart());
  bool force = false;
  for (;;) {
    std::vector<int> pids;
    if (!TarnoIsRunningInFolder(hstring().copyc(folder.c_str()), &pids)) break;
    bool any = false;
    for (int pid : pids) {
      // Only the gateway program itself, never a process that reused a pid.
      if (ProcessLink(pid, "exe") != exe) continue;
      any = true;
      StopExternalProcess(pid, force);
      Reap(pid);
      asked++;
    }
    if (!any) break;
    int waited = int(MillisecondsSinceStart()) - start;
    if (waited > 10000) {
      Log("**** e-mail gateway did not stop, giving up ****");
      break;
    }
    if (waited > 5000 && !force) {
      Log("**** e-mail gateway is being force restarted because it didn't stop gracefully ****");
      force = true;
    }
    M4USleep(10000, false);
  }
  return asked;
}

void InitExternalMailGateway() {
  int mode = CompanyProgMode(GetThreadCompno(), 0);
  if (ggp->toolRun || mode == 3 || mode == 4) return;
  bool noticed = ggp->gatewayNotLiveNoticed;
  ggp->gatewayNotLiveNoticed = 0;
  if (Setting("ModuleBlock", "ExternalGateway") == 0) return;
  if (Setting("DBERecordsBlock", "DBStatus") != 1 && !ggp->cmd.testEmailGateway) {
    if (!noticed) Log("**** e-mail gateway is stopped because the server is not marked as live ****");
    ggp->gatewayNotLiveNoticed = 1;
    return;
  }
  std::string folder = GatewayFolder();
  hstring exe, exeFolder;
  bool found = FindSlaveExePath(exe, exeFolder) && access(Text(exe).c_str(), X_OK) == 0;

  if (Setting("GatewayBlock", "AutoRestartFlag") != 0 && Setting("GatewayBlock", "AutoRestartInterval") > 0 &&
      check_timeout(ggp->gatewayRestartStamp, int(Setting("GatewayBlock", "AutoRestartInterval") * 60000))) {
    Log("**** attempting to restart e-mail gateway ****");
    if (found) StopGatewayInstances(folder, Text(exe));
    Log("**** e-mail gateway was restarted ****");
  }
  if (TarnoIsRunningInFolder(hstring().copyc(folder.c_str()), nullptr)) return;
  F4CreateDirHierarchyC((folder + "x").c_str());
  if (!found) {
    Log("ERROR: Slave executable not found, can't launch gateway client");
    return;
  }

  std::string address = Text(ggp->cmd.publicHostName);
  if (address.empty()) address = "127.0.0.1";
  int port = ggp->cmd.serverPort > 0 ? ggp->cmd.serverPort : int(Setting("ProgramStatusBlock", "ServerPort"));
  std::string user = SettingText("EmailBlock", "AutoUser");
  std::string password = SettingText("EmailBlock", "AutoPassword");
  if (password.empty()) {
    hstring fresh;
    fresh.gen_random_chars(20);
    password = Text(fresh);
  }
  // The login as "*GATE*" is checked against the password the child was
  // started with: "AutoPassword" when set, else the fresh one. A child
  // started as a user of its own ("AutoUser") logs in as that user, and
  // "*GATE*" takes no password then.
  if (user.empty()) ggp->gatewayPassword.copy_data(password.data(), int(password.size()));
  else ggp->gatewayPassword = hstring();
  std::string key(ggp->cmd.connectToServerKey);
  std::vector<std::string> words = {Text(exe),
                                    "--gateway",
                                    "--autoserver",
                                    address,
                                    "--autoport",
                                    std::to_string(int16_t(port)),
                                    "--autouser",
                                    user.empty() ? "*GATE*" : user,
                                    "--gateway-interval",
                                    std::to_string(int16_t(Setting("EmailBlock", "AutoInterval"))),
                                    "--qobfolder",
                                    Text(exeFolder) + "qob/",
                                    "--workdir",
                                    folder,
                                    "--secrets-stdin"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The secrets go through a pipe that becomes the child's standard input.
  int pipeFds[2];
  if (fixed_pipe(pipeFds, true) != 0) {
    Log("ERROR: no pipe for the gateway client");
    return;
  }
  std::string secrets = "autopassword=" + password + "\n";
  if (!key.empty()) secrets += "autokey=" + key + "\n";
  // The SMTP and POP3 passwords it logs in with: clients read them blank.
  secrets += GatewayMailLoginsText();
  int pid = -1;
  bool started = DoRunProgram3(words[0].c_str(), argv.data(), hstring().copyc(folder.c_str()), kExtProcNoWait, &pid,
                               pipeFds[0], -1, -1, true, nullptr);
  close(pipeFds[0]);
  if (started) {
    // The child reads its standard input to the end as it starts; with
    // many accounts the text may exceed the pipe's capacity, so the write
    // goes on until all is taken (a child gone early ends it with EPIPE).
    size_t written = 0;
    while (written < secrets.size()) {
      const ssize_t n = write(pipeFds[1], secrets.data() + written, secrets.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += size_t(n);
    }
    if (written != secrets.size()) Log("ERROR: the gateway client did not get its login");
    ggp->gatewayPid = pid;
  } else {
    Log("ERROR: the gateway client could not be started");
  }
  close(pipeFds[1]);
  explicit_bzero(secrets.data(), secrets.size());
}
