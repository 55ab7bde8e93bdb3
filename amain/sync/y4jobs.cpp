#include "sync/y4jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4productcode.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "platform/osquestion.h"
#include "client/m4outstanding.h"
#include "defs/d8strings.h"
#include "defs/d8usererr.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "links/l4chatreqs.h"
#include "links/l4mailswitch.h"
#include "lists/u4rlselect.h"
#include "lists/u4strlist.h"
#include "net/s4listen.h"
#include "net/s4socket.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4localdb.h"
#include "sync/y4ftserver.h"
#include "vm/m4areas.h"
#include "vm/m4svccall.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4window.h"
#include "wire/c4memreader.h"
#include "wire/c4outstanding.h"
#include "wire/c4writers.h"

namespace {

constexpr uint64_t kJobUnknownSize = ~uint64_t(0);
constexpr int kFTAnswerWaitMs = 30000;
constexpr int32_t kFTProgramVersion = 8532;

socket_ref g_ft_client_socket = -1;
bool g_ftClientLoggedIn = false;
int64_t g_lastStatusUpdate = -1000000;

// What a chunk request stands for, by its message id: the job (by serial
// number: a job may be gone when the reply comes), its offset and length,
// and the window it was sent in (a rewind opens a new one; replies of an
// older window are ignored).
struct ChunkSent {
  int32_t serial;
  uint64_t offset;
  int32_t length;
  int32_t window;
};
std::map<int32_t, ChunkSent> g_chunks;

// The uploads whose file was renamed on the server as soon as their last
// chunk was confirmed, with the window the rename went in (by job serial
// number). The poll that completes such an upload only checks the stored
// size: the check goes on the same connection after the rename, so the
// server has moved the file when it answers.
std::map<int32_t, int32_t> g_renamedInWindow;

void JobLog(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

std::string JobText(int n) {
  unsigned char text[256];
  USetStr(text, n);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// A thread of no company (a one-shot run, an idle task) reads the
// start-up company's settings.
int SettingsCompany() { return GetThreadCompno() > 0 ? GetThreadCompno() : kInstallationBlocks; }

std::string Setting(const char* field) {
  hstring value;
  if (!M4BlockGetText(SettingsCompany(), "BackupSettingsBlock", field, value)) return std::string();
  return value.data() ? std::string(value.data(), size_t(value.length())) : std::string();
}

std::string Var(m4job* job, const char* name) {
  hstring text;
  GetVarPoolString(job->vars, name, text);
  return text.data() ? std::string(text.data(), size_t(text.length())) : std::string();
}
void SetVar(m4job* job, const char* name, const std::string& value) {
  hstring text;
  PutVarPoolString(job->vars, name, text.copyc(value.c_str()));
}
uint64_t U64(m4job* job, const char* name) { return GetVarPoolULong64(job->vars, name); }
int32_t Long(m4job* job, const char* name) {
  const int32_t v = GetVarPoolLong(job->vars, name);
  return v < 0 ? 0 : v;
}

void FailJob(m4job* job, int message) {
  job->status = kJobFailed;
  SetVar(job, "error_desc", JobText(message));
}

bool FTSocketOpen(socket_ref ref) {
  ServerLock lock;
  const m4socket* s = Slot(ref);
  return s && s->use == s_backup && s->fd >= 0 && s->state < 6 && s->dead_line == -1;
}

m4job* JobBySerial(int32_t serial) {
  for (m4job* job = m4job::g_job_head; job; job = job->next)
    if (job->serial == serial) return job;
  return nullptr;
}

// Starts the job's window anew from its confirmed bytes: what is in
// flight is forgotten (its late replies are ignored).
void RewindJob(m4job* job) {
  job->restart();
  PutVarPoolLong(job->vars, "window", Long(job, "window") + 1);
  g_renamedInWindow.erase(job->serial);
  for (auto it = g_chunks.begin(); it != g_chunks.end();)
    it = it->second.serial == job->serial ? g_chunks.erase(it) : std::next(it);
}

// The connection was lost under a running job: what was in flight is
// forgotten and the job's next run connects anew and goes on from its
// confirmed bytes. A job that loses its connection again without having
// confirmed a byte more since it last went on this way stops (23176)
// until it is restarted, so a connection that always breaks is not tried
// for ever.
void ConnectionLost(m4job* job) {
  const uint64_t done = U64(job, job->type == kJobUpload ? "bytes_verified" : "bytes_received");
  if (GetVarPoolBool(job->vars, "resumed") && U64(job, "resumed_from") == done) {
    FailJob(job, 23176);
    return;
  }
  PutVarPoolBool(job->vars, "resumed", true);
  PutVarPoolULong64(job->vars, "resumed_from", done);
  RewindJob(job);
  LogJobGoesOn(job);
}

void StoreJobNow(m4job* job) {
  if (!job->rec) return;
  m4_DBHold();
  (void)job->update_in_db();
  (void)m4_DBFlush();
}

// After a confirmed chunk: the job is stored at most once a second (the
// poll stores it too), so a kill costs at most a second's progress and
// not one flush per chunk.
void StoreJobSoon(m4job* job) {
  static std::map<int32_t, int64_t> stored;
  const int64_t now = int64_t(MillisecondsSinceStart());
  int64_t& last = stored[job->serial];
  if (now - last < 1000 && last != 0) return;
  last = now;
  StoreJobNow(job);
}

// A request of the sub-command with its version; the fields follow.
m4area* FTRequestBody(int16_t sub, int16_t version) {
  m4area* body = NewM4Area();
  ROSendInt(body, sub);
  ROSendInt(body, version);
  return body;
}

// Sends a request and waits for its answer; the request is taken out of
// the list before returning. False when no answer came.
bool AskFT(m4area* body, std::string& reply) {
  m4message* m = NewFTRequest(g_ft_client_socket, body);
  const bool answered = m->send_ft(true) && m->wait_for_answer(kFTAnswerWaitMs);
  if (answered && m->reply) reply.assign(reinterpret_cast<const char*>(m->reply), size_t(m4blocksize(m->reply)));
  else reply.clear();
  m->forget();
  return answered;
}

hstring H(const std::string& text) {
  hstring h;
  h.copyc(text.c_str());
  return h;
}

std::string NamePart(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

int FTSentChunkReplyCallback(m4message* request);
int FTGotChunkCallback(m4message* request);

// Every byte of the upload is confirmed in its temporary file on the
// server (an empty file once its one empty chunk is).
bool UploadConfirmed(m4job* job, uint64_t size) {
  return U64(job, "bytes_verified") >= size && Long(job, "chunks_out") == 0 &&
         (size > 0 || GetVarPoolBool(job->vars, "temp_written"));
}

// The request that moves the upload's temporary file to its name.
m4area* RenameRequest(m4job* job) {
  const std::string remote = NamePart(Var(job, "filename"));
  m4area* rename = FTRequestBody(ftRename, 2);
  ROSendStrm(rename, H(remote + ".tempupload"));
  ROSendStrm(rename, H(remote));
  ROSendInt(rename, GetVarPoolBool(job->vars, "autobackupf") ? 1 : 0);
  return rename;
}

int FTRenamedCallback(m4message*) {
  gJobHooks.pollSoon();
  return 0;
}

// The last chunk confirmed: the file is moved to its name at once rather
// than at the job's next poll, which then checks what the server holds.
void RenameConfirmedUpload(m4job* job) {
  if (g_renamedInWindow.count(job->serial) || !FTSocketOpen(g_ft_client_socket)) return;
  m4message* m = NewFTRequest(g_ft_client_socket, RenameRequest(job));
  m->callback = FTRenamedCallback;
  if (!m->send_ft(true)) {
    m->forget();
    return;
  }
  g_renamedInWindow[job->serial] = Long(job, "window");
}

// Sends the upload's next chunks while its window has room.
void SendUploadChunks(m4job* job, int fd, uint64_t size) {
  const int32_t window = Long(job, "window");
  uint64_t sent = U64(job, "bytes_sent");
  int32_t out = Long(job, "chunks_out");
  const std::string temp = NamePart(Var(job, "filename")) + ".tempupload";
  // An empty file is created on the server by one empty chunk.
  const bool empty = size == 0 && sent == 0 && out == 0 && !GetVarPoolBool(job->vars, "temp_written");
  while ((sent < size || empty) && out < kFTChunksInFlight && FTSocketOpen(g_ft_client_socket)) {
    const uint64_t left = size - sent;
    const int32_t n = left < uint64_t(kFTChunkBytes) ? int32_t(left) : kFTChunkBytes;
    // The chunk's bytes follow its head, read from the file into the frame.
    m4area* body = FTRequestBody(ftWriteChunk, 1);
    ROSendStrm(body, H(temp));
    ROSendULong64(body, sent);
    ROSendLong(body, n);
    m4message* m = NewFTRequest(g_ft_client_socket, body);
    m->callback = FTSentChunkReplyCallback;
    g_chunks[m->id] = ChunkSent{job->serial, sent, n, window};
    if (!m->send_ft_from_file(true, fd, sent, n)) {
      g_chunks.erase(m->id);
      m->forget();
      break;
    }
    out++;
    sent += uint64_t(n);
    PutVarPoolLong(job->vars, "chunks_out", out);
    PutVarPoolULong64(job->vars, "bytes_sent", sent);
    if (empty) break;
  }
}

int FTSentChunkReplyCallback(m4message* request) {
  auto it = g_chunks.find(request->id);
  if (it == g_chunks.end()) return 0;
  const ChunkSent chunk = it->second;
  g_chunks.erase(it);
  m4job* job = JobBySerial(chunk.serial);
  if (!job || job->status != kJobRunning || chunk.window != Long(job, "window")) return 0;
  const bool ok = request->reply && (request->reader.get_int() & 0xFF) != 0;
  if (ok && U64(job, "bytes_verified") == chunk.offset) {
    PutVarPoolLong(job->vars, "chunks_out", Long(job, "chunks_out") - 1);
    PutVarPoolULong64(job->vars, "bytes_verified", chunk.offset + uint64_t(chunk.length));
    PutVarPoolBool(job->vars, "temp_written", true);
  } else {
    // Refused or out of order: sent again from the confirmed bytes.
    JobLog("Remote backup upload of " + Var(job, "filename") + ": a chunk at " + std::to_string(chunk.offset) +
           " was not confirmed, sending again from " + std::to_string(U64(job, "bytes_verified")));
    RewindJob(job);
  }
  // The window has room again: the next chunks go at once.
  const std::string path = Var(job, "filename");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && uint64_t(st.st_size) == U64(job, "total_size"))
      SendUploadChunks(job, fd, uint64_t(st.st_size));
    close(fd);
  }
  // The last bytes confirmed: the file goes to its name, and the poll
  // completes the job.
  if (UploadConfirmed(job, U64(job, "total_size"))) {
    RenameConfirmedUpload(job);
    gJobHooks.pollSoon();
  }
  StoreJobSoon(job);
  UpdateStatusDisplay();
  return 0;
}

std::string DownloadTemp(m4job* job) { return std::string(kBackupFolder) + Var(job, "filename") + ".tempdownload"; }

void RequestDownloadChunks(m4job* job) {
  const uint64_t total = U64(job, "total_size");
  const int32_t window = Long(job, "window");
  const bool autobackup = GetVarPoolBool(job->vars, "autobackupf");
  uint64_t requested = U64(job, "bytes_requested");
  int32_t out = Long(job, "chunks_requested");
  while (total != kJobUnknownSize && requested < total && out < kFTChunksInFlight &&
         FTSocketOpen(g_ft_client_socket)) {
    const uint64_t left = total - requested;
    const int32_t n = left < uint64_t(kFTChunkBytes) ? int32_t(left) : kFTChunkBytes;
    m4area* body = FTRequestBody(ftReadChunk, 2);
    ROSendStrm(body, H(Var(job, "filename")));
    ROSendInt(body, autobackup ? 1 : 0);
    ROSendULong64(body, requested);
    ROSendLong(body, n);
    m4message* m = NewFTRequest(g_ft_client_socket, body);
    m->callback = FTGotChunkCallback;
    g_chunks[m->id] = ChunkSent{job->serial, requested, n, window};
    if (!m->send_ft(true)) {
      g_chunks.erase(m->id);
      m->forget();
      break;
    }
    out++;
    requested += uint64_t(n);
    PutVarPoolLong(job->vars, "chunks_requested", out);
    PutVarPoolULong64(job->vars, "bytes_requested", requested);
  }
}

// Starts a download over: its temporary file is deleted and the size asked
// again.
void StartDownloadOver(m4job* job) {
  (void)F4DeleteC(DownloadTemp(job).c_str());
  PutVarPoolULong64(job->vars, "total_size", kJobUnknownSize);
  PutVarPoolULong64(job->vars, "bytes_received", 0);
  RewindJob(job);
}

int FTGotChunkCallback(m4message* request) {
  auto it = g_chunks.find(request->id);
  if (it == g_chunks.end()) return 0;
  const ChunkSent chunk = it->second;
  g_chunks.erase(it);
  m4job* job = JobBySerial(chunk.serial);
  if (!job || job->status != kJobRunning || chunk.window != Long(job, "window")) return 0;
  mem_reader& in = request->reader;
  const bool ok = request->reply && (in.get_int() & 0xFF) != 0;
  const uint64_t offset = ok ? in.get_uint64() : 0;
  const int32_t n = ok ? in.get_long() : 0;
  const uint64_t received = U64(job, "bytes_received");
  if (!ok || !in.complete() || offset != received || n != chunk.length || n > in.length - in.pos) {
    JobLog("Remote backup download of " + Var(job, "filename") + ": a chunk was refused or out of order, " +
           "asking again from " + std::to_string(received));
    RewindJob(job);
  } else {
    const std::string temp = DownloadTemp(job);
    const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || uint64_t(st.st_size) != received) {
      if (fd >= 0) close(fd);
      StartDownloadOver(job);
    } else {
      const bool written = n == 0 || pwrite(fd, in.data + in.pos, size_t(n), off_t(received)) == ssize_t(n);
      close(fd);
      if (written) {
        PutVarPoolLong(job->vars, "chunks_requested", Long(job, "chunks_requested") - 1);
        PutVarPoolULong64(job->vars, "bytes_received", received + uint64_t(n));
      } else {
        JobLog("Remote backup download: could not write " + temp);
        RewindJob(job);
      }
    }
  }
  RequestDownloadChunks(job);
  if (U64(job, "bytes_received") >= U64(job, "total_size")) gJobHooks.pollSoon();
  StoreJobSoon(job);
  UpdateStatusDisplay();
  return 0;
}

bool DownloadNameOk(const std::string& name) { return SafeFTName(name); }

}  // namespace

