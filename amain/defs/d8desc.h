// Stand-in until the data dictionary is built: the field types with their
// base types and image lengths, and the register, matrix and key
// descriptors in the shape the dictionary defines them, with the least of
// the builders that the storage engine and its tests need. The dictionary
// completes this file in place (full headers, name hashes, block
// descriptors, the script builders).
//
// A register descriptor is one buffer: the FileDesc2 header, then the
// matrix descriptor (ArDesc and its row fields) when the register has a
// matrix, then the field table (FieldDesc), then the key table (each key a
// KeyDesc header followed by segCount KeySegDesc entries starting at
// segStart). Offsets are from the start of the buffer.
#pragma once

#include <cstdint>

#include "records/m4fatal.h"

// Field type numbers (frozen: stored in definitions and text backups).
enum : int {
  kM4InvalidType = 0, kM4Str = 1, kM4Val = 2, kM4Chk = 3, kM4Rad = 4, kM4Long = 5, kM4Date = 6,
  kM4DateTime = 7, kM4DVal = 8, kM4CVal = 9, kM4Int = 10, kM4xxx1 = 11, kM4Label = 12, kM4Bool = 13,
  kM4Prcnt = 14, kM4TVal = 15, kM4MVal = 16, kM4UStr = 17, kM4Mark = 18, kM4NLong = 19, kM41Val = 20,
  kM40Val = 21, kM4Period = 22, kM4UVal = 23, kM4longDateTime = 24, kM4Star = 25, kM4longDate = 26,
  kM4Code = 27, kM4AppCode = 28, kM423Val = 29, kM4Set = 30, kM4Matrix = 31, kM4StatMat = 32,
  kM4XStr = 33, kM4NegVal = 34, kM4Rate = 35, kM45Val = 36, kM4UPrcnt = 37, kM4Dummy = 38,
  kM4StrSet = 39, kM4TextField = 40, kM4Blob = 41, kM4CStr = 42, kM4Time = 43, kM4STime = 44,
  kM4Pict = 45, kM4RLink = 46, kM4PrcStr = 47, kM4String = 48, kM4Qty = 49, kM4UUID = 50,
  kM4CalPeriod = 51, kM4Duration = 52, kM4List = 53, kM4Level = 54, kM4Image = 55, kM4Softvars = 56,
  kM4PackedMatrix = 57, kM4MlStr = 58, kM4ULong64 = 59, kM4TokenList = 60, kM4PhoneNo = 61,
  kM4RebStr = 62,
  kM4TypeCount = 63,
};

// The base type of a type (the type whose storage it shares); a value
// outside 0..62 comes back unchanged.
int BaseType(int type);
// The bytes a field of the type takes in a record image; 0 outside 1..62.
int DataM4MaxLength(int type);
// Whether the type's value is a handle (blobs, texts, pictures, matrices).
bool IsHandleType(int type);

struct FieldDesc {
  int32_t type;
  int32_t fo;            // offset in the record image
  int32_t length;        // declared length
  int32_t fieldFlags;
  char linkVc[21];
  unsigned char name[32];       // length-byte
  unsigned char originTag[21];  // length-byte
};

struct ArFieldDesc {
  int32_t rowType;       // 1 for ordinary matrices
  int32_t fo;            // offset in the row image
  int32_t type;
  int32_t length;
  char linkVc[32];
  unsigned char name[32];
  unsigned char originTag[21];
};

struct ArDesc {
  int16_t headerSize;    // offset of the first row field
  int16_t rowFieldCount;
  int32_t rowLength;
  int16_t rowTypes;      // 2 or more: rows carry their kind in field 0
  unsigned char name[32];
};

struct KeySegDesc {
  int16_t reserved;
  int16_t segLength;
  int32_t segFo;         // -1 for a synthetic segment
  int32_t segType;
  int32_t reserved2;
};
static_assert(sizeof(KeySegDesc) == 16);

// Key flags: bit 0 main key, bit 1 auto-numbering, bit 2 unique, bits 4-5
// the kind (0 ordinary, 1 subset, 2 sequence index, 3 no entries).
constexpr int32_t kKeyMain = 1, kKeyUnique = 4;
inline int KeyKind(int32_t flags) { return (flags >> 4) & 3; }

struct KeyDesc {
  int16_t segStart;      // offset of the first segment from the key start
  int16_t nameSegStart;
  int32_t maxKeyLength;  // 504
  int16_t segCount;
  int16_t nameSegCount;
  int32_t keyParam;
  int32_t keyFlags;
  unsigned char originTag[21];
  unsigned char name[32];  // length-byte
};

struct FileDesc2 {
  FileDesc2* next;
  int32_t recLength;
  int32_t fieldTableOff;
  int32_t matrixOff;     // -1 none
  int32_t fieldTableSize;
  int16_t lastKey;       // keys - 1, -1 none
  int16_t simple;        // records live only inside their index entries
  int16_t fieldCount;
  int16_t hasHandleFields;
  char cname[51];
  int32_t flags;
  int32_t inr;
  int32_t totalSize;     // bytes of the whole descriptor buffer
};

FieldDesc* D8Fields(FileDesc2* fd);
ArDesc* D8Matrix(FileDesc2* fd);  // null when none
ArFieldDesc* D8RowFields(ArDesc* ad);
// The first key (null without keys) and the key after kd (null at the end).
KeyDesc* D8FirstKey(FileDesc2* fd);
KeyDesc* D8NextKey(FileDesc2* fd, KeyDesc* kd);
// Segment n counted from 1; n of 1 or less gives the first.
KeySegDesc* GetKeySegDesc(KeyDesc* kd, int n);
// The field at an image offset, or null.
FieldDesc* D8FieldAt(FileDesc2* fd, int32_t fo);

// ---- Builders (definition order; one register at a time) ----
// Begins a register; simple: records live only in their index entries.
void StRc(const char* name, bool simple = false);
// Adds a field: laid out at the next offset aligned for its type.
void Rec2Field(const char* name, int type, int length);
// Begins the register's matrix with that many row kinds (1 ordinary);
// adds the matrix field itself.
void StAr(const char* name, int rowTypes);
// Adds a row field of a row kind; kinds above 1 overlay from offset 0.
void Ar2Field(const char* name, int type, int length, int rowType = 1);
void EndAr();
void Key2Begin(const char* name, int32_t flags);
// Adds a segment on a field by name; "" adds a synthetic segment.
void Key2Seg(const char* fieldName);
// Ends the definition: the descriptor, owned by the caller (free with
// D8FreeRegister).
FileDesc2* EndRc();
void D8FreeRegister(FileDesc2* fd);

// ---- Default values of fields (record layer) ----
// Whether the value at p of a field of that type is at its default.
bool M4DIsDefault(int type, const void* p);
// Sets the value at p to the type's default, freeing what it holds.
void M4DSetDefault(int type, void* p);
// The kind of a row of a matrix with several kinds: its first 16 bits
// big-endian, else the same bits the other way round when that is a
// declared kind (rows kept in host order). 0 for a zero kind word (only
// field 0 belongs to such a row); -1 when the word is no declared kind
// either way. 1 for matrices of one kind.
int D8RowKind(ArDesc* ad, const void* row);
// Frees the rows of a matrix (their texts and handles) and sets none.
void D8ClearRows(ArDesc* ad, void** rows);
// Frees every text, handle and matrix of a record image and zeroes it.
void D8ClearImage(FileDesc2* fd, void* image);
