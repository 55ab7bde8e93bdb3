#include "files/f4tools.h"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4dynlib.h"
#include "files/f4log.h"

namespace {

FileToolHooks g_hooks{};
// The functions of libarchive, loaded at their first use (base/m4dynlib.h).
struct ArchiveApi {
  decltype(&::archive_entry_copy_hardlink) archive_entry_copy_hardlink = nullptr;
  decltype(&::archive_entry_copy_pathname) archive_entry_copy_pathname = nullptr;
  decltype(&::archive_entry_hardlink) archive_entry_hardlink = nullptr;
  decltype(&::archive_entry_pathname) archive_entry_pathname = nullptr;
  decltype(&::archive_entry_perm) archive_entry_perm = nullptr;
  decltype(&::archive_entry_set_perm) archive_entry_set_perm = nullptr;
  decltype(&::archive_entry_size) archive_entry_size = nullptr;
  decltype(&::archive_entry_sourcepath) archive_entry_sourcepath = nullptr;
  decltype(&::archive_error_string) archive_error_string = nullptr;
  decltype(&::archive_read_close) archive_read_close = nullptr;
  decltype(&::archive_read_data_block) archive_read_data_block = nullptr;
  decltype(&::archive_read_free) archive_read_free = nullptr;
  decltype(&::archive_read_new) archive_read_new = nullptr;
  decltype(&::archive_read_next_header) archive_read_next_header = nullptr;
  decltype(&::archive_read_open_filename) archive_read_open_filename = nullptr;
  decltype(&::archive_read_support_filter_all) archive_read_support_filter_all = nullptr;
  decltype(&::archive_read_support_format_all) archive_read_support_format_all = nullptr;
  decltype(&::archive_write_close) archive_write_close = nullptr;
  decltype(&::archive_write_data_block) archive_write_data_block = nullptr;
  decltype(&::archive_write_disk_new) archive_write_disk_new = nullptr;
  decltype(&::archive_write_disk_set_options) archive_write_disk_set_options = nullptr;
  decltype(&::archive_write_disk_set_standard_lookup) archive_write_disk_set_standard_lookup = nullptr;
  decltype(&::archive_write_finish_entry) archive_write_finish_entry = nullptr;
  decltype(&::archive_write_free) archive_write_free = nullptr;
  decltype(&::archive_write_header) archive_write_header = nullptr;
};

// The loaded library; null when it is missing (logged).
const ArchiveApi* Archive() {
  static ArchiveApi api;
  static const bool loaded = [] {
    const M4DynSymbol symbols[] = {
        {"archive_entry_copy_hardlink", M4DynSlot(api.archive_entry_copy_hardlink)},
        {"archive_entry_copy_pathname", M4DynSlot(api.archive_entry_copy_pathname)},
        {"archive_entry_hardlink", M4DynSlot(api.archive_entry_hardlink)},
        {"archive_entry_pathname", M4DynSlot(api.archive_entry_pathname)},
        {"archive_entry_perm", M4DynSlot(api.archive_entry_perm)},
        {"archive_entry_set_perm", M4DynSlot(api.archive_entry_set_perm)},
        {"archive_entry_size", M4DynSlot(api.archive_entry_size)},
        {"archive_entry_sourcepath", M4DynSlot(api.archive_entry_sourcepath)},
        {"archive_error_string", M4DynSlot(api.archive_error_string)},
        {"archive_read_close", M4DynSlot(api.archive_read_close)},
        {"archive_read_data_block", M4DynSlot(api.archive_read_data_block)},
        {"archive_read_free", M4DynSlot(api.archive_read_free)},
        {"archive_read_new", M4DynSlot(api.archive_read_new)},
        {"archive_read_next_header", M4DynSlot(api.archive_read_next_header)},
        {"archive_read_open_filename", M4DynSlot(api.archive_read_open_filename)},
        {"archive_read_support_filter_all", M4DynSlot(api.archive_read_support_filter_all)},
        {"archive_read_support_format_all", M4DynSlot(api.archive_read_support_format_all)},
        {"archive_write_close", M4DynSlot(api.archive_write_close)},
        {"archive_write_data_block", M4DynSlot(api.archive_write_data_block)},
        {"archive_write_disk_new", M4DynSlot(api.archive_write_disk_new)},
        {"archive_write_disk_set_options", M4DynSlot(api.archive_write_disk_set_options)},
        {"archive_write_disk_set_standard_lookup", M4DynSlot(api.archive_write_disk_set_standard_lookup)},
        {"archive_write_finish_entry", M4DynSlot(api.archive_write_finish_entry)},
        {"archive_write_free", M4DynSlot(api.archive_write_free)},
        {"archive_write_header", M4DynSlot(api.archive_write_header)},
    };
    return M4DynLoad("ARCHIVE", "libarchive.so.13", "Archive extraction (libarchive)", symbols, int(std::size(symbols)));
  }();
  return loaded ? &api : nullptr;
}


std::string Text(const hstring& text) { return std::string(text.data() ? text.data() : "", size_t(text.length())); }

void Log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

// ---- Object storage ----

struct S3Tool {
  int tool;
  const char* routine;
  int arguments;        // how many of the seven values it takes
  int optionalIndex;    // an argument that may be empty, -1 none
  const char* usage;
  const char* failure;
  bool twoEmptyStrings; // pushes two empty strings after its arguments
};

const S3Tool kS3Tools[] = {
    {kS3Upload, "UploadFileToS3Bucket", 6, -1,
     "Usage: --upload-file-to-s3 <Access Key ID> <Access Key> <Region> <S3 Bucket> <Source Path> <Destination "
     "Filename>",
     "File transfer failed", true},
    {kS3List, "ListFilesInS3Bucket", 4, -1,
     "Usage: --list-files-in-s3 <Access Key ID> <Access Key> <Region> <S3 Bucket>", "Listing files failed", false},
    {kS3ListUploads, "ListUploadsInS3Bucket", 5, 4,
     "Usage: --list-uploads-in-s3 <Access Key ID> <Access Key> <Region> <S3 Bucket>", "Listing uploads failed", false},
    {kS3ListParts, "ListPartsOfUploadInS3Bucket", 6, -1,
     "Usage: --list-parts-of-upload-in-s3 <Access Key ID> <Access Key> <Region> <S3 Bucket> <S3 key/filename> "
     "<upload id>",
     "Listing upload parts failed", false},
    {kS3DeleteUpload, "DeleteUploadInS3Bucket", 6, -1,
     "Usage: --delete-upload-in-s3 <Access Key ID> <Access Key> <Region> <S3 Bucket> <S3 key/filename> <upload id>",
     "Deleting upload failed", false},
    {kS3GetFolder, "GetFolderFromS3", 6, 4,
     "Usage: --get-folder-from-s3 <Access Key ID> <Access Key> <Region> <S3 Bucket> <Prefix> <Destination>",
     "Get folder failed", false},
};

bool call_routine(const char* name, const std::vector<hstring>& texts, bool* result) {
  return g_hooks.callRoutine && g_hooks.callRoutine(name, texts, result);
}

}  // namespace