bool RemoteBackupsEnabled() {
  int64_t on = 0;
  return M4BlockGetInt(SettingsCompany(), "BackupSettingsBlock", "RemoteBackupsf", &on) && on != 0;
}

bool FTConnectIfNeeded(m4job* job) {
  if (!RemoteBackupsEnabled()) {
    JobLog("Error: Remote backups disabled.");
    return false;
  }
  if (g_ft_client_socket < 0) {
    std::string host, message;
    int port = -1;
    if (!GetServiceHostAndPort("REMOTE_BACKUPS", "", host, port, message)) {
      JobLog("Error: Failed lookup for remote backups server, error: " + message);
    } else {
      if (host.empty()) JobLog("Remote backups server address is missing.");
      if (port < 1) JobLog("Remote backups server port is missing.");
      int error = 0;
      g_ft_client_socket = OpenConnection(H(host), port, false, s_backup, 10, &error);
      if (g_ft_client_socket < 0) {
        JobLog("Error: Remote backups enabled, but remote backups server could not be reached.");
      } else {
        ServerLock lock;
        if (m4socket* s = Slot(g_ft_client_socket)) s->pack_kind = 1;
      }
      g_ftClientLoggedIn = false;
    }
    if (job && g_ft_client_socket < 0) {
      JobLog("Error: Remote backups login or connect failed.");
      FailJob(job, 23170);
      return false;
    }
  }
  if (g_ft_client_socket < 0) return false;
  const bool open = FTSocketOpen(g_ft_client_socket);
  if (!job || open) return open;
  JobLog("Error: Remote backups connection failed.");
  CloseSocketFn(g_ft_client_socket, "FTConnectIfNeeded");
  g_ft_client_socket = -1;
  g_ftClientLoggedIn = false;
  ConnectionLost(job);
  return false;
}

