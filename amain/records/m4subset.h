// Subset indexes: a key of kind 1 has a family of indexes, one for every
// name a record's fields yield; the storage engine enters a record into (or
// removes it from) every index of the family whose name it yields.
//
// Stand-in until subset indexes are built: the families stay empty, and a
// register's records belong in every index (no register hooks yet).
#pragma once

#include <cstdint>

struct DataBaseVersionType;
struct FileDesc2;
struct KeyDesc;
struct glExecType;

// Enters (store 1) or removes (store 0) the record (image in stored byte
// order) in the indexes of the key's family; indexName is the base index
// name (length-byte). keyValue and keyLength are not used.
void D4SubSetIndexStore(glExecType* exec, FileDesc2* fd, const unsigned char* indexName, KeyDesc* kd,
                        const int32_t& recid, const void* keyValue, int16_t keyLength, int16_t company, void* image,
                        unsigned char store, DataBaseVersionType* v);
// Whether the record (stored byte order) belongs in the named index: the
// register's "RecordInIndex" hook, yes when it has none.
bool AppRecordInIndex(FileDesc2* fd, const unsigned char* indexName, const void* image);
