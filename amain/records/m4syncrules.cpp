#include "records/m4syncrules.h"

#include "base/m4time.h"
#include "values/m4textsearch.h"

void MakeUUID(DataBaseVersionType*, m4_uuid_t* id) { M4RandomBytes(id->bytes, int(sizeof id->bytes)); }
