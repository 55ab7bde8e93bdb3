// New record identifiers. The synchronisation rules the writes ask are
// members of the records layer's hook table (records/m4rechooks.h).
#pragma once

struct DataBaseVersionType;
struct m4_uuid_t;

// A new record identifier from the cryptographic random source.
void MakeUUID(DataBaseVersionType* v, m4_uuid_t* id);
