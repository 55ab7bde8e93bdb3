// The process's import input over a file descriptor: a read position, a
// window of 4080 bytes over the file, tab-separated and CSV fields, typed
// values, raw bytes, line tests and tag lines.
//
// One input is open at a time (ImportInputOpen refuses a second). Bytes at
// file offsets of 10 and more are unscrambled by the input's mode
// (impex/i4scramble.h) as the window is filled; the first 10 bytes are
// always a block of their own. Fields are fixed up by the thread's import
// escape mode (impex/i4escape.h) and repaired as UTF-8.
//
// A failed read ends the input (as M4SetEof), logged with the file's name
// and the offset, so loops that read until M4Eof stop.
#pragma once

#include <cstdint>
#include <string>

#include "defs/d8dict.h"
#include "engine/d4types.h"
#include "impex/i4ilreader.h"

#include "base/m4langstate.h"

class hstring;
struct glExecType;
struct handle_dummy_struct;

// Capacity of the read window.
constexpr int kImportWindowBytes = 4080;

// Opens the input over fd (not taken over; the caller closes it) of the
// given length; name is used in log lines. False while another input is
// open (logged).
bool ImportInputOpen(int fd, int64_t length, int scrambleMode, const std::string& name);
void ImportInputClose();
bool ImportInputIsOpen();
// Whether a read of the open input failed (the input then ended there).
bool ImportInputReadFailed();
// The open input's file name (empty when none is open).
std::string ImportInputName();
uint64_t GetImportPosition();
void SetImportPosition(uint64_t position);
// Moves the position by a signed number of bytes.
void MoveImportPosition(int64_t delta);
// The open input's length; all ones when no input is open.
uint64_t GetImportEOF();
// The cancel flag: every read then behaves as at the end of the input.
void SetImportCancel(bool on);
// The import's progress trace, at most once a second: a report cancel
// (the user's, or SIGTERM's) cancels the input, and the value with the
// input's position in KB is logged (verbose).
void TraceImp(const void* value, M4Type type);

// The progress mark: the position up to which progress was shown (0 when
// an input is opened); GetTyps shows the next step once the position has
// moved a twentieth of the input past it.
void SetImportPrevScale(uint64_t mark);
uint64_t ImportPrevScale();
// The read window. Opening an input allocates it (a handle of
// kImportWindowBytes), closing disposes of it. SetImportBuffer makes a
// handle the window (one shorter than kImportWindowBytes, null or the
// marker -1 leaves the input without a window: the next read allocates
// one); DisposeImportBuffer frees it unless it is null or -1. The start
// is the input offset of the window's first byte, the length its count
// of valid bytes (cut to the window): length 0 makes the next read fill
// the window again.
void SetImportBuffer(handle_dummy_struct* buffer);
void DisposeImportBuffer();
void SetImportBufferStart(uint64_t start);
void SetImportBufferLen(uint64_t count);
// An in-memory text (not copied: it must outlive its use) read in place
// of the file: the input's end becomes its length and the window is
// emptied; null goes back to the file with an end of 0. The byte at an
// offset of that text (null without one, or past its end).
void SetImportText(const char* text, uint64_t length);
const char* GetImporTextPointer(uint64_t offset);

// For its scope, the input reads a text in memory from position 0: over
// the open input (its file, end, position and scrambling are put back
// after) or, when none is open, over an input opened for the scope.
class ImportTextSource {
 public:
  ImportTextSource(const char* text, uint64_t length, const std::string& name);
  ~ImportTextSource();
  ImportTextSource(const ImportTextSource&) = delete;
  ImportTextSource& operator=(const ImportTextSource&) = delete;

 private:
  struct Saved {
    const char* text = nullptr;
    uint64_t end = 0;
    uint64_t position = 0;
    int scramble = 0;
  };
  Saved saved_;
  bool ownsInput_ = false;
  bool active_ = false;
};

// Reads count bytes at *position of the input (the first 10 bytes of the
// file as a block of their own: *count is cut to 10 there) into buffer,
// unscrambled; *position advances by the bytes read, *count is what was
// read. 0, or the errno of a failed read.
int M4ReadBlock(uint64_t* position, int* count, char* buffer);

