// Descriptors of the data dictionary: registers (FileDesc2), settings
// blocks (BlockDesc), matrices (ArDesc) and keys (KeyDesc), as the storage
// engine and every layer above it read them. The tables through which they
// are found are the dictionary's (defs/d8dict.h).
//
// A descriptor is one allocator buffer: a fixed header, then its appended
// areas at byte offsets from the start of the buffer, each a multiple of 8
// bytes long:
//   register: header, matrix descriptor (when it has a matrix), field
//             table (fieldCount FieldDesc), key table (the keys one after
//             another, see KeyDesc)
//   block:    header, matrix descriptor (when it has one), field table
// Descriptors live in memory only; what is stored and sent is the record
// image they lay out (below), never the descriptor.
//
// Record image layout (registers, single blocks and matrix rows; frozen,
// since stored records, journals and the wire carry images laid out so):
//   1. the running end starts at 0;
//   2. each field in definition order starts at the running end, rounded
//      up to a multiple of 4 for the alignment-4 types and of 8 for the
//      alignment-8 types (TypeAlignment, d4types.h); any other field starts
//      at the next even offset (an odd start is reported "Not 2 byte
//      aligned: " + name);
//   3. the running end becomes start + ImageLength(type);
//   4. at the end the record (or row) length is the running end rounded up
//      to a multiple of 8.
// The alignment exceptions M4Period and M4XStr (string base, aligned to 2)
// and M4UPrcnt (decimal base, aligned to 2) stay: native code relies on
// the fixed offsets they give (for example the handle at offset 48 of a
// LocalMailVc image and at 80 of a MailVc image).
// Rows of row types other than 1 overlay the row image from offset 0 and
// do not change the row length of row type 1.
//
#pragma once

#include <cstdint>

#include "engine/d4types.h"

struct ImageLayout;

// The bytes of a name buffer: length-byte names hold one more than their
// capacity, zero-terminated ones too.
constexpr int kRegisterNameMax = 50;
constexpr int kBlockNameMax = 30;
constexpr int kFieldNameMax = 31;
constexpr int kLinkVcMax = 20;
constexpr int kRowLinkVcMax = 31;
constexpr int kOriginTagMax = 20;
constexpr int kSerialNoBlockMax = 29;
constexpr int kMatrixNameMax = 63;
constexpr int kKeyNameMax = 63;
constexpr int kMaxKeys = 201;
constexpr int kMaxKeyLength = 504;
// Script hooks a register binds by name when first opened.
constexpr int kRegisterHookSlots = 48;

// A field of a register or a single block, in the field table.
struct FieldDesc {
  int32_t type;        // M4Type
  int32_t fo;          // offset in the image
  int32_t length;      // declared length
  int32_t fieldFlags;  // bit 0: auto-numbered (kAutoNumbering)
  char linkVc[24];     // referred register, zero-terminated; empty none
  unsigned char name[32];       // length-byte field name
  unsigned char originTag[24];  // length-byte RecordAddBegin tag
};
static_assert(sizeof(FieldDesc) % 8 == 0);

constexpr int32_t kAutoNumbering = 1;

// A row field of a matrix.
struct RowFieldDesc {
  int32_t rowType;     // row type it belongs to (1 for ordinary matrices)
  int32_t fo;          // offset in the row image
  int32_t type;        // M4Type
  int32_t length;      // declared length
  char linkVc[32];     // zero-terminated; empty none
  unsigned char name[32];
  unsigned char originTag[24];
};
static_assert(sizeof(RowFieldDesc) % 8 == 0);

// A matrix descriptor: this header, then rowFieldCount RowFieldDesc from
// headerSize on. headerSize = (even length of the name + 19) rounded down
// to a multiple of 8.
struct ArDesc {
  int16_t headerSize;
  int16_t rowFieldCount;
  int32_t rowLength;   // row image length of row type 1, a multiple of 8
  int16_t rowTypes;    // 1 ordinary; 2+: rows carry their type in "stp"
  unsigned char name[kMatrixNameMax + 1];  // length-byte; only the used
                                           // bytes lie within headerSize
};

// Key flags.
enum : int32_t {
  kKeyMain = 1 << 0,
  kKeyAutoNumber = 1 << 1,
  kKeyUnique = 1 << 2,
  kKeyStoreInBase = 1 << 3,
  kKeyKindShift = 4,  // bits 4-5: 0 ordinary, 1 subset, 2 SyncIndex, 3 none
  kKeyKindMask = 3 << 4,
  kKeyOnFirstField = 1 << 6,
};
// Key kind 3: the key gets no index entries. Given to a key one of whose
// segments could not be resolved, so the engine never meets a segment of
// an unknown type.
constexpr int kKeyKindNoIndex = 3;

