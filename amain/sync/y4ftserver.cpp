#include "sync/y4ftserver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <unordered_map>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4time.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8strings.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "net/s4nethooks.h"
#include "net/s4received.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "users/u4login.h"
#include "users/u4loginlimit.h"
#include "users/u4pwhash.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"
#include "vm/m4vmhooks.h"
#include "vm/m4routines.h"
#include "wire/c4memreader.h"
#include "wire/c4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4writers.h"

namespace {

// What the server knows of one file-transfer connection.
struct FtServerSlot {
  bool loggedIn = false;
  bool hasCustomer = false;
  std::string customer;
  std::string product;
  int32_t clientVersion = 0;
  int failedLogins = 0;
};
std::unordered_map<socket_ref, FtServerSlot> g_ftSlots;

// The times of the self-registrations each peer address made within the
// last hour, oldest first.
std::unordered_map<std::string, std::deque<int64_t>> g_ftRegistrations;
constexpr int64_t kFTRegistrationWindowMs = 60 * 60 * 1000;

// The whole-file reply's head: bool, size (64), size (32).
constexpr int kFTWholeFileHead = 2 + 8 + 4;

constexpr uint64_t kFTAllOnes = ~uint64_t(0);
constexpr int kFTPasswordRounds = 20000;
constexpr const char kFTHashPrefix[] = "pbkdf2-sha1$";

void FtLog(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

std::string FtUserText(int n) {
  unsigned char text[256];
  USetStr(text, n);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

std::string FtText(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

// The peer's address without its port: the key of the guessing limit and
// of the self-registrations.
std::string FtAddress(socket_ref socket) {
  hstring address;
  CatSocketRemoteIP(socket, address, false);
  return FtText(address);
}

// Whether the address may register one more customer now; counts it when
// it may.
bool FtRegistrationAllowed(const std::string& address, int64_t now) {
  for (auto it = g_ftRegistrations.begin(); it != g_ftRegistrations.end();) {
    std::deque<int64_t>& times = it->second;
    while (!times.empty() && now - times.front() >= kFTRegistrationWindowMs) times.pop_front();
    it = times.empty() ? g_ftRegistrations.erase(it) : std::next(it);
  }
  std::deque<int64_t>& times = g_ftRegistrations[address];
  if (int(times.size()) >= kFTSelfRegistrationsPerHour) return false;
  times.push_back(now);
  return true;
}

std::string FtPeer(socket_ref socket) {
  ServerLock lock;
  const m4socket* s = Slot(socket);
  if (!s) return "?";
  return std::string(reinterpret_cast<const char*>(s->host + 1), s->host[0]);
}

// The customer's folder (created when logged in), or "" when the socket
// has no usable customer.
std::string FtCustomerFolder(socket_ref socket, bool autobackup) {
  auto it = g_ftSlots.find(socket);
  if (it == g_ftSlots.end() || !it->second.loggedIn || !it->second.hasCustomer) return std::string();
  std::string folder = "Storage/" + it->second.customer;
  if (autobackup) folder += "/AutoBackups";
  F4CreateDirHierarchyC((folder + "/").c_str());
  return folder;
}

bool FtPath(socket_ref socket, const hstring& name, bool autobackup, std::string& path) {
  const std::string n = FtText(name);
  if (!SafeFTName(n)) return false;
  const std::string folder = FtCustomerFolder(socket, autobackup);
  if (folder.empty()) return false;
  path = folder + "/" + n;
  return true;
}

// A stored file, opened without following a link; -1 when it is not a
// regular file.
int FtOpen(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

int64_t FtFileSize(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

void FtListFiles(socket_ref socket, m4area* out) {
  const std::string folder = FtCustomerFolder(socket, false);
  if (folder.empty()) return;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = folder + "/" + e->d_name;
    const int fd = FtOpen(path, O_RDONLY);
    if (fd < 0) continue;
    hstring name;
    name.copyc(e->d_name);
    ROSendStrm(out, name);
    ROSendULong64(out, uint64_t(FtFileSize(fd)));
    close(fd);
  }
  closedir(dir);
  ROSendStrm(out, hstring());
}

// A whole file in one reply. Unpacked it leaves from the file as the
// connection takes it (the reply is never held whole); packed it must be
// packed whole, so only a file of at most one chunk goes. False when the
// reply was sent here; true when *out holds it.
bool FtGetFile(socket_ref socket, mem_reader& in, int32_t messageId, bool pack, m4area* out) {
  hstring name;
  in.get_string(name);
  std::string path;
  int fd = in.complete() && FtPath(socket, name, false, path) ? FtOpen(path, O_RDONLY) : -1;
  const int64_t size = fd >= 0 ? FtFileSize(fd) : -1;
  const int64_t most = pack ? kFTChunkMax : g_net.settings.max_message - 12 - kFTWholeFileHead;
  if (fd >= 0 && (size < 0 || size > most)) {
    FtLog("Remote Backup Server: " + FtText(name) + " is too large to send whole" +
          (pack ? " on a packing connection" : ""));
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    ROSendBool(out, 0);
    ROSendULong64(out, kFTAllOnes);
    return true;
  }
  ROSendBool(out, 1);
  ROSendULong64(out, uint64_t(size));
  ROSendLong(out, int32_t(uint32_t(size)));
  if (!pack) {
    // The frame's head states the file's bytes that follow it.
    handle_dummy_struct* head = FrameFTMessage(out, kFTReply, messageId, false);
    if (!head) {
      close(fd);
      return false;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(head);
    const uint32_t total = uint32_t(m4blocksize(head) + size);
    bytes[2] = uint8_t(total >> 24);
    bytes[3] = uint8_t(total >> 16);
    bytes[4] = uint8_t(total >> 8);
    bytes[5] = uint8_t(total);
    // The sender owns the open file from here.
    (void)SendHeadAndFile(head, m4blocksize(head), fd, 0, size, socket);
    m4free(head);
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    AddToM4Area(out, buffer, int(n));
  }
  close(fd);
  return true;
}

// Writes the chunk at its offset, cutting the file there first: a resend
// from an earlier offset replaces what followed. The offset may not lie
// beyond the file's end and the chunk carries at most kFTChunkMax bytes.
bool FtWriteChunk(socket_ref socket, mem_reader& in) {
  hstring name;
  in.get_string(name);
  const uint64_t offset = in.get_uint64();
  const int32_t n = in.get_long();
  if (!in.complete() || n < 0 || n > kFTChunkMax || n > in.length - in.pos) return false;
  std::string path;
  if (!FtPath(socket, name, false, path)) return false;
  const int fd = FtOpen(path, O_RDWR | O_CREAT);
  if (fd < 0) return false;
  const int64_t size = FtFileSize(fd);
  bool ok = size >= 0 && offset <= uint64_t(size) && ftruncate(fd, off_t(offset)) == 0;
  if (ok && n > 0) ok = pwrite(fd, in.data + in.pos, size_t(n), off_t(offset)) == ssize_t(n);
  close(fd);
  return ok;
}

// The chunk's reply leaves here, read from the file straight into its
// frame: false then (out freed). True when *out holds a refusal.
bool FtReadChunk(socket_ref socket, mem_reader& in, int16_t version, int32_t messageId, bool pack, m4area* out) {
  hstring name;
  in.get_string(name);
  const bool autobackup = version >= 2 && (in.get_int() & 0xFF) != 0;
  const uint64_t offset = in.get_uint64();
  const int32_t n = in.get_long();
  std::string path;
  const int fd = in.complete() && n >= 0 && n <= kFTChunkMax && FtPath(socket, name, autobackup, path)
                     ? FtOpen(path, O_RDONLY)
                     : -1;
  const int64_t size = fd >= 0 ? FtFileSize(fd) : -1;
  // Only what the file holds is read: offset and length within its size.
  if (fd < 0 || size < 0 || offset > uint64_t(size) || uint64_t(n) > uint64_t(size) - offset) {
    if (fd >= 0) close(fd);
    ROSendBool(out, 0);
    return true;
  }
  m4area* head = NewM4Area();
  ROSendBool(head, 1);
  ROSendULong64(head, offset);
  ROSendLong(head, n);
  handle_dummy_struct* bytes = M4AreaToHandle(head);
  FreeM4Area(head);
  // The bytes as a padded block (ROSendBlock's form).
  handle_dummy_struct* frame =
      FrameFTFromFile(bytes, m4blocksize(bytes), kFTReply, messageId, pack, fd, offset, n, true);
  m4free(bytes);
  close(fd);
  if (!frame) {
    ROSendBool(out, 0);
    return true;
  }
  FreeM4Area(out);
  (void)SendHandle4(frame, socket);
  return false;
}

void FtFileSizeReply(socket_ref socket, mem_reader& in, int16_t version, m4area* out) {
  hstring name;
  in.get_string(name);
  const bool autobackup = version >= 2 && (in.get_int() & 0xFF) != 0;
  std::string path;
  const int fd = in.complete() && FtPath(socket, name, autobackup, path) ? FtOpen(path, O_RDONLY) : -1;
  const int64_t size = fd >= 0 ? FtFileSize(fd) : -1;
  if (fd >= 0) close(fd);
  ROSendBool(out, size >= 0 ? 1 : 0);
  ROSendULong64(out, size >= 0 ? uint64_t(size) : kFTAllOnes);
}

void FtRename(socket_ref socket, mem_reader& in, int16_t version) {
  hstring from, to;
  in.get_string(from);
  in.get_string(to);
  const bool autobackup = version >= 2 && (in.get_int() & 0xFF) != 0;
  std::string oldPath, newPath;
  if (!in.complete() || !FtPath(socket, from, false, oldPath) || !FtPath(socket, to, autobackup, newPath)) return;
  struct stat st;
  if (lstat(oldPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (F4MoveC(oldPath.c_str(), newPath.c_str()) != 0) {
    FtLog("Remote Backup Server: could not move " + oldPath + " to " + newPath);
    return;
  }
  if (!gNetHooks.isRemoteBackupsServer()) return;
  glExecType* exec = GetThreadExec();
  if (!exec || !QslRoutineDefined("UploadRemoteBackupFileToCloud")) {
    FtLog("Error: Qsl routine UploadRemoteBackupFileToCloud not found, are you using RUZ QOBs?");
    return;
  }
  hstring path;
  Push_hstr(path.copyc(newPath.c_str()), exec);
  (void)gVmHooks.callQsl("UploadRemoteBackupFileToCloud", false, 0, "");
}

// Logs in (ftLogin, or with configure ftConfigureAndLogin, which may
// register an unknown client when the server allows it). Replies 1 or 0.
void FtLogin(socket_ref socket, mem_reader& in, int16_t version, bool configure, m4area* out) {
  hstring code, password, product;
  in.get_string(code);
  in.get_string(password);
  int32_t clientVersion = 0;
  if (version >= 2) {
    in.get_string(product);
    clientVersion = in.get_long();
  }
  FtServerSlot& slot = g_ftSlots[socket];
  const std::string customer = FtText(code);
  const std::string peer = FtPeer(socket);
  const std::string address = FtAddress(socket);
  // Guesses are counted as the client port counts them, across
  // connections: per customer and per address.
  const LoginGuess guess("backup:" + (SafeFTName(customer) ? customer : std::string("?")), address);
  const int64_t now = LoginNow();
  int error = 0;
  bool barred = false;
  if (guess.barred(now)) {
    barred = true;
    error = 23172;
  } else if (!in.complete() || !SafeFTName(customer)) {
    error = 23173;
  } else {
    if (configure) LogCText("DoFtContigureAndLogin", kVerbDebugDetailed, nullptr);
    FileDesc2* reg = NameToVc(gdefsp, "BackupClientVc");
    if (!reg) {
      error = 23173;
    } else {
      record r(reg);
      m4_NewPost(reg, r.get_dpr());
      r.set_cstring("Code", customer.c_str());
      int32_t recid = -1, position = -1;
      bool found = m4_ReadFirstLPMain(reg, r.get_dpr(), 1, kIxExact, &recid, &position);
      if (!found && configure && gbasep->cmd.backupSelfRegister && !FtRegistrationAllowed(address, now)) {
        FtLog("Remote Backup Server: self-registration of customer = " + customer + " from " + peer +
              " refused, " + std::to_string(kFTSelfRegistrationsPerHour) + " customers registered from " +
              address + " within the hour");
      } else if (!found && configure && gbasep->cmd.backupSelfRegister) {
        FtLog("Creating backup client, customer = " + customer + " from " + peer);
        m4_NewPost(reg, r.get_dpr());
        r.set_cstring("Code", customer.c_str());
        r.set_cstring("Password", HashBackupPassword(FtText(password)).c_str());
        r.set_integer("Openf", 1);
        m4_DBHold();
        found = RecordInsert(reg, r.get_dpr());
        (void)m4_DBFlush();
      }
      if (!found) {
        error = 23173;
      } else if (r.get_integer("Openf") == 0) {
        if (configure) FtLog("Backup client for customer = " + customer + " is not open ");
        error = 23174;
      } else {
        hstring stored;
        r.get_string("Password", stored);
        bool plain = false;
        if (!CheckBackupPassword(FtText(stored), FtText(password), &plain)) {
          if (configure) FtLog("Backup client for customer = " + customer + " gave a wrong password from " + peer);
          error = 23172;
        } else if (plain) {
          // A password stored in the clear is replaced by its hash.
          record old(r);
          r.set_cstring("Password", HashBackupPassword(FtText(password)).c_str());
          m4_DBHold();
          (void)m4_SavePost(reg, old.get_dpr(), r.get_dpr(), true);
          (void)m4_DBFlush();
        }
      }
    }
  }
  if (error == 0) {
    guess.note_success();
    slot.loggedIn = true;
    slot.hasCustomer = true;
    slot.customer = customer;
    slot.product = FtText(product);
    slot.clientVersion = clientVersion;
    slot.failedLogins = 0;
    // Logged in: the connection's messages may carry chunks now.
    SetSocketSessionOk(socket);
    ROSendInt(out, 1);
    return;
  }
  if (!barred) guess.note_failure(now);
  slot.loggedIn = false;
  slot.failedLogins++;
  FtLog("Remote Backup Server, user = " + (SafeFTName(customer) ? customer : std::string("(not a valid code)")) +
        " from " + peer + " error = " + (barred ? std::string("too many failed attempts") : FtUserText(error)));
  ROSendInt(out, 0);
}

void FtReceived(socket_ref socket, void* data, int length, TimingData*) {
  const SlotView view = ViewSlot(socket);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (length < 12) {
    DropFrameAndClose(socket, "a file-transfer frame under 12 bytes");
    return;
  }
  // "set packing" always travels as it is; so does any frame of 20 bytes
  // or less.
  const bool setPacking = length >= 14 && bytes[6] == 0 && bytes[7] == kFTRequest && bytes[12] == 0 &&
                          bytes[13] == ftSetPacking;
  if (view.packType != 1 || length <= kPackClearBytes || setPacking) {
    TreatFTMessage(socket, data, length);
    return;
  }
  // A chunk that did not pack shorter is made plain where it lies.
  if (unsigned char* plain = UnstoreFrameInPlace(data, length)) {
    TreatFTMessage(socket, plain, length - 4);
    return;
  }
  handle_dummy_struct* frame = UnpackReceivedFrame(data, length, 1, kFileTransferKey, false);
  if (!frame) {
    DropFrameAndClose(socket, "a file-transfer frame that does not unpack");
    return;
  }
  TreatFTMessage(socket, frame, m4blocksize(frame));
  m4free(frame);
}

// The client layer fails the requests still waiting on the connection.
void FtClosed(socket_ref socket) { g_ftSlots.erase(socket); }

}  // namespace

bool SafeFTName(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string HashBackupPassword(const std::string& password) {
  unsigned char salt[16];
  M4RandomBytes(salt, sizeof salt);
  unsigned char key[32];
  (void)pkcs5_pbkdf2(password.data(), password.size(), salt, sizeof salt, key, sizeof key, kFTPasswordRounds);
  return std::string(kFTHashPrefix) + std::to_string(kFTPasswordRounds) + "$" +
         Base64Of(std::string(reinterpret_cast<char*>(salt), sizeof salt)) + "$" +
         Base64Of(std::string(reinterpret_cast<char*>(key), sizeof key));
}

bool CheckBackupPassword(const std::string& stored, const std::string& given, bool* plain) {
  *plain = false;
  const size_t prefix = sizeof kFTHashPrefix - 1;
  if (stored.compare(0, prefix, kFTHashPrefix) != 0) {
    // An old record holding the password itself: an empty one never
    // matches.
    *plain = true;
    return !stored.empty() && ConstantTimeEqual(stored, given);
  }
  const size_t a = stored.find('$', prefix), b = a == std::string::npos ? a : stored.find('$', a + 1);
  if (b == std::string::npos) return false;
  const long rounds = std::strtol(stored.substr(prefix, a - prefix).c_str(), nullptr, 10);
  std::string salt, want;
  if (rounds < 1 || rounds > 10000000 || !FromBase64(stored.substr(a + 1, b - a - 1), salt) ||
      !FromBase64(stored.substr(b + 1), want) || salt.empty() || want.empty() || want.size() > 64)
    return false;
  std::string got(want.size(), '\0');
  if (pkcs5_pbkdf2(given.data(), given.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                   reinterpret_cast<unsigned char*>(got.data()), got.size(), unsigned(rounds)) != 0)
    return false;
  return ConstantTimeEqual(got, want);
}

bool GetFilenameInStorageFolder(socket_ref socket, const hstring& name, hstring& path, bool autobackup) {
  std::string p;
  if (!FtPath(socket, name, autobackup, p)) return false;
  path.copyc(p.c_str());
  return true;
}

void DoTreatFTServerMessage(socket_ref socket, mem_reader& in, int32_t messageId) {
  m4area* out = NewM4Area();
  const int16_t sub = in.get_int();
  const int16_t version = in.get_int();
  FtServerSlot& slot = g_ftSlots[socket];
  // Before a login only the logins and "set packing" are served; the rest
  // get their failure replies.
  const bool open = slot.loggedIn;
  bool closeAfter = false;
  bool pack;
  {
    ServerLock lock;
    const m4socket* s = Slot(socket);
    pack = s && s->pack_kind == 1;
  }
  switch (sub) {
    case ftListFiles:
      if (open) FtListFiles(socket, out);
      break;
    case ftGetFile:
      if (open) {
        if (!FtGetFile(socket, in, messageId, pack, out)) return;
      } else {
        ROSendBool(out, 0);
        ROSendULong64(out, kFTAllOnes);
      }
      break;
    case ftWriteChunk:
      ROSendBool(out, open && FtWriteChunk(socket, in) ? 1 : 0);
      break;
    case ftLogin:
    case ftConfigureAndLogin:
      FtLogin(socket, in, version, sub == ftConfigureAndLogin, out);
      closeAfter = !g_ftSlots[socket].loggedIn && g_ftSlots[socket].failedLogins >= kFTLoginTries;
      break;
    case ftReadChunk:
      if (!open) ROSendBool(out, 0);
      else if (!FtReadChunk(socket, in, version, messageId, pack, out)) return;
      break;
    case ftFileSize:
      if (open) {
        FtFileSizeReply(socket, in, version, out);
      } else {
        ROSendBool(out, 0);
        ROSendULong64(out, kFTAllOnes);
      }
      break;
    case ftRename:
      if (open) FtRename(socket, in, version);
      break;
    case ftSetPacking: {
      const int16_t value = in.get_int();
      if (in.complete()) {
        ServerLock lock;
        if (m4socket* s = Slot(socket)) s->pack_kind = value;
      }
      break;
    }
    default:
      break;
  }
  {
    // "set packing" changed it for its own reply.
    ServerLock lock;
    const m4socket* s = Slot(socket);
    pack = s && s->pack_kind == 1;
  }
  handle_dummy_struct* frame = FrameFTMessage(out, kFTReply, messageId, pack);
  if (frame) {
    (void)SendData4(frame, m4blocksize(frame), socket);
    m4free(frame);
  }
  if (closeAfter) {
    FtLog("Remote Backup Server: " + std::to_string(kFTLoginTries) + " refused logins from " + FtPeer(socket) +
          ", connection closed");
    CloseSocketFn(socket, "too many refused backup logins");
  }
}

void TreatFTMessage(socket_ref socket, const void* data, int length) {
  mem_reader in;
  in.set(data, length, 2);
  const int32_t total = in.get_long();
  const int16_t kind = in.get_int();
  const int32_t id = in.get_long();
  if (!in.complete() || total != length) return;
  if (kind == kFTRequest) {
    DoTreatFTServerMessage(socket, in, id);
    return;
  }
  if (kind == kFTReply) (void)m4message::add_ft_reply(id, static_cast<const unsigned char*>(data) + 12, length - 12);
}

void InstallFTReception() {
  SetReceivedHandler(s_backup, FtReceived);
  SetReceivedHandler(s_backup_accepted, FtReceived);
  static bool added = false;
  if (!added) AddDisconnectHandler(FtClosed);
  added = true;
}
