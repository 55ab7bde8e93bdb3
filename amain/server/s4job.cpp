#include "server/s4job.h"

#include <cstdint>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8strings.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "vm/m4areas.h"
#include "wire/c4memreader.h"
#include "wire/c4pools.h"

m4job* m4job::g_job_head = nullptr;
std::mutex m4job::g_job_mutex;
JobHooks gJobHooks;

namespace {

int32_t g_memorySerial = 1;  // jobs without the register

FileDesc2* JobRegister() { return gdefsp ? NameToVc(gdefsp, "M4JobVc") : nullptr; }

std::string JobUserText(int n) {
  unsigned char text[256];
  USetStr(text, n);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

std::string JobVarText(m4job* job, const char* name) {
  hstring text;
  GetVarPoolString(job->vars, name, text);
  return text.data() ? std::string(text.data(), size_t(text.length())) : std::string();
}

void LinkJob(m4job* job) {
  std::lock_guard<std::mutex> lock(m4job::g_job_mutex);
  job->next = m4job::g_job_head;
  m4job::g_job_head = job;
}

// Stores the job's fields and variables into its record.
void FillJobRecord(m4job* job) {
  record& r = *job->rec;
  r.set_long("SerNr", job->serial);
  r.set_integer("Type", job->type);
  r.set_integer("Status", job->status);
  m4area* area = NewM4Area();
  ROSendVarpool(area, job->vars);
  handle_dummy_struct* h = M4AreaToHandle(area);
  FreeM4Area(area);
  if (h) r.set_blob_no_dup("SoftVars", h);
}

// Reads the stored jobs in serial order from the first.
template <class Visit>
void ForEachStoredJob(FileDesc2* reg, Visit visit) {
  // Each read asks for the first serial number above the last one seen.
  int32_t from = 0;
  for (;;) {
    record r(reg);
    m4_NewPost(reg, r.get_dpr());
    r.set_long("SerNr", from);
    int32_t recid = -1, position = -1;
    if (!m4_ReadFirstLPMain(reg, r.get_dpr(), 1, kIxNearest, &recid, &position)) return;
    const int32_t serial = r.get_long("SerNr");
    if (serial < from || serial == INT32_MAX) return;
    visit(r);
    from = serial + 1;
  }
}

int32_t NextJobSerial(FileDesc2* reg) {
  int32_t last = 0;
  ForEachStoredJob(reg, [&](const record& r) {
    if (r.get_long("SerNr") > last) last = r.get_long("SerNr");
  });
  return last + 1;
}

void StoreJob(m4job* job) {
  if (!job->update_in_db()) LogCText("Background job could not be stored", kVerbSilent, nullptr);
}

}  // namespace

m4job::m4job(int16_t jobType) : type(jobType), status(kJobRunning), vars(NewVarPool()) {
  if (FileDesc2* reg = JobRegister()) {
    rec = new record(reg);
    m4_NewPost(reg, rec->get_dpr());
    // The serial number the register's numbering offers; past every
    // stored job when that one is taken.
    serial = rec->get_long("SerNr");
    if (serial <= 0) serial = NextJobSerial(reg);
    FillJobRecord(this);
    m4_DBHold();
    if (!RecordInsert(reg, rec->get_dpr())) {
      serial = NextJobSerial(reg);
      FillJobRecord(this);
      if (!RecordInsert(reg, rec->get_dpr())) serial = -1;
    }
    (void)m4_DBFlush();
  }
  if (serial <= 0) serial = g_memorySerial++;
  LinkJob(this);
}

m4job::m4job(const record& stored) : vars(NewVarPool()) {
  rec = new record(stored);
  serial = rec->get_long("SerNr");
  type = rec->get_integer("Type");
  status = rec->get_integer("Status");
  if (handle_dummy_struct* h = rec->get_blob("SoftVars")) {
    mem_reader in;
    in.set(h, m4blocksize(h), 0);
    (void)in.get_varpool(vars, 0);
    m4free(h);
  }
  LinkJob(this);
}

m4job::~m4job() {
  {
    std::lock_guard<std::mutex> lock(g_job_mutex);
    for (m4job** at = &g_job_head; *at; at = &(*at)->next)
      if (*at == this) {
        *at = next;
        break;
      }
  }
  delete rec;
  FreeVarPool(&vars);
}

bool m4job::update_in_db() {
  if (!rec) return true;
  FillJobRecord(this);
  return m4_RecordStore(rec->get_fnr(), rec->get_dpr(), true);
}

void m4job::restart() {
  if (type == kJobUpload) {
    PutVarPoolLong(vars, "chunks_out", 0);
    PutVarPoolULong64(vars, "bytes_sent", GetVarPoolULong64(vars, "bytes_verified"));
  } else if (type == kJobDownload) {
    PutVarPoolLong(vars, "chunks_requested", 0);
    PutVarPoolULong64(vars, "bytes_requested", GetVarPoolULong64(vars, "bytes_received"));
  }
  status = kJobRunning;
}

std::string GetJobTypeName(int16_t type) {
  return type == kJobUpload ? "upload backup" : type == kJobDownload ? "download backup" : "unknown";
}

int32_t GetJobPercent(const m4job* job) {
  if (job->type != kJobUpload && job->type != kJobDownload) return 0;
  const uint64_t total = GetVarPoolULong64(job->vars, "total_size");
  if (int64_t(total) < 1) return 0;
  const uint64_t done = GetVarPoolULong64(job->vars, job->type == kJobUpload ? "bytes_verified" : "bytes_received");
  return int32_t(done * 100 / total);
}

std::vector<JobStatusRow> DoCreateStatusRows() {
  std::vector<JobStatusRow> rows;
  for (m4job* job = m4job::g_job_head; job; job = job->next) {
    JobStatusRow r;
    r.type = job->type;
    r.serial = job->serial;
    r.status = job->status;
    r.fileName = (job->type == kJobUpload || job->type == kJobDownload) ? JobVarText(job, "filename") : "unknown";
    if (job->status == kJobRunning) r.statusText = JobUserText(23190);
    else if (job->status == kJobDone) r.statusText = JobUserText(23191);
    else if (job->status == kJobFailed) r.statusText = JobUserText(23192) + " " + JobVarText(job, "error_desc");
    r.percent = GetJobPercent(job);
    rows.push_back(std::move(r));
  }
  return rows;
}

int32_t DoCountStatusRows(const std::vector<JobStatusRow>& rows) { return int32_t(rows.size()); }

bool DoGetStatusRow(const std::vector<JobStatusRow>& rows, int32_t n, JobStatusRow* out) {
  if (n < 0 || n >= int32_t(rows.size())) return false;
  *out = rows[size_t(n)];
  return true;
}

// Where a restarted job goes on: the bytes confirmed before it stopped.
void LogJobGoesOn(m4job* job) {
  const bool up = job->type == kJobUpload;
  const std::string line = "Background job " + std::to_string(job->serial) + " (" + GetJobTypeName(job->type) +
                           " of " + JobVarText(job, "filename") + ") goes on from byte " +
                           std::to_string(GetVarPoolULong64(job->vars, up ? "bytes_verified" : "bytes_received"));
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

void DoRestartSelectedJob(int32_t serial) {
  for (m4job* job = m4job::g_job_head; job; job = job->next) {
    if (job->serial != serial || job->status == kJobRunning) continue;
    job->restart();
    StoreJob(job);
    LogJobGoesOn(job);
    gJobHooks.pollSoon();
  }
}

void InitJobs() {
  FileDesc2* reg = JobRegister();
  if (!reg) return;
  m4_DBHold();
  std::vector<record> unfinished;
  ForEachStoredJob(reg, [&](const record& r) {
    const int16_t status = r.get_integer("Status");
    if (status != kJobDone && status <= kJobFailed) unfinished.push_back(r);
  });
  // Oldest first, so that the list keeps newest first.
  for (const record& stored : unfinished) {
    auto* job = new m4job(stored);
    job->restart();
    StoreJob(job);
    LogJobGoesOn(job);
  }
  (void)m4_DBFlush();
}

void PollAllJobs() {
  bool held = false;
  for (m4job* job = m4job::g_job_head; job;) {
    m4job* next = job->next;
    if (job->status != kJobFailed) {
      bool changed = false, finished = false;
      if (job->type == kJobDownload && gJobHooks.pollDownload) finished = gJobHooks.pollDownload(job, &changed);
      else if (job->type == kJobUpload && gJobHooks.pollUpload) finished = gJobHooks.pollUpload(job, &changed);
      // A step may wait for an answer, during which a callback may have
      // changed the list: walk on from the job's current successor.
      next = job->next;
      if (finished || changed) {
        if (!held && job->rec) {
          m4_DBHold();
          held = true;
        }
        if (finished) job->status = kJobDone;
        StoreJob(job);
        if (finished) delete job;
      }
    }
    job = next;
  }
  if (held) (void)m4_DBFlush();
  gJobHooks.updateStatusDisplay();
}

std::vector<BackupJobView> BackupJobs() {
  std::vector<BackupJobView> out;
  for (m4job* job = m4job::g_job_head; job; job = job->next) {
    BackupJobView b;
    b.serial = job->serial;
    b.type = job->type;
    b.status = job->status;
    b.fileName = JobVarText(job, "filename");
    b.autoBackup = GetVarPoolBool(job->vars, "autobackupf");
    b.errorDesc = JobVarText(job, "error_desc");
    b.totalSize = GetVarPoolULong64(job->vars, "total_size");
    const bool up = job->type == kJobUpload;
    b.bytesDone = GetVarPoolULong64(job->vars, up ? "bytes_verified" : "bytes_received");
    b.bytesAsked = GetVarPoolULong64(job->vars, up ? "bytes_sent" : "bytes_requested");
    b.chunksOut = GetVarPoolLong(job->vars, up ? "chunks_out" : "chunks_requested");
    out.push_back(std::move(b));
  }
  return out;
}

void ClearBackupJobs() {
  while (m4job::g_job_head) delete m4job::g_job_head;
}
