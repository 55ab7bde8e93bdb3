// The working folders inside the data folder (which is the working folder,
// so the names here are relative), the start-up clean-up, imports from a
// folder, entries of folders by position and folder sizes.
//
// Folders: "Attach" attachments, "Backup" backups, "Import" files to
// import automatically, "tmp" temporary files and markers, "Downloads",
// "webclients" (deleted at start) and "updateclients" (client update
// packages). Nothing here keeps state between calls.
#pragma once

#include <cstdint>

class hstring;

// What happens to an imported file.
enum kAfterImportAction : int {
  kAfterImportDelete = 0,
  kAfterImportMove = 1,  // to the destination folder; other values: leave it
};

// Creates "Attach", "Backup", "Import", "tmp" and "Downloads"; existing
// folders stay untouched; failures are logged by the file layer.
void CreateDirectories();
// Deletes "webclients" with its contents, the two stop markers in "tmp",
// and in "tmp" every "filetrans*.tmp", "download*.bin" and "*.qa" (names
// compared byte for byte).
void CleanUpDirectories();
// Imports every file of fromFolder (empty: the working folder) with the
// import procedure importName and deletes, moves (to toFolder) or leaves
// it. Stops with false at the user's cancel, at a destination that
// already exists, at a file that could not be imported (it stays in place)
// or at a failed move; *count receives the number of files imported. True
// when every entry was handled.
bool ImportAndMove(const hstring& importName, const char* fromFolder, const char* toFolder,
                   kAfterImportAction action, int* count);
// ImportAndMove with the automatic-import procedure into the working
// folder, deleting each file; true when at least one file was imported.
bool ImportAndDelete(const char* folder);
// The import of one file by a named import procedure (ReadNamedFile2 of
// the records layer, registered at start-up); while none is registered
// every import fails.
void SetNamedFileImport(bool (*import)(const hstring& procedure, const hstring& path));
// name (length-byte) = the first entry of the folder whose name does not
// begin with '.', or "". other is not read.
void FileNameFromFolder(const unsigned char* folder, const unsigned char* other, unsigned char* name);
// name = the n-th (from 0) entry that is a folder (when folders) or not a
// folder (when files), hidden names, "..", "." and ".DS_Store" skipped; ""
// when there are fewer or the folder cannot be listed.
void M4GetFileFromDir(const hstring& folder, int n, hstring& name, bool files, bool folders);
// Bytes in a file, or in a folder tree on the starting path's device
// (mounted volumes inside count 0); -1 when the path cannot be examined.
int64_t GetFolderSize(const hstring& path);
// Creates "updateclients"; the client update packages are built by the
// script routine "MakeAutoClientsServer".
void CreateAutoupdateClients();
