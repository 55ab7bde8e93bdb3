// File tools of the command line: decrypting a scrambled export file,
// extracting archives of any common format, and the object-storage tools
// that hand their arguments to script routines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class hstring;

// Copies the scrambled file to a plain copy: the first 10 bytes as they
// are, every later byte unscrambled (reader mode 1: all bits inverted).
// Works only while the file-inspection switch is on. True when the copy
// was written whole.
bool InspectFile(const hstring& input, const hstring& output);
// "--decrypt <file>": the copy is the file name followed by "-UENQ".
bool CommandInspectFile(const hstring& input);

// Extracts every entry of the archive into the folder, which entries
// cannot leave: paths with "..", absolute paths and paths through
// symbolic links are refused, and set-user and set-group bits are
// dropped. The process's working folder is not changed. True when the end
// of the archive was reached with every entry written; a refused entry is
// logged and the others still extracted.
bool ExtractArchive(const hstring& archivePath, const hstring& folder);
// The whole file into out (appended); false when it cannot be opened or
// read. With noFollow a link in the path's last place is not followed.
bool ReadFileBytes(const std::string& path, std::string* out, bool noFollow);

// As above, stopping (false, logged, *overLimit set) once the archive holds
// more than maxEntries entries or more than maxBytes of unpacked data; what
// was written before stays for the caller to remove.
bool ExtractArchive(const hstring& archivePath, const hstring& folder, int64_t maxEntries, int64_t maxBytes,
                    bool* overLimit);

// The object-storage tools, each a row of one table: it checks its
// arguments (an empty required one logs the tool's usage text), hands
// them to its script routine ("UploadFileToS3Bucket", "ListFilesInS3Bucket",
// "ListUploadsInS3Bucket", "ListPartsOfUploadInS3Bucket",
// "DeleteUploadInS3Bucket", "GetFolderFromS3"; "Error: Qsl routine <name>
// not found" when there is none) and logs its failure text when the
// routine answers false. True when the routine ran and answered true.
// The prefixes of ListUploadsInS3 and GetFolderFromS3 may be empty.
bool UploadFileToS3(const hstring& keyId, const hstring& key, const hstring& region, const hstring& bucket,
                    const hstring& source, const hstring& destination);
bool ListFilesInS3(const hstring& keyId, const hstring& key, const hstring& region, const hstring& bucket);
bool ListUploadsInS3(const hstring& keyId, const hstring& key, const hstring& region, const hstring& bucket,
                     const hstring& prefix);
bool ListPartsOfUploadInS3(const hstring& keyId, const hstring& key, const hstring& region, const hstring& bucket,
                           const hstring& objectKey, const hstring& uploadId);
bool DeleteUploadInS3(const hstring& keyId, const hstring& key, const hstring& region, const hstring& bucket,
                      const hstring& objectKey, const hstring& uploadId);
bool GetFolderFromS3(const hstring& keyId, const hstring& key, const hstring& region, const hstring& bucket,
                     const hstring& prefix, const hstring& destination);
// "GetMailFromS3" without arguments; true whether or not it exists.
bool GetMailFromS3Test();
// The object-storage tool chosen on the command line (kS3Tool) on the
// command line's values; whether it succeeded.
bool RunObjectStorageTool(int tool);

// What the tools ask of the layers above, registered at start-up: the
// import files' unscrambling (impex) and a script routine called by name
// with text arguments (false when there is no such routine; *result, when
// given, is its answer). While a member is null the inspection copies the
// bytes as they are and no routine is found.
struct FileToolHooks {
  void (*unscramble)(uint8_t* bytes, int count, int64_t fileOffset, int mode);
  bool (*callRoutine)(const char* name, const std::vector<hstring>& texts, bool* result);
};
void SetFileToolHooks(const FileToolHooks& hooks);
