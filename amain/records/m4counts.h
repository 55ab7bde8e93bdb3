// Record counts by key (locally or from the server with request 44), the
// cached counts of the user registers, the registers' write counts,
// emptying a register record by
// record, the main key's first segment, and the built-ins of the absent
// relational register store.
#pragma once

#include <cstdint>

struct FileDesc2;

// ViewCKeySize (records/m4dbseams.h) with the main key's name; 0 for a
// register without a main key.
int32_t ViewSize(FileDesc2* reg);
// The cached count of "UserVc" / "GlobalUserVc" records, counted on first
// use. In a client company before login: the cache as it stands (-1:
// unknown).
int32_t ViewSizeUserVc();
int32_t ViewSizeGlobalUserVc();
// Every insert into or removal from those registers makes the next call
// count again.
void NoteUserCountChange(const FileDesc2* reg);
// How many writes (inserts, updates, deletes) the register has had in the
// company (its file company) since the program started: what is built
// from a register's records notes it and knows itself behind when it has
// grown. Every write of the database layer counts itself.
int64_t RegisterWrites(const FileDesc2* reg, int company);
void NoteRegisterWrite(const FileDesc2* reg, int company);
// Deletes every record of the register in the thread's company with the
// full delete (hooks, sync and logs per record). A delete that is refused
// stops the emptying: false, logged.
bool EmptyRegister(FileDesc2* reg);
// The segFo of the main key's first segment; name (length-byte, 64 bytes)
// the key's name, type and length the segment's, each when not null. No
// main key: 0 and an empty name, type and length untouched.
int32_t MainKeyOff(FileDesc2* reg, unsigned char* name, int16_t* type, int16_t* length);
// Whether the key named keyName (exactly) is the main key.
bool IsMainFideKey(FileDesc2* reg, const char* keyName);
// The server's case of request 44: the count of a register by key.
struct m4area;
struct mem_reader;
int16_t DoViewSizeRequest(mem_reader& in, m4area* out);
