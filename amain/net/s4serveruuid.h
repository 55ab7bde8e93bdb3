// The server's identifier and the history of the identifiers it had.
//
// A server may carry an identifier of 20 bytes (`--server-uuid=` with 40
// hexadecimal digits, a "-" between groups allowed); clients that know it
// send it when they register and are refused when it differs, unless it is
// one of the server's earlier identifiers. The history is the row block
// "SvrUUIDHistBlock" (rows "ServerUUID", "Date", "Time"), kept in the
// server's database; without that block declared the history is empty and
// nothing is added.
#pragma once

struct m4_uuid_t;

// The server's identifier; false (out all zero) when it has none.
bool ServerUUID(m4_uuid_t* out);
// Seam for tests: an identifier that stands for the command line's (null:
// the command line's again).
void SetServerUUIDForTest(const m4_uuid_t* id);

// Whether a row of the history holds the identifier (all 20 bytes).
bool ServerUUIDInHistory(const m4_uuid_t* id);
// Appends a row with the identifier, today's date and the time, stores the
// block and logs "Added <id> to server UUID history". False when the block
// is not declared or the store was refused.
bool AddServerUUIDToHistory(const m4_uuid_t* id);
// At the start of serving: the server's identifier joins the history when
// it is set and not there yet.
void NoteServerUUIDInHistory();