// A key in the key table: this header, its name segments from
// nameSegStart, its segments from segStart. Its size is segStart +
// sizeof(KeySeg) * segCount; nameSegStart = (even name length + 51)
// rounded down to a multiple of 8.
struct KeyDesc {
  int16_t segStart;
  int16_t nameSegStart;
  int32_t maxKeyLength;  // 504
  int16_t segCount;
  int16_t nameSegCount;
  int32_t keyParam;      // KeyBegin2's number; -1 otherwise
  int32_t keyFlags;
  unsigned char originTag[kOriginTagMax + 1];
  unsigned char name[kKeyNameMax + 1];  // only the used bytes are in the key
};

struct KeySeg {
  int16_t reserved0;
  int16_t segLength;  // bytes in a key value
  int32_t segFo;      // field offset; -1 synthetic
  int32_t segType;    // M4Type
  int32_t reserved1;
};
static_assert(sizeof(KeySeg) == 16);

struct KeyNameSeg {
  int16_t nameSegKind;  // 0 field, 1 M4Long field, 5 M4Int-based field,
                        // 2 matrix field, 3 list field, 4 tags
  int16_t type1;
  int16_t type2;
  int16_t reserved;
  int32_t fo1;          // -1 not found
  int32_t fo2;          // -1 none
};
static_assert(sizeof(KeyNameSeg) == 16);

// Register flags.
enum : uint32_t {
  kRegLocal = 1u << 0,
  kRegStored = 1u << 1,
  kRegBit3 = 1u << 3,
  kRegSynced = 1u << 5,
  kRegUserDefined = 1u << 6,
  kRegForAllCompanies = 1u << 7,
  kRegAlwaysGlobal = 1u << 8,
  kRegHasAutoNumber = 1u << 9,
  kRegLogFullImages = 1u << 10,
  kRegVirtual = 1u << 13,
  kRegRedefinable = 1u << 14,
  kRegHasSyncIndex = 1u << 15,
  kRegMatrixOpen = 1u << 16,
  kRegTraceChanges = 1u << 17,
};

// A register descriptor's header.
struct FileDesc2 {
  FileDesc2* next;        // next register in the same name-hash bucket
  int32_t recLength;      // image length, a multiple of 8 once ended
  int32_t signFo;         // "Sign"; -1 none (as all the offsets below)
  int32_t modifiedSignFo;
  int32_t okByFo;
  int32_t transDateFo;
  int32_t locationFo;
  int32_t invalidFo;
  int32_t groupFo;
  int32_t userFo;
  int32_t htmlFlagFo;
  int32_t fieldTableOff;  // -1 while defined
  int32_t matrixOff;      // -1 no matrix
  int32_t fieldTableSize; // bytes; the key table follows
  int32_t usedInC;
  void* hooks[kRegisterHookSlots];
  int16_t lastKey;        // keys - 1; -1 none
  int16_t simple;
  int16_t fieldCount;
  int16_t hasHandleFields;
  int16_t opened;
  int16_t hasStatMat;
  int16_t runCount;
  void* nativeHooks[2];
  int16_t impExpLevel;
  int32_t logRuleCount;
  void* logRules;
  char cname[kRegisterNameMax + 1];            // zero-terminated
  unsigned char cvname[kRegisterNameMax + 1];  // length-byte
  unsigned char tagname[kRegisterNameMax + 1]; // length-byte; empty: cname
  char serialNoBlock[kSerialNoBlockMax + 1];
  uint8_t hasSeqKey;
  uint32_t flags;         // low 24 bits used
  int32_t inr;            // 1-based place in the register table
  int32_t exportTenths;
  int32_t exportCount;
  int32_t icon;           // -1 unless user-defined
  uint8_t uuid[20];
  uint8_t appUuid[20];
  int16_t* companyMap;
  int16_t syncDirection;
  void* selfHandle;
  int32_t reserved;
  // Set once when the descriptor is finished (PrepareKeySegmentFallback):
  // the key segment "InvoiceCode" takes "CustCode" while it is empty (see
  // GetKeySegmentAddr). Zero for every other register.
  uint8_t custCodeFallback;
  int32_t invoiceCodeFo;
  int32_t custCodeFo;
  // The layout plan of its images, made at the first image operation that
  // asks (engine/d4layout.h); null until then. Read and set atomically.
  const ImageLayout* layout;
};

// Block flags.
enum : int32_t {
  kBlockInServer = 1 << 3,
  kBlockForAllCompanies = 1 << 4,
  kBlockSynced = 1 << 5,
};

