#include "server/s4clonetb.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <ctime>
#include <iterator>
#include <memory>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "engine/d4journal.h"
#include "records/m4jtools.h"
#include "files/f4log.h"
#include "net/s4socket.h"
#include "records/m4blocks.h"
#include "engine/d4fatal.h"
#include "server/s4atreception.h"
#include "server/s4serverhooks.h"
#include "users/u4login.h"
#include "users/u4loginlimit.h"
#include "values/m4md5.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4structs.h"
#include "wire/c4writers.h"

namespace {

constexpr int64_t kBackupLifetimeSeconds = 24 * 3600;

// The one pending clone backup: the name the clone was given, its path
// and when it was made.
struct PendingBackup {
  std::string name;
  std::string path;
  time_t made = 0;
};
PendingBackup g_pending;

// The clone password is guessed under one name for every clone: its
// refusals count as the client port's logins count theirs (per address,
// per name from anywhere, and the spread rule; users/u4loginlimit.h).
constexpr const char kCloneGuessName[] = "clone:";

// Threaded backups when the server's backup plan allows them.
bool ThreadedBackupsAllowed() {
  int64_t plan = 0;
  return M4BlockGetInt(GetThreadCompno(), "BackupSettingsBlock", "LocalBackupPlan", &plan) && plan > 2;
}

void CloningLog(const std::string& text) {
  hstring line;
  line.copyc(text.c_str());
  LogTextToFile(line, "cloning.log");
}

void Forget() {
  if (!g_pending.path.empty()) unlink(g_pending.path.c_str());
  g_pending = PendingBackup{};
}

void ExpireOld() {
  if (!g_pending.path.empty() && time(nullptr) - g_pending.made > kBackupLifetimeSeconds) {
    CloningLog("clone text backup " + g_pending.name + " expired unread, deleted");
    Forget();
  }
}

// The challenge answer of the request against the connection's challenge.
bool ChallengeAnswered(socket_ref socket, mem_reader& in) {
  clone_challenge challenge;
  {
    ServerLock lock;
    if (m4socket* s = Slot(socket)) {
      challenge.issued = s->challenge_issued;
      std::memcpy(challenge.bytes, s->challenge, kChallengeBytes);
    }
  }
  hstring peer;
  CatSocketRemoteIP(socket, peer, true);
  const std::string p(peer.data() ? peer.data() : "", size_t(peer.length()));
  const bool answered = in.get_hmac_challenge(&challenge, socket, p.c_str(), nullptr);
  hstring address;
  CatSocketRemoteIP(socket, address, false);
  CloneAnswerChecked(std::string(address.data() ? address.data() : "", size_t(address.length())), answered);
  // A peer that proved the shared secret is not a newcomer to time out.
  if (answered) SetSocketSessionOk(socket);
  return answered;
}

bool Refuse(socket_ref socket, const char* why, int16_t version) {
  hstring value;
  value.copyc(std::to_string(version).c_str());
  M4TraceText(why, value);
  CloseSocketFn(socket, "ReceiveDataSV");
  return false;
}

// A name this server gives its clone backups: "CT", six digits, "_",
// digits, ".TXT" (one plain component of the private folder).
bool BackupNameOk(const std::string& name) {
  if (name.size() < 14 || name.size() > 23 || name.compare(0, 2, "CT") != 0 || name[8] != '_' ||
      name.compare(name.size() - 4, 4, ".TXT") != 0)
    return false;
  for (size_t i = 2; i < name.size() - 4; i++)
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  return true;
}

void AdoptBackup(const std::string& name) {
  if (!BackupNameOk(name)) return;
  const std::string path = std::string(kCloneBackupFolder) + name;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  g_pending = PendingBackup{name, path, st.st_mtime};
  CloningLog("clone text backup " + name + " taken up again");
  ExpireOld();
}

// Deletes what earlier runs left in the private folder: the hidden file of
// a backup whose writer was killed, and backups no clone took up again
// after a restart of this server. Each holds the whole database, and no
// poll reads them once a new backup starts. Called only while no backup
// job runs (the mark is clear), so none of them is being written.
void RemoveLeftovers() {
  DIR* dir = opendir(kCloneBackupFolder);
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    const std::string plain = name.size() > 1 && name[0] == '.' ? name.substr(1) : name;
    if (BackupNameOk(plain) || plain == "CLONETB.TXT") names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    const std::string path = std::string(kCloneBackupFolder) + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlink(path.c_str()) == 0) CloningLog("clone text backup " + name + " left by an earlier run, deleted");
  }
}

