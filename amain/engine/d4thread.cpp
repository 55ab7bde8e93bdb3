#include "engine/d4thread.h"

#include <pthread.h>

#include <cstring>
#include <new>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "engine/d4cache.h"
#include "engine/d4file.h"
#include "engine/d4format.h"
#include "engine/d4state.h"
#include "engine/d4version.h"

namespace {

// What a database thread gets from the storage engine beyond its
// descriptor: a sector cache of its own, 200,000 bytes, and per job a
// database version kept current with the main one.
constexpr int64_t kThreadCacheBytes = 200000;

// The version OpenThreadDatabaseView made for the thread, and whether it
// opened the thread's descriptor.
thread_local DataBaseVersionType* t_ownView = nullptr;
thread_local bool t_ownDescriptor = false;
// Whether the thread's cache has its memory (SetupDBThread or the view).
thread_local bool t_cacheSized = false;

void init_thread_items(bool database_thread) {
  SetThreadDBFD(M4InvalidDBFD());
  SetThreadDV(nullptr);
  if (database_thread) D4Thread().cache = new (m4malloc(int(sizeof(DiskCache)))) DiskCache();
}

void release_thread_items() {
  // The thread's own view goes before the cache it reads through.
  if (t_ownView) {
    if (GetThreadDV() == t_ownView) SetThreadDV(nullptr);
    DisposeDVP(t_ownView, true);
    t_ownView = nullptr;
  }
  if (t_ownDescriptor) {
    D4FileCloseInThread();
    D4Thread().dbfd = -1;
    t_ownDescriptor = false;
  }
  DisposeCache(D4Thread().cache);
  D4Thread().cache = nullptr;
  t_cacheSized = false;
}

}  // namespace

void InstallEngineThreadHooks() {
  AddThreadHooks(init_thread_items, release_thread_items);
}

bool D4VersionIsCurrent(const DataBaseVersionType* dv, const DataBaseVersionType* main) {
  return std::memcmp(dv->header + kHdrSequence, main->header + kHdrSequence, 8) == 0;
}

void SetupDBThread() {
  // A file that cannot be opened is dealt with by the engine: the thread
  // keeps the invalid descriptor and its reads fail.
  (void)D4FileOpenInThread();
  // Only the main thread's cache holds written sectors; a thread's cache
  // is read-only by use, which is what marks it as a thread cache.
  DiskCache* cache = D4Thread().cache;
  if (!cache || t_cacheSized) return;
  AddMemToCache(kThreadCacheBytes, cache, false);
  SetupCacheHash(kThreadCacheBytes, cache, false, false);
  t_cacheSized = true;
}

void D4ThreadFollowFile() {
  D4ThreadItems& t = D4Thread();
  if (IsMainThread() || t.dbfd < 0) return;
  if (t.fileOpen == D4E().fileOpens.load(std::memory_order_acquire)) return;
  D4FileCloseInThread();
  t.dbfd = -1;
  (void)D4FileOpenInThread();
  if (t.cache && t_cacheSized) VoidCache(nullptr, t.cache);
  // The thread's view is of the old file: the next read copies anew.
  if (t_ownView && t_ownView->header) D4SetHdr32(t_ownView, kHdrMarker, 0);
}

bool OpenThreadDatabaseView() {
  if (IsMainThread() || ThisIsMainThread()) return true;
  D4Engine& e = D4E();
  DataBaseVersionType* main = e.MasterDVp;
  if (!main || !main->header || e.dbPath[0] == 0 || e.ramDB) return false;
  D4ThreadItems& t = D4Thread();
  if (!t_cacheSized) {
    // A thread started without database items has no cache yet; one
    // started with them has one without memory until SetupDBThread.
    if (!t.cache) t.cache = new (m4malloc(int(sizeof(DiskCache)))) DiskCache();
    AddMemToCache(kThreadCacheBytes, t.cache, false);
    SetupCacheHash(kThreadCacheBytes, t.cache, false, false);
    t_cacheSized = true;
  }
  D4ThreadFollowFile();
  if (t.dbfd < 0) {
    if (D4FileOpenInThread() != 0) return false;
    t_ownDescriptor = true;
  }
  // A job's version is the job's to keep current; meanwhile the thread's
  // own view reads nothing and holds no sectors from reuse.
  if (t.dv && t.dv != t_ownView) {
    D4LeaveCommittedView(t_ownView);
    return true;
  }
  // The view is a copy of the committed version: the master may be in
  // the middle of the main thread's hold. It holds the state it copied
  // until the next read finds a newer one or the thread ends, so that no
  // sector it reads is reused meanwhile. Coming back to it after a job's
  // version, the cache holds sectors as that older version read them,
  // which later commits may have reused: it is emptied then too.
  const bool returning = t.dv != t_ownView;
  if (!t_ownView) t_ownView = SetupDVP();
  if (D4CopyCommittedView(t_ownView) || returning) {
    t_ownView->cache = t.cache;
    VoidCache(t_ownView, t.cache);
  }
  t.dv = t_ownView;
  return true;
}

void D4ThreadLeaveView() {
  if (t_ownView) D4LeaveCommittedView(t_ownView);
}

void SetThreadDV(DataBaseVersionType* dv) { D4Thread().dv = dv; }
DataBaseVersionType* GetThreadDV() { return D4Thread().dv; }
void SetThreadDBFD(int fd) { D4Thread().dbfd = fd; }
int GetThreadDBFD() { return D4Thread().dbfd; }
DiskCache* GetThreadDiskCache() { return D4Thread().cache; }
