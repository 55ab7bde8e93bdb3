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

#include "engine/d4format.h"

struct FileDesc2;

struct ExpFile {
  int fd = -1;
  std::string buffer;      // at most kExpBufferBytes waiting bytes
  int error = 0;           // errno of the first failed write, 0 none
};
constexpr size_t kExpBufferBytes = 10000;

// An export file over an open descriptor (the file takes it over); with
// -1 the bytes stay in buffer (text built in memory).
ExpFile* NewExpFile(int fd);
// Makes the file the thread's current export output (null: none).
void SelectExpFile(ExpFile* file);
ExpFile* CurrentExpFile();
// Writes out the buffer; false when a write failed (now or before).
bool ExpBufFlush(ExpFile* file);
// Flushes, closes and frees the file (and unselects it); false when a
// write failed.
bool DisposeExpFile(ExpFile* file);

// One field (cut to 255 bytes, escaped by the thread's mode) and its TAB.
void ExpField(const std::string& text);
// Ends the current line.
void ExpLineEnd();
// "compnr" and the company number.
void OutCompNr(int16_t company);
// "seqnr" and the sequence number.
void OutSeqNr(m4sequence seq);
// The register's tag line (its export tag, else its name); the tag is
// also copied to tag (at least 32 bytes) when given.
void OutFideTag(FileDesc2* fd, char* tag);
// One record (image in host byte order): the header line of its field
// values, its matrix rows that are not blank, each on a line of its own,
// and its text fields as lines of text. The caller ends the record.
void RegisterOut(FileDesc2* fd, const void* image);