// "CT" YYMMDD "_" n ".TXT", the first n that names no file in the folder.
std::string NewBackupName(int16_t version) {
  if (version < 3) return "CLONETB.TXT";
  const time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stem[40];
  std::snprintf(stem, sizeof stem, "CT%02d%02d%02d_", local.tm_year % 100, local.tm_mon + 1, local.tm_mday);
  for (int n = 0;; n++) {
    const std::string name = stem + std::to_string(n) + ".TXT";
    struct stat st;
    if (lstat((std::string(kCloneBackupFolder) + name).c_str(), &st) != 0) return name;
  }
}

bool StartBackup(socket_ref socket, mem_reader& in, m4area* out) {
  const int16_t version = in.get_int();
  int16_t status = 0;
  std::string message, name;
  if (!CloningEnabled()) {
    status = 1;
    message = "cloning disabled in vi_mpStartTextBackup";
  } else if (version < 2) {
    return Refuse(socket, "version<2 in vi_mpStartTextBackup", version);
  } else if (!ChallengeAnswered(socket, in)) {
    status = 1;
    message = "incorrect password in vi_mpStartTextBackup";
  } else if (CloneBackupMark()) {
    status = 2;
    message = "only one clone TB allowed at the same time";
  } else {
    ExpireOld();
    Forget();  // a new start replaces a backup the clone did not finish
    mkdir("tmp", 0755);
    mkdir(kCloneBackupFolder, 0700);
    chmod(kCloneBackupFolder, 0700);
    RemoveLeftovers();
    name = NewBackupName(version);
    hstring folder;
    folder.copyc(kCloneBackupFolder);
    // The backup's job clears the mark when it ends: at once when it runs
    // within this request, later when it runs on the script-job worker
    // (the file then appears under its name once complete).
    SetCloneBackupMark(true);
    const time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const bool made = gServerHooks.cloneTextBackup(short(local.tm_hour), short(local.tm_min), folder, name.c_str(),
                                                   ThreadedBackupsAllowed());
    const std::string path = std::string(kCloneBackupFolder) + name;
    if (made) {
      g_pending = PendingBackup{name, path, now};
      message = "text backup started";
    } else {
      status = 1;
      message = "text backup could not be made";
      name.clear();
      SetCloneBackupMark(false);  // no job runs
    }
  }
  LogCText(("CLONE: " + message).c_str(), kVerbSilent, nullptr);
  if (version >= 3) {
    hstring n;
    ROSendStrm(out, n.copyc(name.c_str()));
  }
  if (version >= 4) {
    ROSendInt(out, status);
    hstring m;
    ROSendStrm(out, m.copyc(message.c_str()));
  }
  return true;
}

bool PollBackup(socket_ref socket, mem_reader& in, m4area* out) {
  const int16_t version = in.get_int();
  const uint64_t position = in.get_uint64();
  std::string name = "CLONETB.TXT";
  if (version >= 3) {
    hstring n;
    in.get_string(n);
    name.assign(n.data() ? n.data() : "", size_t(n.length()));
  }
  if (!CloningEnabled()) return Refuse(socket, "cloning disabled in vi_mpPollTextBackup", version);
  if (version < 2) return Refuse(socket, "version<2 in vi_mpPollTextBackup", version);
  if (!ChallengeAnswered(socket, in)) return Refuse(socket, "incorrect password in vi_mpPollTextBackup", version);
  ExpireOld();
  // After a restart of this server the backup a clone was downloading is
  // still in the private folder: taken up again by its exact name.
  if (g_pending.path.empty()) AdoptBackup(name);
  // Only the file the last start made, by the name the clone was given.
  if (g_pending.path.empty() || name != g_pending.name)
    return Refuse(socket, "unknown text backup in vi_mpPollTextBackup", version);
  // Read before the file: once the mark is clear the job has ended and a
  // complete file has been renamed into place.
  const bool running = CloneBackupMark();
  const int fd = open(g_pending.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    CloningLog("failed to open textbackup " + name + " in vi_mpPollTextBackup");
    if (!running) {
      // The job ended without a file: the clone would otherwise poll for
      // ever. It learns of the failure as of any refused poll.
      CloningLog("clone text backup " + name + " was not made");
      Forget();
      return Refuse(socket, "text backup was not made in vi_mpPollTextBackup", version);
    }
    ROSendBool(out, 0);
    if (version >= 4) ROSendStrp(out, nullptr);
    ROSendHandle(out, nullptr);
    return true;
  }
  const uint64_t size = uint64_t(st.st_size);
  // Past the end the difference wraps: the read then finds nothing.
  const uint64_t left = size - position;
  const int32_t wanted = left < uint64_t(kCloneChunkBytes) ? int32_t(left) : kCloneChunkBytes;
  // The parts are read one after the other into one buffer (main thread
  // only), not into a fresh zeroed one each.
  static std::unique_ptr<char[]> chunk;
  if (!chunk) chunk = std::make_unique<char[]>(size_t(kCloneChunkBytes));
  ssize_t got = position < size && wanted > 0 ? pread(fd, chunk.get(), size_t(wanted), off_t(position)) : 0;
  if (got < 0) got = 0;
  close(fd);
  char digest[33] = {};
  if (version >= 4) {
    unsigned char raw[17];
    MD5Block(chunk.get(), int32_t(got), raw);
    for (int i = 0; i < 16; i++) std::snprintf(digest + 2 * i, 3, "%02X", raw[1 + i]);
  }
  std::string line = "read data from TB " + name + " wanted and " + std::to_string(wanted) + " got " +
                     std::to_string(got) + " bytes at pos " + std::to_string(position);
  if (version >= 4) line += std::string(" MD5 ") + digest;
  CloningLog(line);
  const bool finished = !running && position + uint64_t(got) >= size;
  ROSendBool(out, finished ? 1 : 0);
  if (version >= 4) {
    unsigned char p[33] = {32};
    std::memcpy(p + 1, digest, 32);
    ROSendStrp(out, p);
  }
  // As a handle: its size, then its bytes; an empty part is the null
  // handle.
  if (got > 0) ROSendSzBlock(out, chunk.get(), int32_t(got));
  else ROSendHandle(out, nullptr);
  // The file stays until the clone asks for the journal after it (it has
  // imported the backup then), so a clone restarted before its import can
  // read the file again; unread, it goes after 24 hours.
  if (finished) CloningLog("clone text backup " + name + " read to its end");
  return true;
}

