// Comparison of index keys and of field values. Three-way throughout:
// negative when the first operand sorts first, 0 equal, positive after;
// only the sign counts.
#pragma once

#include <cstdint>
#include <vector>

struct FileDesc2;
struct KeyDesc;
struct DateM4TimeRec;
struct m4date;
struct M4TimeRec;

// Match modes of key reads (kIxMatch).
enum : int { kIxMatchFirst = 0, kIxMatchEqual = 1, kIxMatchList = 2 };

// Reads the record with that id into a zeroed image of the register's
// record length; the record layer registers it. False when unreadable.
using D4RecidReader = bool (*)(FileDesc2* fd, int32_t recid, void* image);
void D4SetRecidReader(D4RecidReader reader);

// Compares the search key x with the key of an index atom (its 16-byte
// header and payload, already checked to lie inside its node). n: the
// segments compared (0 or the segment count: all). On equal compared
// segments an inner node (leaf false) answers -dir for partial keys and
// match mode 2, a leaf 0. An atom without stored key is rebuilt from its
// record (simple registers: the record that follows in the atom). When the
// atom's key cannot be had or its header runs past its bytes, *failed is
// set (damage reported) and the result is 0.
int D4IndexNodeCompare(FileDesc2* fd, const uint8_t* x, KeyDesc* kd, const uint8_t* atom, int n, int dir, bool leaf,
                       int match, bool* failed);

// The full key of an index atom (header and payload) into key: its stored
// key bytes, or for an atom without one the key rebuilt from its record.
// False when the key cannot be had.
bool D4AtomKey(FileDesc2* fd, KeyDesc* kd, const uint8_t* atom, std::vector<uint8_t>& key);
// The full key of the record with that id, built from the record read
// from the file (not for simple registers). False when it cannot be read.
bool D4RecordKey(FileDesc2* fd, KeyDesc* kd, int32_t recid, std::vector<uint8_t>& key);

// Two values of one field type in host byte order (text types as
// length-byte strings, handles as handle pointers). By base type: texts by
// the thread's collation (M4RLink bytewise, M4PrcStr and M4RebStr
// expanded first, M4CStr zero-terminated), handles by bytes then size,
// types without storage equal. An unknown type is equal (one log line).
int D4DataCompare(int type, const void* a, const void* b);
// Values held as hstring: texts compare without regard to case, every
// other type as D4DataCompare.
class hstring;
int D4RecordDataCompare(int type, const hstring* a, const hstring* b);
// Two record images in stored byte order compared segment by segment in
// the key's order: n segments (below 1 or not below the key's count: all);
// past the n compared ones a difference of the rest gives -dir unless
// exact is set. A segment without a field (synthetic) compares texts as
// empty and other values as equal.
int D4IndexCompareOld(FileDesc2* fd, KeyDesc* kd, const void* a, const void* b, int n, int dir, bool exact);
// Two records of the register (host order) by the first field of the named
// key: equal first fields give -dir. A key the register lacks is logged
// and compares equal.
int D4ComparePostSorting(FileDesc2* fd, void* a, void* b, const char* keyName, int dir);

int CompM4LongInt(int32_t a, int32_t b);
int CompM4DateTime(const DateM4TimeRec* a, const DateM4TimeRec* b);
// Minutes from b to a; seconds are not counted.
int32_t DiffInMinutes(const m4date* dateA, const M4TimeRec* timeA, const m4date* dateB, const M4TimeRec* timeB);
