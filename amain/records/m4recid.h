// Record identifier strings: building one from a record image and reading
// one back.
//
// A record identifier string names one record: its company, its register
// and the values of its main key. Length-byte form, byte by byte (frozen:
// record links, history and read flags store it):
//   0        L, the length of everything that follows
//   1        c, the length of the company part
//   2..      the company part: the company number in decimal (" " for a
//            negative number; 0, or the number its company map gives, for
//            a register shared by all companies)
//   2+c..    the register name and a zero byte
//   then     the main-key segments in key order: a text segment (field of
//            base M4Str) as a length byte and its display text (at most
//            255 bytes); any other segment as its value's bytes in stored
//            (big-endian) order
// The hstring form holds the same bytes without the leading length byte.
//
#pragma once

#include <cstdint>
#include <string>

#include "defs/d8dict.h"

class hstring;
struct handle_dummy_struct;

// Builds the id of the record image (none: the id ends after the register
// name) into out (256 bytes). No register: true, out untouched. Longer
// than maxlen bytes: false in soft mode, else the program stops ("Build
// RecordIdStr koff>maxlen;"). A main-key segment without a field stops
// ("BuildRecordIdStr syntfield"). With bycode the company part is the
// company's code (its number when it has none); readers take both.
bool BuildRecordIdStr(const FileDesc2* desc, int company, const void* image, unsigned char* out, bool soft,
                      int maxlen, bool bycode = false);
// The longest id BuildRecordIdStrH builds.
constexpr int kRecordIdMaxH = 120;
// The same into an hstring without the length byte, at most
// kRecordIdMaxH bytes. A longer id gives false, an empty id and one log
// line (the caller passes that link, history entry or read flag over); a
// main-key segment without a field still stops.
bool BuildRecordIdStrH(const FileDesc2* desc, int company, const void* image, hstring& id);

// Parses an identifier string in the hstring form (no leading length
// byte; at most its first 255 bytes are read): the register (null when
// the string names none declared here), the company (the company whose
// code the company part is, else the part as a decimal number, else 0)
// and, when image is given, a new zero-filled image of the register
// holding the main-key values the string carries (the caller frees it with
// DisposePost; null when no register). The string is outside input: a
// damaged one gives no register or fewer key values, never a stop. True
// when the register was found.
bool UnpackRecordIdBytes(const unsigned char* id, int n, FileDesc2** reg, handle_dummy_struct** image, int32_t* company);
bool UnpackRecordIdStrH(const hstring& id, FileDesc2** reg, handle_dummy_struct** image, int32_t* company);
// The register and company only (the journal's entries and clones).
bool UnpackRecordIdStr(const std::string& id, FileDesc2** reg, int32_t* company);

// One image kept for the ids of a walk that reads the record of each id
// in turn: unpack parses as UnpackRecordIdStrH into the kept image,
// which is freed of what the record last read into it owned and reused
// while the ids name the same register (the register found for the last
// name is taken again without a look-up). *image stays the object's and
// is valid until the next unpack. Freed with what it owns with the object.
class RecordIdImage {
 public:
  RecordIdImage() = default;
  ~RecordIdImage();
  RecordIdImage(const RecordIdImage&) = delete;
  RecordIdImage& operator=(const RecordIdImage&) = delete;
  bool unpack(const hstring& id, FileDesc2** reg, handle_dummy_struct** image, int32_t* company);

 private:
  FileDesc2* reg_ = nullptr;
  handle_dummy_struct* image_ = nullptr;
  char name_[kRegisterNameMax + 1] = {};
  size_t nameLength_ = 0;
};

// The company code BuildRecordIdStr writes with bycode is the company
// table's (gRecordsHooks.companyCode; "" for a company without one: the
// number is written).
