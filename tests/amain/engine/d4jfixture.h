// A journaled database for the journal tests: stores that are journaled
// as the record layer journals them, and a segment-level applier for the
// replay (store with the given number, update, release).
#pragma once

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "d4fixture.h"
#include "engine/d4check.h"
#include "engine/d4journal.h"

// The journal's sync thread held in its device flush while blockSyncs is
// set: a journal file hook's sync (kind 1) on a thread other than
// mainThread counts itself as entered, then waits to be let go.
namespace syncgate {
inline std::mutex m;
inline std::condition_variable cv;
inline bool blockSyncs = false;
inline int syncsEntered = 0;
inline std::thread::id mainThread;

inline void HoldSync(int kind) {
  if (kind != 1 || std::this_thread::get_id() == mainThread) return;
  std::unique_lock<std::mutex> lock(m);
  syncsEntered++;
  cv.notify_all();
  cv.wait(lock, [] { return !blockSyncs; });
}
inline void WaitForSyncsEntered(int n) {
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [n] { return syncsEntered == n; });
}
inline void ReleaseSyncs() {
  std::lock_guard<std::mutex> lock(m);
  blockSyncs = false;
  cv.notify_all();
}
}  // namespace syncgate

inline bool SegmentApply(const JournalEntry& e, bool, std::string* why) {
  DataBaseVersionType* v = D4E().MasterDVp;
  switch (e.type) {
    case kJInsert: {
      int32_t n = e.recid;
      D4SegmentStore(e.image1.data(), int32_t(e.image1.size()), kSegRecord, "Reg", e.seq, &n, 1, v);
      if (n != e.recid) *why = "stored as another number";
      return n == e.recid;
    }
    case kJUpdate:
      if (!D4SegmentExists(v, e.recid)) {
        *why = "no such record";
        return false;
      }
      return D4SegmentUpdate(e.recid, e.image1.data(), int32_t(e.image1.size()), kSegRecord, "Reg", e.seq, 1, v);
    case kJDelete:
      if (!D4SegmentExists(v, e.recid)) {
        *why = "no such record";
        return false;
      }
      D4SegmentRelease(e.recid, v, false);
      return true;
    default: return true;
  }
}
inline JnlApplied SegmentApplier(const JournalEntry& e, bool whole, std::string* why) {
  return SegmentApply(e, whole, why) ? kJnlApplied : kJnlApplyFailed;
}

class JTest : public D4Test {
 protected:
  std::string jdir() { return D4JSwitches().dir; }
  std::string jfile(int n) { return jdir() + "/" + JournalFileName(n); }

  void SetUp() override {
    D4Test::SetUp();
    JournalSetApplier(SegmentApplier);
  }
  // A new database with journaling started.
  void CreateJournaled() {
    Create();
    StartJournaling();
    ASSERT_TRUE(JournalIsOpen());
  }
  int32_t StoreJ(const std::vector<uint8_t>& data) {
    int32_t id = Store(data);
    JournalRecord(kJInsert, "1:Reg", data, "", {}, 0, id);
    return id;
  }
  // One group: a hold around a journaled store, ended by a (delayed) flush.
  int32_t DelayedCommit(const std::vector<uint8_t>& data) {
    D4DiskHold();
    const int32_t id = StoreJ(data);
    D4DiskFlush();
    return id;
  }
  void UpdateJ(int32_t id, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> old = Read(id);
    ASSERT_TRUE(D4SegmentUpdate(id, data.data(), int32_t(data.size()), kSegRecord, "Reg", 0, 1, V()));
    JournalRecord(kJUpdate, "1:Reg", data, "1:Reg", old, 0, id);
  }
  void ReleaseJ(int32_t id) {
    std::vector<uint8_t> old = Read(id);
    D4SegmentRelease(id, V(), false);
    JournalRecord(kJDelete, "1:Reg", old, "", {}, 0, id);
  }
  void Commit() {
    D4DiskHold();
    D4DiskFlush();
  }
  m4sequence Seq() { return D4HdrSequence(V()); }
  static void CopyFile(const std::string& from, const std::string& to) {
    std::string b = ReadWholeFile(from);
    FILE* f = fopen(to.c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
  // The bytes of a journal file up to the end of its last entry: the
  // zeros an open file is extended with ahead of its entries left out.
  static std::string EntryBytes(const std::string& file) {
    std::string b = ReadWholeFile(file);
    size_t at = kJnlFileHeaderBytes;
    while (at + 4 <= b.size()) {
      const uint32_t len = D4Get32(b.data() + at);
      if (len == 0 || len > b.size() - at) break;
      at += len;
    }
    return b.substr(0, at < b.size() ? at : b.size());
  }
  static void WriteFile(const std::string& to, const std::string& b) {
    FILE* f = fopen(to.c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
};
