#include "startup/m4gateway.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "base/hstring.h"
#include "base/m4fds.h"
#include "base/m4filelock.h"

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
