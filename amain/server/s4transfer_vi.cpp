#include "server/s4transfer_vi.h"
#include "server/s4clonetb.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4time.h"
#include "compiler/q4callin.h"
#include "files/f4log.h"
#include "net/s4socket.h"
#include "engine/d4fatal.h"
#include "server/s4atreception.h"
#include "server/s4transfer_int.h"
#include "values/m4date.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4structs.h"
#include "wire/c4writers.h"

using namespace transfer;

namespace {

// Request values (frozen).
constexpr int16_t kGetFiles = 162;
constexpr int16_t kGetFile = 163;
constexpr int16_t kSessionBlock = 171;
constexpr int16_t kSessionEnd = 172;
constexpr int16_t kSessionGetBlock = 173;
constexpr int16_t kSessionGetSize = 174;
constexpr int kIdBytes = 20;

struct TransferSession {
  std::string prefix;
  int64_t lastUsedMs = 0;
  socket_ref socket = -1;
};
std::map<std::string, TransferSession> g_sessions;

int64_t NowMs() { return int64_t(MillisecondsSinceStart()); }

// The session of the identifier, marked used on the connection; null when
// there is none. A peer that names a live session has proved itself (the
// identifier is a random secret this server handed it): its connection is
// no newcomer to end at the login deadline, however long the transfer runs.
TransferSession* Session(const std::string& id, socket_ref socket) {
  auto it = g_sessions.find(id);
  if (it == g_sessions.end()) return nullptr;
  it->second.lastUsedMs = NowMs();
  it->second.socket = socket;
  SetSocketSessionOk(socket);
  return &it->second;
}

// 171: name (not used), identifier, create, offset (32-bit), block.
int16_t SessionBlock(socket_ref socket, mem_reader& in, m4area* out) {
  (void)Text(in);
  const std::string id = Text(in);
  const bool create = in.get_bool() != 0;
  const int32_t offset = in.get_long();
  handle_dummy_struct* block = nullptr;
  int32_t size = 0;
  in.get_handle(&block, &size);
  int16_t status = 0;
  if (!in.complete() || offset < 0 || size > kMaxBlock) {
    Refuse("session block", id.substr(0, 8));
    status = kTransferRefused;
  } else if (!Session(id, socket)) {
    status = kTransferRefused;
  } else {
    // The identifier is one of ours, so the name stays inside "tmp/".
    const std::string path = "tmp/" + id;
    if (create) unlink(path.c_str());
    const int fd = OpenRegularFile(path, (create ? O_CREAT | O_EXCL : 0) | O_RDWR, nullptr, &status);
    if (fd >= 0) {
      status = WriteFileBlock(fd, block, size, offset);
      close(fd);
    }
  }
  if (block) m4free(block);
  ROSendInt(out, status);
  return status;
}

// Runs prefix + "FileTransferCompleted"(name, identifier, true); a routine
// that is missing or fails leaves the stack as it was.
void CallCompleted(const std::string& prefix, const std::string& name, const std::string& id) {
  glExecType* exec = GetThreadExec();
  if (!exec) return;
  const int32_t before = exec->stackSz;
  hstring a, b;
  a.copy_data(name.data(), int(name.size()));
  b.copy_data(id.data(), int(id.size()));
  Push_hstr(a, exec);
  Push_hstr(b, exec);
  Push_bool(1, exec);
  (void)CallQsl((prefix + "FileTransferCompleted").c_str());
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
}

// 172: name, identifier. No answer.
void SessionEnd(mem_reader& in) {
  const std::string name = Text(in);
  const std::string id = Text(in);
  auto it = g_sessions.find(id);
  // Only the start of the identifier is logged: it is what admits blocks.
  char line[200];
  std::snprintf(line, sizeof line, "vi_mpEndFileTransfer ftid=%.8s, hstrp=%.60s, fname=%.60s", id.c_str(),
                it == g_sessions.end() ? "(NIL)" : it->second.prefix.c_str(), name.c_str());
  LogCText(line, kVerbDebugDetailed, nullptr);
  if (it == g_sessions.end()) return;
  const std::string prefix = it->second.prefix;
  CallCompleted(prefix, name, id);
  g_sessions.erase(id);
}

// 173: path, identifier, offset, length; 174: path, identifier.
void SessionRead(int16_t type, socket_ref socket, mem_reader& in, m4area* out) {
  const std::string path = Text(in);
  const std::string id = Text(in);
  const int32_t offset = type == kSessionGetBlock ? in.get_long() : 0;
  const int32_t length = type == kSessionGetBlock ? in.get_long() : 1;
  const char* why = nullptr;
  if (in.failed || !BlockSizeOk(offset, length)) why = "block size";
  else if (!Session(id, socket)) why = "no such transfer session";
  else (void)ServerPathOk(path, true, &why);
  if (why) {
    Refuse(why, path);
    ROSendInt(out, kTransferRefused);
    return;
  }
  if (type == kSessionGetBlock) {
    std::vector<char> block;
    const int16_t status = ReadBlock(path, offset, length, block);
    // Between servers a block keeps the length asked for, zeros past the
    // end, as the receiving side reads it.
    if (status == 0) block.resize(size_t(length), 0);
    ROSendInt(out, status);
    if (status == 0) ROSendSzBlock(out, block.data(), int32_t(block.size()));
    return;
  }
  int64_t fileSize = 0;
  const int16_t status = FileSize(path, &fileSize);
  if (status != 0 || fileSize == 0) {
    ROSendInt(out, status != 0 ? status : kTransferRefused);
    return;
  }
  // The size and the block offsets of this form are 32-bit: a larger file
  // is refused, never served in part.
  if (fileSize > INT32_MAX) {
    Refuse("over the 2 GiB limit of the transfer form", path);
    ROSendInt(out, kTransferRefused);
    return;
  }
  ROSendInt(out, 0);
  ROSendLong(out, int32_t(fileSize));
}

// The clone checks of 162 and 163: false (traced, connection closed) when
// cloning is off, the version is below 1 or the challenge is not answered.
bool CloneAdmitted(const char* request, socket_ref socket, mem_reader& in) {
  const int16_t version = in.get_int();
  const char* why = !CloningEnabled() ? "cloning disabled in " : version < 1 ? "version<1 in " : nullptr;
  if (!why) {
    clone_challenge challenge;
    hstring peer;
    {
      ServerLock lock;
      if (m4socket* s = Slot(socket)) {
        challenge.issued = s->challenge_issued;
        std::memcpy(challenge.bytes, s->challenge, kChallengeBytes);
      }
    }
    CatSocketRemoteIP(socket, peer, true);
    std::string p(peer.data() ? peer.data() : "", size_t(peer.length()));
    hstring address;
    CatSocketRemoteIP(socket, address, false);
    const std::string a(address.data() ? address.data() : "", size_t(address.length()));
    if (CloneGuessBlocked(a)) {
      CloseSocketFn(socket, "ReceiveDataSV");
      return false;
    }
    const bool answered = in.get_hmac_challenge(&challenge, socket, p.c_str(), nullptr);
    CloneAnswerChecked(a, answered);
    if (!answered) why = "incorrect password in ";
  }
  if (!why) {
    // A peer that proved the shared secret is not a newcomer to time out.
    SetSocketSessionOk(socket);
    return true;
  }
  hstring value;
  value.copyc(std::to_string(version).c_str());
  M4TraceText((std::string(why) + request).c_str(), value);
  CloseSocketFn(socket, "ReceiveDataSV");
  return false;
}

void SendStamp(m4area* out, time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  m4date date{int16_t(local.tm_mday), int16_t(local.tm_mon + 1), int16_t(local.tm_year + 1900), 0};
  M4TimeRec time{int8_t(local.tm_hour), int8_t(local.tm_min), int8_t(local.tm_sec), 0};
  ROSendDate(out, &date);
  ROSendTime(out, &time);
}

// 162: version, challenge answer, folder.
bool GetFiles(socket_ref socket, mem_reader& in, m4area* out) {
  if (!CloneAdmitted("vi_mpGetFiles", socket, in)) return false;
  std::string folder = Text(in);
  if (folder.empty()) folder.push_back('.');
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const char* why = nullptr;
  DIR* dir = ServerPathOk(folder, true, &why) ? opendir(folder.c_str()) : nullptr;
  if (!dir) {
    if (why) Refuse(why, folder);
    ROSendBool(out, 0);
    return true;
  }
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name[0] == '.' && name.rfind("..", 0) != 0) continue;
    struct stat st {};
    const std::string full = folder + "/" + name;
    // Links are neither followed nor listed; the server's own files and
    // the skip list stay behind.
    if (lstat(full.c_str(), &st) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))) continue;
    if (CloneSkipsPath(full) || ServerOwnFile(full)) continue;
    hstring text;
    text.copy_data(name.data(), int(name.size()));
    ROSendBool(out, 1);
    ROSendStrm(out, text);
    ROSendBool(out, S_ISDIR(st.st_mode) ? 1 : 0);
    ROSendUInt64(out, uint64_t(st.st_size));
    SendStamp(out, st.st_mtime);
  }
  closedir(dir);
  return true;
}