bool FTLoginIfNeeded(m4job* job) {
  if (g_ftClientLoggedIn) return true;
  m4area* packing = FTRequestBody(ftSetPacking, 1);
  ROSendInt(packing, 1);
  m4message* p = NewFTRequest(g_ft_client_socket, packing);
  (void)p->send_ft(false);
  m4area* body = FTRequestBody(ftConfigureAndLogin, 2);
  ROSendStrm(body, H(Setting("RemoteBackupsUser")));
  ROSendStrm(body, H(Setting("RemoteBackupsPassword")));
  hstring product;
  GetBuildProductCode(product);
  ROSendStrm(body, product);
  ROSendLong(body, kFTProgramVersion);
  std::string reply;
  if (AskFT(body, reply) && reply.size() >= 2) g_ftClientLoggedIn = reply[1] == 1 && reply[0] == 0;
  p->forget();
  if (!g_ftClientLoggedIn && job) {
    JobLog("Error: Remote backups login failed.");
    FailJob(job, 23171);
  }
  return g_ftClientLoggedIn;
}

void StartBackupUpload(const std::string& path, bool autobackup) {
  auto* job = new m4job(kJobUpload);
  SetVar(job, "filename", path);
  PutVarPoolULong64(job->vars, "total_size", 0);
  PutVarPoolULong64(job->vars, "bytes_sent", 0);
  PutVarPoolULong64(job->vars, "bytes_verified", 0);
  PutVarPoolLong(job->vars, "chunks_out", 0);
  PutVarPoolBool(job->vars, "autobackupf", autobackup);
  StoreJobNow(job);
  JobLog("Remote backup upload of " + path + " started");
  UpdateStatusDisplay();
  gJobHooks.pollSoon();
}

