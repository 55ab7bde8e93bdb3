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
// order) in the indexes of the key's family, and in the base index when
// the key has one (KeyHasBaseIndex); indexName is the base index name
// (length-byte). keyValue and keyLength are not used: the key value is
// built here. A name segment over a field that is neither text nor
// identifier is a definition fault: traced once per key, no names from it.
// False when an index refused the record; a refused store takes back the
// entries it made, so the record stands in none of the family's indexes.
bool D4SubSetIndexStore(glExecType* exec, FileDesc2* fd, const unsigned char* indexName, KeyDesc* kd,
                        const int32_t& recid, const void* keyValue, int16_t keyLength, int16_t company, void* image,
                        unsigned char store, DataBaseVersionType* v);
// The names the record (stored byte order) yields for the key, in the
// order their indexes are written (the last added first).
std::vector<std::string> SubsetNames(FileDesc2* fd, const KeyDesc* kd, const void* image, int prefixLength);
// One index of a key's family: its full name (the base index name, ":"
// and the name, cut to 220 bytes) and the name the record yielded.
struct SubsetIndex {
  std::string indexName;
  std::string name;
};
// The indexes of the family for names under the base index name
// (length-byte); with trace, a name cut to fit is traced.
std::vector<SubsetIndex> SubsetIndexes(const unsigned char* indexName, const std::vector<std::string>& names,
                                       bool trace);
// The subset indexes the record (stored byte order) stands in for the key.
std::vector<SubsetIndex> SubsetIndexesOf(FileDesc2* fd, const KeyDesc* kd, const void* image,
                                         const unsigned char* indexName);
// Whether the record (stored byte order) belongs in the named index: the
// register's "RecordInIndex" hook, yes when it has none.
bool AppRecordInIndex(FileDesc2* fd, const unsigned char* indexName, const void* image);
// Whether the register has the user field ("userFo"), respectively the
// group field, that browse restrictions rest on.
bool RegHasUserSubset(const FileDesc2* fd);
bool RegHasGroupSubset(const FileDesc2* fd);
