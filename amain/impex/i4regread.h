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

class hstring;

struct ArDesc;
struct BlockDesc;
struct FieldDesc;
struct FileDesc2;
struct handle_dummy_struct;

// The longest single field an import reads (Base64 values).
constexpr size_t kImportFieldMax = size_t(512) << 20;
// Packed matrices hold records that may hold packed matrices: an import
// reads at most this many levels (deeper ones are left empty, logged).
constexpr int kPackedNestingMax = 8;

// The Base64 flag of the file being read (the header's ninth field).
void SetImportBase64(bool on);
bool ImportBase64();
// Whether the running import stored a user record: set by the user
// register's import action, cleared by the "AccessVc2" section and at the
// start of each import; read when the import ends.
void SetImportUsersChanged(bool on);
bool ImportUsersChanged();
// One row from the reader's current position into the row image: a
// register's matrix row (reg given: its packed-matrix fields are read as
// records) or one element of a block of rows (block given). The script
// routine "READIMPORTTAG" + tag + "ROW" runs first when the tag is not
// empty; when it reads the row itself, or the first row field carries a
// customisation tag, the base fields are not read. Then the fields of row
// type 1 and, where a field's customisation tag changes, its "$%^!:" line;
// a 16-bit "stp" field read as 0 becomes 1. The line is left open.
void ReadMatrix(const FileDesc2* reg, BlockDesc* block, const std::string& tag, ArDesc* rows, void* row,
                M4ImportText& in);

// One header field of reg read by its type into the record (host order):
// a dummy field is read and dropped, binary fields, static matrices and
// variable pools as Base64 (or "blocksize" and raw bytes), a packed matrix
// as its nested record, a multi-language string whole, matrices and text
// fields not here, any other value as text (at most 255 bytes). When the
// field stands at keyOffset its display text becomes the import's key
// text (ImportKeyText, for messages).
void ReadXField(const FileDesc2* reg, const FieldDesc* field, void* record, int keyOffset, M4ImportText& in);
// The key text of the record being read (empty between records).
std::string ImportKeyText();
// The offset of the first segment of the register's main key; 0 when it
// has none.
int ImportKeyOffset(const FileDesc2* reg);

// Fills the image (blank on entry, host byte order) from the reader's
// current line on and leaves the reader after the record. False when the
// reader is at its end (the image stays blank). With a tag, the script
// routine "READIMPORTTAG" + tag + "HEADER" runs first and, when it reads
// the header itself, the header fields are not read.
bool RegisterRead(FileDesc2* reg, void* image, M4ImportText& in, const std::string& tag = std::string());

// One record or block from a text in memory: its first field is the tag
// (a non-empty tag argument replaces it), looked up as a register's
// export tag, a register name, a block's export tag and a block name.
// With read set, the record (from the text's second line on) is read
// under the fixed export format into record, else into a new zeroed image
// given back through *image (the caller frees it with DisposePost), and
// turned to stored byte order; a history entry ("RHistVc") reads the tag
// and record of its old version after it and keeps that packed in its
// "Math". A block of fields is read into a new block image (*image,
// DisposeBlock), a block of rows into a handle of one element per
// following line (*image). *reg and *block (when given) tell what the tag
// named. Texts nest (a packed matrix holds one): at most
// kPackedNestingMax levels, deeper ones read nothing (logged). The
// result: the record image read, or null.
void* ReadRecordFromCString(const char* text, int length, const char* tag, handle_dummy_struct** image,
                            FileDesc2** reg, BlockDesc** block, void* record, bool read);
void* ReadRecordFromString(const hstring& text, const char* tag, handle_dummy_struct** image, FileDesc2** reg,
                           BlockDesc** block, bool read);

// Whether a record with the image's main key is stored in the thread's
// company (*recordId: its id, else -1), and whether another stored record
// holds one of its unique keys (*status 5, and true). The image is in host
// order and is left as it was.
bool Record3Exists(FileDesc2* reg, void* record, int* recordId, int* status);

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
// The same, appended to out.
void AppendDecodedTextLine(const char* line, size_t size, std::string& out);