bool DoStartBackupDownload(const std::string& fileName, bool autoBackup) {
  if (!DownloadNameOk(fileName)) {
    JobLog("backup download refused: \"" + fileName.substr(0, 60) + "\" is not one plain file name");
    return false;
  }
  struct stat st;
  if (lstat((std::string(kBackupFolder) + fileName).c_str(), &st) == 0) {
    JobLog("backup download: " + fileName + " exists already (" + JobText(23177) + ")");
    return false;
  }
  auto* job = new m4job(kJobDownload);
  SetVar(job, "filename", fileName);
  PutVarPoolLong(job->vars, "chunks_requested", 0);
  PutVarPoolULong64(job->vars, "total_size", kJobUnknownSize);
  PutVarPoolULong64(job->vars, "bytes_received", 0);
  PutVarPoolULong64(job->vars, "bytes_requested", 0);
  PutVarPoolBool(job->vars, "autobackupf", autoBackup);
  StoreJobNow(job);
  UpdateStatusDisplay();
  gJobHooks.pollSoon();
  return true;
}

bool PollUploadBackup(m4job* job, bool* changed) {
  *changed = false;
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) return false;
  if (!FTConnectIfNeeded(job) || !FTLoginIfNeeded(job)) {
    // Stopped, or rewound to go on at its next run: stored either way.
    *changed = true;
    return false;
  }
  const std::string path = Var(job, "filename");
  if (path.empty()) return true;
  *changed = true;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  const uint64_t size = fd >= 0 && fstat(fd, &st) == 0 ? uint64_t(st.st_size) : kJobUnknownSize;
  PutVarPoolULong64(job->vars, "total_size", size);
  bool finished = false;
  if (size != kJobUnknownSize) {
    SendUploadChunks(job, fd, size);
    if (UploadConfirmed(job, size)) {
      const std::string remote = NamePart(path);
      const bool autobackup = GetVarPoolBool(job->vars, "autobackupf");
      const auto renamed = g_renamedInWindow.find(job->serial);
      const bool movedAlready = renamed != g_renamedInWindow.end() && renamed->second == Long(job, "window");
      std::string reply;
      if (movedAlready || AskFT(RenameRequest(job), reply)) {
        // Done only when the server holds the whole file under its name;
        // otherwise the upload starts again from its first byte.
        m4area* ask = FTRequestBody(ftFileSize, 2);
        ROSendStrm(ask, H(remote));
        ROSendInt(ask, autobackup ? 1 : 0);
        if (AskFT(ask, reply)) {
          mem_reader in;
          in.set(reply.data(), int32_t(reply.size()), 0);
          const bool ok = (in.get_int() & 0xFF) != 0;
          const uint64_t stored = in.get_uint64();
          if (in.complete() && ok && stored == size) {
            finished = true;
            g_renamedInWindow.erase(job->serial);
            JobLog("Remote backup upload of " + path + " done: " + std::to_string(size) + " bytes");
          } else {
            JobLog("Remote backup upload of " + path + " was not stored whole, sending it again");
            PutVarPoolULong64(job->vars, "bytes_verified", 0);
            PutVarPoolBool(job->vars, "temp_written", false);
            RewindJob(job);
          }
        }
      }
    }
  }
  if (fd >= 0) close(fd);
  UpdateStatusDisplay();
  return finished;
}

