// Files and folders by name: the name wrappers over the file-number layer
// (f4file.h) for hstring and C-string names, folder walking and copying,
// renaming and counting. Every name is cut to 255 bytes and put in local
// form ('\' becomes '/') before use; relative names resolve in the working
// folder. Nothing here keeps state between calls.
#pragma once

#include <cstdint>

#include "files/f4file.h"

class hstring;
struct m4date;
struct DateM4TimeRec;

// Options of F4Copy, a bit set.
enum F4COPY_OPTION : int {
  F4COPY_AS_FILE = 1,   // copy a folder source as one file
  F4COPY_LINKS = 2,     // copy a symbolic link as an equal link
  F4COPY_UNUSED4 = 4,   // accepted, no effect
  F4COPY_TRUNCATE = 8,  // cut the target before writing
};

[[nodiscard]] int16_t F4Create(const hstring& name, int* file, int flags, int creator, int type);
// Length-byte name.
[[nodiscard]] int16_t F4Open(const unsigned char* name, int* file, int flags);
[[nodiscard]] int16_t F4Open(const hstring& name, int* file, int flags);
// The file number, or -1.
[[nodiscard]] int F4Open(const hstring& name, int flags);
[[nodiscard]] int F4OpenC(const char* name, int flags);
int16_t F4OpenRF(const unsigned char* name, int* file, int flags);

int F4Move(const hstring& from, const hstring& to);
int F4MoveC(const char* from, const char* to);
int F4Delete(const hstring& name);
int F4DeleteC(const char* name);
bool F4FileExists(const hstring& name);
bool F4FileExistsC(const char* name);
// Sizes; -1 when the file cannot be opened for reading.
int64_t F4Size64(const hstring& name);
int32_t F4Size(const hstring& name);
int32_t F4Size(const unsigned char* name);
int32_t F4GetFileSize(const hstring& name);
// True when the folder can be opened for listing.
bool F4DirExists(const hstring& name);
bool F4DirExistsC(const char* name);
[[nodiscard]] void* M4OpenDir(const hstring& name);
[[nodiscard]] void* M4OpenDirC(const char* name);
bool M4GetNextFromDir(void* listing, hstring& name, bool all);
bool M4IsDir(const hstring& name);
int F4CreateDir(const hstring& name);
int F4CreateCDir(const char* name);
int F4DeleteRecursive(const hstring& name);
int F4DeleteRecursiveC(const char* name);
// The modification date and time in local time; false (both cleared) when
// the file cannot be examined. Symbolic links are examined themselves.
bool GetFileChangedDate(const hstring& name, m4date* date, DateM4TimeRec* time);
bool GetFileChangedDate(const unsigned char* name, m4date* date, DateM4TimeRec* time);
// The position is at or past the end.
bool F4AtEof(int file);

// Creates every folder that the path names before a separator; the last
// component is a file name and is not created. Single failures are
// ignored.
void F4CreateDirHierarchy(const unsigned char* path);
void F4CreateDirHierarchy(const hstring& path);
void F4CreateDirHierarchyC(const char* path);

// Copies a file, or a folder tree (hidden entries left out), or with
// F4COPY_LINKS a link as a link. The target keeps its bytes past the
// copied length unless F4COPY_TRUNCATE is given; it takes the source's
// permission bits. Nothing is reported.
void F4Copy(const hstring& source, const hstring& target, int options);
void F4Copy(const unsigned char* source, const unsigned char* target);
// 0 done, 1 the source is missing, 2 the target exists, -1 the system
// refused. Empty names: nothing happens and the result is 0.
int M4RenameFile(const unsigned char* from, const unsigned char* to);
// Entries of the folder (hidden ones, ".", ".." and ".DS_Store" left out)
// whose names begin with prefix (any case; null or empty: all), folders
// when countFolders, other entries when countFiles; 0 when the folder
// cannot be listed.
int M4CountFilesInDir(const hstring& folder, bool countFiles, bool countFolders, const char* prefix);
// "file://" and the program's resource folder.
void GetHTMLResourceURL(hstring& out);

// Gives `to` the access and modification times of `from` (links
// followed); nothing when `from` cannot be examined.
void CopyFileChangedDate(const hstring& from, const hstring& to);

// Stores in out[0..size-1] the upper-cased codes of the language objects
// in the QOB folder ("su" + three letters + ".qob", any case; the
// application folder's copy of the QOB folder path when it is not a
// folder); the number stored.
int GetLanguageQobs(hstring** out, short size);
