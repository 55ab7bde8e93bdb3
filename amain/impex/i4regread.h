// Reading one record in the text-backup record form (the form RegisterOut
// of impex/i4textout.h writes) from the import reader.
//
// Form, line by line (every field ends with TAB, every line with CR):
//   header line   the values of the fields that are neither matrices nor
//                 text fields, in field order
//   then, for each matrix and text field in field order, its lines up to
//                 an empty line (the empty line is taken too; at the end
//                 of the text the section simply ends):
//     matrix      one line per row: the row fields of row type 1
//     text field  one field per line; the line's text is decoded ("<TB>",
//                 "<LF>", "<CR>", "<NN>" for the other bytes below 32),
//                 line ends inside the text become CR; at most 30,720
//                 bytes are kept, later lines are read and dropped
// Fields added under a customisation tag stand on lines of their own
// that begin "$%^!:" and the tag; a tag line that is missing leaves its
// fields blank. Binary fields, static matrices and multi-language strings
// are Base64 of any length up to kImportFieldMax (or, without the
// header's Base64 flag, "blocksize", the length and the raw bytes, the
// length bounded by the bytes left); a value that does not decode leaves
// the field blank. A packed matrix is the Base64 of a nested text (the tag
// line of its record's register and the record), read to at most
// kPackedNestingMax levels.
// A line with fewer values than fields leaves the rest blank.
#pragma once

#include <string>

#include "impex/i4ilreader.h"

struct FileDesc2;
struct ArDesc;
struct handle_dummy_struct;

// The longest single field an import reads (Base64 values).
constexpr size_t kImportFieldMax = size_t(512) << 20;
// Packed matrices hold records that may hold packed matrices: an import
// reads at most this many levels (deeper ones are left empty, logged).
constexpr int kPackedNestingMax = 8;

// The Base64 flag of the file being read (the header's ninth field).
void SetImportBase64(bool on);
bool ImportBase64();
// The fields of one matrix row (row type 1) with their customisation
// lines, from the reader's current position; the line is left open. reg:
// the register whose matrix row it is (for its packed-matrix fields).
void ReadRowFields(ArDesc* ad, void* row, M4ImportText& in, const FileDesc2* reg = nullptr);

// Fills the image (blank on entry, host byte order) from the reader's
// current line on and leaves the reader after the record. False when the
// reader is at its end (the image stays blank).
bool RegisterRead(FileDesc2* reg, void* image, M4ImportText& in);

// Over the open import input (impex/i4impinput.h): the lines after the
// current one up to the next blank line (the input is left at it) decoded
// into the text field at the image's offset (at most 30,720 bytes); and
// the next field as a packed matrix holding a record of reg (the Base64 of
// its tag line and the record) read into image (host order). False when
// it does not decode or holds another register's record.
void ReadTextField(void* image, int offset);
// One record of reg read from the open import input's current line on
// (the form above) into image (blank, host order); false at the input's
// end. The tag names what is read (log lines).
bool ReadXRegister(const std::string& tag, FileDesc2* reg, void* image);
// The next field of the open input (any length up to kImportFieldMax),
// Base64-decoded, replaces the handle (empty: none); false when it does
// not decode.
bool ReadBase64BytesToHandle(handle_dummy_struct** field);
// The register a view name stands for: a name of at least 5 bytes ending
// in "View" (any case) has those letters replaced by "Vc"; null when no
// register has that name.
FileDesc2* GetViewVc(const char* name);
bool ReadPackedMatrix(FileDesc2* reg, void* image);

// One line of a text field decoded (the escapes above).
std::string DecodeTextFieldLine(const std::string& line);
