#include "sync/y4syncglue.h"

#include "base/m4textsearch.h"
#include "base/m4time.h"
#include "records/m4shared.h"

int ActualFileCompany(const FileDesc2* reg, int company) { return reg ? SharedCompanyOf(reg, company) : company; }

bool DbActionPossible(const FileDesc2*, int, const void*, const void*, bool) { return true; }

bool MixedModeSync(bool) { return false; }

void MakeUUID(DataBaseVersionType*, m4_uuid_t* id) { M4RandomBytes(id->bytes, int(sizeof id->bytes)); }
