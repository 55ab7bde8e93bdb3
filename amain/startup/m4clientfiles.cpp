#include "startup/m4clientfiles.h"

#include "files/f4name.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4time.h"
#include "devtools/v4langcodes.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "mail/n4httpdl.h"
#include "startup/m4global.h"

namespace {

int busy_limit_ms = 5 * 60 * 1000;
constexpr int kBusyPauseUs = 50 * 1000;
constexpr int kFileTimeoutSeconds = 600;

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string QobFolder() {
  std::string folder(ggp->qobFolder.data() ? ggp->qobFolder.data() : "", size_t(ggp->qobFolder.length()));
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Keeps the start-up quiet flag set for the scope and restores it.
class QuietStartup {
 public:
  QuietStartup() : saved_(ggp->startupQuiet) { ggp->startupQuiet = 1; }
  ~QuietStartup() { ggp->startupQuiet = saved_; }
  QuietStartup(const QuietStartup&) = delete;
  QuietStartup& operator=(const QuietStartup&) = delete;

 private:
  uint8_t saved_;
};

bool IsHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string Hex(const unsigned char* bytes, int n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; i++) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Writes the text to path through a temporary beside it and a rename.
bool ReplaceFileText(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = (std::fflush(file) == 0) && ok;
  ok = (fsync(fileno(file)) == 0) && ok;
  ok = (std::fclose(file) == 0) && ok;
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  std::remove(temporary.c_str());
  return false;
}

// The address of a server line: its first field, with "http://" in front
// unless it names its scheme.
std::string FirstField(const std::string& line) {
  size_t end = line.find_first_of(" \t\r\n");
  std::string field = line.substr(0, end);
  if (field.size() > 255) field.resize(255);
  return field;
}

struct Fetch {
  bool ok = false;
  int status = 0;
  std::string why;
};

// Fetches url to target through target + ".tmp"; a server answering 503
// is asked again after a short pause until the busy limit has passed. The
// target appears only when complete and, with a digest, matching.
Fetch FetchFile(const std::string& url, const std::string& target, const std::string& sha256, int pauseUs) {
  Fetch fetch;
  std::string temporary = target + ".tmp";
  int waited_ms = 0;
  for (;;) {
    HttpTransferControl control;
    control.cancel = &ggp->quitState;
    control.overallSeconds = kFileTimeoutSeconds;
    bool timedout = false;
    const bool got = DoHttpFileDownload3(url, temporary, &fetch.status, &timedout, 0, &control);
    if (fetch.status == 503 && waited_ms < busy_limit_ms && !ggp->quitState) {
      M4USleep(pauseUs, false);
      waited_ms += pauseUs / 1000;
      continue;
    }
    if (!got) {
      fetch.why = timedout ? "the request timed out" : fetch.status ? "status " + std::to_string(fetch.status) : "no answer came";
      break;
    }
    if (!sha256.empty() && Hex(control.sha256, 32) != sha256) {
      fetch.why = "digest mismatch";
      break;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
      fetch.why = "rename failed";
      break;
    }
    fetch.ok = true;
    return fetch;
  }
  std::remove(temporary.c_str());
  return fetch;
}

// A language object: "su" or "cl" followed by a known language code.
bool IsLanguageObject(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() < 5) return false;
  std::string prefix = name.substr(0, 2);
  if (prefix != "su" && prefix != "cl") return false;
  std::string code = name.substr(2, 3);
  for (char& c : code) c = char(std::toupper(static_cast<unsigned char>(c)));
  return IsQobLanguageCode(code.c_str());
}

void CreateFoldersFor(const std::string& path) { F4CreateDirHierarchyC(path.c_str()); }

// The list in use: the working folder's "qob/clientfiles.dat", else the
// QOB folder's; empty when neither exists.
std::string ExistingList() {
  if (Exists("qob/clientfiles.dat")) return "qob/clientfiles.dat";
  std::string own = QobFolder() + "clientfiles.dat";
  return Exists(own) ? own : std::string();
}

}  // namespace

std::string ServerBase(const std::string& address) {
  if (address.compare(0, 7, "http://") == 0 || address.compare(0, 8, "https://") == 0) return address;
  return "http://" + address;
}

bool FetchClientFile(const std::string& url, const std::string& target, const std::string& sha256, int busyPauseUs,
                     std::string* why) {
  Fetch fetch = FetchFile(url, target, sha256, busyPauseUs);
  if (why) *why = fetch.why;
  return fetch.ok;
}

std::vector<ClientFileEntry> ReadClientFileList(const std::string& path) {
  std::vector<ClientFileEntry> entries;
  std::ifstream in(path, std::ios::binary);
  std::string raw;
  while (std::getline(in, raw)) {
    // Lines end with LF, CR LF or CR alone.
    size_t from = 0;
    while (from <= raw.size()) {
      size_t cr = raw.find('\r', from);
      std::string line = raw.substr(from, cr == std::string::npos ? std::string::npos : cr - from);
      from = cr == std::string::npos ? raw.size() + 1 : cr + 1;
      if (line.empty() || line.compare(0, 10, "qob/server") == 0) continue;
      ClientFileEntry entry;
      size_t tab = line.find('\t');
      entry.line = line.substr(0, tab);
      if (tab != std::string::npos) {
        std::string digest = line.substr(tab + 1);
        if (!IsHexDigest(digest)) {
          Log("Refused client file list line with a malformed digest: " + entry.line);
          continue;
        }
        for (char& c : digest) c = char(std::tolower(static_cast<unsigned char>(c)));
        entry.sha256 = digest;
      }
      entry.target = entry.line;
      if (entry.target.size() >= 4 && strncasecmp(entry.target.c_str(), "qob/", 4) == 0) entry.target.erase(0, 4);
      if (!IsSafeRelativePath(entry.line) || !IsSafeRelativePath(entry.target)) {
        Log("Refused client file list line: it leaves the QOB folder");
        continue;
      }
      entries.push_back(entry);
    }
  }
  return entries;
}

