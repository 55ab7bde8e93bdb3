// A SQLite VFS over the default one that counts the device flushes
// (xSync, and the folder syncs of deletes) and the writes and their bytes, shared by the benchmarks that
// measure against SQLite. Call install_counting_vfs() once and open
// databases with the VFS name "counting".
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sqlitecount {

inline uint64_t g_sqliteSyncs = 0;
inline uint64_t g_sqliteWrites = 0;      // xWrite calls
inline uint64_t g_sqliteWriteBytes = 0;  // the bytes they wrote
inline sqlite3_vfs g_countingVfs;
inline sqlite3_vfs* g_baseVfs = nullptr;
inline sqlite3_io_methods g_methods;
inline const sqlite3_io_methods* g_baseMethods = nullptr;

struct CountingFile {
  sqlite3_file base;
  sqlite3_file* real;
};

inline int c_close(sqlite3_file* f) {
  CountingFile* c = reinterpret_cast<CountingFile*>(f);
  int rc = c->real->pMethods ? c->real->pMethods->xClose(c->real) : SQLITE_OK;
  sqlite3_free(c->real);
  return rc;
}
#define FWD(name, sig, args) \
  inline int c_##name sig { return reinterpret_cast<CountingFile*>(f)->real->pMethods->x##name args; }
FWD(Read, (sqlite3_file * f, void* b, int n, sqlite3_int64 o), (reinterpret_cast<CountingFile*>(f)->real, b, n, o))
inline int c_Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  g_sqliteWrites++;
  g_sqliteWriteBytes += uint64_t(n);
  return reinterpret_cast<CountingFile*>(f)->real->pMethods->xWrite(reinterpret_cast<CountingFile*>(f)->real, b, n, o);
}
FWD(Truncate, (sqlite3_file * f, sqlite3_int64 n), (reinterpret_cast<CountingFile*>(f)->real, n))
FWD(FileSize, (sqlite3_file * f, sqlite3_int64 * n), (reinterpret_cast<CountingFile*>(f)->real, n))
FWD(Lock, (sqlite3_file * f, int l), (reinterpret_cast<CountingFile*>(f)->real, l))
FWD(Unlock, (sqlite3_file * f, int l), (reinterpret_cast<CountingFile*>(f)->real, l))
FWD(CheckReservedLock, (sqlite3_file * f, int* r), (reinterpret_cast<CountingFile*>(f)->real, r))
FWD(FileControl, (sqlite3_file * f, int op, void* a), (reinterpret_cast<CountingFile*>(f)->real, op, a))
FWD(SectorSize, (sqlite3_file * f), (reinterpret_cast<CountingFile*>(f)->real))
FWD(DeviceCharacteristics, (sqlite3_file * f), (reinterpret_cast<CountingFile*>(f)->real))
// Shared memory and memory-mapped reads: WAL mode needs the first.
FWD(ShmMap, (sqlite3_file * f, int page, int size, int extend, void volatile** p),
    (reinterpret_cast<CountingFile*>(f)->real, page, size, extend, p))
FWD(ShmLock, (sqlite3_file * f, int offset, int n, int flags), (reinterpret_cast<CountingFile*>(f)->real, offset, n, flags))
FWD(ShmUnmap, (sqlite3_file * f, int deleteFlag), (reinterpret_cast<CountingFile*>(f)->real, deleteFlag))
FWD(Fetch, (sqlite3_file * f, sqlite3_int64 o, int n, void** p), (reinterpret_cast<CountingFile*>(f)->real, o, n, p))
FWD(Unfetch, (sqlite3_file * f, sqlite3_int64 o, void* p), (reinterpret_cast<CountingFile*>(f)->real, o, p))
#undef FWD
inline void c_ShmBarrier(sqlite3_file* f) {
  sqlite3_file* real = reinterpret_cast<CountingFile*>(f)->real;
  real->pMethods->xShmBarrier(real);
}
inline int c_Sync(sqlite3_file* f, int flags) {
  g_sqliteSyncs++;
  return reinterpret_cast<CountingFile*>(f)->real->pMethods->xSync(reinterpret_cast<CountingFile*>(f)->real, flags);
}

inline int c_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  CountingFile* c = reinterpret_cast<CountingFile*>(f);
  c->real = static_cast<sqlite3_file*>(sqlite3_malloc(g_baseVfs->szOsFile));
  std::memset(c->real, 0, size_t(g_baseVfs->szOsFile));
  int rc = g_baseVfs->xOpen(g_baseVfs, name, c->real, flags, out);
  if (rc != SQLITE_OK || !c->real->pMethods) {
    sqlite3_free(c->real);
    c->base.pMethods = nullptr;
    return rc;
  }
  g_baseMethods = c->real->pMethods;
  // The counting file offers what the real one offers: shared memory from
  // version 2 on (WAL needs it), memory-mapped reads from version 3 on.
  const int version = g_baseMethods->iVersion;
  g_methods = sqlite3_io_methods{version, c_close, c_Read, c_Write, c_Truncate, c_Sync, c_FileSize, c_Lock, c_Unlock,
                                 c_CheckReservedLock, c_FileControl, c_SectorSize, c_DeviceCharacteristics,
                                 version >= 2 ? c_ShmMap : nullptr, version >= 2 ? c_ShmLock : nullptr,
                                 version >= 2 ? c_ShmBarrier : nullptr, version >= 2 ? c_ShmUnmap : nullptr,
                                 version >= 3 ? c_Fetch : nullptr, version >= 3 ? c_Unfetch : nullptr};
  c->base.pMethods = &g_methods;
  return rc;
}

inline int c_delete(sqlite3_vfs*, const char* name, int syncDir) {
  if (syncDir) g_sqliteSyncs++;
  return g_baseVfs->xDelete(g_baseVfs, name, syncDir);
}

inline void install_counting_vfs() {
  g_baseVfs = sqlite3_vfs_find(nullptr);
  g_countingVfs = *g_baseVfs;
  g_countingVfs.zName = "counting";
  g_countingVfs.szOsFile = int(sizeof(CountingFile));
  g_countingVfs.xOpen = c_open;
  g_countingVfs.xDelete = c_delete;
  g_countingVfs.pNext = nullptr;
  sqlite3_vfs_register(&g_countingVfs, 0);
}

// Runs one statement; a failure ends the benchmark.
inline void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    std::abort();
  }
}

}  // namespace sqlitecount
