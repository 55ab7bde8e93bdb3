// Subset indexes: a key of kind 1 has a family of indexes, one for every
// name a record's fields yield (a user sign, a group code, each item of a
// list field, each row of a matrix); the storage engine enters a record
// into (or removes it from) every index of the family whose name it yields.
//
// Names: the key's name segments give texts; kind 4 (tags) segments give
// items that qualify every other name ("AB" and tags "x,Y" give "AB",
// "AB|X", "AB|Y"). Names are in capitals, at most 220 bytes, each once.
// Subset index name (frozen: indexes are stored under it): the base index
// name, ":" and the name, cut to 220 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DataBaseVersionType;
struct FileDesc2;
struct KeyDesc;
struct glExecType;

constexpr int kSubsetNameMax = 220;

// Enters (store 1) or removes (store 0) the record (image in stored byte
// order) in the indexes of the key's family; indexName is the base index
// name (length-byte). keyValue and keyLength are not used: the key value
// is built here. A name segment over a field that is neither text nor
// identifier is a definition fault: traced once per key, no names from it.
void D4SubSetIndexStore(glExecType* exec, FileDesc2* fd, const unsigned char* indexName, KeyDesc* kd,
                        const int32_t& recid, const void* keyValue, int16_t keyLength, int16_t company, void* image,
                        unsigned char store, DataBaseVersionType* v);
// The names the record (stored byte order) yields for the key, in the
// order their indexes are written (the last added first).
std::vector<std::string> SubsetNames(FileDesc2* fd, const KeyDesc* kd, const void* image, int prefixLength);
// Whether the record (stored byte order) belongs in the named index: the
// register's "RecordInIndex" hook, yes when it has none.
bool AppRecordInIndex(FileDesc2* fd, const unsigned char* indexName, const void* image);
// Whether the register has the user field ("userFo"), respectively the
// group field, that browse restrictions rest on.
bool RegHasUserSubset(const FileDesc2* fd);
bool RegHasGroupSubset(const FileDesc2* fd);
