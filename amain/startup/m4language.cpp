#include "startup/m4language.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4langstate.h"
#include "client/m4client.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "defs/d8strings.h"
#include "mail/n4localize.h"
#include "startup/m4clientfiles.h"
#include "startup/m4global.h"
#include "vm/m4exec.h"

namespace {

constexpr int kClientMode = 3;
constexpr int kSingleUserMode = 0;

// One call at a time builds and fetches the list.
std::mutex download_mutex;
std::mutex state_mutex;  // guards the two below
std::map<std::string, uint8_t> not_to_fetch;
std::vector<std::string> server_components;
bool components_fetched = false;
int busy_pause_ms = 5000;

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool IsComponentName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

std::vector<std::string> Components() {
  std::lock_guard<std::mutex> hold(state_mutex);
  return server_components;
}

void FetchComponentsOnce() {
  {
    std::lock_guard<std::mutex> hold(state_mutex);
    if (components_fetched) return;
  }
  std::vector<std::string> names;
  Send_GetComponents(names);  // no reply: the empty list counts as fetched
  SetServerComponentList(names);
}

bool RecordedNotToFetch(const std::string& code) {
  std::lock_guard<std::mutex> hold(state_mutex);
  auto at = not_to_fetch.find(code);
  return at != not_to_fetch.end() && at->second == 0;
}

void RecordNotToFetch(const std::string& code) {
  std::lock_guard<std::mutex> hold(state_mutex);
  not_to_fetch[code] = 0;
}

// Restores the scheduled-reload value and unlocks on every way out.
class DownloadHold {
 public:
  DownloadHold() : lock_(download_mutex), savedReload_(ggp->uiReloadPending) { ggp->uiReloadPending = 0; }
  ~DownloadHold() { ggp->uiReloadPending = savedReload_; }
  DownloadHold(const DownloadHold&) = delete;
  DownloadHold& operator=(const DownloadHold&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  uint8_t savedReload_;
};

m4LangState* AreaLangState(glExecAreasType* area) {
  if (area && area->exec && area->exec->langState) return area->exec->langState;
  return CurrentLangState();
}

bool FetchObject(const std::string& listed, const std::string& server, int position, int total) {
  F4CreateDirHierarchyC(listed.c_str());
  std::string url = ServerBase(server) + "/install/" + listed;
  ggp->languageDownloadRunning = 1;
  LogCText(("Installing Language " + std::to_string(position) + "/" + std::to_string(total) + ": " + listed).c_str(),
           kVerbDebugDetailed, nullptr);
  std::string why;
  bool ok = FetchClientFile(url, listed, "", busy_pause_ms * 1000, &why);
  ggp->languageDownloadRunning = 0;
  if (!ok) Log("Could not download language file from server: " + url + " (" + why + ")");
  return ok;
}

}  // namespace

std::vector<std::string> MissingLanguageObjects(const std::string& code, bool client) {
  std::vector<std::string> names = {"cl" + code + ".qob", "su" + code + ".qob"};
  if (client) {
    for (const std::string& component : Components()) {
      names.push_back("cl" + code + "-" + component + ".qob");
      names.push_back("su" + code + "-" + component + ".qob");
    }
  }
  std::string qob(ggp->qobFolder.data() ? ggp->qobFolder.data() : "", size_t(ggp->qobFolder.length()));
  if (!qob.empty() && qob.back() != '/') qob += '/';
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    if (Exists("qob/" + name) || (!qob.empty() && Exists(qob + name))) continue;
    missing.push_back("qob/" + name);
  }
  return missing;
}

bool GetLanguage(glExecAreasType*, const char* code, int length) {
  int mode = CompanyProgMode(GetThreadCompno(), 0);
  bool client = mode == kClientMode;
  if (client) FetchComponentsOnce();

  std::string text = code ? code : "";
  bool fetched_all = false;
  std::string lower;
  {
    DownloadHold hold;
    if (!code || length < 3 || text.size() < 3) {
      RecordNotToFetch(text);
      return false;
    }
    if (client && !ggp->serverAddressReadable) return true;
    if (RecordedNotToFetch(text)) return false;
    lower = text.substr(text.size() - 3);
    for (char& c : lower) {
      c = char(std::tolower(static_cast<unsigned char>(c)));
      if (c < 'a' || c > 'z') return true;
    }
    std::vector<std::string> missing = MissingLanguageObjects(lower, client);
    if (missing.empty()) return true;

    unsigned char address[256];
    std::string server;
    if (ReadServerIPFile(address, hstring().copyc("qob/serverip.dat"), sizeof address)) {
      server.assign(reinterpret_cast<char*>(address + 1), address[0]);
    }
    fetched_all = true;
    int position = 0;
    for (const std::string& listed : missing) {
      position++;
      bool ok;
      if (mode == kSingleUserMode) {
        ok = DownloadLocalizationPackageForQOB(listed.substr(4));
      } else if (!server.empty()) {
        ok = FetchObject(listed, server, position, int(missing.size()) + 1);
      } else {
        ok = DoGetServerFile(listed);
        if (!ok) Log("Could not download language file from server: " + listed);
      }
      if (!ok) {
        fetched_all = false;
        break;
      }
    }
  }
  if (fetched_all && IsMainThread()) {
    std::string upper = lower;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    LogCText(("Language objects of " + upper + " installed").c_str(), kVerbSilent, nullptr);
    ReloadUserInterface();
  }
  return true;
}

bool SetCurrentLanguage(glExecAreasType* area, const char* code, int length, bool fetch) {
  if (!code) return false;
  if (fetch && std::strcmp(code, "ENG") != 0 && !ClientReconnecting() && !ggp->uiReloadRunning) {
    if (!GetLanguage(area, code, length < 0 ? int(std::strlen(code)) : length)) return false;
  }
  m4LangState* state = AreaLangState(area);
  if (!state) return false;
  std::snprintf(state->langCode, sizeof state->langCode, "%s", code);
  if (length >= 0 && size_t(length) < sizeof state->langCode) state->langCode[length] = 0;
  return true;
}

void SetServerComponentList(const std::vector<std::string>& names) {
  std::vector<std::string> usable;
  for (const std::string& name : names) {
    if (IsComponentName(name)) {
      usable.push_back(name);
    } else {
      Log("Refused a component name from the server: it is no plain name");
    }
  }
  std::lock_guard<std::mutex> hold(state_mutex);
  server_components = usable;
  components_fetched = true;
}

void ResetLanguageState() {
  std::lock_guard<std::mutex> hold(state_mutex);
  server_components.clear();
  components_fetched = false;
  not_to_fetch.clear();
}

void SetLanguageBusyPause(int ms) { busy_pause_ms = ms; }
