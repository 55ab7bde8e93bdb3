// What the file-transfer files share: the name and path checks, block
// sizes and the block reader (server/s4transfer.h states the rules).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct mem_reader;
struct stat;

namespace transfer {

constexpr int32_t kMaxBlock = 1 << 20;
constexpr int16_t kRefused = 13;
// Reply statuses of the transfer (frozen): -1 refused or empty file, -9999
// the attachment exists; other values are negated system error numbers.
constexpr int16_t kTransferRefused = -1;
constexpr int16_t kAttachmentExists = -9999;

int16_t ErrorStatus(int error);
// Names the request answered on this thread in the refusals logged
// meanwhile.
class RequestScope {
 public:
  explicit RequestScope(int16_t type);
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

 private:
  int16_t saved_;
};
// Logs a refusal with at most 60 characters of the name.
void Refuse(const char* what, const std::string& name);
// A string of the request.
std::string Text(mem_reader& in);
bool AttachmentNameOk(const std::string& name);
bool EndsWithNoCase(const std::string& text, const char* tail);
// Whether a client may read the path before its login: client packages
// (".qa") and the object folder's files ("qob/...") but the server's own
// objects ("server..."). The compiled scripts wait for a login.
bool ClientFileBeforeLogin(const std::string& path);
// A path a client may read; why receives the reason of a refusal.
bool ServerPathOk(const std::string& path, bool loggedIn, const char** why);
// Whether the logged-in session of the request may read the path by its
// name (requests 50 and 89): a session with the administrative right any
// path ServerPathOk lets through; any other only what a client fetches
// for itself (packages, the object folder, compiled scripts of the
// working folder itself). Backups, exports, other customers' storage,
// synchronisation files, script sources and attachments by path need the
// right. why as ServerPathOk.
bool SessionMayReadServerFile(const std::string& path, const char** why);
// Whether a path names a file the server keeps for itself: databases,
// journals, logs, keys and certificates, hidden files (any case, kept
// copies such as "tarno.log.old" too). No client reads these by path.
bool ServerOwnFile(const std::string& path);
bool BlockSizeOk(int64_t offset, int32_t length);
// Opens a file for a client without blocking (O_NONBLOCK, links not
// followed): the descriptor, or -1 with *status set (-1 when it is not a
// regular file, else the open error). st receives its state when given.
int OpenRegularFile(const std::string& path, int flags, struct stat* st, int16_t* status);
// Reads up to length bytes at offset, only what the file holds there: the
// status (0, -1 for an empty file or one that is not regular, or the open
// error).
int16_t ReadBlock(const std::string& path, int64_t offset, int32_t length, std::vector<char>& block);
// Writes size bytes of block at offset: 0, or the status of the failed
// write (a short write counts as a full disk).
int16_t WriteFileBlock(int fd, const void* block, int32_t size, int64_t offset);
// The size of the file at path (links are not followed): 0 and *size, or
// the open error.
int16_t FileSize(const std::string& path, int64_t* size);
// The same name in the QOB folder when the folder was moved elsewhere:
// for a name beginning with "qob/" (anyCase: in any case) the QOB folder
// followed by the rest, kept inside that folder; false otherwise.
bool QobFolderPath(const std::string& name, bool anyCase, std::string* path);

}  // namespace transfer