bool PollDownloadBackup(m4job* job, bool* changed) {
  *changed = false;
  if (!FTConnectIfNeeded(job) || !FTLoginIfNeeded(job)) {
    // Stopped, or rewound to go on at its next run: stored either way.
    *changed = true;
    return false;
  }
  *changed = true;
  const std::string name = Var(job, "filename");
  if (name.empty() || !DownloadNameOk(name)) {
    job->status = kJobFailed;
    return false;
  }
  F4CreateDirHierarchyC(kBackupFolder);
  if (U64(job, "total_size") == kJobUnknownSize) {
    m4area* ask = FTRequestBody(ftFileSize, 2);
    ROSendStrm(ask, H(name));
    ROSendInt(ask, GetVarPoolBool(job->vars, "autobackupf") ? 1 : 0);
    std::string reply;
    if (!AskFT(ask, reply)) return false;
    mem_reader in;
    in.set(reply.data(), int32_t(reply.size()), 0);
    const bool ok = (in.get_int() & 0xFF) != 0;
    const uint64_t size = in.get_uint64();
    if (!ok || !in.complete()) return false;
    PutVarPoolULong64(job->vars, "total_size", size);
  }
  const uint64_t total = U64(job, "total_size");
  if (U64(job, "bytes_received") >= total) {
    const std::string temp = DownloadTemp(job), target = std::string(kBackupFolder) + name;
    if (total == 0) {
      const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
    }
    if (F4MoveC(temp.c_str(), target.c_str()) != 0) {
      JobLog("Remote backup download: could not move " + temp + " to " + target);
      return false;
    }
    JobLog(JobText(23178) + " " + target);
    return true;
  }
  RequestDownloadChunks(job);
  return false;
}

