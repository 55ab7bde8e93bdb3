#include "records/m4subset.h"

#include <cstring>

#include "records/m4hooks.h"

void D4SubSetIndexStore(glExecType*, FileDesc2*, const unsigned char*, KeyDesc*, const int32_t&, const void*,
                        int16_t, int16_t, void*, unsigned char, DataBaseVersionType*) {}

bool AppRecordInIndex(FileDesc2* fd, const unsigned char* indexName, const void* image) {
  char name[256];
  std::memcpy(name, indexName + 1, indexName[0]);
  name[indexName[0]] = 0;
  return RecordInIndexHook(fd, name, image);
}