// A settings-block descriptor's header. The field table and matrix follow
// it in the same allocation (at fieldTableOff, matrixOff): a copy made by
// construction would point past its own end, so none can be made. The
// builder fills one in place (memset, member stores) and copies it out as
// bytes, which the trivial assignment keeps legal.
struct BlockDesc {
  BlockDesc() = default;
  BlockDesc(const BlockDesc&) = delete;
  BlockDesc& operator=(const BlockDesc&) = default;

  BlockDesc* next;        // next block in the same name-hash bucket
  int16_t kind;           // 1 single block; 0 row block
  int16_t fieldCount;
  int32_t length;         // record or row length, a multiple of 8
  int32_t fieldTableOff;  // -1 none
  int32_t matrixOff;      // -1 none
  char cname[kBlockNameMax + 1];
  unsigned char cvname[kBlockNameMax + 1];
  unsigned char tagname[kBlockNameMax + 1];
  int16_t exported;
  int16_t inr;            // 0-based place in the block table
  int32_t impExpLevel;
  int32_t blockFlags;
  int16_t syncDirection;
};

// ---- Areas of a descriptor ----

inline FieldDesc* FileFields(const FileDesc2* d) {
  return d->fieldTableOff < 0 ? nullptr
                              : reinterpret_cast<FieldDesc*>(reinterpret_cast<char*>(const_cast<FileDesc2*>(d)) +
                                                             d->fieldTableOff);
}
inline ArDesc* FileMatrix(const FileDesc2* d) {
  return d->matrixOff < 0 ? nullptr
                          : reinterpret_cast<ArDesc*>(reinterpret_cast<char*>(const_cast<FileDesc2*>(d)) +
                                                      d->matrixOff);
}
inline FieldDesc* BlockFields(const BlockDesc* b) {
  return b->fieldTableOff < 0 ? nullptr
                              : reinterpret_cast<FieldDesc*>(reinterpret_cast<char*>(const_cast<BlockDesc*>(b)) +
                                                             b->fieldTableOff);
}
inline ArDesc* BlockMatrix(const BlockDesc* b) {
  return b->matrixOff < 0 ? nullptr
                          : reinterpret_cast<ArDesc*>(reinterpret_cast<char*>(const_cast<BlockDesc*>(b)) +
                                                      b->matrixOff);
}
inline RowFieldDesc* RowFields(const ArDesc* a) {
  return reinterpret_cast<RowFieldDesc*>(reinterpret_cast<char*>(const_cast<ArDesc*>(a)) + a->headerSize);
}
inline int KeySize(const KeyDesc* k) { return k->segStart + int(sizeof(KeySeg)) * k->segCount; }
inline KeySeg* KeySegs(const KeyDesc* k) {
  return reinterpret_cast<KeySeg*>(reinterpret_cast<char*>(const_cast<KeyDesc*>(k)) + k->segStart);
}
// The key's segment entry n, counted from 1; n of 1 or less gives the
// first entry.
inline KeySeg* GetKeySegDesc(const KeyDesc* k, int n) { return KeySegs(k) + (n <= 1 ? 0 : n - 1); }
inline KeyNameSeg* KeyNameSegs(const KeyDesc* k) {
  return reinterpret_cast<KeyNameSeg*>(reinterpret_cast<char*>(const_cast<KeyDesc*>(k)) + k->nameSegStart);
}
// The first key of a finished register; null without keys.
inline KeyDesc* FirstKey(const FileDesc2* d) {
  if (d->lastKey < 0 || d->fieldTableOff < 0 || d->fieldTableSize < 0) return nullptr;
  return reinterpret_cast<KeyDesc*>(reinterpret_cast<char*>(const_cast<FileDesc2*>(d)) + d->fieldTableOff +
                                    d->fieldTableSize);
}
// The key after k.
inline KeyDesc* NextKey(const KeyDesc* k) {
  return reinterpret_cast<KeyDesc*>(reinterpret_cast<char*>(const_cast<KeyDesc*>(k)) + KeySize(k));
}
// Key kind (bits 4-5 of the flags).
inline int KeyKind(const KeyDesc* k) { return (k->keyFlags & kKeyKindMask) >> kKeyKindShift; }
// Whether the key's records stand in its base index (the index named by the
// key alone): every ordinary key, and a subset key that is the register's
// main key (a register lists its records by its main key), that is stored
// in the base key, or that has no name segments (it names no subset).
inline bool KeyHasBaseIndex(const KeyDesc* k) {
  const int kind = KeyKind(k);
  if (kind == 0) return true;
  if (kind != 1) return false;
  return (k->keyFlags & (kKeyMain | kKeyStoreInBase)) != 0 || k->nameSegCount <= 0;
}
