// Indexes filled at once. While a scope is open (an import filling a
// register), the master's entries for an index that was empty when its
// first entry came are kept in memory instead of being inserted one by
// one into its tree; the tree is then built bottom-up from them, sorted
// (D4TreeBuild), when the scope ends, when the open transaction commits,
// when anything else than a whole-key look-up or a store reaches the
// index, or when the kept entries pass their bound of memory. The built
// tree is written inside the transaction like any other change of it, so
// it commits, or is given up, with the records whose entries it holds.
//
// A kept index answers a whole-key look-up that finds nothing at once (a
// store's unique check); a look-up that finds an entry builds the tree
// first and takes it from there, as does a store of a key already kept
// (the tree then refuses it as it refuses any duplicate). Only entries
// that carry their whole key (no simple form, no key rebuilt from the
// record) are kept: they sort by their key bytes as the tree compares
// them. Only the main thread's writes to the master take part.
#pragma once

#include <cstdint>

struct DataBaseVersionType;
struct FileDesc2;
struct KeyDesc;

// Opens a scope for the main thread's writes to the master; the outermost
// scope's end builds every index still kept (inside a hold of its own).
class D4BulkIndexScope {
 public:
  D4BulkIndexScope();
  ~D4BulkIndexScope();
  D4BulkIndexScope(const D4BulkIndexScope&) = delete;
  D4BulkIndexScope& operator=(const D4BulkIndexScope&) = delete;
};

// Whether any index is kept in memory now (cheap: checked on every index
// operation).
bool D4BulkIndexesKept();
// Whether a store may start keeping an index (a scope is open).
bool D4BulkIndexesOpen();

// A whole-key look-up: true when the index is kept and holds no entry
// with that key (*recid -1), so the look-up is answered. False otherwise;
// a kept index with that key has been built into its tree by then.
bool D4BulkIndexFindsNothing(const unsigned char* name, KeyDesc* kd, const uint8_t* key, int size, int company,
                             DataBaseVersionType* v, int32_t* recid);
// The language mode of a kept index's head, for the look-up's key; false
// when the index is not kept.
bool D4BulkIndexLangMode(const unsigned char* name, int company, DataBaseVersionType* v, int* mode);
// A store of an entry: true when it is kept (the index is kept, or was
// empty and now starts being kept). False when the store goes to the tree
// as usual (a kept index has been built by then).
bool D4BulkIndexStore(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int32_t recid, const uint8_t* key,
                      int keyLength, int company, DataBaseVersionType* v);
// Builds the index's tree now when it is kept (any other operation on it).
void D4BulkIndexBuild(const unsigned char* name, int company, DataBaseVersionType* v);
// Builds every kept index (a commit of the master's transaction is due).
void D4BulkIndexesBuild();
// Forgets every kept entry (the transaction is given up).
void D4BulkIndexesDrop();
