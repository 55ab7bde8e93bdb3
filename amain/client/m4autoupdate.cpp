#include "client/m4autoupdate.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/osappcalls.h"
#include "base/hstring.h"
#include "base/m4exit.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "client/m4machine.h"
#include "client/m4packagefetch.h"
#include "files/f4archive.h"
#include "files/f4log.h"
#include "files/f4shutdown.h"
#include "mail/n4httpdl.h"
#include "client/m4clienthooks.h"
#include "engine/d4fatal.h"
#include "records/m4localdb.h"
#include "records/m4progtype.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPackage = "macosx.qa";
constexpr int kDownloadSeconds = 600;
bool g_inProgress = false;

const char* const kAlways[] = {"EnForceMirror", "EnHTMLReport", "EnPC", "EnSrc", "EnWindowTags", "EnabNoBo",
                               "updateclients"};
const char* const kFullMove[] = {"DEFAULT.TXT", "DEFAULT2.TXT", "DBDEF.TXT", "tmp", "EnNewMail", "EnNoWinNewLook"};
const char* const kWhenPresent[] = {"qslcust", "qslpatch", "EmailGateway"};

void Log3(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

void Trace(const char* text) { M4Trace(text, nullptr, M4NoType); }

fs::path Work() {
  const std::string& w = AutoUpdateSettings().workFolder;
  return w.empty() ? fs::current_path() : fs::path(w);
}
fs::path InWork(const std::string& name) {
  const fs::path p(name);
  return p.is_absolute() ? p : Work() / p;
}

fs::path Installation() {
  const std::string& i = AutoUpdateSettings().installation;
  if (!i.empty()) return fs::path(i);
  // Taken once, before anything moved: once the update has moved the
  // running installation to "oldver/", the link names the moved file.
  static const fs::path folder = [] {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
  }();
  return folder;
}

std::string InstallationName() { return IsQuilo() ? "Quilo.app" : "Korvelheim.app"; }

// The file name of the running executable (taken once, before anything
// moved); empty when unknown.
std::string RunningExecutableName() {
  const AutoUpdateSeams& seams = AutoUpdateSettings();
  if (!seams.executableName.empty() || !seams.installation.empty()) return seams.executableName;
  static const std::string name = [] {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.filename().string();
  }();
  return name;
}

std::string DatabaseName() {
  hstring name;
  GetDBFileName(name);
  return fs::path(std::string(name.data() ? name.data() : "", size_t(name.length()))).filename().string();
}

void EndProgram() {
  g_inProgress = false;
  AutoUpdateSeams& s = AutoUpdateSettings();
  if (s.exitProgram) s.exitProgram();
  else M4Exit();
}

bool RemoveAll(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  return !ec;
}

// A supervisor that keeps a pid file restarts the program itself.
bool SupervisorRuns() {
  for (const char* name : {"run-tarno.pid", "run-cloudnode.pid"}) {
    std::ifstream in(InWork(name));
    long pid = 0;
    if (in >> pid && pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM)) return true;
  }
  return false;
}

// Moves path to target (a rename, or a copy and removal across file
// systems).
void MovePath(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::rename(from, to, ec);
  if (!ec) return;
  ec.clear();
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (!ec) fs::remove_all(from, ec);
}

// The old installation's product definition ("init.obj") and server
// address file go into the new installation's resources, whose objects the
// new build's first start copies into the data folder's "qob/" (a server
// address the package brings still wins there). The other resources are
// the new build's own: its character tables and texts belong to it.
void CarryOldSettings(const fs::path& oldver, const std::string& newFolder) {
  std::error_code ec;
  const fs::path newInstallation = fs::path(newFolder) / InstallationName();
  if (!fs::is_directory(newInstallation, ec)) return;
  const fs::path oldQob = oldver / InstallationName() / "resources" / "qob";
  const fs::path newQob = newInstallation / "resources" / "qob";
  auto carry = [&](const fs::path& from, const char* name) {
    if (!fs::is_regular_file(from, ec)) return false;
    fs::create_directories(newQob, ec);
    fs::copy_file(from, newQob / name, fs::copy_options::overwrite_existing, ec);
    if (ec) Log3("Auto update could not carry " + from.string() + ": " + ec.message());
    return true;
  };
  (void)carry(oldQob / "init.obj", "init.obj");
  if (!carry(oldver / "qob" / "serverip.dat", "serverip.dat")) (void)carry(oldQob / "serverip.dat", "serverip.dat");
  // The new executable goes under the running one's name, which a restart
  // starts again. (The bundle's property list has no counterpart here.)
  const std::string running = RunningExecutableName();
  if (!running.empty() && running != "tarno" && fs::is_regular_file(newInstallation / "tarno", ec)) {
    fs::rename(newInstallation / "tarno", newInstallation / running, ec);
    if (ec) Log3("Auto update could not name the new program " + running + ": " + ec.message());
  }
}