// A field reader (impex/i4ilreader.h) over the open input from its
// position on, drawing the file a window at a time through M4ReadBlock
// (a failed read ends the input). When the reader is done (Sync, or its
// end) the input's position is where the reader stands.
class ImportInputReader {
 public:
  ImportInputReader();
  ~ImportInputReader();
  ImportInputReader(const ImportInputReader&) = delete;
  ImportInputReader& operator=(const ImportInputReader&) = delete;
  M4ImportText& in() { return in_; }
  void Sync();

 private:
  struct Feed : M4ImportFeed {
    uint64_t next = 0;
    bool failed = false;
    bool More(std::string& buffer) override;
    void TooLong() override;
  };
  Feed feed_;
  M4ImportText in_;
};

// One saved copy of the thread's import state around a nested import:
// the medium, the input's position and cancel flag, the Base64 flag and
// escape mode of the values, whether users changed, the export mode, and
// (filled by SetExportFormat, impex/i4fixedformat.h, when the caller saves
// the format) the format items.
struct ImportState {
  short medium = 0;
  uint64_t position = 0;
  bool cancel = false;
  bool base64 = true;
  bool usersChanged = false;
  int escapeMode = 0;
  int exportMode = 0;
  bool systemExport = false;
  m4LangState format{};
  bool formatSaved = false;
};
// SaveImportState copies every item but the format; RestoreImportState
// puts every item back (the format when it was saved).
void SaveImportState(ImportState* state, glExecType* exec);
void RestoreImportState(const ImportState* state, glExecType* exec);

// The next tab-separated field, raw (maximum -1: no cut; a longer field is
// read to its end and cut).
void M4ImpField(hstring& text, int maximum);
// The next field (at most 255 bytes), fixed up and converted into the
// destination of the type (null: the field is skipped). M4ILDGet gives a
// string field its own copy.
void M4ILGet(void* destination, M4Type type, int length);
void M4ILDGet(void* destination, M4Type type, int length);
void M4ILGetString(hstring& text);
// The next CSV field with the separator: quotes toggle a quoted part (and
// are kept), line ends always end the field.
void CSVImpFieldSep(hstring& text, int maximum, char separator);
void CSVILGet(void* destination, M4Type type, int length, char separator);
// The byte at the position read straight from the file (not unscrambled),
// fixed up; the position is left after it.
bool QSLReadChar(hstring& text, int64_t position);
// The rest of the line into the record's text fields in field order (a TAB
// moves to the next one). True when a byte was stored.
bool ImportIntoText(FileDesc2* reg, void* image);
// length raw bytes (fewer at the end); a TAB after them is skipped.
int M4ILSize(char* buffer, int length);

void M4SkipToEOL();
// Skips to the next line; whether it holds anything but TABs.
bool M4NonBlankLine();
// Whether the rest of the current line holds nothing but TABs and blanks
// (or the input ended); the position stays.
bool M4RestOfLineBlank();
// Whether the next line begins with "$%^!:" (the position stays).
bool M4NextLineIsCustomization(const char* unused);
// Whether the next line begins with "$%^!?"; the position then moves to
// that line's start.
bool M4CustMatLine();
// The first field of the line into the thread's current tag (fixed up);
// the previous tag follows it. NextTyps skips the line first.
// Once the previous tag is the stop tag ("--stop-import-after=") and the
// tag differs, the input ends there (logged). Unless flag is set or the
// tag is "seqnr", a file's tag (medium 2) shows what it starts as progress
// (ImportTagProgress).
void GetTyps(bool flag);
// Logs (verbose) the name of what the tag starts when it changes: the
// register's display name, "Record History Data" for a "History" tag,
// "Settings" for a settings block.
void ImportTagProgress(const std::string& tag);
void NextTyps(bool flag);
bool M4Eof();
void M4SetEof();

// Escapes by the thread's import escape mode, then repaired as UTF-8.
void FixupImportString(hstring& text);
// Cuts a length-byte string before its first TAB, LF, VT or CR.
void NoTabAndCr(unsigned char* text);
// CR LF into the thread's export file (medium 2, report not cancelled).
void DoNewLinDOS();
