#include "server/s4transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "files/f4filesenv.h"
#include "files/f4log.h"
#include "server/s4atreception.h"
#include "server/s4reception.h"
#include "web/h4qaextras.h"
#include "web/h4weblocal.h"
#include "base/m4thread.h"
#include "files/f4archive.h"
#include "users/m4access.h"
#include "users/m4session.h"
#include "server/s4transfer_int.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace transfer {

int16_t ErrorStatus(int error) { return int16_t(error > 0 && error < 9999 ? -error : -1); }

namespace {
// The request being answered on this thread, named in refusals.
thread_local int16_t t_request = 0;
}  // namespace

RequestScope::RequestScope(int16_t type) : saved_(t_request) { t_request = type; }
RequestScope::~RequestScope() { t_request = saved_; }

void Refuse(const char* what, const std::string& name) {
  char line[240];
  // The name is cut: a log line never carries a whole client text.
  if (t_request != 0)
    std::snprintf(line, sizeof line, "File transfer refused (%s, %s): %.60s", what, AcToCstr(t_request), name.c_str());
  else
    std::snprintf(line, sizeof line, "File transfer refused (%s): %.60s", what, name.c_str());
  LogCText(line, kVerbSilent, nullptr);
}

std::string Text(mem_reader& in) { return std::string(in.get_string_view()); }

bool AttachmentNameOk(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool EndsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && strncasecmp(text.c_str() + text.size() - n, tail, n) == 0;
}

bool ClientFileBeforeLogin(const std::string& path) {
  // Client packages (an update before the login).
  if (EndsWithNoCase(path, ".qa")) return true;
  // The object folder: language and start-up objects that show the login
  // window. The compiled scripts ("qsl.qob" and other objects outside the
  // object folder) and the server's own objects wait for a login.
  if (strncasecmp(path.c_str(), "qob/", 4) != 0) return false;
  const size_t slash = path.rfind('/');
  const std::string base = path.substr(slash + 1);
  return strncasecmp(base.c_str(), "server", 6) != 0;
}

bool ServerPathOk(const std::string& path, bool loggedIn, const char** why) {
  *why = nullptr;
  if (path.empty() || path.size() > 255 || path[0] == '/' || path.find('\0') != std::string::npos) {
    *why = "not a relative path";
    return false;
  }
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (path.compare(at, end - at, "..") == 0) {
      *why = "a \"..\" component";
      return false;
    }
    at = end + 1;
  }
  if (!loggedIn && !ClientFileBeforeLogin(path)) {
    *why = "not logged in";
    return false;
  }
  if (ServerOwnFile(path)) {
    *why = "a file of the server's own";
    return false;
  }
  // Links may not lead out of the working folder, nor to a file of the
  // server's own under another name.
  char base[PATH_MAX], real[PATH_MAX];
  if (!realpath(".", base)) {
    *why = "no working folder";
    return false;
  }
  if (realpath(path.c_str(), real)) {
    const size_t n = std::strlen(base);
    if (std::strncmp(real, base, n) != 0 || (real[n] != '/' && real[n] != 0)) {
      *why = "outside the working folder";
      return false;
    }
    if (real[n] == '/' && ServerOwnFile(real + n + 1)) {
      *why = "a file of the server's own";
      return false;
    }
  }
  return true;
}

bool SessionMayReadServerFile(const std::string& path, const char** why) {
  *why = nullptr;
  if (RequestMayAdminister(GetThreadSlotno())) return true;
  // Compiled scripts are read from the working folder itself ("qsl.qob")
  // or the object folder, not from whatever folder holds a file so named.
  const bool clientFile = ClientFileBeforeLogin(path) || strncasecmp(path.c_str(), "qob/", 4) == 0 ||
                          (EndsWithNoCase(path, ".qob") && path.find('/') == std::string::npos);
  if (!clientFile) *why = "no right to read server files";
  return clientFile;
}

