#include "web/h4qaextras.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "base/m4baseenv.h"
#include "client/m4machine.h"
#include "files/f4filesenv.h"
#include "net/s4socket.h"
#include "records/m4progtype.h"

namespace {

enum class Platform { kNone, kMac, kWindows, kWindowsNet, kLinux };

Platform PlatformOf(const std::string& packagePath) {
  // A bare archive name counts as a path of its own folder.
  const std::string path = "/" + packagePath;
  Platform found = Platform::kNone;
  if (path.find("/macosx.") != std::string::npos) found = Platform::kMac;
  if (path.find("/windows.") != std::string::npos) found = Platform::kWindows;
  if (path.find("/windowsnet.") != std::string::npos) found = Platform::kWindowsNet;
  if (path.find("/linux.") != std::string::npos) found = Platform::kLinux;
  return found;
}

bool EndsWith(const std::string& name, const char* tail) {
  const size_t n = std::strlen(tail);
  return name.size() >= n && strncasecmp(name.c_str() + name.size() - n, tail, n) == 0;
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> LanguageList(const std::string& languages) {
  std::string all = Lower(languages);
  all = all.empty() ? "eng" : all + ",eng";
  std::vector<std::string> out;
  for (size_t at = 0; at <= all.size();) {
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    std::string code = all.substr(at, end - at);
    code.erase(0, code.find_first_not_of(' '));
    code.erase(code.find_last_not_of(' ') + 1);
    if (!code.empty()) out.push_back(code);
    at = end + 1;
  }
  return out;
}

// A language object: "cl" or "su" (any case), 9 characters long or "-" as
// its sixth, ending ".qob"; its language the three characters after the
// prefix.
bool LanguageObject(const std::string& name, std::string* language) {
  if (name.size() < 5 || !EndsWith(name, ".qob")) return false;
  if (strncasecmp(name.c_str(), "cl", 2) != 0 && strncasecmp(name.c_str(), "su", 2) != 0) return false;
  if (name.size() != 9 && !(name.size() > 5 && name[5] == '-')) return false;
  *language = Lower(name.substr(2, 3));
  return true;
}

}  // namespace

void AppendFileToQA(const std::string& path, const std::string& data, std::string* extra) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, std::min<size_t>(end - at, 255)));
    at = end + 1;
  }
  if (parts.empty()) return;
  const std::string name = parts.back();
  parts.pop_back();
  for (const std::string& part : parts) {
    *extra += 'D';
    *extra += char(part.size());
    *extra += part;
  }
  *extra += 'P';
  *extra += 'F';
  *extra += char(name.size());
  *extra += name;
  *extra += '\x01';
  *extra += '\x24';
  extra->append(8, '\0');
  const uint32_t n = uint32_t(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) *extra += char((n >> shift) & 0xFF);
  *extra += data;
  extra->append(4, '\0');
  extra->append(parts.size(), 'X');
}

void AddServerIPDotDat(std::string* extra) {
  // Without a web server there is no port to name: "host:-1" would send
  // the client to no server at all.
  if (g_net.http_port <= 0) return;
  AppendFileToQA("qob/serverip.dat", PublicHostName() + ":" + std::to_string(g_net.http_port), extra);
}

std::string ClientFilesList(const std::string& packagePath, const std::string& languages,
                            const std::vector<std::string>& folderNames) {
  const Platform platform = PlatformOf(packagePath);
  if (platform == Platform::kNone) return std::string();
  static const char* const kSkipped[] = {".qdi", ".fru", ".qct", ".tou", ".upc", ".loc", ".dat",
                                         ".txt", ".obj", ".downloading", ".failed", ".qmp", ".qpu"};
  const std::vector<std::string> wanted = LanguageList(languages);
  const bool windows = platform == Platform::kWindows || platform == Platform::kWindowsNet;
  std::vector<std::string> chosen, languageObjects;
  bool languageMatched = false;
  for (const std::string& name : folderNames) {
    if (name.empty() || name[0] == '.') continue;
    bool skip = false;
    for (const char* tail : kSkipped) skip = skip || EndsWith(name, tail);
    if (skip) continue;
    if (EndsWith(name, ".qpf")) {
      const std::string lower = Lower(name);
      const bool take = windows ? lower == "windows8desktop.qpf"
                                : lower == "tarno.qpf" || (lower == "quilo.qpf" && ProgramType() == 20);
      if (take) chosen.push_back(name);
      continue;
    }
    if (EndsWith(name, ".qob")) {
      const std::string lower = Lower(name);
      if (lower == "server.qob" || lower == "serverloc.qob") continue;
      if (lower == "client.qob" || lower == "clientloc.qob" || lower == "clcrm.qob") {
        chosen.push_back(name);
        continue;
      }
      std::string language;
      if (LanguageObject(name, &language)) {
        languageObjects.push_back(name);
        if (std::find(wanted.begin(), wanted.end(), language) != wanted.end()) {
          chosen.push_back(name);
          languageMatched = true;
        }
        continue;
      }
      if (strncasecmp(name.c_str(), "cl", 2) == 0 || strncasecmp(name.c_str(), "su", 2) == 0) continue;
    }
    chosen.push_back(name);
  }
  if (!languageMatched) chosen.insert(chosen.end(), languageObjects.begin(), languageObjects.end());
  std::string list;
  for (const std::string& name : chosen) list += "qob/" + name + "\n";
  return list;
}

void AddClientfilesToDat(const std::string& packagePath, std::string* extra, const std::string& languages) {
  if (PlatformOf(packagePath) == Platform::kNone) return;
  std::string folder = gbasep && !gfilesp->qobFolder.empty()
                           ? std::string(gfilesp->qobFolder.data(), size_t(gfilesp->qobFolder.length()))
                           : std::string("qob/");
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  // Folder order differs between file systems: the list is sorted.
  std::sort(names.begin(), names.end());
  AppendFileToQA("qob/clientfiles.dat", ClientFilesList(packagePath, languages, names), extra);
}