void UpdateStatusDisplay() {
  const int64_t now = int64_t(MillisecondsSinceStart());
  if (now < g_lastStatusUpdate + 6000) return;
  g_lastStatusUpdate = now;
  UpdateNamedWindow("JobStatusClass");
}

bool ListRemoteFiles(std::vector<std::pair<std::string, uint64_t>>& files, int* error) {
  *error = 0;
  if (!FTConnectIfNeeded(nullptr)) {
    *error = 23170;
    return false;
  }
  if (!FTLoginIfNeeded(nullptr)) {
    *error = 23171;
    return false;
  }
  std::string reply;
  if (!AskFT(FTRequestBody(ftListFiles, 1), reply)) return false;
  mem_reader in;
  in.set(reply.data(), int32_t(reply.size()), 0);
  for (;;) {
    hstring name;
    in.get_string(name);
    if (!in.complete() || name.length() <= 0) break;
    const uint64_t size = in.get_uint64();
    if (!in.complete()) break;
    files.emplace_back(std::string(name.data(), size_t(name.length())), size);
  }
  return true;
}

std::string RemoteFileRowText(const std::string& name, uint64_t size) {
  const uint64_t tenths = size / 102400;
  return name + " " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "MB";
}

void DisplayRemoteFiles(int wn) {
  if (GetThreadSendLevel() != 0 || Wst().modalLoop) return;
  std::vector<std::pair<std::string, uint64_t>> files;
  int error = 0;
  if (!ListRemoteFiles(files, &error)) {
    if (error != 0) Error0(error);
    return;
  }
  if (!WindowDesc(wn)) return;
  LM4DelAllRows(wn);
  for (const auto& [name, size] : files) LSetStrm(wn, 0, H(RemoteFileRowText(name, size)), H(name), 0);
  LM4Update(wn);
}