// The data folder's own script customisations and gateway settings that
// the update moved to "oldver/" come back, replacing what the package
// brought; "oldver/" keeps its copy.
void CarryBackDataFolderEntries(const fs::path& oldver) {
  for (const char* item : kWhenPresent) {
    std::error_code ec;
    const fs::path from = oldver / item;
    if (!fs::exists(from, ec)) continue;
    RemoveAll(Work() / item);
    fs::copy(from, Work() / item, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) Log3(std::string("Auto update could not bring back ") + item + ": " + ec.message());
  }
}

}  // namespace

AutoUpdateSeams& AutoUpdateSettings() {
  static auto* seams = new AutoUpdateSeams();
  return *seams;
}

bool IsDoingAutoUpdate() { return g_inProgress; }

bool CopyToFolder(const std::string& from, const std::string& to, const std::string& name, bool move) {
  const fs::path source = name.empty() ? fs::path(from) : fs::path(from) / name;
  const fs::path target = name.empty() ? fs::path(to) : fs::path(to) / name;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(source, ec))) return true;
  RemoveAll(target);
  if (move) {
    MovePath(source, target, ec);
    if (fs::exists(fs::symlink_status(source, ec))) {
      Log3("CopyToFolder failed to move: '" + source.string() + "' to '" + target.string() + "'");
      return false;
    }
    return true;
  }
  fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  return true;
}

bool MoveBackupFiles(bool installationToTarget, const std::string& from, const std::string& to, bool withDatabase,
                     bool move, bool onlyIfFromExists) {
  const std::string source = InWork(from).string();
  const std::string target = InWork(to).string();
  std::error_code ec;
  if (onlyIfFromExists && !fs::is_directory(source, ec)) {
    Log3("MoveBackupFiles() from folder does not exist: " + source);
    return true;
  }
  fs::create_directories(target, ec);
  for (const char* item : kAlways) (void)CopyToFolder(source, target, item, move);
  if (onlyIfFromExists) return true;
  for (const char* item : kFullMove) (void)CopyToFolder(source, target, item, move);
  if (!CopyToFolder(source, target, "qob", move)) return false;
  if (withDatabase) {
    if (!CopyToFolder(source, target, DatabaseName(), move)) return false;
    if (!CopyToFolder(source, target, "journal", move)) return false;
  }
  for (const char* item : kWhenPresent) {
    if (fs::exists(Work() / item, ec)) (void)CopyToFolder(source, target, item, move);
  }
  const fs::path installation = Installation();
  if (installation.empty()) return false;
  if (installationToTarget) return CopyToFolder(installation.string(), target + "/" + InstallationName(), "", move);
  return CopyToFolder(source + "/" + InstallationName(), installation.string(), "", move);
}

void AutoUpdateToFolder(const std::string& newFolder, bool moveNewFiles, bool backupDatabase) {
  // A cloud controller or node is restarted by its own supervisor.
  const bool cloud = gClientHooks.cloudRun();
  g_inProgress = true;
  std::error_code ec;
  const fs::path oldver = Work() / "oldver";
  if (fs::exists(oldver, ec)) {
    RemoveAll(Work() / "oldver.bk");
    fs::rename(oldver, Work() / "oldver.bk", ec);
  }
  RemoveAll(oldver);
  fs::create_directories(oldver, ec);
  if (backupDatabase) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    hstring folder;
    folder.copyc(oldver.string().c_str());
    if (!gClientHooks.textBackup(short(local.tm_hour), short(local.tm_min), folder, "/AUTOUPG.TXT"))
      Log3("Auto update: the text backup of the database was not made");
  }
  if (AutoUpdateSettings().closeData) AutoUpdateSettings().closeData();
  else CloseThings();
  if (!MoveBackupFiles(true, Work().string(), oldver.string(), backupDatabase, true, false)) {
    Trace("Auto update failed to move old files");
    EndProgram();
    return;
  }
  std::string from = newFolder;
  while (from.size() > 1 && from.back() == '/') from.pop_back();
  CarryOldSettings(oldver, from);
  if (!MoveBackupFiles(false, from, Work().string(), false, moveNewFiles, false)) {
    Trace("Auto update failed to move new files");
    EndProgram();
    return;
  }
  CarryBackDataFolderEntries(oldver);
  std::ofstream(Work() / "DoAutUEn").put('\n');
  if (cloud) {
    Log3("Cloud Controller/Node is skipping automatic restart of server");
  } else if (SupervisorRuns()) {
    Log3("Found run-tarno.pid/run-cloudnode.pid in workdir, skipping automatic restart of server");
  } else {
    AutoUpdateSeams& s = AutoUpdateSettings();
    if (s.restart) s.restart();
    else OSAppRestart();
  }
  EndProgram();
}

