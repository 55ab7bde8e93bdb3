#include "startup/m4serverupdate.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/osprocess.h"
#include "base/hstring.h"
#include "values/m4pnum.h"
#include "base/m4thread.h"
#include "defs/d8lang.h"
#include "files/f4log.h"
#include "files/f4name.h"
#include "records/m4localdb.h"
#include "startup/m4gateway.h"
#include "startup/m4global.h"

namespace fs = std::filesystem;

namespace {

// The oldest database version whose executable takes "--backup-file=".
constexpr int32_t kBackupFileVersion = 6414;

// English wording of the texts while the language tables hold none.
const std::map<int, const char*> kFallbackTexts = {
    {34302, "Could not read the database version of"},
    {34303, "This update needs database version"},
    {34304, "but the database has version"},
    {34305, "; use the full update."},
    {34307, "No database file at"},
    {34308, "No executable at"},
    {34309, "The installation has customised scripts; check them and give --qslfiles-checked."},
    {34310, "Updating the installation in"},
    {34311, "Keeping a copy of the old installation in"},
    {34312, "No --oldfiles-path= given: the update needs a place for the copy of the old installation."},
    {34313, "Installing the new program files."},
    {34314, "The simple update is complete."},
    {34316, "The old program writes a text backup."},
    {34317, "The text backup of the old program failed: the update stops."},
    {34318, "The full update is complete: the database is rebuilt from the backup at the next start."},
    {34319, "Renaming the old parameters.txt."},
};

std::string Text(const hstring& text) { return std::string(text.data() ? text.data() : "", size_t(text.length())); }

std::string UiTextOrFallback(int number) {
  hstring text;
  if (GetThreadLangStruct() || ggp->mainLangStruct) HSetStr(text, number);
  if (!text.empty()) return Text(text);
  auto at = kFallbackTexts.find(number);
  return at == kFallbackTexts.end() ? std::string() : std::string(at->second);
}

void Log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

// A check that stops the update: logged, and reported as a trace.
bool Stop(const std::string& line) {
  Log(line);
  return false;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWithNoCase(const std::string& text, const char* end) {
  size_t n = std::strlen(end);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, end) == 0;
}

bool OneOfNoCase(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* known : names) {
    if (strcasecmp(name.c_str(), known) == 0) return true;
  }
  return false;
}

bool Copy(const fs::path& from, const fs::path& to, std::string* why) {
  std::error_code error;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks,
           error);
  if (error) *why = from.string() + ": " + error.message();
  return !error;
}

// Today as YYMMDD.
std::string TodayDigits() {
  m4date today{};
  today.year = ggp->curYear;
  today.month = ggp->curMonth;
  today.day = ggp->curDay;
  unsigned char digits[8] = {0};
  FinnishBankDate(digits, &today);
  return std::string(reinterpret_cast<char*>(digits + 1), digits[0]);
}

std::string NewName(const std::string& folder, const char* base, const char* extension) {
  hstring name;
  GenerateFileName(folder.c_str(), name, base, extension, nullptr, false);
  return Text(name);
}

// Runs the old executable with the arguments in the folder (none for a
// ".qdf/" bundle) and waits: true when it ended with status 0.
bool RunOldExecutable(const std::string& exe, const std::vector<std::string>& args, const std::string& folder) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pid = -1;
  if (OSSpawn(exe.c_str(), argv.data(), folder.c_str(), -1, -1, -1, false, &pid) != 0) return false;
  int status = -1;
  return OSWaitChild(pid, &status) && status == 0;
}

bool NonEmptyFile(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && fs::file_size(path, error) > 0;
}

// Copies the new installation's entries into a staging folder in the old
// folder, then moves each into place; the old executable is replaced by a
// rename that keeps its mode.
bool InstallOverOldFolder(const std::string& oldFolder, const std::string& oldExe, std::string* why) {
  std::string exeName = NameOf(ggp->cmd.programFileName[0] ? ggp->cmd.programFileName : "tarno");
  fs::path staging = fs::path(oldFolder) / ".tarno-update-staging";
  std::error_code error;
  fs::remove_all(staging, error);
  if (!fs::create_directory(staging, error)) {
    *why = "cannot create " + staging.string();
    return false;
  }
  std::vector<std::pair<fs::path, fs::path>> moves;  // staged, final
  for (const fs::directory_entry& entry : fs::directory_iterator(".", error)) {
    std::string name = entry.path().filename().string();
    if (OneOfNoCase(name, {".", "..", "DBDEF.TXT", "DEFAULT.TXT", "DEFAULT2.TXT"}) ||
        EndsWithNoCase(name, "TARNO.QDB")) {
      continue;
    }
    if (!Copy(entry.path(), staging / name, why)) break;
    bool isExe = name == exeName;
    if (isExe) {
      struct stat info;
      if (stat(oldExe.c_str(), &info) == 0) chmod((staging / name).c_str(), info.st_mode & 07777);
    }
    moves.emplace_back(staging / name, isExe ? fs::path(oldExe) : fs::path(oldFolder) / name);
  }
  bool ok = why->empty() && !error;
  if (error && why->empty()) *why = error.message();
  for (size_t i = 0; ok && i < moves.size(); i++) {
    const auto& [staged, target] = moves[i];
    if (fs::is_directory(staged)) {
      // Folders merge into the old ones file by file.
      ok = Copy(staged, target, why);
    } else {
      fs::rename(staged, target, error);
      if (error) {
        *why = target.string() + ": " + error.message();
        ok = false;
      }
    }
  }
  fs::remove_all(staging, error);
  return ok;
}

}  // namespace

