#include "records/m4rawexport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "engine/d4damage.h"
#include "engine/d4desc.h"
#include "engine/d4file.h"
#include "engine/d4free.h"
#include "engine/d4hooks.h"
#include "engine/d4item.h"
#include "engine/d4pack.h"
#include "engine/d4recint.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "records/m4rechooks.h"
#include "engine/d4byteturn.h"
#include "values/m4pack.h"

namespace {

constexpr int32_t kMaxRawChain = 120000;

std::atomic<bool> g_cancel{false};

// The open export files of ExpNewRawData, by file name.
std::map<std::string, ExpFile*>* g_files = nullptr;

void Log3(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

// A break point: true when the export is to stop.
bool Cancelled() { return g_cancel.exchange(false); }

std::string DbFolder() {
  const unsigned char* p = D4E().dbPath;
  std::string path(reinterpret_cast<const char*>(p + 1), p[0]);
  for (char& c : path)
    if (c == '\\') c = '/';
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A chain's first sector, as read raw.
struct ChainStart {
  int16_t kind = 0;
  int32_t length = 0;
  std::string name;
  m4sequence seq = 0;
  int16_t company = 0;
};

// Reads sector s raw and tells whether it begins a typed chain with a
// name.
bool ReadChainStart(uint32_t s, bool plain, ChainStart* out) {
  uint8_t sector[kSectorSize];
  DiskPtr dp = D4SectorDp(s);
  if (D4Disk2Read(sector, dp, kSectorSize, false, false) != 0) return false;
  if (!plain) D4TransformIn(sector, dp);
  if (D4Get32(sector) == kNoDp || D4Get16(sector + 4) != 1) return false;
  char name[kItemNameBytes + 1] = {};
  std::memcpy(name, sector + 12, kItemNameBytes);
  if (!name[0]) return false;
  out->length = int32_t(D4Get32(sector + 6));
  if (out->length < 0) return false;
  if (out->length > kMaxRawChain) out->length = kMaxRawChain;
  out->kind = int16_t(D4Get16(sector + 10));
  out->name = name;
  out->seq = m4sequence(D4Get64(sector + 34));
  out->company = int16_t(D4Get16(sector + 42));
  return true;
}

// The record of a record chain in a stored-order image; false when the
// chain does not read or unpack.
bool ReadRecord(FileDesc2* fd, uint32_t s, const ChainStart& c, bool plain, void* image, bool* corrupt) {
  *corrupt = false;
  DataBaseVersionType* v = D4Thread().dv;
  int32_t n = c.length;
  if (n <= 0) {
    *corrupt = true;
    return false;
  }
  auto* raw = static_cast<handle_dummy_struct*>(m4malloc(n));
  std::memset(raw, 0, size_t(n));
  D4Handle chain(raw);
  if (!D4Disk1Read(raw, D4SectorDp(s), n, nullptr, nullptr, nullptr, v, true)) return false;
  D4Handle unpacked;
  handle_dummy_struct* data = raw;
  if (!plain && !fd->hasStatMat) {
    unpacked.reset(M4UnpackHandle(raw, 0));
    if (!unpacked || m4blocksize(unpacked.get()) == 0) {
      *corrupt = true;
      return false;
    }
    data = unpacked.get();
  }
  if (!D4RecordUnpack(fd, image, data, m4blocksize(data), true)) {
    *corrupt = true;
    return false;
  }
  return true;
}

int RegisterImpExpLevel(const FileDesc2* fd) { return fd ? fd->impExpLevel : -1; }

// Writes one record: "seqnr", the tag line, the record in host order and
// two line ends.
void WriteRecord(FileDesc2* fd, void* image, m4sequence seq) {
  gRecordsHooks.outSeqNr(seq);
  gRecordsHooks.outFideTag(fd, nullptr);
  Do_ByteTurnPost(fd, image, kTurnToHost);
  gRecordsHooks.registerOut(fd, image);
  Do_ByteTurnPost(fd, image, kTurnToStored);
  gRecordsHooks.expLineEnd();
  gRecordsHooks.expLineEnd();
}

// The export walks up to the file's end: the logical end is moved there
// for the walk (chains past the recorded end still read) and put back.
struct EndForWalk {
  DataBaseVersionType* v;
  uint32_t saved;
  explicit EndForWalk(DataBaseVersionType* version) : v(version), saved(D4Hdr32(version, kHdrLogicalEnd)) {
    D4SetHdr32(v, kHdrLogicalEnd, D4GetEof());
  }
  ~EndForWalk() { D4SetHdr32(v, kHdrLogicalEnd, saved); }
  EndForWalk(const EndForWalk&) = delete;
  EndForWalk& operator=(const EndForWalk&) = delete;
};

bool Walkable() {
  D4Engine& e = D4E();
  if (e.ramDB || !D4Thread().dv || D4Thread().dbfd < 0) {
    Log3("raw-data export: no database file to read");
    return false;
  }
  return true;
}

}  // namespace

void D4CancelRawExport() { g_cancel = true; }

bool SetExportRawDataFile(const char* name, int level, int company) {
  if (!g_files) g_files = new std::map<std::string, ExpFile*>;
  std::string file = std::to_string(company) + "_" + std::to_string(level) + "_" + name + ".txt";
  auto it = g_files->find(file);
  if (it != g_files->end()) {
    gRecordsHooks.selectExpFile(it->second);
    return it->second != nullptr;
  }
  std::string path = DbFolder() + file;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    Log3("raw-data export: cannot open " + path + ", its records are skipped");
    (*g_files)[file] = nullptr;
    gRecordsHooks.selectExpFile(nullptr);
    return false;
  }
  ExpFile* f = gRecordsHooks.newExpFile(fd);
  (*g_files)[file] = f;
  gRecordsHooks.selectExpFile(f);
  gRecordsHooks.outCompNr(int16_t(company));
  return true;
}

bool ExpNewRawData() {
  if (!Walkable()) return true;
  DataBaseVersionType* v = D4Thread().dv;
  EndForWalk end(v);
  bool plain = v->header[kHdrPlainStorage] == 1;
  uint32_t last = D4DpSector(D4GetEof());
  int64_t skip = gbasep->cmd.rawSkip > 0 ? gbasep->cmd.rawSkip : 0;
  int64_t processed = skip;
  int64_t found = 0;
  bool cancelled = false;
  ExpFile* before = gRecordsHooks.currentExpFile();
  for (int64_t s = 1 + skip; s < int64_t(last); s++) {
    processed++;
    if (processed % 100000 == 0) {
      Log3("processed " + std::to_string(processed) + " blocks, found " + std::to_string(found) + " records");
      if (Cancelled()) {
        cancelled = true;
        break;
      }
    }
    ChainStart c;
    if (!ReadChainStart(uint32_t(s), plain, &c) || c.kind != 1) continue;
    FileDesc2* fd = gEngineHooks.registerByName(c.name.c_str());
    if (!fd) {
      Log3("found unknown register \"" + c.name + "\"");
      continue;
    }
    if (RegisterImpExpLevel(fd) <= 0 || fd->simple) continue;
    d4rec::Image img(fd);
    bool corrupt = false;
    if (!ReadRecord(fd, uint32_t(s), c, plain, img.bytes.data(), &corrupt)) continue;
    if (!SetExportRawDataFile(fd->cname, RegisterImpExpLevel(fd), c.company)) continue;
    WriteRecord(fd, img.bytes.data(), c.seq);
    found++;
  }
  bool ok = true;
  if (g_files) {
    for (auto& [name, f] : *g_files)
      if (f && !gRecordsHooks.disposeExpFile(f)) {
        Log3("raw-data export: writing " + name + " failed");
        ok = false;
      }
    delete g_files;
    g_files = nullptr;
  }
  gRecordsHooks.selectExpFile(before);
  Log3("raw-data export: processed " + std::to_string(processed) + " blocks, found " + std::to_string(found) +
       " records" + (ok ? "" : ", some files could not be written"));
  return !cancelled;
}

bool ExpRawData() {
  if (!Walkable()) return true;
  DataBaseVersionType* v = D4Thread().dv;
  EndForWalk end(v);
  bool plain = v->header[kHdrPlainStorage] == 1;
  bool bitmap = D4E().freeMode == kFreeModeBitmap;
  uint32_t last = D4DpSector(D4GetEof());
  int ownCompany = GetThreadCompno();
  SetThreadCompno(1);
  int lastCompany = -1;
  bool cancelled = false;
  for (int level = 1; level <= 4 && !cancelled; level++) {
    for (uint32_t s = 1; s < last; s++) {
      // The reserved and bitmap sectors at the start of the first chunks.
      if (bitmap && s <= ((s & 0x600000u) | 0x201u)) continue;
      if (s % 10000 == 0) {
        char line[128];
        std::snprintf(line, sizeof line, "%d (4) %llu (%llu)", level, (unsigned long long)s * kSectorSize,
                      (unsigned long long)last * kSectorSize);
        Log3(line);
      }
      ChainStart c;
      if (!ReadChainStart(s, plain, &c) || c.kind != 1) continue;
      if (Cancelled()) {
        cancelled = true;
        break;
      }
      FileDesc2* fd = gEngineHooks.registerByName(c.name.c_str());
      if (!fd || fd->simple || RegisterImpExpLevel(fd) != level) continue;
      d4rec::Image img(fd);
      bool corrupt = false;
      if (!ReadRecord(fd, s, c, plain, img.bytes.data(), &corrupt)) {
        if (corrupt) Log3("Skipping corrupt record (2)");
        else Log3("Skipping corrupt record (1)");
        continue;
      }
      if (c.company != lastCompany) {
        gRecordsHooks.outCompNr(c.company);
        lastCompany = c.company;
      }
      WriteRecord(fd, img.bytes.data(), c.seq);
    }
  }
  SetThreadCompno(ownCompany);
  return !cancelled;
}

bool D4DamageRawExport() {
  if (!Walkable()) return true;
  const unsigned char* p = D4E().dbPath;
  std::string base(reinterpret_cast<const char*>(p + 1), p[0]);
  if (base.empty()) base = "database";
  int fd = -1;
  std::string path;
  for (int n = 0; n < 1000 && fd < 0; n++) {
    path = base + ".rawdata" + (n ? "." + std::to_string(n) : std::string()) + ".txt";
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    Log3("raw-data export: no export file could be created beside " + base);
    return true;
  }
  Log3("raw-data export to " + path);
  ExpFile* before = gRecordsHooks.currentExpFile();
  ExpFile* f = gRecordsHooks.newExpFile(fd);
  gRecordsHooks.selectExpFile(f);
  bool finished = ExpRawData();
  if (!gRecordsHooks.disposeExpFile(f)) Log3("raw-data export: writing " + path + " failed");
  gRecordsHooks.selectExpFile(before);
  return finished;
}

void DBDamSoftTrace3(const char* file, int line, const char* text) {
  D4Engine& e = D4E();
  char message[512];
  std::snprintf(message, sizeof message, "%s:%d assertion failed: %s", file, line, text);
  if (e.damageCount <= 0 || e.rawDataOption) {
    unsigned char pstr[256];
    size_t n = strnlen(message, 255);
    pstr[0] = uint8_t(n);
    std::memcpy(pstr + 1, message, n);
    LogText(1378, pstr, kVerbSilent, nullptr);
  } else {
    DBDamTrace(message);
  }
  e.damageCount++;
}
