#include "sync/y4jobs.h"

#include <sys/stat.h>

#include <cctype>
#include <deque>

#include "files/f4log.h"
#include "defs/d8strings.h"

namespace {

std::deque<BackupJob> g_jobs;  // newest first
int32_t g_nextSerial = 1;

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

std::string UserText(int n) {
  unsigned char text[256];
  USetStr(text, n);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// One name for a file of the backup folder: no path, no hidden name.
bool BackupNameOk(const std::string& name) {
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

}  // namespace

std::string GetJobTypeName(int16_t type) {
  return type == kJobUpload ? "upload backup" : type == kJobDownload ? "download backup" : "unknown";
}

int32_t GetJobPercent(const BackupJob& job) {
  if (job.type != kJobUpload && job.type != kJobDownload) return 0;
  if (int64_t(job.totalSize) < 1) return 0;
  return int32_t(job.bytesDone * 100 / job.totalSize);
}

std::vector<JobStatusRow> DoCreateStatusRows() {
  std::vector<JobStatusRow> rows;
  for (const BackupJob& job : g_jobs) {
    JobStatusRow r;
    r.type = job.type;
    r.serial = job.serial;
    r.status = job.status;
    r.fileName = (job.type == kJobUpload || job.type == kJobDownload) ? job.fileName : "unknown";
    if (job.status == kJobRunning) r.statusText = UserText(23190);
    else if (job.status == kJobDone) r.statusText = UserText(23191);
    else if (job.status == kJobFailed) r.statusText = UserText(23192) + " " + job.errorDesc;
    r.percent = GetJobPercent(job);
    rows.push_back(std::move(r));
  }
  return rows;
}

void DoRestartSelectedJob(int32_t serial) {
  for (BackupJob& job : g_jobs) {
    if (job.serial != serial || job.status == kJobRunning) continue;
    job.chunksOut = 0;
    job.bytesAsked = job.bytesDone;
    job.status = kJobRunning;
  }
}

bool DoStartBackupDownload(const std::string& fileName, bool autoBackup) {
  if (!BackupNameOk(fileName)) {
    Log("backup download refused: \"" + fileName.substr(0, 60) + "\" is not a file name of the backup folder");
    return false;
  }
  struct stat st;
  if (lstat((std::string(kBackupFolder) + fileName).c_str(), &st) == 0) {
    Log("backup download: " + fileName + " exists already (user message 23177)");
    return false;
  }
  BackupJob job;
  job.serial = g_nextSerial++;
  job.type = kJobDownload;
  job.fileName = fileName;
  job.autoBackup = autoBackup;
  g_jobs.push_front(std::move(job));
  return true;
}

std::vector<BackupJob> BackupJobs() { return {g_jobs.begin(), g_jobs.end()}; }

void ClearBackupJobs() { g_jobs.clear(); }
