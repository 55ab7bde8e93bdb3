// Fuzz target of the database file as outside input (a restored backup, a
// copy from another machine, a file a disk damaged): the input becomes the
// database file, which is opened as the program opens its local database,
// checked by the consistency check, read through every index of every
// register in both key orders, by logical number and by id, with every
// settings block as the program reads it, and closed. The registers are
// the starter application's (its data definition runs as at the
// program's start) and the engine tests' item register. A damaged file must be reported, refused or read
// as far as it is sound: never a crash, a fatal stop, a read outside a
// buffer, a loop that does not end or memory the file's size does not
// bound.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/q4run.h"
#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "defs/d8keys.h"
#include "defs/d8lookup.h"
#include "engine/d4check.h"
#include "engine/d4desc.h"
#include "engine/d4keycmp.h"
#include "engine/d4ident.h"
#include "engine/d4journal.h"
#include "engine/d4open.h"
#include "engine/d4pack.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "fuzz_init.h"
#include "base/m4thread.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4image.h"

namespace {

std::string g_path;

// The engine tests' register of items: its records are in the tests' small
// files of the seed corpus.
void DeclareItems() {
  StRc(ggp, nullptr, "ItemVc", 0, "", "", 1);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Name", M4Str, 40, "", 0);
  Rec2Field(ggp, "Qty", M4Long, 0, "", 0);
  Rec2Field(ggp, "Note", M4Str, 200, "", 0);
  Key2Begin("Key0", 1, 0, 1, 0, -1);
  Key2Seg("Code");
  Key2Begin("Key1", 0, 0, 0, 0, -1);
  Key2Seg("Name");
  Key2Begin("Key2", 0, 0, 0, 0, -1);
  Key2Seg("Qty");
  Key2Seg("Code");
  (void)EndRc(ggp);
}

std::vector<FileDesc2*> Registers() {
  std::vector<FileDesc2*> regs;
  for (int i = 1; i <= RegisterCount(); i++)
    if (FileDesc2* fd = GetFideFromInr(i)) regs.push_back(fd);
  return regs;
}

std::vector<BlockDesc*> Blocks() {
  std::vector<BlockDesc*> blocks;
  for (int i = 0; i < BlockCount(); i++)
    if (BlockDesc* b = GetBlpFromIntNr(i)) blocks.push_back(b);
  return blocks;
}

std::string KeyName(const KeyDesc* kd) { return std::string(reinterpret_cast<const char*>(kd->name + 1), kd->name[0]); }

// Reads the register's records through one index: forwards and backwards
// in key order, and at a few logical numbers. No walk may take more steps
// than the file could hold entries (a node holds fewer than 32), so a walk
// beyond that has lost its way in a damaged tree and would never end.
void ReadThroughKey(FileDesc2* fd, const std::string& key, int64_t bound) {
  std::vector<uint8_t> image(size_t(fd->recLength) + 8, 0);
  const int32_t count = D4RecordCount(fd, key.c_str(), 1);
  for (int dir : {1, -1}) {
    int32_t position = dir > 0 ? 0 : count + 1;
    int32_t recid = -1;
    int64_t steps = 0;
    for (;;) {
      m4sequence seq = 0;
      bool damaged = false;
      if (!D4RecordLoopStep(fd, key.c_str(), dir, &position, image.data(), &recid, 1, &seq, false, &damaged))
        break;
      D4ClearImage(fd, image.data());
      if (++steps > bound) __builtin_trap();
    }
    D4ClearImage(fd, image.data());
  }
  for (int32_t n : {1, 2, count / 2, count - 1, count, count + 1}) {
    int32_t recid = -1;
    m4sequence seq = 0;
    bool damaged = false;
    (void)D4RecordReadLogicalNr(fd, key.c_str(), n, image.data(), &recid, 1, &seq, false, true, &damaged);
    D4ClearImage(fd, image.data());
    if (recid >= 0) {
      (void)D4RecordReadRecid(fd, recid, image.data(), &seq, false, true);
      D4ClearImage(fd, image.data());
    }
  }
  int32_t recid = -1, position = 0;
  m4sequence seq = 0;
  (void)D4RecordReadFirst(fd, key.c_str(), image.data(), 0, kIxMatchEqual, 1, &recid, &position, &seq, 1);
  D4ClearImage(fd, image.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  glExecType* exec = FuzzCompilerInit();
  // A file grown without bound is a finding too: it ends the run (libFuzzer
  // reports the signal) before it fills the disk.
  const rlimit fileLimit = {256u << 20, 256u << 20};
  if (setrlimit(RLIMIT_FSIZE, &fileLimit) != 0) std::abort();
  g_path = FuzzScratchFile("tarno-dbfuzz-", "FUZZ.QDB");
  if (g_path.empty()) std::abort();
  // The journal folder would be beside the file, and there is none: a
  // file that says it is journaled meets the journal's absence as the
  // program would.
  D4JSwitches().dir = g_path.substr(0, g_path.rfind('/')) + "/journal";
  // The starter application's registers and blocks, declared as the
  // program declares them when it opens a company's database.
  if (!Exec_2File(TARNO_SOURCE_DIR "/qsl/app/qslcust/datadef.qsl", kCodeLevel3, exec)) std::abort();
  DeclareItems();
  D4Engine& e = D4E();
  e.rawExportDone = 1;  // damage is counted and logged, never the stop
  e.disableFreeSpaceCheck = true;
  e.crashOnDamage = false;
  D4DBInit(4'000'000);
  SetCompanyProgMode(1, 0);
  SetThreadCompno(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  static const std::vector<FileDesc2*> regs = Registers();
  static const std::vector<BlockDesc*> blocks = Blocks();
  (void)D4CheckDatabase(g_path.c_str(), regs, blocks);
  if (D4DBOpen(g_path.c_str(), false) != kOpenOK) {
    D4DBClose();
    return 0;
  }
  // What the program does first with an open file: its identity and the
  // mark of a text backup that did not end.
  SetupDatabaseID();
  (void)BackupFailed();
  const int64_t bound = int64_t(size / 512 + 1) * 32;
  for (FileDesc2* fd : regs) {
    KeyDesc* kd = FirstKey(fd);
    for (int k = 0; kd && k <= fd->lastKey; k++, kd = NextKey(kd)) ReadThroughKey(fd, KeyName(kd), bound);
  }
  // The settings blocks as the program reads them: stored bytes unpacked
  // into an image or rows.
  gdefsp->localDBOpen = 1;
  for (BlockDesc* b : blocks) {
    M4Handle h = nullptr;
    if (b->kind == 1) {
      if (void* image = EmptyBlock(b, &h)) (void)Do_SBlockGet(b, image, b->length, 1);
    } else {
      Do_HBlockGet(&h, b, 1);
    }
    DisposeBlock(b, &h);
  }
  gdefsp->localDBOpen = 0;
  D4DBClose();
  // What a run may add to the file: the sectors the free pages could name
  // past its end, and the fillers written past a new sector.
  struct stat st;
  if (stat(g_path.c_str(), &st) == 0 &&
      uint64_t(st.st_size) > uint64_t(size) * (kFreePageEntries + 1) + uint64_t(kFillerRun + 1) * kSectorSize)
    __builtin_trap();
  return 0;
}
