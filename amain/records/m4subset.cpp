#include "records/m4subset.h"

void D4SubSetIndexStore(glExecType*, FileDesc2*, const unsigned char*, KeyDesc*, const int32_t&, const void*,
                        int16_t, int16_t, void*, unsigned char, DataBaseVersionType*) {}

bool AppRecordInIndex(FileDesc2*, const unsigned char*, const void*) { return true; }