int CountClientFiles(const hstring& path) {
  std::string list(path.data() ? path.data() : "", size_t(path.length()));
  std::string qob = QobFolder();
  int missing = 0;
  for (const ClientFileEntry& entry : ReadClientFileList(list)) {
    if (!Exists(qob + entry.target)) missing++;
  }
  return missing;
}

bool ReadServerIPFile(unsigned char* out, const hstring& path, int size) {
  std::memset(out, 0, size_t(size));
  std::ifstream in(std::string(path.data() ? path.data() : "", size_t(path.length())), std::ios::binary);
  if (!in) {
    ggp->serverAddressReadable = 0;
    return false;
  }
  std::string line;
  std::getline(in, line);
  size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.resize(end);
  int limit = size - 1 < 255 ? size - 1 : 255;
  if (int(line.size()) > limit) line.resize(size_t(limit < 0 ? 0 : limit));
  if (size > 0) {
    out[0] = static_cast<unsigned char>(line.size());
    std::memcpy(out + 1, line.data(), line.size());
  }
  return true;
}

void SetClientFileBusyLimit(int ms) { busy_limit_ms = ms; }

kClientFilesOutcome FetchClientFiles() {
  QuietStartup quiet;
  std::string qob = QobFolder();
  if (Exists(qob + "startup.qob")) return kClientFilesDone;

  std::string addressFile = qob + "serverip.dat";
  if (!Exists(addressFile) && Exists("serverip.dat")) {
    F4CreateDirHierarchyC(addressFile.c_str());
    F4Copy(HstrOf("serverip.dat"), HstrOf(addressFile), F4COPY_TRUNCATE);
  }
  if (!Exists(addressFile)) {
    Log("Server address file not found, can't download necessary files.");
    return kClientFilesNoAddress;
  }

  std::string list, served, base, lastTried;
  {
    std::ifstream in(addressFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      std::string address = FirstField(line);
      if (address.empty()) {
        lastTried = "(file was empty)";
        continue;
      }
      base = ServerBase(address);
      list = ExistingList();
      if (!list.empty()) {
        served = address;
        break;
      }
      std::string url = base + "/install/macosx/clientfiles.txt";
      lastTried = url;
      std::string target = qob + "clientfiles.dat";
      F4CreateDirHierarchyC(target.c_str());
      if (FetchFile(url, target, "", kBusyPauseUs).ok) {
        list = target;
        served = address;
        break;
      }
    }
  }
  if (list.empty()) {
    Log("The server address file contains a malformed or incorrect address, or the connection failed: " + lastTried);
    return kClientFilesNoList;
  }
  if (!ReplaceFileText(addressFile, served)) Log("Could not rewrite " + addressFile);

  std::vector<ClientFileEntry> entries = ReadClientFileList(list);
  int count = 0;
  for (const ClientFileEntry& entry : entries) {
    if (!Exists(qob + entry.target)) count++;
  }
  if (count == 0) {
    std::remove(list.c_str());
    Log("The clientfiles file is empty");
    return kClientFilesEmpty;
  }

  int index = 0;
  for (const ClientFileEntry& entry : entries) {
    std::string target = qob + entry.target;
    if (Exists(target)) continue;
    index++;
    LogCText(("Downloading file " + std::to_string(index) + " of " + std::to_string(count) + ": " + entry.line).c_str(),
             kVerbDebugDetailed, nullptr);
    if (entry.sha256.empty()) Log("Client file without a digest, loaded unverified: " + entry.line);
    CreateFoldersFor(target);
    std::string url = base + "/install/" + entry.line;
    Fetch fetch = FetchFile(url, target, entry.sha256, kBusyPauseUs);
    if (fetch.ok) continue;
    if (IsLanguageObject(entry.target)) {
      // The language installer fetches it later; the other files still
      // come now.
      Log("could not download language qob " + entry.target);
      continue;
    }
    Log("Could not download:" + url + " (" + fetch.why + ")");
    return kClientFilesFailed;
  }
  return kClientFilesDone;
}

bool DownloadClientFiles() {
  switch (FetchClientFiles()) {
    case kClientFilesDone:
      return true;
    case kClientFilesFailed:
      return false;
    case kClientFilesNoAddress:
    case kClientFilesNoList:
      M4SetExitStatus(-1);
      M4Exit();
    case kClientFilesEmpty:
      M4Exit();
  }
  return false;
}

bool IsClientToFetchFiles() {
  if (ggp->cmd.server || ggp->toolRun) return false;
  return Exists(QobFolder() + "serverip.dat") || Exists("serverip.dat");
}

void Do_GetComponents(m4area* reply) {
  std::string qob = QobFolder();
  DIR* folder = opendir(qob.empty() ? "." : qob.c_str());
  if (!folder) return;
  std::set<std::string> sent;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name.size() < 11 || name.compare(0, 2, "su") != 0 || name[5] != '-') continue;
    if (name.compare(name.size() - 4, 4, ".qob") != 0) continue;
    std::string component = name.substr(6, name.size() - 10);
    if (!sent.insert(component).second) continue;
    uint32_t length = uint32_t(component.size());
    unsigned char head[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
    AddToM4Area(reply, head, 4);
    AddToM4Area(reply, component.data(), int(component.size()));
    if (length & 1) AddToM4Area(reply, "", 1);
  }
  closedir(folder);
}
