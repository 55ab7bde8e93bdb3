// Fuzz target of the journal's replay at the database's open: the input is
// the whole first journal file (its header included) beside a small real
// database that stands at the journal's first commit, and the database is
// opened with the automatic replay on, as the program starts with
// --autoapply-journal. The record layer's applier applies the entries (no
// register is declared: records are left out and counted by name). A
// damaged journal must end the replay with a logged refusal, never a
// crash, a fatal stop, a read outside a buffer or memory the file's size
// does not bound; a replay that is not refused must leave a database that
// opens again.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/d4journal.h"
#include "engine/d4open.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "fuzz_db.h"
#include "fuzz_init.h"
#include "records/m4jreplay.h"

namespace {

std::string g_replayDb;        // the database's path
std::string g_replayDbBytes;   // the database at its first commit
std::string g_replayJournal;   // the journal folder

std::string ReplayFuzzRead(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) abort();
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  std::fclose(f);
  return bytes;
}

void ReplayFuzzWrite(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
}

// The journal folder emptied: a run before may have left files there.
void ReplayFuzzClearJournal() {
  DIR* d = opendir(g_replayJournal.c_str());
  if (!d) return;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") unlink((g_replayJournal + "/" + name).c_str());
  }
  closedir(d);
}

const unsigned char* ReplayFuzzPath() {
  static unsigned char p[256];
  p[0] = uint8_t(g_replayDb.size());
  g_replayDb.copy(reinterpret_cast<char*>(p + 1), g_replayDb.size());
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  static char folder[] = "/tmp/tarno-fuzz-jreplay-XXXXXX";
  FuzzOpenTempDatabase(folder);
  g_replayDb = std::string(folder) + "/FUZZ.QDB";
  g_replayJournal = std::string(folder) + "/journal";
  D4JSwitches().dir = g_replayJournal;
  // The journal starts with the database's first commit; the database as
  // it stands then is what every run starts from.
  StartJournaling();
  D4DiskHold();
  D4DiskFlush();
  D4SegmentClose(D4E().MasterDVp);
  JournalClose();
  g_replayDbBytes = ReplayFuzzRead(g_replayDb);
  InstallJournalApplier();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  ReplayFuzzWrite(g_replayDb, reinterpret_cast<const uint8_t*>(g_replayDbBytes.data()), g_replayDbBytes.size());
  ReplayFuzzClearJournal();
  ReplayFuzzWrite(g_replayJournal + "/" + JournalFileName(1), data, size);
  JournalSwitches& sw = D4JSwitches();
  sw = JournalSwitches();
  sw.dir = g_replayJournal;
  sw.autoApply = true;
  DataBaseVersionType* v = D4E().MasterDVp;
  const int16_t r = D4SegmentOpen(ReplayFuzzPath(), v, false);
  if (r == 0) {
    D4SegmentClose(v);
    JournalClose();
    // What the replay wrote is a database that opens again.
    sw.autoApply = false;
    if (D4SegmentOpen(ReplayFuzzPath(), v, false) != 0) __builtin_trap();
    D4SegmentClose(v);
  } else if (r != kOpenJournalRefused || !sw.refused || sw.refusal.empty()) {
    // Anything else than the refusal, or a refusal that says nothing.
    __builtin_trap();
  }
  JournalClose();
  return 0;
}
