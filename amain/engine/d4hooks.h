// What the storage engine needs of the layers above it. Each member is set
// by the init of the layer that owns the operation (defs, links, users,
// client, sync, records, startup), run by the start-up sequence and the test set-ups before
// any other thread starts; afterwards it is only read. A member nobody set
// keeps a harmless default.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "files/f4log.h"

struct BlockDesc;
struct DataBaseVersionType;
struct FieldDesc;
struct FileDesc2;
struct KeyDesc;

// Actions of the write path, also what the synchronisation rules are asked
// about (sync/y4syncglue.h: kDbImport, an import's write).
enum kDbAction : int { kDbInsert = 0, kDbUpdate = 1, kDbDelete = 2, kDbImport = 4 };

struct EngineHooks {
  // Loads the collation tables of a comparison mode into the thread's
  // language state (defs).
  void (*setCollation)(int mode) = [](int) {};
  // A register by its name (defs); null when none.
  FileDesc2* (*registerByName)(const char* name) = [](const char*) -> FileDesc2* { return nullptr; };
  // A settings block by its name (defs); null when none.
  BlockDesc* (*blockByName)(const char* name) = [](const char*) -> BlockDesc* { return nullptr; };
  // A register's field by its name (defs); null when none.
  FieldDesc* (*fieldByName)(const FileDesc2* reg, const char* name) = [](const FileDesc2*, const char*) -> FieldDesc* {
    return nullptr;
  };
  // The number of a register's field and of its matrix's row field (defs),
  // without the dictionary's stop; -1 when none.
  int (*fieldNumber)(const FileDesc2* reg, const hstring& name) = [](const FileDesc2*, const hstring&) { return -1; };
  int (*rowFieldNumber)(const FileDesc2* reg, const hstring& name) = [](const FileDesc2*, const hstring&) {
    return -1;
  };
  int (*rowFieldNumberC)(const FileDesc2* reg, const char* name) = [](const FileDesc2*, const char*) { return -1; };
  // The dictionary's registers by place, 1..count (defs); null outside.
  int (*registerCount)() = [] { return 0; };
  FileDesc2* (*registerAt)(int inr) = [](int) -> FileDesc2* { return nullptr; };
  // The program version a key's index was built for (defs); 0 unknown.
  int32_t (*keyVersion)(const KeyDesc* kd) = [](const KeyDesc*) { return int32_t(0); };
  // The readable identifier of a record (links): false when none is built.
  bool (*buildRecordId)(const FileDesc2* fd, int company, const void* image, unsigned char* out, bool soft,
                        int maxlen) = [](const FileDesc2*, int, const void*, unsigned char*, bool, int) {
    return false;
  };
  // The register and company an identifier names (links): false when none.
  bool (*unpackRecordId)(const std::string& id, FileDesc2** reg, int32_t* company) =
      [](const std::string&, FileDesc2**, int32_t*) { return false; };
  // A record's identifier as a line of text (users).
  std::string (*recordIdText)(const FileDesc2* reg, int company, const void* image) =
      [](const FileDesc2*, int, const void*) { return std::string(); };
  // The current user's sign (users); empty without one.
  std::string (*currentUserSign)() = [] { return std::string(); };
  // Whether a client is logged in (users).
  bool (*clientLoggedIn)() = [] { return false; };
  // Whether the program is the tool product (records).
  bool (*isToolProduct)() = [] { return false; };
  // Whether requests wait for the main thread (net): a server's commit
  // then leaves its header to the sync thread while they are served; with
  // none waiting the main thread writes it, sparing the hand-over.
  bool (*requestsWaiting)() = [] { return true; };
  // The company's program mode, its override counted (client); 0 normal.
  int (*companyProgMode)(int company) = [](int) { return 0; };
  // The company under which a register's records are kept (sync).
  int (*actualFileCompany)(const FileDesc2* reg, int company) = [](const FileDesc2*, int company) {
    return company;
  };
  // A field past the end of its image met while turning byte order
  // (client: shown to the user, or logged while serving clients).
  void (*reportOverflow)(const char* text) = [](const char* text) { LogCText(text, kVerbSilent, nullptr); };
  // The display text of a packed value string, its tags turned into texts
  // (records); unset: the bytes as they are.
  void (*unpackText)(const unsigned char* text, int length, hstring& out) =
      [](const unsigned char* text, int length, hstring& out) { out.copy_data(text, length); };
  // Whether the record (stored byte order) belongs in the named index: the
  // register's "RecordInIndex" hook (records); unset: yes.
  bool (*recordInIndex)(FileDesc2* fd, const unsigned char* indexName, const void* image) =
      [](FileDesc2*, const unsigned char*, const void*) { return true; };
  // Enters (store 1) or removes (store 0) the record (stored byte order) in
  // the indexes of a subset key's family and in its base index when it has
  // one (records); indexName is the base index name (length-byte). False
  // when an index refused the record; a refused store leaves none of the
  // family's entries behind.
  bool (*subsetIndexStore)(FileDesc2* fd, const unsigned char* indexName, KeyDesc* kd, const int32_t& recid,
                           const void* keyValue, int16_t keyLength, int16_t company, void* image,
                           unsigned char store, DataBaseVersionType* v) =
      [](FileDesc2*, const unsigned char*, KeyDesc*, const int32_t&, const void*, int16_t, int16_t, void*,
         unsigned char, DataBaseVersionType*) { return true; };
  // The subset indexes a record (stored byte order) stands in for a subset
  // key (records), each as its full index name and the name the record
  // yielded; indexName is the base index name (length-byte). Unset: none.
  std::vector<std::pair<std::string, std::string>> (*subsetIndexes)(FileDesc2* fd, KeyDesc* kd, const void* image,
                                                                    const unsigned char* indexName) =
      [](FileDesc2*, KeyDesc*, const void*, const unsigned char*) {
        return std::vector<std::pair<std::string, std::string>>();
      };
  // The display text of a field in an image (records); unset: empty.
  void (*fieldText)(const void* field, int type, short len, hstring& out) = [](const void*, int, short, hstring&) {};
  // An integer setting of the installation's settings block (records);
  // false when it has none.
  bool (*installationSettingInt)(const char* block, const char* field, int64_t* value) =
      [](const char*, const char*, int64_t*) { return false; };
  // Takes back the idle tasks' request for a database copy (startup).
  void (*cancelCopyRequest)() = [] {};
  // Whether a report execution area is free (accounting); unset: none.
  bool (*freeReportArea)() = [] { return false; };
  // The value of a synthetic key field (startup); name and out are
  // length-byte strings; unset: out unchanged.
  void (*syntheticField)(const void* record, const unsigned char* name, unsigned char* out) =
      [](const void*, const unsigned char*, unsigned char*) {};
  // Whether synchronisation is switched on for the run (startup); unset: no.
  bool (*syncActive)() = [] { return false; };
  // The history, identifier log, observers and trace of one write (records);
  // images in stored byte order, oldImage null for inserts and deletes.
  void (*afterWrite)(FileDesc2* fd, int company, void* newImage, void* oldImage, int64_t seq, kDbAction action) =
      [](FileDesc2*, int, void*, void*, int64_t, kDbAction) {};
  // The journal was opened for appending (startup lists the idle task that
  // rotates it); unset: nothing.
  void (*journalOpened)() = [] {};
  // A database was created or opened (its journal applied): what the
  // layers above build from it is built again (records: the company
  // table); unset: nothing.
  void (*databaseOpened)() = [] {};
  // Whether a report runs on another thread than the caller's (vm); the
  // switch to unsafe mode waits for them, handing the network one poll
  // per millisecond meanwhile (startup). Unset: none runs, nothing polled.
  bool (*otherReportsRunning)() = [] { return false; };
  void (*pollWhileWaiting)() = [] {};
};

inline EngineHooks gEngineHooks;
