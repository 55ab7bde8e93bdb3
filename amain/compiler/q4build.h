// Building and saving objects.
//
// All registered sources (SOURCEFILE) compile into the main object
// "qsl.qob" in the working folder. The new object is written as
// "qslqob.new", flushed to disk and renamed over the old one, and the
// folder is flushed: at every moment either the old or the new main object
// is complete on disk. With the switch "EnabRQSL" on, parts of unchanged
// sources are copied from the previous main object instead of compiled.
// Object files among the registered sources load as objects of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class hstring;
struct glExecType;

// One source to build: its path (at most 255 bytes), its modification
// date and time (year, month, day, hour, minute, second, -1) and the code
// level of its registration.
struct QslSourceEntry {
  std::string path;
  int16_t date[7];
  int level;
};

// The file's modification date and time as stored in part headers; false
// when the file cannot be read.
bool QslFileDate(const char* path, int16_t date[7]);

// Appends the sources of every registration in registration order.
void FillQslSourceHandle(std::vector<QslSourceEntry>* list);
// A folder contributes the source files directly inside it (depth 0 only;
// sub-folders and object files inside it contribute nothing), a file
// whose QslFileMode is not 0 contributes itself.
void FillQslSourceBlock(const std::string& path, std::vector<QslSourceEntry>* list, int depth, int level);

// The sum of one code part written to the main object: kept beside it in
// "qsl.qob.sums" and checked before the part is reused.
struct QobPartSum {
  std::string path;
  int32_t size;
  uint32_t sum;  // CRC-32 of the body
};

// Compiles (or, from previous, copies) each source of the list into out as
// parts; with a null out it only compiles. previous: the bytes of the
// previous main object, or null; a previous part is copied only when it
// passes the loader's checks and still has its recorded sum (else it is
// compiled again, logged). Object files of the list are loaded. sums, when
// given, receives the sum of every part written to out.
void DoMakeAllQslFiles(const std::vector<QslSourceEntry>& list, hstring* out, const void* previous,
                       int64_t previousSize, glExecType* exec, bool showProgress,
                       std::vector<QobPartSum>* sums = nullptr);
// Rebuilds and reloads the main object "qsl.qob" in the working folder.
// False when the new object could not be written (the old file is then
// kept and loaded again) or could not be loaded.
bool MakeAllQslFiles(bool showProgress);

// Compiles one source on request; a base name starting with "datadef-"
// first runs it. Nothing is written (as the object layer asks).
bool CompileAndSaveFile(const char* source, const char* target, int level, glExecType* exec);
// Sources compiled on request by this thread so far (a caller compares two
// readings to learn whether a run compiled anything).
int32_t ThreadCompiledSources();

// The English sources kept out of source conversion.
bool SourceFileNameMatchEnglish(const char* path, const char* name, const char* languageCode);
bool SourceFileShouldBeConverted(const char* path, bool convertSwitch, const char* languageCode);

// "init.obj" in the object folder: a head of three 16-bit values and the
// value 1, then items (16-bit tag, 16-bit length, text).
void CreateInitObj(int first, int second, int third);
void CreateInitObjIfNeeded(int programType, const char* productCode);
void AddToInitObj(int tag, const hstring& text);

// Whether the main object is being rebuilt (window definitions are being
// replaced).
bool RebuildingObjects();
