// The actions behind the larger built-in idle tasks: the backup check, log
// rotation, the database flush of the delayed-flush mode and the hand-over
// of the backup-folder thinning. InstallIdleActions puts them (and the
// small built-in actions) into the scheduler's action table.
#pragma once

#include <vector>

#include "base/hstring.h"

void InstallIdleActions();

// The names (without folder) of the entries of "Backup/" ending ".TXT" in
// any case, in directory order.
std::vector<hstring> GetBackupFiles();
// The backup check: today's text backup when it is missing, and at most
// ten complete timed backups kept.
void CheckBackup();

// Log rotation: a log of 50,000,000 bytes or more is renamed (under the
// log mutex, so no line is lost or torn) to "old_logs/" name "." YYYYMMDD
// "-" n and compressed on a worker thread to the same name with ".bz2"
// (written as ".bz2.tmp" and renamed when complete); the plain file is
// deleted only then. A "cloning.log" whose last line ends with "finished
// with cloning" is left whole.
void RotateLogIfNeeded(const char* name);
// Rotates every log of the program in order.
void RotateLogs();
// The compressors still running.
int RunningLogCompressors();
// Compresses the file into target (bzip2, level 9) through target + ".tmp"
// and deletes the source when done; false (source kept) on failure.
bool CompressLogFile(const hstring& source, const hstring& target);

// The flush of the delayed-flush mode.
void FlushDbIfNeeded();
