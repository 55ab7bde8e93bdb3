// File names and file contents moved in and out of memory: free numbered
// names, temporary files, paths in the object (QOB) folder, the MD5 digest
// and modification stamp of a file, whole files as handles, and parts of a
// file to and from byte areas.
#pragma once

#include <string>

#include <cstdint>

class hstring;
struct handle_dummy_struct;
struct m4area;
struct m4val;
struct DateM4TimeRec;

// name = folder, '/' (unless the folder is empty or ends with one), the
// last component of baseName, i and extension, for the first i = 0, 1, ...
// for which neither that name nor (when given) the same with
// otherExtension nor (with hiddenToo) the name with "." before the base
// name exists.
void GenerateFileName(const char* folder, hstring& name, const char* baseName, const char* extension,
                      const char* otherExtension, bool hiddenToo);
// Creates a new empty file "tmp/" + prefix + number + extension (made
// exclusively, so two callers never share one); name receives its path and
// *fileNumber, when given, the open file (else it is closed). Ends the
// program after 65,535 failed attempts.
void CreateTempFile(const char* prefix, const char* extension, hstring& name, int* fileNumber);
// Creates or truncates the file: its open number, or -1.
int F4CreateC(const char* path);
// digest (17 bytes) receives the length byte 16 and the file's MD5 digest;
// false when the file cannot be opened or read.
bool F4GetFileMD5(const unsigned char* path, unsigned char* digest);

// Puts the QOB folder path in front of the name (C forms cut to 255).
void MakeQobPath(hstring& name);
void MakeQobPathC(const char* name, char* path);
void MakeQobPathP(const char* name, unsigned char* path);
// When the length-byte path begins with the current folder, relative
// receives the rest and the result is true; else false, relative unchanged.
bool MakeRelativePath(const unsigned char* path, unsigned char* relative);
// Whether a path from outside stays inside the folder it is joined to:
// not empty, no leading "/", no "\" or control bytes, no ".." component.
bool IsSafeRelativePath(const std::string& path);
// The file's modification date and time (local); cleared when unknown.
void GetFileTimestamp(const unsigned char* path, DateM4TimeRec* stamp);
void GetFileTimestamp(const hstring& path, DateM4TimeRec* stamp);

// The whole file in a new handle, also stored in *data; null for a missing
// (traced: the path and " missing") or empty file. A relative path is
// taken in the application folder when that is known.
handle_dummy_struct* LoadFileAsHandle(const unsigned char* path, handle_dummy_struct** data, signed char unused);
handle_dummy_struct* LoadFileAsHandle(const hstring& path, handle_dummy_struct** data, signed char unused);

// Appends length bytes of the file from offset (blank or negative: 0;
// length negative: to the end) to the area; nothing when the file cannot
// be opened.
void AppendFilePartToArea(const hstring& path, const m4val& offset, int length, m4area* area);
// Empties the area, then appends as above.
void LoadFileToArea(const hstring& path, uint64_t offset, int length, m4area* area);
// Appends the whole area to the end of an existing file; a missing file is
// neither created nor written.
void AppendAreaToFile(const hstring& path, m4area* area);