// 163: version, challenge answer, path, offset (64-bit), length.
bool GetFile(socket_ref socket, mem_reader& in, m4area* out) {
  if (!CloneAdmitted("vi_mpGetFile", socket, in)) return false;
  const std::string path = Text(in);
  const int64_t offset = int64_t(in.get_uint64());
  const int32_t length = in.get_long();
  char line[160];
  std::snprintf(line, sizeof line, "get file %.60s %lld %d", path.c_str(), static_cast<long long>(offset),
                int(length));
  hstring logged;
  logged.copyc(line);
  LogTextToFile(logged, "cloning.log");
  const char* why = nullptr;
  if (in.failed || offset < 0 || length < 0 || length > kCloneFilePartBytes) why = "block size";
  else if (CloneSkipsPath(path) || ServerOwnFile(path)) why = "a file the server keeps for itself";
  else (void)ServerPathOk(path, true, &why);
  if (why) {
    Refuse(why, path);
    ROSendHandle(out, nullptr);
    return true;
  }
  std::vector<char> block;
  // Only the bytes the file holds there: a file that shrank after the
  // listing gives a short part, which ends the clone's copy of it.
  if (length == 0 || ReadBlock(path, offset, length, block) != 0) block.clear();
  if (block.empty()) {
    ROSendHandle(out, nullptr);
    return true;
  }
  ROSendSzBlock(out, block.data(), int32_t(block.size()));
  return true;
}

}  // namespace

