// Background jobs: long transfers of backup files to and from a remote
// backup server (upload 1, download 2) that survive restarts. Each job is
// an object of the job list (newest first) and a record of "M4JobVc"
// ("SerNr", "Type", "Status", "SoftVars": the job's variables in their
// wire form), stored whenever a step changes it; at every start the
// unfinished ones come back running from their last confirmed position.
// Status: 1 running (or waiting), 2 done, 3 failed. Without the register
// a job lives in memory only.
//
// The transfer steps belong to the remote-backup layer, which registers
// them in gJobHooks at start-up. Main thread only (the list's links also
// take the job mutex).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class record;
struct VarPool;

enum kJobType : int16_t { kJobUpload = 1, kJobDownload = 2 };
enum kJobStatus : int16_t { kJobRunning = 1, kJobDone = 2, kJobFailed = 3 };

class m4job {
 public:
  // A new job: a new "M4JobVc" record (its serial number assigned by the
  // insert), status 1, no variables yet; linked at the head of the list.
  explicit m4job(int16_t type);
  // A job from its stored record; linked at the head of the list.
  explicit m4job(const record& stored);
  ~m4job();
  m4job(const m4job&) = delete;
  m4job& operator=(const m4job&) = delete;

  // Writes serial number, type, status and the variables into the record
  // and stores it; false when it could not be stored.
  bool update_in_db();
  // Back to the last confirmed position: an upload's "chunks_out" 0 and
  // "bytes_sent" its "bytes_verified", a download's "chunks_requested" 0
  // and "bytes_requested" its "bytes_received"; status 1. Not stored here.
  void restart();

  m4job* next = nullptr;
  int32_t serial = -1;
  int16_t type = 0;
  int16_t status = kJobRunning;
  record* rec = nullptr;     // owned; null without the register
  VarPool* vars = nullptr;   // owned

  static m4job* g_job_head;
  static std::mutex g_job_mutex;
};

// What the remote-backup layer lends the job poll.
struct JobHooks {
  // One step of a job: true when it finished; *changed when its variables
  // changed.
  bool (*pollUpload)(m4job* job, bool* changed) = nullptr;
  bool (*pollDownload)(m4job* job, bool* changed) = nullptr;
  // Whether remote backups are configured for the current company.
  bool (*remoteBackupsEnabled)() = [] { return false; };
  // Refreshes the job status window (throttled).
  void (*updateStatusDisplay)() = [] {};
  // Has the jobs polled at the next idle pass rather than at the next
  // second, and that pass run at the run loop's next pass rather than at
  // the idle timer's next tick: a job just made, taken up or restarted
  // starts at once, and one whose last bytes were confirmed is finished at
  // once.
  void (*pollSoon)() = [] {};
};
extern JobHooks gJobHooks;

// A status row as the job window shows it.
struct JobStatusRow {
  int16_t type = 0;
  int32_t serial = 0;
  int16_t status = 0;
  std::string fileName;    // "unknown" for an unknown type
  std::string statusText;  // user texts 23190, 23191, 23192 + " " + the error
  int32_t percent = 0;
};

// What a job holds, as tests and the status window read it.
struct BackupJobView {
  int32_t serial = 0;
  int16_t type = kJobDownload;
  int16_t status = kJobRunning;
  std::string fileName;
  bool autoBackup = false;
  std::string errorDesc;
  uint64_t totalSize = ~uint64_t(0);
  uint64_t bytesDone = 0;   // verified (upload) or received (download)
  uint64_t bytesAsked = 0;  // sent (upload) or requested (download)
  int32_t chunksOut = 0;
};

// "upload backup", "download backup", else "unknown".
std::string GetJobTypeName(int16_t type);
// done * 100 / total in whole numbers; 0 for an unknown or empty size.
int32_t GetJobPercent(const m4job* job);
// One row per job, newest first.
std::vector<JobStatusRow> DoCreateStatusRows();
int32_t DoCountStatusRows(const std::vector<JobStatusRow>& rows);
bool DoGetStatusRow(const std::vector<JobStatusRow>& rows, int32_t n, JobStatusRow* out);
// Logs where a restarted job goes on from (its confirmed bytes).
void LogJobGoesOn(m4job* job);
// Restarts the job unless it runs; nothing for an unknown serial number.
void DoRestartSelectedJob(int32_t serial);
// Reads the stored jobs once the database is open: every unfinished one
// comes back running from its last confirmed position.
void InitJobs();
// One step over every job not failed; finished jobs are stored as done
// and leave the list.
void PollAllJobs();
std::vector<BackupJobView> BackupJobs();
// Frees every job of the list (their records stay).
void ClearBackupJobs();
