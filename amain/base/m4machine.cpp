#include "base/m4machine.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4time.h"
#include "base/m4fatal.h"
#include "base/m4log.h"
#include "base/m4sha256.h"

namespace {

std::mutex g_id_mutex;
hstring* g_machine_id = nullptr;  // made once, kept for the run

std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// "aa:bb:cc:dd:ee:ff" to 6 bytes; false for anything else or all zeros.
bool parse_mac(const std::string& text, unsigned char mac[6]) {
  unsigned int b[6];
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
  bool any = false;
  for (int i = 0; i < 6; ++i) {
    mac[i] = uint8_t(b[i]);
    any = any || mac[i] != 0;
  }
  return any;
}

bool interface_mac(const std::string& name, unsigned char mac[6]) {
  if (name.empty() || name == "lo" || name.find('/') != std::string::npos) return false;
  return parse_mac(read_first_line("/sys/class/net/" + name + "/address"), mac);
}

// The interface of the default route (destination 0 in the routing
// table).
std::string default_route_interface() {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination;
    if (fields >> iface >> destination && destination == "00000000") return iface;
  }
  return std::string();
}

bool first_interface_mac(unsigned char mac[6]) {
  std::ifstream list("/proc/net/dev");
  std::string line;
  while (std::getline(list, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (interface_mac(name, mac)) return true;
  }
  return false;
}

// A stable stand-in address from the machine's identity file: the first
// 6 bytes of its SHA-256, marked as a locally administered unicast
// address so it cannot be mistaken for a vendor's.
bool machine_id_mac(unsigned char mac[6]) {
  std::string id = read_first_line("/etc/machine-id");
  if (id.empty()) return false;
  unsigned char digest[32];
  M4SHA256Ctx ctx;
  ctx.update(id.data(), id.size());
  ctx.final(digest);
  std::memcpy(mac, digest, 6);
  mac[0] = uint8_t((mac[0] & 0xFC) | 0x02);
  return true;
}

}  // namespace

bool OSGetSystemUniqueIDBytes(hstring& out) {
  out.copyc("");
  unsigned char mac[6] = {0, 0, 0, 0, 0, 0};
  if (!interface_mac(default_route_interface(), mac) && !first_interface_mac(mac) && !machine_id_mac(mac)) {
    std::memset(mac, 0, sizeof mac);
  }
  out.copy_data(mac, 6);
  return true;
}

bool OSGetSystemUniqueID(hstring& out) {
  std::lock_guard<std::mutex> lock(g_id_mutex);
  if (g_machine_id) {
    out = *g_machine_id;
    return true;
  }
  out.copyc("");
  hstring bytes;
  if (!OSGetSystemUniqueIDBytes(bytes)) return false;
  out.copyc("ETHMAC: ");
  out.catmemashex(bytes.data(), bytes.length());
  g_machine_id = new hstring(out);
  return true;
}

int32_t BlocksToKiB(uint64_t blocks, uint64_t blockSize) {
  // (blocks / 1024) * size + ((blocks % 1024) * size) / 1024 cannot
  // overflow where blocks * size could.
  unsigned __int128 kib = (unsigned __int128)(blocks / 1024) * blockSize + ((blocks % 1024) * blockSize) / 1024;
  return kib > 2147483647 ? 2147483647 : int32_t(kib);
}

int GetDiskSpace(const hstring& path, int* total) {
  char cpath[1024];
  path.tocstr(cpath, sizeof cpath - 1);
  struct statvfs fs;
  if (statvfs(cpath, &fs) != 0) {
    int32_t err = errno;
    if (total) *total = 0;
    M4Trace("Failed to get diskspace", err);
    hstring line;
    line.copyc("diskspace path: ");
    line.cat(path);
    line.catchr(0);
    M4Trace(line.data());
    return 0;
  }
  // Free space as an ordinary user sees it; a cloud node (which counts
  // all free blocks) is not told apart until run modes exist.
  if (total) *total = BlocksToKiB(fs.f_blocks, fs.f_frsize);
  return BlocksToKiB(fs.f_bavail, fs.f_frsize);
}

void GetHomeDir(char* buffer) {
  char login[256];
  if (getlogin_r(login, sizeof login) != 0) return;
  struct passwd entry;
  struct passwd* found = nullptr;
  char storage[4096];
  if (getpwnam_r(login, &entry, storage, sizeof storage, &found) != 0 || !found || !found->pw_dir) return;
  std::strcpy(buffer, found->pw_dir);
}

void OSGetDBName(hstring& out) {
  const char* name = getenv("DBNAME");
  if (name && *name) out.copyc(name);
}

void FixLogOwner(int fd, const unsigned char* name) {
  if (fd < 0) return;
  uid_t real = getuid();
  if (real == geteuid() || geteuid() != 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) return;
  if (fchown(fd, real, gid_t(-1)) != 0) {
    int err = errno;
    std::string text = name ? std::string(reinterpret_cast<const char*>(name) + 1, name[0]) : std::string();
    std::printf("fchown() for %s failed, errno %i\n", text.c_str(), err);
  }
}

void FixLogOwner(int fd) { FixLogOwner(fd, gbasep ? gbasep->defaultLogName : nullptr); }
