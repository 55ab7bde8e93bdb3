// What the storage engine needs of the layers above it. Each member is set
// by the init of the layer that owns the operation (links, users, client,
// sync, records), run by the start-up sequence and the test set-ups before
// any other thread starts; afterwards it is only read. A member nobody set
// keeps a harmless default.
#pragma once

#include <cstdint>
#include <string>

struct FileDesc2;

struct EngineHooks {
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
  // The company's program mode, its override counted (client); 0 normal.
  int (*companyProgMode)(int company) = [](int) { return 0; };
  // The company under which a register's records are kept (sync).
  int (*actualFileCompany)(const FileDesc2* reg, int company) = [](const FileDesc2*, int company) {
    return company;
  };
};

inline EngineHooks gEngineHooks;
