#include "mail/n4localize.h"

#include <strings.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/m4baseenv.h"
#include "files/f4filesenv.h"
#include "files/f4log.h"
#include "defs/d8strings.h"
#include "mail/n4webreq.h"
#include "mail/n4webscript.h"
#include "mail/n4webthreads.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_server_mutex;
std::string g_host;
int g_port = 443;
bool g_server_read = false;

void log3(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

// The server set, or the one the environment names; false without one.
bool server(std::string* host, int* port) {
  std::lock_guard<std::mutex> lock(g_server_mutex);
  if (!g_server_read) {
    g_server_read = true;
    if (const char* named = std::getenv("TARNO_LOCALIZATION_SERVER")) {
      std::string text = named;
      const size_t colon = text.rfind(':');
      if (colon != std::string::npos) {
        g_port = std::atoi(text.c_str() + colon + 1);
        text.resize(colon);
      }
      g_host = text;
    }
  }
  *host = g_host;
  *port = g_port;
  return !g_host.empty() && PortInRange(g_port);
}

bool ends_with_nocase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

bool localization_file(const std::string& file) {
  if (ends_with_nocase(file, " .dat")) return false;
  static const char* const kKinds[] = {".qob", ".qpf", ".qmp", ".qdi", ".qpu", ".fru",
                                       ".qct", ".tou", ".upc", ".loc", ".obj", ".dat"};
  for (const char* kind : kKinds)
    if (ends_with_nocase(file, kind)) return true;
  return false;
}

// A name part of the package's address: letters, digits, '.', '_', '-'.
bool plain_name(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

std::string product_name(const std::string& product, bool async) {
  if (async && !product.empty()) return product;
  if (product == "VantorelERP") return "vantorelerp";
  if (product == "Quilo") return "quilo";
  return "vantorelserver";
}

bool exists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// The folder the package's files go to: the asked-for file's folder, the
// program's object folder for a folder named "qob".
std::string install_folder(const std::string& file) {
  fs::path folder = fs::path(file).parent_path();
  if (folder.filename() == "qob" && gbasep && !gfilesp->qobFolder.empty())
    return std::string(gfilesp->qobFolder.data(), gfilesp->qobFolder.length());
  return folder.empty() ? std::string(".") : folder.string();
}

}  // namespace

void SetLocalizationServer(const std::string& host, int port) {
  std::lock_guard<std::mutex> lock(g_server_mutex);
  g_server_read = true;
  g_host = host;
  g_port = port;
}

bool DownloadLocalizationPackageForQOB3(const std::string& file, const std::string& product,
                                        const std::string& version, bool async) {
  if (!localization_file(file)) return false;
  // The language from the base name: "xxLLL.qob" or "xxxLL.dat".
  const std::string base = fs::path(file).filename().string();
  const bool dat = ends_with_nocase(file, ".dat");
  if (base.size() != (dat ? 10u : 9u)) return true;
  const std::string stem = base.substr(0, base.size() - 4);
  const std::string language = dat ? stem.substr(3) + "_all" : stem.substr(2);
  const std::string name = product_name(product, async);
  if (!plain_name(name) || !plain_name(version) || !plain_name(language)) {
    log3("Localization package refused: product, version or language holds other than letters, digits, '.', '_', '-'");
    return false;
  }
  std::string host;
  int port = 0;
  if (!server(&host, &port)) {
    log3("No localization download server is set: " + file + " not fetched");
    return false;
  }
  const std::string lock = file + ".downloading";
  RemoveStaleLocalizationLock(lock);
  if (exists(lock)) {
    log3("Skipping download of localization package, lockfile found: " + lock);
    return false;
  }
  FILE* made = std::fopen(lock.c_str(), "wx");
  if (!made) return false;
  std::fclose(made);

  const std::string path = "/downloads/cloud_localizations/" + name + "." + language + ".localizations." + version + ".qa";
  log3("Downloading localization package for language " + language + " from https://" + host + path);
  // Each file's package gets a folder of its own, emptied first, so that
  // two downloads never install each other's files.
  const std::string folder = "tmp/cloud_localizations/" + base;
  std::error_code error;
  fs::remove_all(folder, error);
  if (!DoAsyncHttpDownload2(nullptr, host, port, true, path, "", 30, folder,
                            async ? kWebRequestLocalization : kWebRequestLocalizationLoad, "", "", "", file)) {
    std::remove(lock.c_str());
    return false;
  }
  WaitForLocalizationLock(lock);
  return !exists(file + ".failed");
}

bool RemoveStaleLocalizationLock(const std::string& lock) {
  std::error_code error;
  const auto written = fs::last_write_time(lock, error);
  if (error) return false;
  const auto age = fs::file_time_type::clock::now() - written;
  if (age < std::chrono::seconds(kLocalizationLockMaxAgeSeconds)) return false;
  if (!fs::remove(lock, error) || error) return false;
  log3("Removed a stale localization lockfile (older than 10 minutes): " + lock);
  return true;
}

void InstallLocalizationPackage(WebRequest* r) {
  const std::string lock = r->lockBase + ".downloading";
  const std::string tail = " (" + r->lockBase + ")";
  if (!exists(lock)) {
    log3("Skipping installation of localization package, lockfile was removed: " + lock);
    return;
  }
  const fs::path from = fs::path(r->localPath) / "newver";
  std::error_code error;
  if (r->digestRefused) {
    // Nothing of a package that failed its digest is installed, and the
    // marker says so whether or not an older file is there.
    log3("Localization package refused: its digest does not match" + tail);
    if (FILE* marker = std::fopen((r->lockBase + ".failed").c_str(), "w")) std::fclose(marker);
    std::remove(lock.c_str());
    fs::remove_all(r->localPath, error);
    return;
  }
  if (!r->result) {
    log3(std::string("Localization package couldn't be downloaded") +
         (r->timedOut ? " because the request timed out" : "") + tail);
  } else if (!fs::is_directory(from, error)) {
    log3("Localization package failed to download, giving up" + tail);
  } else {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(from, error))
      if (entry.is_regular_file(error)) files.push_back(entry.path());
    if (files.empty()) log3("Localization package downloaded but was empty, giving up" + tail);
    const fs::path into = install_folder(r->lockBase);
    fs::create_directories(into, error);
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      const fs::path to = into / it->filename();
      std::error_code moved;
      fs::rename(*it, to, moved);
      if (moved) {
        // Another file system: copy, then remove the source.
        moved.clear();
        fs::copy_file(*it, to, fs::copy_options::overwrite_existing, moved);
        if (!moved) fs::remove(*it, moved);
      }
      if (moved) {
        log3("Could not install localization file: " + it->string() + ": " + moved.message());
      } else {
        log3("Installed localization file: " + it->string() + ", in " + into.string());
        if (r->request_type == kWebRequestLocalizationLoad && ends_with_nocase(to.string(), ".qob")) {
          if (!LoadInstalledObject(to.string())) log3("Could not load the installed object " + to.string());
        }
      }
    }
    if (!files.empty()) ReloadUserInterfaceFully();
  }
  const std::string failed = r->lockBase + ".failed";
  if (exists(r->lockBase)) {
    std::remove(failed.c_str());
  } else if (FILE* marker = std::fopen(failed.c_str(), "w")) {
    std::fclose(marker);
  }
  std::remove(lock.c_str());
  fs::remove_all(r->localPath, error);
}
