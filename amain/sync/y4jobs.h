// Background jobs: long transfers of backup files to and from a remote
// backup server (upload 1, download 2), kept in a list, newest first, with
// their status (1 running or waiting, 2 done, 3 failed) and progress.
//
// The transfers themselves come with the remote-backup machinery; until
// then a job only records what it is to do. Jobs are not yet stored in
// "M4JobVc", so they do not survive a restart.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum kJobType : int16_t { kJobUpload = 1, kJobDownload = 2 };
enum kJobStatus : int16_t { kJobRunning = 1, kJobDone = 2, kJobFailed = 3 };

// The folder backups are downloaded into, under the working folder.
constexpr const char* kBackupFolder = "Backup/";

struct BackupJob {
  int32_t serial = 0;
  int16_t type = kJobDownload;
  int16_t status = kJobRunning;
  std::string fileName;
  bool autoBackup = false;
  std::string errorDesc;
  uint64_t totalSize = ~uint64_t(0);  // unknown
  uint64_t bytesDone = 0;             // verified (upload) or received (download)
  uint64_t bytesAsked = 0;            // sent (upload) or requested (download)
  int32_t chunksOut = 0;
};

// A status row as the job window shows it.
struct JobStatusRow {
  int16_t type = 0;
  int32_t serial = 0;
  int16_t status = 0;
  std::string fileName;    // "unknown" for an unknown type
  std::string statusText;  // user texts 23190, 23191, 23192 + " " + the error
  int32_t percent = 0;
};

// "upload backup", "download backup", else "unknown".
std::string GetJobTypeName(int16_t type);
// done * 100 / total in whole numbers; 0 for an unknown or empty size.
int32_t GetJobPercent(const BackupJob& job);
std::vector<JobStatusRow> DoCreateStatusRows();
// Restarts the job unless it runs: the transfer goes on from what was
// confirmed. Nothing for an unknown serial number.
void DoRestartSelectedJob(int32_t serial);
// A download job for the file: refused (false, logged) when the name is
// not one name for the backup folder or the file is there already.
bool DoStartBackupDownload(const std::string& fileName, bool autoBackup);
std::vector<BackupJob> BackupJobs();
void ClearBackupJobs();