bool FolderHoldsUpdate(const std::string& folder) {
  std::error_code ec;
  return fs::is_directory(fs::path(folder) / InstallationName(), ec);
}

bool DownloadAndAutoUpdate(const std::string& url, bool fromServer, bool backupDatabase) {
  const std::string full = url + kPackage;
  const fs::path package = Work() / kPackage;
  std::error_code ec;
  fs::remove(package, ec);
  g_inProgress = true;
  // From the client's own server first: the package travels on the
  // connection the program already trusts.
  bool fetched = fromServer && (DoGetAutoUpdatePackage(package.string(), std::string("updateclients/clients/") + kPackage) ||
                                DoGetAutoUpdatePackage(package.string(), std::string("updateclients/") + kPackage));
  hstring path;
  path.copyc(package.string().c_str());
  if (!fetched) {
    // A build that replaces this program is fetched only with the server's
    // certificate checked.
    if (full.rfind("https://", 0) != 0) {
      Log3("Auto update refused: the package address is not https: " + full);
      g_inProgress = false;
      return false;
    }
    HttpTransferControl control;
    control.httpsOnly = true;
    control.overallSeconds = kDownloadSeconds;
    int status = 0;
    bool timedout = false;
    if (!DoHttpFileDownload3(full, package.string(), &status, &timedout, 0, &control)) {
      Log3("Auto update failed to download file: " + full + " (" +
           (timedout ? std::string("timed out") : "status " + std::to_string(status)) + ")");
      Trace("Auto update failed to download file");
      g_inProgress = false;
      return false;
    }
  }
  const fs::path newver = Work() / "newver";
  RemoveAll(newver);
  fs::create_directories(newver, ec);
  hstring folder;
  folder.copyc(newver.string().c_str());
  const bool unpacked = F4RestoreArchive(folder, path) && !fs::is_empty(newver, ec);
  if (!unpacked) {
    Trace("failed to update, please try again");
    EndProgram();
    return false;
  }
  AutoUpdateToFolder(newver.string() + "/", true, backupDatabase);
  return true;
}

void AutoUpdateServerToFitClient(int serverVersion) {
  // The window that tells the user is the incompatible-server one of the
  // version; without windows its text goes to the log.
  const char* window = serverVersion == -1     ? "IncompatibleServerAppStoreWClass"
                       : serverVersion < 8533 ? "IncompatibleOlderServerAppStoreWClass"
                                               : "IncompatibleNewerServerAppStoreWClass";
  const CompanyEntry* entry = CompanyEntryOf(GetThreadCompno());
  std::string address = entry ? entry->tcpip : std::string();
  if (!address.empty() && ServerWebPort() > 0) address += ":" + std::to_string(ServerWebPort());
  Log3("The server " + address + " (version " + std::to_string(serverVersion) + ") does not fit this client (" +
       window + ")");
}

bool DoAutoUpdate(bool forced, const std::string& serverAddress, int serverVersion) {
  std::string address;
  std::ifstream ipFile(InWork("qob/serverip.dat"));
  if (ServerWebPort() <= 0 && ipFile && std::getline(ipFile, address) && !address.empty()) {
  } else if (const CompanyEntry* entry = CompanyEntryOf(GetThreadCompno()); entry && !entry->tcpip.empty()) {
    address = entry->tcpip;
    if (ServerWebPort() > 0) address += ":" + std::to_string(ServerWebPort());
  } else {
    address = serverAddress;
  }
  if (forced && serverVersion >= 1 && serverVersion <= 8531) {
    Log3("The server is older than this client and cannot update it: " + address);
    return false;
  }
  if (!forced) {
    // Accepting an offered update is the user's choice in its window.
    Log3("A newer client build is offered by " + address + "; no window can ask for it here");
    return false;
  }
  if (address.empty()) {
    Log3("Auto update: no server address to fetch the package from");
    return false;
  }
  return DownloadAndAutoUpdate("https://" + address + "/clients/", true, true);
}

void FinishAutoUpgrade() {
  std::error_code ec;
  fs::remove(Work() / "DoAutUEn", ec);
  (void)MoveBackupFiles(false, (Work() / "newver").string(), Work().string(), false, false, true);
  if (fs::exists(Work() / "journal", ec)) {
    fs::create_directories(Work() / "oldver", ec);
    RemoveAll(Work() / "oldver" / "journal");
    fs::rename(Work() / "journal", Work() / "oldver" / "journal", ec);
  }
}
