// Index keys built from record images, and the full names of indexes.
//
// Key bytes (frozen: stored in every index node), for a key of n segments:
//   n header bytes   byte j: the end of segment j's bytes, counted from the
//                    first byte after the header (never past 255)
//   segment bytes    one segment after another, by the base type of the
//                    segment's field (image in stored byte order):
//     M4RLink              the text (at most 254 bytes), then 00
//     M4PrcStr, M4RebStr   the text expanded (0x06 numbers written out),
//                          at most 254 bytes, then 00
//     other text types     the collation weights of the text under the
//                          thread's character tables (at most 80), then 00
//     packed decimal       the 16-byte sortable form (GetSortVal)
//     M4Int and kin (10)   2 bytes, bit 7 of the first inverted
//     M4Long and kin (5)   4 bytes, bit 7 of the first inverted
//     M4Date               year, month, day: 2 bytes each, bit 7 of the
//                          first inverted (blank: 80 00 80 00 80 00)
//     M4DateTime           year, month, day, hour, minute, second: each
//                          big-endian, bit 7 of its high byte inverted (the
//                          image holds them little-endian)
//     M4Time               4 bytes, bit 7 of each inverted (blank, hour
//                          with bit 7 set: 7F 7F 7F 7F)
//     M4UUID               20 bytes
//     M4CalPeriod          bytes 0..7 of the period, then its length
//                          big-endian with bit 7 of the high byte inverted
//     M4Duration           hours (2 bytes, bit 7 of the first inverted),
//                          minutes, seconds, hundredths (bit 7 inverted),
//                          00; blank hours (FF FF) give 7F FF 7F 7F 7F 7F
//     M4ULong64            8 bytes
//     M4Dummy              nothing
//   padding          00 when the length is odd, then 00 00 when it is not
//                    a multiple of 4: every key is a multiple of 4 long
// A text segment that would end past byte 255 of the segment bytes is
// shortened (its closing 00 kept) so that every header byte holds its end.
//
// Full index name: "company:REGISTER:KEY" (the key text in capitals) as a
// length-byte string of at most 90 bytes.
#pragma once

#include <cstdint>

#include "base/m4collate.h"

struct FileDesc2;
struct KeyDesc;
struct handle_dummy_struct;

// A full index name ("company:register:key", a subset index's with
// ":" and its name) holds the longest subset index name.
constexpr int kMaxFullKeyName = 220;
constexpr int kStoreKeyMax = 90;      // the record store's key limit
constexpr int kBuildKeyMax = 1024;    // keys rebuilt for comparisons

// The collation weights of the text segments of one record image's keys,
// kept while the keys of that image are built: a text that several keys
// share (a code ending each key of a register) is weighed once for each
// language order it is weighed under (ThreadWeightOrder: the order the
// weighing reads, whatever language state the thread shows). Names a text
// by its place in the image, so a set serves one image, unchanged while
// the set is used.
class D4ImageWeights {
 public:
  // The weights kept for the text at that place under the language order;
  // null when none are kept.
  const uint8_t* find(const void* text, const void* order) const;
  // Room for the weights of a text, to be filled by the caller; the oldest
  // kept weights give theirs up once every place is taken.
  uint8_t* keep(const void* text, const void* order);

 private:
  static constexpr int kKept = 4;
  struct Kept {
    const void* text = nullptr;
    const void* order = nullptr;
    uint8_t weights[kKeyWeightBytes + 4];  // get_weight_string's form
  };
  Kept kept_[kKept];
  int count_ = 0;  // places in use
  int next_ = 0;   // the place taken next
};

// Writes the key bytes of the image into out and returns their length; 0
// when the key has no segments or does not fit maxLength. *keyPtr is out
// on success, else the image. mailbox is unused (mail register rows).
// weights, when given, keeps the weights of the image's texts for the
// image's other keys (the same image at every call with that set).
int BuildKey(FileDesc2* fd, KeyDesc* kd, const void* image, uint8_t* out, const void** keyPtr, int maxLength,
             const unsigned char* mailbox = nullptr, D4ImageWeights* weights = nullptr);
// The key in a new handle (1024 bytes at most), sized to the key (size 0
// when it did not fit). Free with m4free.
handle_dummy_struct* AllocAndBuildKey(FileDesc2* fd, KeyDesc* kd, const void* image);
// Whether kd's key is the same for two images (both in stored order)
// because the source of every segment is: texts equal byte for byte, other
// fields equal in their key bytes. Such images need no key built to know
// it. False when it cannot tell (a synthetic segment) or they differ.
bool D4KeySourcesEqual(FileDesc2* fd, KeyDesc* kd, const void* a, const void* b);

// The full index name of a key (a length-byte key name / a C key text) for
// a company into out (91 bytes); false, out empty and "key too long"
// traced when it would pass 90 bytes.
bool GetFullKey(FileDesc2* fd, const unsigned char* keyName, unsigned char* out, int company);
bool GetFullCKey(FileDesc2* fd, const char* keyText, unsigned char* out, int company);

// Finds a key of the register by the key text up to its first ':'. Found:
// *kd and true. Not found: with mustExist the program stops ("Error in
// key"); otherwise *kd is the first key (null without keys) and false.
bool GetCurKeyKdp(FileDesc2* fd, const char* keyText, KeyDesc** kd, bool mustExist, bool anyCase);

// The address of the value of text segment `segment` (counted from 0) of
// a key in the image: image + offset, except in "ORVc" and "COVc", where
// an empty "InvoiceCode" as the second segment (index 1) gives the
// record's "CustCode" in its place, so that such records sort by their
// customer until they get an invoice code. The key builder, the key
// comparison, record ids and record links take every text segment through
// it. keyName (length-byte, may be null) names the key for the caller's
// traces; the choice rests on the offsets the register noted when it was
// finished, so any other register pays one flag test. offset below 0 (a
// synthetic segment): null.
const void* GetKeySegmentAddr(const FileDesc2* fd, const unsigned char* keyName, int segment, const void* image,
                              int offset);
// Notes on a finished register descriptor whether GetKeySegmentAddr
// substitutes for it: named "ORVc" or "COVc" with the text fields
// "InvoiceCode" and "CustCode".
void PrepareKeySegmentFallback(FileDesc2* fd);

// Inverses used by the key texts of dumps.
int32_t LongIntFromSearch(const uint8_t* p);
int IntegerFromSearch(const uint8_t* p);
int CharFromSearch(const uint8_t* p);
// The comparable 12 bytes of a period image (length in host order).
void PeriodToSort(const uint8_t* period, uint8_t* out);

// ---- Unique keys ----

// Whether the image's key values are free in the register's unique
// indexes (the indexes the record belongs in; sequence keys are not
// indexes). False names the first clashing key in clashName (length-byte,
// at most 63 characters; may be null). With excludeOwn, an entry of the
// record ownRecid is no clash (a record updated in place). A key whose
// index name is too long is skipped. "--assume-unique-keys" answers true.
// The image is in host order and is left so.
bool CheckKeysUnique2(FileDesc2* fd, void* image, unsigned char* clashName, bool excludeOwn, int32_t ownRecid);
bool CheckKeysUnique(FileDesc2* fd, void* image, unsigned char* clashName);