bool GetJournal(socket_ref socket, mem_reader& in, m4area* out) {
  const int16_t version = in.get_int();
  const int64_t sequence = version >= 4 ? int64_t(in.get_uint64()) : int64_t(in.get_long());
  if (!CloningEnabled()) return Refuse(socket, "cloning disabled in vi_mpGetJournal", version);
  if (version < 2) return Refuse(socket, "version<2 in vi_mpGetJournal", version);
  if (!ChallengeAnswered(socket, in)) return Refuse(socket, "incorrect password in vi_mpGetJournal", version);
  // A clone that follows the journal has imported its backup.
  if (!g_pending.path.empty() && !CloneBackupMark()) {
    CloningLog("clone text backup " + g_pending.name + " imported by the clone, deleted");
    Forget();
  }
  std::vector<std::string> names;
  if (FillJournalData(&names) == 0) StartJournaling();
  std::vector<uint8_t> area;
  std::string why;
  const int32_t count = GetVIEntries(&area, sequence, version, &why);
  if (count < 0) {
    CloningLog("get journal from " + std::to_string(sequence) + " failed: " + why);
    ROSendLong(out, 0);
    return true;
  }
  CloningLog("get journal from " + std::to_string(sequence) + " got " + std::to_string(count) + " entries");
  AddToM4Area(out, area.data(), int(area.size()));
  return true;
}

std::atomic<bool> g_cloneMark{false};

}  // namespace

bool CloneBackupMark() { return g_cloneMark.load(); }

void SetCloneBackupMark(bool on) { g_cloneMark.store(on); }

bool IsCloneBackupRequest(int16_t type) {
  return type == vi_mpStartTextBackup || type == vi_mpGetJournal || type == vi_mpPollTextBackup;
}

bool DoCloneBackupRequest(int16_t type, socket_ref socket, mem_reader& in, m4area* out) {
  hstring peer;
  CatSocketRemoteIP(socket, peer, false);
  if (CloneGuessBlocked(std::string(peer.data() ? peer.data() : "", size_t(peer.length())))) {
    CloseSocketFn(socket, "ReceiveDataSV");
    return false;
  }
  switch (type) {
    case vi_mpStartTextBackup: return StartBackup(socket, in, out);
    case vi_mpPollTextBackup: return PollBackup(socket, in, out);
    case vi_mpGetJournal: return GetJournal(socket, in, out);
  }
  return false;
}

void CloneAnswerChecked(const std::string& peer, bool accepted) {
  const LoginGuess guess(kCloneGuessName, peer);
  if (accepted) {
    guess.note_success();
    return;
  }
  const int64_t now = LoginNow();
  guess.note_failure(now);
  if (const int64_t barred = guess.barred_for_ms(now); barred > 0) {
    int suppressed = 0;
    if (LoginRefusalLogDue(now, &suppressed))
      LogCText(("CLONE: refused clone answers from " + peer + ": its clone requests are closed for " +
                std::to_string((barred + 999) / 1000) + " seconds")
                   .c_str(),
               kVerbSilent, nullptr);
  }
}

bool CloneGuessBlocked(const std::string& peer) { return LoginGuess(kCloneGuessName, peer).barred(LoginNow()); }

void ForgetCloneRefusals() { ResetLoginLimits(); }

std::string PendingCloneBackupPath() { return g_pending.path; }
void ForgetCloneBackup() { Forget(); }
