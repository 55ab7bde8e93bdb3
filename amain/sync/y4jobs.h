// Backup transfer jobs: the client side of remote backups. An upload job
// sends a local backup file to the backup server in chunks of 9900 bytes
// under "<name>.tempupload" and moves it to its name once every byte is
// confirmed; a download job fetches a remote file in chunks into
// "Downloads/<name>.tempdownload" and moves it to "Downloads/<name>". At
// most 40 chunks of a job are in flight; a job advances only over chunks
// confirmed in order, so it always restarts from its last confirmed byte.
//
// Remote backups are on when "RemoteBackupsf" of "BackupSettingsBlock" is
// set; its "RemoteBackupsUser" and "RemoteBackupsPassword" log in, and the
// script routine "FindService" names the server of "REMOTE_BACKUPS".
// One file-transfer connection (kind 30) serves every job.
//
// Main thread only: steps run from the "POLLJOBS" idle task, replies from
// the main event queue.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/s4job.h"

// The folder downloads land in, under the working folder.
constexpr const char* kBackupFolder = "Downloads/";
// A chunk's length field is 32-bit and the server takes chunks up to
// kFTChunkMax: 256 KiB chunks cost a request (and a reply on the main
// thread) per 256 KiB, not per 9,900 bytes.
constexpr int32_t kFTChunkBytes = 262144;
constexpr int32_t kFTChunksInFlight = 40;

bool RemoteBackupsEnabled();
// The connection to the backup server, opened when missing; a job given
// is marked failed when it cannot be made, and when it was lost the job
// goes on from its confirmed bytes at its next run.
bool FTConnectIfNeeded(m4job* job);
// The connection logged in (once per connection).
bool FTLoginIfNeeded(m4job* job);
// An upload job for the file.
void StartBackupUpload(const std::string& path, bool autobackup);
// A download job for the file: refused (false, logged) when the name is
// not one plain file name or "Downloads/<name>" is there already.
bool DoStartBackupDownload(const std::string& fileName, bool autoBackup);
bool PollUploadBackup(m4job* job, bool* changed);
bool PollDownloadBackup(m4job* job, bool* changed);
// Refreshes the job status window at most every 6000 ms.
void UpdateStatusDisplay();
// The remote files for the window: name and size per file; false when the
// server could not be reached or refused the login.
bool ListRemoteFiles(std::vector<std::pair<std::string, uint64_t>>& files, int* error);
// A remote file's row in the remote backups window: the name, a blank and
// the size in units of 102400 bytes with one decimal (truncated), "MB".
std::string RemoteFileRowText(const std::string& name, uint64_t size);
// The remote backups window ("RemoteBackupsSClass", "RemoteInIClass"):
// fills window wn's string list with the server's files (name and size;
// the row's data is the name). Nothing happens inside a client/server
// send or while a window runs modally; no connection or a refused login
// shows its message and leaves the list as it was.
void DisplayRemoteFiles(int wn);
// Starts a download job for the file of the selected row of window wn.
// In a client of a remote server an existing "Downloads/" file is
// replaced only when the user agrees, and an unfinished download of the
// same name blocks a new one.
void DownloadRemoteFile(int wn);
// Registers the job steps with the job poll (start-up).
// Tool "ToolRestartJob" of the job status window: restarts the job of the
// selected row unless it runs (on a client, by asking its server), then
// shows the rows again.
void RestartSelectedJob(int wn);
void InstallJobSteps();