void GetQdbPathForExe(const hstring& exe, hstring& out) {
  std::string path = Text(exe);
  if (EndsWithNoCase(path, ".qdf")) {
    path += '/';
  } else if (!EndsWithNoCase(path, ".qdf/")) {
    path = FolderOf(path);
  }
  hstring dbName;
  GetDBFileName(dbName);
  out = HstrOf(path + NameOf(Text(dbName)));
}

bool CheckQDBAtPath(const hstring& path, int* version) {
  std::string file = Text(path);
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char bytes[4];
  ssize_t n = pread(fd, bytes, 4, 38);
  close(fd);
  if (n != 4) return Stop(UiTextOrFallback(34302) + " " + file);
  *version = int(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
  if (ggp->cmd.exeUpdateMode == kExeUpdateSimple && *version != kProgramDatabaseVersion) {
    return Stop(UiTextOrFallback(34303) + " " + std::to_string(kProgramDatabaseVersion) + " " + UiTextOrFallback(34304) + " " +
                std::to_string(*version) + " " + UiTextOrFallback(34305));
  }
  return true;
}

bool RunServerUpdate() {
  const m4cmdline& cmd = ggp->cmd;
  std::string oldExe = Text(cmd.exeUpdateTarget);
  std::string oldFiles = Text(cmd.oldFilesPath);
  hstring qdb;
  GetQdbPathForExe(cmd.exeUpdateTarget, qdb);
  std::string dbPath = Text(qdb);
  std::string oldFolder = FolderOf(EndsWithNoCase(oldExe, ".qdf") ? oldExe + "/" : oldExe);

  if (oldFiles.empty()) return Stop(UiTextOrFallback(34312));
  if (!fs::exists(dbPath)) return Stop(UiTextOrFallback(34307) + " " + dbPath);
  if (oldExe.empty() || !fs::exists(oldExe)) return Stop(UiTextOrFallback(34308) + " " + oldExe);
  int version = 0;
  if (!CheckQDBAtPath(qdb, &version)) return false;
  if (!cmd.qslFilesChecked && (fs::exists(oldFolder + "qslcust") || fs::exists(oldFolder + "qslpatch"))) {
    return Stop(UiTextOrFallback(34309));
  }
  if (TarnoIsRunningInFolder(HstrOf(oldFolder), nullptr)) {
    return Stop("The program runs in " + oldFolder + ": stop it before updating");
  }
  bool namedBackup = version >= kBackupFileVersion && oldFolder.find(' ') == std::string::npos;

  Log(UiTextOrFallback(34310) + " " + oldFolder);
  Log(UiTextOrFallback(34311) + " " + oldFiles);
  std::string why;
  if (!Copy(oldFolder, oldFiles, &why)) return Stop("Copying the old installation failed: " + why);

  std::string backup;
  if (cmd.exeUpdateMode == kExeUpdateFull) {
    std::vector<std::string> args = {"--backup"};
    std::vector<std::string> defaults;
    if (namedBackup) {
      backup = NewName(oldFolder, "UpdateBackup", ".txt");
      args.push_back("--backup-file=" + backup);
    } else {
      // Stale backups of today move aside, so the one found afterwards is
      // the one just written.
      std::string name = "TB" + TodayDigits() + ".TXT";
      defaults = {oldFolder + name, oldFolder + "Backup/" + name};
      for (const std::string& path : defaults) {
        if (fs::exists(path)) {
          std::error_code error;
          fs::rename(path, NewName(FolderOf(path), ("TB" + TodayDigits() + "-before-update").c_str(), ".TXT"), error);
          if (error) return Stop("Cannot move aside " + path + ": " + error.message());
        }
      }
    }
    Log(UiTextOrFallback(34316));
    std::string folder = EndsWithNoCase(oldFolder, ".qdf/") ? std::string() : oldFolder;
    bool ran = RunOldExecutable(oldExe, args, folder);
    if (backup.empty()) {
      for (const std::string& path : defaults) {
        if (NonEmptyFile(path)) backup = path;
      }
    }
    if (!ran || backup.empty() || !NonEmptyFile(backup)) return Stop(UiTextOrFallback(34317));
  }

  Log(UiTextOrFallback(34313));
  if (!InstallOverOldFolder(oldFolder, oldExe, &why)) {
    return Stop("Installing the new files failed: " + why + "; the old installation is kept in " + oldFiles);
  }
  if (cmd.exeUpdateMode == kExeUpdateSimple) {
    Log(UiTextOrFallback(34314));
    return true;
  }
  std::error_code error;
  fs::rename(dbPath, dbPath + ".BAK", error);
  if (error) return Stop("Cannot rename " + dbPath + ": " + error.message());
  if (fs::exists(oldFolder + "parameters.txt")) {
    Log(UiTextOrFallback(34319));
    fs::rename(oldFolder + "parameters.txt", NewName(oldFolder, "parameters", ".txt"), error);
    if (error) return Stop("Cannot rename parameters.txt: " + error.message());
  }
  Log(UiTextOrFallback(34318));
  return true;
}

void DoServerUpdate() {
  M4SetExitStatus(RunServerUpdate() ? 0 : 1);
  M4Exit();
}
