// Record identifier strings and the edition tests the records layer uses.
//
// The identifier's bytes: records/m4recid.h.
//
#pragma once

#include <cstdint>
#include <string>

#include "defs/d8dict.h"
#include "records/m4recid.h"

class hstring;
struct handle_dummy_struct;


// BuildRecordIdStr, BuildRecordIdStrH, UnpackRecordIdBytes, UnpackRecordIdStrH and
// UnpackRecordIdStr: records/m4recid.h.

// Only the register (null when none is declared here) and the company
// (code-or-number) of an id, in the length-byte form (id[0] the length)
// or the hstring form; either output may be null. True when the register
// was found.
bool GetRLinkFields(const unsigned char* id, FileDesc2** reg, int32_t* company);
bool GetRLinkFields(const hstring& id, FileDesc2** reg, int32_t* company);

// An id unpacked once (UnpackRecordIdStrH) for walks that test its
// register and then read its record: reg null when the id names no
// register here; the key image is freed with the object.
class UnpackedRecordId {
 public:
  explicit UnpackedRecordId(const hstring& id);
  ~UnpackedRecordId();
  UnpackedRecordId(const UnpackedRecordId&) = delete;
  UnpackedRecordId& operator=(const UnpackedRecordId&) = delete;
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
};

// Readable texts of an id (hstring form):
//  GetRLinkDebugString  company number "|" register name "|" then each
//                       main-key value as text, "|" between them ("1|ActVc|
//                       512"); empty for an empty id; an id naming no
//                       register here gives the company and "|" alone.
//  FirstFieldRecordIdStr  the text of the first main-key value into the
//                       length-byte buffer out (256 bytes); false (out
//                       empty) when the id names no register here.
//  AddMainKeyFields     appends to the length-byte string out (at most 255
//                       bytes) a space and the text of each main-key value
//                       of the image (a segment without a field gives an
//                       empty text).
void GetRLinkDebugString(const hstring& id, std::string& out);
bool FirstFieldRecordIdStr(const hstring& id, unsigned char* out);
void AddMainKeyFields(const FileDesc2* reg, const void* image, unsigned char* out);
// Appends " fromrecid: ", the debug text of the link image's
// "FromRecidStr", " torecid: " and that of its "ToRecidStr" ("RLinkVc",
// host order); nothing without the register.
void AppendRLinkRecordDebugString(const void* image, std::string& out);

// Writes the id (hstring form) as one readable line of the current export
// output (impex/i4textout.h) and ends it: the id's company part as it is
// stored, the register's export tag (else its name), then each main-key
// value as text. False, nothing written, when the id names no register
// declared here. ReadOneRecordIdStr (users/u4recidtext.h) reads the line
// back into the same id.
bool OutOneRecidStr(const hstring& id);
