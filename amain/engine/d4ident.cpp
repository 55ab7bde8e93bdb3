#include "engine/d4ident.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/m4thread.h"
#include "engine/d4format.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "platform/osmainthread.h"
#include "values/m4md5.h"

namespace {

void put_le32(M4_MD5_CTX* md, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  MD5Update(md, b, 4);
}

// "ETHMAC: " and the hardware address of the first interface that is up
// and not the loopback; false when there is none.
bool machine_id(char* out, size_t room) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (struct ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
    const struct sockaddr_ll* ll = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen == 0) continue;
    int n = snprintf(out, room, "ETHMAC: ");
    for (int i = 0; i < ll->sll_halen && n + 3 < int(room); i++) n += snprintf(out + n, room - size_t(n), "%02x", ll->sll_addr[i]);
    found = true;
  }
  freeifaddrs(list);
  return found;
}

void id_text(const uint8_t* id, char out[33]) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; i++) {
    out[2 * i] = kHex[id[i] >> 4];
    out[2 * i + 1] = kHex[id[i] & 15];
  }
  out[32] = 0;
}

void write_header_now() {
  D4DiskHold();
  D4DiskFlush();
}

}  // namespace

// The digest is our own MD5: OpenSSL's first digest of a process sets up
// its provider tables, which cost as much as the rest of opening a
// database.
void MakeDatabaseID(uint32_t x, uint8_t out[16]) {
  M4_MD5_CTX context;
  M4_MD5_CTX* md = &context;
  MD5Init(md);
  // The server settings (bind address, port) belong to a settings block
  // that is read here once the database layer provides it; until then they
  // count as empty and 0.
  uint8_t port[2] = {0, 0};
  MD5Update(md, port, 2);
  char machine[128];
  if (machine_id(machine, sizeof machine)) {
    MD5Update(md, machine, uint32_t(strlen(machine)));
  } else {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (struct ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const uint8_t* ip = reinterpret_cast<const uint8_t*>(&reinterpret_cast<struct sockaddr_in*>(a->ifa_addr)->sin_addr);
        char text[20];
        int n = snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
        MD5Update(md, text, uint32_t(n));
      }
      freeifaddrs(list);
    }
  }
  put_le32(md, uint32_t(kDBVerNr));
  put_le32(md, x);
  put_le32(md, uint32_t(OsNumber()));
  put_le32(md, 1);
  char folder[4096];
  if (getcwd(folder, sizeof folder)) MD5Update(md, folder, uint32_t(strlen(folder)));
  MD5Final(out, md);
}

void GetDatabaseID(char out[33]) { id_text(D4E().MasterDVp->header + kHdrId, out); }

void SetupDatabaseID() {
  DataBaseVersionType* v = D4E().MasterDVp;
  uint8_t id[16];
  MakeDatabaseID(D4Hdr32(v, kHdrIdRandom), id);
  char text[33];
  if (std::memcmp(id, v->header + kHdrId, 16) == 0) {
    char line[64];
    id_text(id, text);
    snprintf(line, sizeof line, "Database ID is: %s", text);
    LogCText(line, kVerbSilent, nullptr);
    return;
  }
  char old[33];
  id_text(v->header + kHdrId, old);
  uint32_t x = 0;
  while (getrandom(&x, sizeof x, 0) != sizeof x) {
  }
  D4SetHdr32(v, kHdrIdRandom, x);
  MakeDatabaseID(x, id);
  std::memcpy(v->header + kHdrId, id, 16);
  write_header_now();
  id_text(id, text);
  char line[128];
  snprintf(line, sizeof line, "Database ID changed from: %s to: %s", old, text);
  LogCText(line, kVerbSilent, nullptr);
}

void SetDuringBackup(int32_t flag) {
  DataBaseVersionType* v = D4E().MasterDVp;
  D4SetHdr32(v, kHdrDuringBackup, uint32_t(flag));
  write_header_now();
}

namespace {

// The flag a worker asked for, -1 none.
std::atomic<int32_t> g_askedDuringBackup{-1};

void write_asked(void*) { WriteAskedDuringBackup(); }

}  // namespace

void AskDuringBackup(int32_t flag) {
  if (IsMainThread()) {
    g_askedDuringBackup.store(-1);
    if (D4DatabaseIsOpen()) SetDuringBackup(flag);
    return;
  }
  g_askedDuringBackup.store(flag != 0 ? 1 : 0);
  OSPerformOnMainThread(write_asked, nullptr, false);
}

void WriteAskedDuringBackup() {
  const int32_t flag = g_askedDuringBackup.exchange(-1);
  if (flag >= 0 && D4DatabaseIsOpen()) SetDuringBackup(flag);
}

bool BackupFailed() { return D4Hdr32(D4E().MasterDVp, kHdrDuringBackup) != 0; }

void GetDatabaseFileName(char out[256]) {
  const unsigned char* p = D4E().dbPath;
  std::memcpy(out, p + 1, p[0]);
  out[p[0]] = 0;
}