void DownloadRemoteFile(int wn) {
  unsigned char text[256], tag[256];
  int16_t flag = 0;
  GetSelectedSLData(wn, text, tag, &flag);
  const std::string name(reinterpret_cast<const char*>(tag + 1), tag[0]);
  if (name.empty()) return;
  if (CompanyProgMode(GetThreadCompno(), 0) == 3 && SafeFTName(name)) {
    const std::string target = std::string(kBackupFolder) + name, temp = target + ".tempdownload";
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
      if (OSM4YesNo(JobText(23175).c_str()) != kAnswerYes) return;
      (void)F4DeleteC(target.c_str());
    }
    if (lstat(temp.c_str(), &st) == 0) {
      Error1(23175, (" \"" + temp + "\"").c_str());
      return;
    }
  }
  (void)DoStartBackupDownload(name, false);
}

void RestartSelectedJob(int wn) {
  // The selected row of the rows the window shows (on a client, the
  // server's jobs as it sent them).
  status_row row;
  const int selected = SelList(wn);
  if (selected < 0 || !GetStatusRow(wn, selected, &row) || (row.type != 1 && row.type != 2)) return;
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    (void)SendSmallRequest(mpRestartJob, [&](m4area* body) { ROSendLong(body, row.serial); });
  } else {
    DoRestartSelectedJob(row.serial);
  }
  UpdateStatusRows(wn);
}

void InstallJobSteps() {
  gJobHooks.pollUpload = PollUploadBackup;
  gJobHooks.pollDownload = PollDownloadBackup;
  gJobHooks.remoteBackupsEnabled = RemoteBackupsEnabled;
  gJobHooks.updateStatusDisplay = UpdateStatusDisplay;
}
