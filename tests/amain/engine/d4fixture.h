// A database in a temporary folder for the storage-engine tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "engine/d4cache.h"
#include "engine/d4file.h"
#include "engine/d4format.h"
#include "engine/d4free.h"
#include "engine/d4item.h"
#include "engine/d4journal.h"
#include "engine/d4open.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "testenv.h"

// A length-byte copy of a path.
struct PStr {
  unsigned char b[256];
  explicit PStr(const std::string& s) {
    b[0] = uint8_t(s.size());
    std::memcpy(b + 1, s.data(), s.size());
  }
  const unsigned char* p() const { return b; }
};

// Bytes that tell a segment by its number and version.
inline std::vector<uint8_t> Pattern(int32_t size, uint32_t seed) {
  std::vector<uint8_t> out(static_cast<size_t>(size));
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    c = uint8_t(x >> 16);
  }
  return out;
}

class D4Test : public ::testing::Test {
 protected:
  TempFolder tmp;
  std::string path;
  bool open = false;

  // Each test starts from the engine's defaults with a fresh main cache.
  void SetUp() override { Start(4'000'000); }
  void Start(int64_t cacheBytes) {
    D4Engine& e = D4E();
    e.unencryptedDb = false;
    e.chosenFreeMode = 0;
    e.cachePolicyOption = 0;
    e.ramDB = false;
    e.rawDataOption = false;
    e.crashOnDamage = false;
    e.reuseOldFreeLists = true;
    e.skipFreeLists = false;
    e.disableFreeSpaceCheck = true;
    e.delayFlush = false;
    e.forceFlush = false;
    e.delayedFlushes = 0;
    e.delayFlushMaxSectors = kDelayFlushMaxSectors;
    e.delayFlushMaxSeconds = kDelayFlushMaxSeconds;
    e.delayFlushJournalFileBytes = kDelayFlushJournalFileBytes;
    e.reportVersioning = true;
    e.journalApplying = false;
    e.updatesBlocked = false;
    e.recoveryMode = false;
    // Damage is counted and logged; the damage trace never ends the test
    // program.
    e.damageCount = 0;
    e.rawExportDone = 1;
    e.damaged = false;
    D4SegInit();
    D4DiskInit(cacheBytes);
    path = tmp.file("TEST.QDB");
    // The journal folder beside the test's database, no journal open.
    JournalClose();
    D4JSwitches() = JournalSwitches();
    D4JSwitches().dir = tmp.file("journal");
    JournalSetApplier(nullptr);
  }
  void TearDown() override {
    if (open) Close();
    D4SetClockStartHook(nullptr);
    D4SetFileHook(nullptr);
    JournalSetFileHook(nullptr);
    JournalClose();
  }

  DataBaseVersionType* V() { return D4E().MasterDVp; }
  void Create() {
    ASSERT_EQ(D4SegmentCreate(PStr(path).p(), V()), 1);
    open = true;
  }
  // A fresh database whose main cache of that many bytes runs the policy
  // (Start resets the policy, so it is set after it); one open before is
  // closed first.
  void CreateWithCache(int64_t cacheBytes, int policy) {
    if (open) Close();
    Start(cacheBytes);
    D4E().cachePolicyOption = policy;
    Create();
    ASSERT_EQ(V()->cache->policy, policy);
  }
  int16_t Open() {
    int16_t r = D4SegmentOpen(PStr(path).p(), V(), false);
    open = r == 0;
    return r;
  }
  void Close() {
    D4SegmentClose(V());
    open = false;
  }
  void Reopen() {
    Close();
    ASSERT_EQ(Open(), 0);
  }
  int32_t Store(const std::vector<uint8_t>& data, int16_t type = kSegRecord) {
    int32_t number = -1;
    D4SegmentStore(data.data(), int32_t(data.size()), type, "Reg", 0, &number, 1, V());
    return number;
  }
  std::vector<uint8_t> Read(int32_t number) {
    m4sequence seq;
    int16_t type;
    D4Handle h(D4SegmentHRead(number, 0, &seq, &type, nullptr, V(), true));
    if (!h) return {};
    const uint8_t* b = reinterpret_cast<const uint8_t*>(h.get());
    return std::vector<uint8_t>(b, b + m4blocksize(h.get()));
  }
  std::string FileBytes() { return ReadWholeFile(path); }
  // The on-disk header (504 bytes).
  std::string DiskHeader() { return FileBytes().substr(kHeaderFileOffset, kHeaderSize); }
};