bool ServerOwnFile(const std::string& path) {
  // The database files, the journal folder and its dumps, the logs, the
  // known-sessions journal, keys and certificates, and hidden files.
  static const char* const kTails[] = {".qdb", ".qjn", ".log", ".key", ".pem", ".crt", ".p12", ".pfx"};
  for (const char* tail : kTails)
    if (EndsWithNoCase(path, tail)) return true;
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") {
      if (part[0] == '.' || strncasecmp(part.c_str(), "journal", 7) == 0 ||
          strcasecmp(part.c_str(), "known_sessions.dat") == 0 || strncasecmp(part.c_str(), "tarno.log", 9) == 0)
        return true;
      for (const char* tail : kTails) {
        // Rotated and kept copies ("tarno.log.old", "TARNO.QDB.bak").
        const char* found = strcasestr(part.c_str(), tail);
        if (found && found[std::strlen(tail)] == '.') return true;
      }
    }
    at = end + 1;
  }
  return false;
}

bool BlockSizeOk(int64_t offset, int32_t length) { return offset >= 0 && length > 0 && length <= kMaxBlock; }

int OpenRegularFile(const std::string& path, int flags, struct stat* st, int16_t* status) {
  // Non-blocking: a FIFO or a device named like a server file never holds
  // the thread in open or read; only a regular file is served.
  const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    *status = ErrorStatus(errno);
    return -1;
  }
  struct stat own {};
  if (!st) st = &own;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    Refuse("not a regular file", path);
    *status = kTransferRefused;
    return -1;
  }
  *status = 0;
  return fd;
}

int16_t ReadBlock(const std::string& path, int64_t offset, int32_t length, std::vector<char>& block) {
  struct stat st {};
  int16_t status = 0;
  const int fd = OpenRegularFile(path, O_RDONLY, &st, &status);
  if (fd < 0) return status;
  if (st.st_size == 0) {
    close(fd);
    return kTransferRefused;
  }
  // Only the bytes the file holds from the offset, up to the length asked.
  const int64_t left = offset < int64_t(st.st_size) ? int64_t(st.st_size) - offset : 0;
  block.assign(size_t(std::min<int64_t>(left, length)), 0);
  size_t done = 0;
  while (done < block.size()) {
    const ssize_t n = pread(fd, block.data() + done, block.size() - done, off_t(offset) + off_t(done));
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  block.resize(done);
  return 0;
}

int16_t WriteFileBlock(int fd, const void* block, int32_t size, int64_t offset) {
  const char* bytes = reinterpret_cast<const char*>(block);
  size_t done = 0;
  const size_t want = block && size > 0 ? size_t(size) : 0;
  while (done < want) {
    const ssize_t n = pwrite(fd, bytes + done, want - done, off_t(offset) + off_t(done));
    // A failed write is reported, never passed off as stored.
    if (n <= 0) return ErrorStatus(n < 0 ? errno : ENOSPC);
    done += size_t(n);
  }
  return 0;
}

int16_t FileSize(const std::string& path, int64_t* size) {
  struct stat st {};
  int16_t status = 0;
  const int fd = OpenRegularFile(path, O_RDONLY, &st, &status);
  if (fd < 0) return status;
  close(fd);
  *size = int64_t(st.st_size);
  return 0;
}

bool QobFolderPath(const std::string& name, bool anyCase, std::string* path) {
  if (name.size() <= 4 || !gbasep || gfilesp->qobFolder.empty()) return false;
  if (anyCase ? strncasecmp(name.c_str(), "qob/", 4) != 0 : name.compare(0, 4, "qob/") != 0) return false;
  std::string folder(gfilesp->qobFolder.data(), size_t(gfilesp->qobFolder.length()));
  if (folder.back() != '/') folder += '/';
  // The name was read from the working folder already.
  if (folder == "qob/" || folder == "./qob/") return false;
  *path = folder + name.substr(4);
  // Links may not lead out of the QOB folder.
  char base[PATH_MAX], real[PATH_MAX];
  if (!realpath(folder.c_str(), base)) return false;
  if (realpath(path->c_str(), real)) {
    const size_t n = std::strlen(base);
    if (std::strncmp(real, base, n) != 0 || (real[n] != '/' && real[n] != 0)) return false;
  }
  return true;
}

}  // namespace transfer