bool InspectFile(const hstring& input, const hstring& output) {
  if (!gbasep->sw.fileInspection) return false;
  FILE* in = std::fopen(Text(input).c_str(), "rb");
  if (!in) return false;
  FILE* out = std::fopen(Text(output).c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  std::vector<unsigned char> buffer(4080);
  int64_t offset = 0;
  bool ok = true;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    if (g_hooks.unscramble) g_hooks.unscramble(buffer.data(), int(n), offset, 1);
    offset += int64_t(n);
    if (std::fwrite(buffer.data(), 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  ok = !std::ferror(in) && ok;
  ok = (std::fclose(out) == 0) && ok;
  std::fclose(in);
  return ok;
}

bool CommandInspectFile(const hstring& input) {
  hstring output = input;
  output.catc("-UENQ");
  return InspectFile(input, output);
}

bool ExtractArchive(const hstring& archivePath, const hstring& folder) {
  return ExtractArchive(archivePath, folder, -1, -1, nullptr);
}

bool ExtractArchive(const hstring& archivePath, const hstring& folder, int64_t maxEntries, int64_t maxBytes,
                    bool* overLimit) {
  if (overLimit) *overLimit = false;
  int64_t entries = 0, bytes = 0;
  auto over = [&](const std::string& what) {
    Log("Archive, " + what + ", stopped extracting: " + Text(archivePath));
    if (overLimit) *overLimit = true;
  };
  std::string path = Text(archivePath);
  // The destination, canonical so that the symbolic-link check of every
  // written path only ever meets links that came from the archive.
  // Absolute entry names are refused here: once joined to the destination
  // every path is absolute, so libarchive's own absolute-path check cannot
  // be used.
  std::string given = Text(folder);
  char resolved[PATH_MAX];
  if (!realpath(given.empty() ? "." : given.c_str(), resolved)) {
    Log("Archive, no destination folder " + given + " for: " + path);
    return false;
  }
  std::string base = std::string(resolved) + "/";
  const ArchiveApi* la = Archive();
  if (!la) {
    Log("Archive, cannot extract " + path + ": libarchive could not be loaded");
    return false;
  }
  archive* reader = la->archive_read_new();
  la->archive_read_support_format_all(reader);
  la->archive_read_support_filter_all(reader);
  archive* writer = la->archive_write_disk_new();
  la->archive_write_disk_set_options(writer, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_ACL |
                                             ARCHIVE_EXTRACT_FFLAGS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                             ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  la->archive_write_disk_set_standard_lookup(writer);
  bool result = false;
  bool refused = false;  // an entry was not written: the run is no success
  if (la->archive_read_open_filename(reader, path.c_str(), 10240) != ARCHIVE_OK) {
    Log("Archive, failed to open: " + path + " error: " + la->archive_error_string(reader));
  } else {
    for (;;) {
      archive_entry* entry = nullptr;
      int status = la->archive_read_next_header(reader, &entry);
      if (status == ARCHIVE_EOF) {
        result = true;
        break;
      }
      if (status < ARCHIVE_OK) {
        Log("Archive, failed read header from: " + path + " error: " + la->archive_error_string(reader));
        if (status < ARCHIVE_WARN) break;
      }
      if (maxEntries >= 0 && ++entries > maxEntries) {
        over("more than " + std::to_string(maxEntries) + " entries");
        result = false;
        refused = true;
        break;
      }
      const char* source = la->archive_entry_sourcepath(entry);
      std::string name = source ? source : la->archive_entry_pathname(entry) ? la->archive_entry_pathname(entry) : "";
      LogCText(name.c_str(), kVerbDebugDetailed, nullptr);
      // Entries are joined to the destination rather than extracted in a
      // changed working folder; the secure flags still see the entry's own
      // "..", absolute path or links.
      const char* inside = la->archive_entry_pathname(entry);
      if (!inside || inside[0] == '/') {
        Log("Archive, refused entry with an absolute path from: " + path);
        refused = true;
        continue;
      }
      la->archive_entry_copy_pathname(entry, (base + inside).c_str());
      const char* hardlink = la->archive_entry_hardlink(entry);
      if (hardlink) {
        if (hardlink[0] == '/') {
          Log("Archive, refused link with an absolute target from: " + path);
          refused = true;
          continue;
        }
        la->archive_entry_copy_hardlink(entry, (base + hardlink).c_str());
      }
      la->archive_entry_set_perm(entry, la->archive_entry_perm(entry) & ~mode_t(06000));
      status = la->archive_write_header(writer, entry);
      if (status < ARCHIVE_OK) {
        Log("Archive, failed write header from: " + path + " error: " + la->archive_error_string(writer));
        refused = true;
      } else if (la->archive_entry_size(entry) > 0) {
        const void* block;
        size_t size;
        la_int64_t offset;
        bool stop = false;
        for (;;) {
          status = la->archive_read_data_block(reader, &block, &size, &offset);
          if (status == ARCHIVE_EOF) break;
          bytes += int64_t(size);
          if (maxBytes >= 0 && bytes > maxBytes) {
            over("more than " + std::to_string(maxBytes) + " bytes unpacked");
            refused = true;
            stop = true;
            break;
          }
          if (status >= ARCHIVE_OK) status = int(la->archive_write_data_block(writer, block, size, offset));
          if (status < ARCHIVE_OK) {
            Log("Archive, failed copy data from: " + path + " error: " +
                (la->archive_error_string(writer) ? la->archive_error_string(writer) : la->archive_error_string(reader)));
            if (status < ARCHIVE_WARN) {
              stop = true;
              break;
            }
          }
        }
        if (stop) break;
      }
      status = la->archive_write_finish_entry(writer);
      if (status < ARCHIVE_OK) {
        Log("Archive, failed finish entry from: " + path + " error: " + la->archive_error_string(writer));
        if (status < ARCHIVE_WARN) break;
      }
    }
  }
  la->archive_read_close(reader);
  la->archive_read_free(reader);
  la->archive_write_close(writer);
  la->archive_write_free(writer);
  return result && !refused;
}

bool ReadFileBytes(const std::string& path, std::string* out, bool noFollow) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out->append(buffer, size_t(n));
  close(fd);
  return n == 0;
}

void SetFileToolHooks(const FileToolHooks& hooks) { g_hooks = hooks; }

namespace {

// One row of the object-storage table run on its values (the arguments in
// the table's order): the usage text when a required one is empty, the
// routine's answer, its failure text when it answered false.
bool RunS3Row(int tool, const std::vector<hstring>& values) {
  for (const S3Tool& entry : kS3Tools) {
    if (entry.tool != tool) continue;
    std::vector<hstring> args;
    for (int i = 0; i < entry.arguments; i++) {
      const hstring value = i < int(values.size()) ? values[size_t(i)] : hstring();
      if (value.empty() && i != entry.optionalIndex) {
        Log(entry.usage);
        return false;
      }
      args.push_back(value);
    }
    if (entry.twoEmptyStrings) {
      args.push_back(hstring());
      args.push_back(hstring());
    }
    bool result = false;
    if (!call_routine(entry.routine, args, &result)) {
      Log(std::string("Error: Qsl routine ") + entry.routine + " not found");
      return false;
    }
    if (!result) Log(entry.failure);
    return result;
  }
  return false;
}

}  // namespace

bool UploadFileToS3(const hstring& keyId, const hstring& key, const hstring& region, const hstring& bucket,
                    const hstring& source, const hstring& destination) {
  return RunS3Row(kS3Upload, {keyId, key, region, bucket, source, destination});
}

bool ListFilesInS3(const hstring& keyId, const hstring& key, const hstring& region, const hstring& bucket) {
  return RunS3Row(kS3List, {keyId, key, region, bucket});
}

bool ListUploadsInS3(const hstring& keyId, const hstring& key, const hstring& region, const hstring& bucket,
                     const hstring& prefix) {
  return RunS3Row(kS3ListUploads, {keyId, key, region, bucket, prefix});
}

bool ListPartsOfUploadInS3(const hstring& keyId, const hstring& key, const hstring& region, const hstring& bucket,
                           const hstring& objectKey, const hstring& uploadId) {
  return RunS3Row(kS3ListParts, {keyId, key, region, bucket, objectKey, uploadId});
}

bool DeleteUploadInS3(const hstring& keyId, const hstring& key, const hstring& region, const hstring& bucket,
                      const hstring& objectKey, const hstring& uploadId) {
  return RunS3Row(kS3DeleteUpload, {keyId, key, region, bucket, objectKey, uploadId});
}

bool GetFolderFromS3(const hstring& keyId, const hstring& key, const hstring& region, const hstring& bucket,
                     const hstring& prefix, const hstring& destination) {
  return RunS3Row(kS3GetFolder, {keyId, key, region, bucket, prefix, destination});
}

bool GetMailFromS3Test() {
  if (!call_routine("GetMailFromS3", {}, nullptr)) Log("Error: Qsl routine GetMailFromS3 not found");
  return true;
}

bool RunObjectStorageTool(int tool) {
  const hstring* a = gbasep->cmd.s3Args;
  switch (tool) {
    case kS3GetMail: return GetMailFromS3Test();
    case kS3Upload: return UploadFileToS3(a[0], a[1], a[2], a[3], a[4], a[5]);
    case kS3List: return ListFilesInS3(a[0], a[1], a[2], a[3]);
    case kS3ListUploads: return ListUploadsInS3(a[0], a[1], a[2], a[3], a[4]);
    case kS3ListParts: return ListPartsOfUploadInS3(a[0], a[1], a[2], a[3], a[4], a[5]);
    case kS3DeleteUpload: return DeleteUploadInS3(a[0], a[1], a[2], a[3], a[4], a[5]);
    case kS3GetFolder: return GetFolderFromS3(a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  return false;
}