bool CloneSkipsPath(const std::string& path) {
  auto ends = [&](const char* tail) {
    const size_t n = std::strlen(tail);
    return path.size() >= n && path.compare(path.size() - n, n, tail) == 0;
  };
  for (const char* tail : {"/.", "/..", ".pid", ".TXT"})
    if (ends(tail)) return true;
  if (path.rfind("./uptime.", 0) == 0 || path.find("QDB") != std::string::npos) return true;
  const size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static const char* const kNames[] = {"journal", "cloning.log", "known_sessions.dat", "clone-attach-k.dat",
                                        "CLONETB.TXT", "tarno.log", "timings.log", "Tarno-OSXSrv-D", "qob",
                                        "qslcust", "qslpatch", "tmp", "qsl.qob", "qsl.qdi", "qsl.qmp", "Attach",
                                        "old_logs", "Backup"};
  for (const char* name : kNames)
    if (base == name) return true;
  return base.rfind("core.", 0) == 0 || base.rfind("oldver", 0) == 0;
}

bool AllocateFileTransferSession(std::string* id, const std::string& prefix) {
  id->clear();
  if (int(g_sessions.size()) >= kMaxTransferSessions) return false;
  std::string text;
  do {
    unsigned char bytes[kIdBytes];
    M4RandomBytes(bytes, kIdBytes);
    static const char kHex[] = "0123456789ABCDEF";
    text.clear();
    for (int i = 0; i < kIdBytes; i++) {
      if (i > 0 && i % 4 == 0) text += '-';
      text += kHex[bytes[i] >> 4];
      text += kHex[bytes[i] & 15];
    }
  } while (g_sessions.count(text));
  TransferSession s;
  s.prefix = prefix;
  s.lastUsedMs = NowMs();
  g_sessions.emplace(text, std::move(s));
  *id = text;
  return true;
}

void RemoveFileTransferSession(const std::string& id) { g_sessions.erase(id); }

int FileTransferSessionCount() { return int(g_sessions.size()); }

void ExpireFileTransferSessions(int64_t nowMs) {
  for (auto it = g_sessions.begin(); it != g_sessions.end();) {
    if (nowMs - it->second.lastUsedMs >= kTransferSessionIdleMs) it = g_sessions.erase(it);
    else ++it;
  }
}

bool IsServerTransferRequest(int16_t type) {
  return type == kGetFiles || type == kGetFile || (type >= kSessionBlock && type <= kSessionGetSize);
}

bool DoServerTransferRequest(int16_t type, socket_ref socket, mem_reader& in, m4area* out) {
  const transfer::RequestScope scope(type);
  switch (type) {
    case kGetFiles: return GetFiles(socket, in, out);
    case kGetFile: return GetFile(socket, in, out);
    case kSessionBlock: (void)SessionBlock(socket, in, out); return true;
    case kSessionEnd: SessionEnd(in); return false;
    case kSessionGetBlock:
    case kSessionGetSize: SessionRead(type, socket, in, out); return true;
  }
  return false;
}
