// Writers of the text backup format into export files: the company,
// sequence and tag lines and a register's records. Each field is its text
// and a TAB; a line ends with a single CR. Values are cut to 255 bytes and
// then escaped by the thread's escape mode (impex/i4escape.h; mode 0, the
// default, drops the bytes 9 to 13); text fields are
// written in lines of at most about 50 bytes with the bytes 0 to 31
// escaped ("<TB>", "<LF>", "<CR>", "<" two digits ">").
//
// Output goes to the calling thread's current export file (SelectExpFile)
// through its buffer of 10000 bytes; nothing is written without one. A
// failed write is remembered by the file and reported by DisposeExpFile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/d4format.h"
#include "engine/d4types.h"

struct FileDesc2;
struct FieldDesc;
struct ArDesc;
struct handle_dummy_struct;

struct ExpFile {
  int fd = -1;
  std::string buffer;      // waiting bytes: over a file, written out at kExpBufferBytes
  int error = 0;           // errno of the first failed write, 0 none
  int scramble = 0;        // encoding mode of the bytes (impex/i4scramble.h)
  int64_t offset = 0;      // file offset of the first byte in buffer
};
// A file's buffer is written out once it holds this much: a backup of
// tens of megabytes goes out in a few hundred writes, not thousands.
constexpr size_t kExpBufferBytes = 256 * 1024;
// The room a text built in memory (one record's, one block's) starts with.
constexpr size_t kExpMemoryBytes = 10000;

// An export file over an open descriptor (the file takes it over); with
// -1 the bytes stay in buffer (text built in memory).
ExpFile* NewExpFile(int fd);
// The bytes written from now on are transformed by the encoding mode
// (impex/i4scramble.h); offset is the file offset (from the prologue's
// start) of the next byte written. The buffer is flushed first.
void SetExpFileScramble(ExpFile* file, int mode, int64_t offset);
// Makes the file the thread's current export output (null: none).
void SelectExpFile(ExpFile* file);
ExpFile* CurrentExpFile();
// Writes out the buffer; false when a write failed (now or before).
bool ExpBufFlush(ExpFile* file);
// Flushes, closes and frees the file (and unselects it); false when a
// write failed.
bool DisposeExpFile(ExpFile* file);

// One field (cut to 255 bytes, escaped by the thread's mode) and its TAB.
void ExpField(std::string_view text);
// One field written whole, not escaped (Base64 texts), and its TAB.
void ExpFieldWhole(const std::string& text);
// Base64 (RFC 4648, "=" padding, no line breaks) of bytes, and back.
// Decoding is false (out empty) on a byte outside the alphabet or a
// length that cannot be Base64.
std::string TBBase64Encode(const void* bytes, size_t n);
bool TBBase64Decode(const std::string& text, std::string& out);
// The year shift of the running backup: dates of header lines and blocks
// are moved forward by that many years when written (0: none). A backup
// that sets it resets it when it ends.
int16_t ExportYearShift();
void SetExportYearShift(int16_t years);
// Ends the current line.
void ExpLineEnd();
// Bytes written as they are, with no TAB after them.
void ExpRawBytes(const char* bytes, size_t n);
// The thread's export mode: 0 plain, 1 set by a script (SETENQ), 2 a text
// backup; an export run clears it.
void SetThreadExportMode(int mode);
int ThreadExportMode();
// The export header: "format" and its nine values, an empty line, for a
// script's export (formatNumber 1) "codepage" "UTF-8" and an empty line,
// then "TarnoVersion" and the version line. A system export (0) writes
// the fixed format (date order 2, ".", variant 1, 0, system export 1, no
// thousands separator, escape mode 0, "-", Base64 1); a script's export
// its thread's date order and escape mode.
void DoExpFormat(short formatNumber);
// Sets the thread's system-export flag; when the thread's report output
// goes out as report objects, the command kROCmdSystemExport and the flag
// are sent first.
constexpr int16_t kROCmdSystemExport = 61;
void SetExportMode(bool systemExport);
// "compnr" and the company number.
void OutCompNr(int16_t company);
// "seqnr" and the sequence number.
void OutSeqNr(m4sequence seq);
// The register's tag line (its export tag, else its name); the tag is
// also copied to tag (at least 32 bytes) when given.
void OutFideTag(FileDesc2* fd, char* tag);
// A length-byte text and a CR into the file by number: one write, or (a
// text longer than 253 bytes) the text and then the CR alone. The write
// status, 0 for success.
int16_t M4WriteLnS(int file, const unsigned char* text);
// Progress traces of imports, exports and maintenance runs (there are no
// progress windows here: they are log lines): TraceImp (impex/i4impinput),
// TraceExp (impex/i4importfiles) and TraceMaint, the value, always logged.
// TraceValueText: a value as the traces show it (at most 255 bytes).
std::string TraceValueText(const void* value, M4Type type);
void TraceMaint(const void* value, M4Type type);

// "tbseqnr" and the sequence number of the thread's database (else the
// open one), then two line ends.
void ExpSeqnr();
// One record (image in host byte order): the header line of its field
// values (fields added under a customisation tag on lines of their own
// that begin "$%^!:" and the tag; binary fields, multi-language strings
// and static matrices as Base64; a packed matrix as the Base64 of the
// nested text of its record, its tag line and the record), its matrix
// rows that are not blank,
// each on a line of its own, and its text fields as lines of text. The
// caller ends the record. A record whose header values are all empty is
// not written (logged): false.
bool OutXRegister(FileDesc2* fd, void* image);
void RegisterOut(FileDesc2* fd, const void* image);
// The fields of one matrix row (row type 1) with customisation lines;
// the line is left open. block: the row belongs to a settings block
// (its dates follow the year shift unless it is "YearBlock"); reg: the
// register whose matrix row it is (its packed-matrix fields are written
// as the Base64 of the nested text of their record).
void OutRowFields(const char* block, ArDesc* ad, void* row, const FileDesc2* reg = nullptr);
// One matrix row of reg on lines of its own, unless every field of row
// type 1 but the dummies gives an empty text (false: nothing written).
// fields[index] is the register's matrix field: when it carries a
// customisation tag, a line "$%^!?" goes before the row.
bool DoExportRecordRow(ArDesc* ad, void* row, const FieldDesc* fields, int16_t index, const FileDesc2* reg);
// The same for a row of the register's matrix, the register's first field
// standing for the matrix field.
bool ExportRecordRow(FileDesc2* reg, void* row);
// The record's matrix rows of the given numbers (in the order given;
// numbers outside the matrix are passed over), one line each (its fields
// and TABs, then CR), appended to the text handle.
void Matrix2CSV(FileDesc2* reg, void* image, const int* rowNumbers, int count, handle_dummy_struct** text);
// Whether a value's text is empty for the blank tests (bytes 9-13 aside).
bool ExpTextBlank(const std::string& text);
// The text form of one value as the writer writes it (not escaped).
std::string ExpValueText(const void* field, int type, int length);