namespace {

using namespace transfer;

// Writing or removing an attachment file changes an attachment: only a
// logged-in session whose user may change "Attach2Vc" does it (levels 2
// and 3 look only, 5 and above see nothing).
bool AttachmentChangeAllowed() {
  if (!RequestLoggedIn()) return false;
  const int level = SlotRegisterAccess(GetThreadSlotno(), "Attach2Vc");
  return level != 2 && level != 3 && level < kAccessNone;
}

// Reading an attachment file takes a session that sees "Attach2Vc".
bool AttachmentReadAllowed() { return SlotRegisterAccess(GetThreadSlotno(), "Attach2Vc") < kAccessNone; }

// The attachment files each session made with its uploads' first blocks:
// a later block (create false) writes only into a file its own session
// made, never over an attachment already there or one another session is
// uploading. Each session keeps its kUploadsPerSession newest uploads;
// those of ended sessions are dropped as new ones come.
constexpr size_t kUploadsPerSession = 8;
struct OwnUpload {
  m4_slot_id slot;
  std::string name;
};
std::vector<OwnUpload>& OwnUploads() {
  static auto* uploads = new std::vector<OwnUpload>();
  return *uploads;
}

void NoteOwnUpload(m4_slot_id slot, const std::string& name) {
  std::vector<OwnUpload>& uploads = OwnUploads();
  std::erase_if(uploads, [&](const OwnUpload& u) { return u.name == name || SlotUsage(u.slot) == kSlotFree; });
  size_t own = 0;
  for (const OwnUpload& u : uploads) own += u.slot == slot ? 1 : 0;
  if (own >= kUploadsPerSession) {
    const auto oldest = std::find_if(uploads.begin(), uploads.end(), [&](const OwnUpload& u) { return u.slot == slot; });
    if (oldest != uploads.end()) uploads.erase(oldest);
  }
  uploads.push_back(OwnUpload{slot, name});
}

bool IsOwnUpload(m4_slot_id slot, const std::string& name) {
  for (const OwnUpload& u : OwnUploads())
    if (u.slot == slot && u.name == name) return true;
  return false;
}

void ForgetUpload(const std::string& name) {
  std::erase_if(OwnUploads(), [&](const OwnUpload& u) { return u.name == name; });
}

int16_t WriteBlock(mem_reader& in, m4area* out, bool wideOffset) {
  const std::string name = Text(in);
  const bool create = in.get_bool() != 0;
  const int64_t offset = wideOffset ? int64_t(in.get_uint64()) : int64_t(in.get_long());
  handle_dummy_struct* block = nullptr;
  int32_t size = 0;
  in.get_handle(&block, &size);
  const bool ok = in.complete() && AttachmentNameOk(name) && offset >= 0 && size <= kMaxBlock;
  const bool allowed = ok && AttachmentChangeAllowed();
  if (!allowed) {
    if (block) m4free(block);
    Refuse(ok ? "no right to change attachments" : "attachment block", name);
    return kRefused;
  }
  const std::string path = "Attach/" + name;
  const m4_slot_id slot = GetThreadSlotno();
  // A block that goes on with an upload writes only into a file the
  // session's own upload made: an attachment already there, or a file
  // another session uploads, is answered as a name in use.
  if (!create && !IsOwnUpload(slot, name)) {
    if (block) m4free(block);
    Refuse("not a file this session uploads", name);
    ROSendInt(out, kAttachmentExists);
    return 0;
  }
  int flags = O_RDWR;
  if (create) flags |= O_CREAT | (name == "SAMPLE.TXT" ? O_TRUNC : O_EXCL);
  int16_t status = 0;
  const int fd = OpenRegularFile(path, flags, nullptr, &status);
  if (fd < 0) {
    if (create && status == ErrorStatus(EEXIST)) status = kAttachmentExists;
  } else {
    if (create) NoteOwnUpload(slot, name);
    status = WriteFileBlock(fd, block, size, offset);
    close(fd);
  }
  if (block) m4free(block);
  ROSendInt(out, status);
  return 0;
}

int16_t GetBlock(mem_reader& in, m4area* out) {
  const bool nameIsPath = in.get_bool() != 0;
  const std::string name = Text(in);
  const int32_t offset = in.get_long();
  const int32_t length = in.get_long();
  (void)Text(in);
  const char* why = nullptr;
  if (in.failed || !BlockSizeOk(offset, length)) why = "block size";
  else if (!nameIsPath && !AttachmentNameOk(name)) why = "attachment name";
  // An attachment is read under the same rule as any server file asked
  // for by its path: only by a logged-in session.
  else if (!nameIsPath && !RequestLoggedIn()) why = "not logged in";
  else if (!nameIsPath && !AttachmentReadAllowed()) why = "no right to read attachments";
  else if (nameIsPath && ServerPathOk(name, RequestLoggedIn(), &why) && RequestLoggedIn())
    (void)SessionMayReadServerFile(name, &why);
  if (why) {
    Refuse(why, name);
    return kRefused;
  }
  std::vector<char> block;
  int16_t status;
  if (nameIsPath) {
    status = ReadBlock(name, offset, length, block);
    std::string moved;
    if (status != 0 && status != kTransferRefused && QobFolderPath(name, false, &moved)) {
      status = ReadBlock(moved, offset, length, block);
    }
  } else {
    status = ReadBlock("Attach/" + name, offset, length, block);
    if (status != 0 && status != kTransferRefused) status = ReadBlock("Attach2/" + name, offset, length, block);
  }
  ROSendInt(out, status);
  if (status == 0) ROSendSzBlock(out, block.data(), int32_t(block.size()));
  return 0;
}

int16_t GetSize(mem_reader& in, m4area* out) {
  const std::string path = Text(in);
  (void)Text(in);
  const char* why = nullptr;
  if (in.failed) why = "a broken request";
  else if (ServerPathOk(path, RequestLoggedIn(), &why) && RequestLoggedIn())
    (void)SessionMayReadServerFile(path, &why);
  if (why) {
    Refuse(why, path);
    return kRefused;
  }
  int64_t fileSize = 0;
  int16_t status = FileSize(path, &fileSize);
  std::string moved;
  if (status != 0 && QobFolderPath(path, true, &moved)) status = FileSize(moved, &fileSize);
  if (status == 0 && fileSize > INT32_MAX) {
    // The size and the block offsets of this transfer are 32-bit on the
    // wire: a larger file is refused, never cut at the limit.
    Refuse("larger than the 2 GiB the transfer's offsets reach", path);
    status = ErrorStatus(EFBIG);
  }
  ROSendInt(out, status);
  ROSendLong(out, status != 0 ? -1 : int32_t(fileSize));
  return 0;
}

int16_t DeleteAttachment(mem_reader& in, m4area* out) {
  const std::string name = Text(in);
  if (in.failed || !AttachmentNameOk(name)) {
    Refuse("attachment name", name);
    return kRefused;
  }
  if (!AttachmentChangeAllowed()) {
    Refuse("no right to change attachments", name);
    return kRefused;
  }
  const std::string path = "Attach/" + name;
  ForgetUpload(name);
  ROSendInt(out, unlink(path.c_str()) == 0 ? 0 : ErrorStatus(errno));
  return 0;
}

// The archive a package request names, completed: the name as sent, or
// its web folder's file when the name is not a local file (the base
// archive). Only ".qa" names under the working folder; false refuses.
bool PackagePath(const std::string& name, std::string* path) {
  const char* why = nullptr;
  if (!EndsWithNoCase(name, ".qa")) why = "not a package archive";
  else (void)ServerPathOk(name, RequestLoggedIn(), &why);
  if (why) {
    Refuse(why, name);
    return false;
  }
  *path = name;
  FixupQAPath(path, -1);
  return true;
}

// What a package request reads for the base archive: the copy filtered
// for the requesting slot's client (request 2031), else the base itself.
std::string ServedPackage(const std::string& base) {
  std::string served = base;
  FixupQAPath(&served, GetThreadSlotno());
  return served;
}

// What follows a package's bytes on the way out: the server's address and
// the list of files a client of the package's platform fetches.
std::string DownloadTrailer(const std::string& path, const std::string& languages) {
  std::string trailer;
  AddServerIPDotDat(&trailer);
  AddClientfilesToDat(path, &trailer, languages);
  return trailer;
}

// 137: a 16-bit value (not used), archive name, offset, length, language
// list. The block is what the archive and then its download trailer hold
// from the offset, up to the length.
int16_t GetPackageBlock(mem_reader& in, m4area* out) {
  (void)in.get_int();
  const std::string name = Text(in);
  const int32_t offset = in.get_long();
  const int32_t length = in.get_long();
  const std::string languages = Text(in);
  std::string path;
  if (in.failed || !BlockSizeOk(offset, length)) {
    Refuse("block size", name);
    return kRefused;
  }
  if (!PackagePath(name, &path)) {
    ROSendInt(out, kTransferRefused);
    return 0;
  }
  struct stat st {};
  int16_t status = 0;
  int fd = OpenRegularFile(ServedPackage(path), O_RDONLY, &st, &status);
  std::string moved;
  if (fd < 0 && status != kTransferRefused && QobFolderPath(path, true, &moved))
    fd = OpenRegularFile(moved, O_RDONLY, &st, &status);
  if (fd < 0 || st.st_size == 0) {
    if (fd >= 0) close(fd);
    ROSendInt(out, fd < 0 ? status : kTransferRefused);
    return 0;
  }
  std::vector<char> block(size_t(length), 0);
  size_t done = 0;
  while (done < block.size()) {
    const ssize_t n = pread(fd, block.data() + done, block.size() - done, off_t(offset) + off_t(done));
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  const int64_t fileLength = int64_t(st.st_size);
  if (int64_t(offset) + int64_t(done) >= fileLength) {
    const std::string trailer = DownloadTrailer(path, languages);
    const int64_t from = int64_t(offset) + int64_t(done) - fileLength;
    if (from < int64_t(trailer.size())) {
      const size_t take = std::min(trailer.size() - size_t(from), block.size() - done);
      std::memcpy(block.data() + done, trailer.data() + from, take);
      done += take;
    }
  }
  ROSendInt(out, 0);
  ROSendSzBlock(out, block.data(), int32_t(done));
  return 0;
}

// 138: archive name, language list: the status and the size (-1 when
// refused or not opened).
int16_t GetPackageSize(mem_reader& in, m4area* out) {
  const std::string name = Text(in);
  const std::string languages = Text(in);
  std::string path;
  if (in.failed || !PackagePath(name, &path)) {
    ROSendInt(out, kTransferRefused);
    ROSendLong(out, -1);
    return 0;
  }
  int64_t fileSize = 0;
  int16_t status = FileSize(ServedPackage(path), &fileSize);
  std::string moved;
  if (status != 0 && QobFolderPath(path, true, &moved)) status = FileSize(moved, &fileSize);
  if (status == 0) fileSize += int64_t(DownloadTrailer(path, languages).size());
  ROSendInt(out, status);
  ROSendLong(out, status != 0 ? -1 : fileSize > INT32_MAX ? INT32_MAX : int32_t(fileSize));
  return 0;
}

// 2031: archive name, the client's file map. The archive is filtered
// against the map (the files the client holds become references to its
// own copies) and the slot's later package requests for it read the
// filtered copy. No reply fields.
int16_t FilterPackage(mem_reader& in) {
  const std::string name = Text(in);
  handle_dummy_struct* map = nullptr;
  in.get_handle(&map, nullptr);
  const m4_slot_id slot = GetThreadSlotno();
  std::string base;
  if (!in.failed && map && slot >= 0 && PackagePath(name, &base)) {
    hstring archive, written;
    archive.copy_data(base.data(), int(base.size()));
    if (FilterQaWithMap(archive, map, written)) {
      // The filter writes one name for every client: each slot's copy is
      // moved to a name of its own before another client's can replace it.
      const std::string from(written.data() ? written.data() : "", size_t(written.length()));
      const std::string filtered = "tmp/res-" + std::to_string(slot) + ".qa";
      (void)mkdir("tmp", 0755);
      if (std::rename(from.c_str(), filtered.c_str()) == 0) {
        SetSlotBaseQa(slot, base);
        SetSlotFilteredQa(slot, filtered);
      } else {
        Refuse("filtered archive not kept", name);
      }
    }
  }
  if (map) m4free(map);
  return 0;
}

}  // namespace

bool IsTransferRequest(int16_t type) {
  switch (type) {
    case mpFileTransBlock: case mpFileTransBlock2: case mpGetFileTransBlock: case mpGetFileBinSize:
    case mpDeleteAttachFile: case mpGetQAFileTransBlock: case mpGetQAFileBinSize: case mpGetQAFileTransBlockInit:
      return true;
  }
  return false;
}

int16_t DoTransferRequest(int16_t type, mem_reader& in, m4area* out) {
  const RequestScope scope(type);
  switch (type) {
    case mpFileTransBlock: return WriteBlock(in, out, false);
    case mpFileTransBlock2: return WriteBlock(in, out, true);
    case mpGetFileTransBlock: return GetBlock(in, out);
    case mpGetFileBinSize: return GetSize(in, out);
    case mpDeleteAttachFile: return DeleteAttachment(in, out);
    case mpGetQAFileTransBlock: return GetPackageBlock(in, out);
    case mpGetQAFileBinSize: return GetPackageSize(in, out);
    case mpGetQAFileTransBlockInit: return FilterPackage(in);
  }
  return kRefused;
}
