// A clone's copy of its master: the text backup of the master's database
// (157 starts it, 159 reads it in chunks) and the journal after it (158).
// Answered at reception on connections without a session; each request
// proves the clone's right with the connection's challenge answered with
// the clone password.
//
// Bodies and replies (wire writers of wire/c4writers; frozen):
//   157 version (16); challenge answer. Reply: version 3 and later the
//       file name (string); version 4 and later then status (16: 0
//       started, 1 refused, 2 busy) and message (string).
//   159 version (16); position (64); version 3 and later the file name
//       (string); challenge answer. Reply: finished (boolean); version 4
//       and later the chunk's MD5 (32 upper-case hex digits, length-byte
//       string); the chunk (handle, at most 350,000 bytes).
//   158 version (16); sequence (64 from version 4, else 32 widened with
//       its sign); challenge answer. Reply: the journal entries after the
//       sequence (a count, then the entries; records/m4jtools.h).
//
// The backup holds the whole database in clear: it is written in a folder
// of the server's own ("tmp/clonetb/", mode 0700) as a file of mode 0600;
// a poll reads only the file the last start made, and the file is deleted
// once its last chunk was read, or 24 hours after it was made. A new start
// first deletes what earlier runs left there (the hidden file of a backup
// whose writer was killed, backups no clone took up again). Refusals
// of 158 and 159 (cloning off, version below 2, wrong challenge, another
// file) close the connection unanswered; 157 answers them with status 1.
//
// The backup is written on the script-job worker when the backup plan
// ("LocalBackupPlan" of "BackupSettingsBlock") is above 2, else within
// the request. While it is written (the clone text-backup mark below is
// set) a second start answers status 2 and a poll is
// never finished: the file appears under its name only once complete, so
// until then a poll answers a null chunk. A job that ended without a file
// refuses the polls of it.
//
// Main thread only (the backup's job excepted).
#pragma once

#include <cstdint>
#include <string>

#include "base/m4thread.h"

struct m4area;
struct mem_reader;

constexpr int32_t kCloneChunkBytes = 350000;
constexpr const char* kCloneBackupFolder = "tmp/clonetb/";

bool IsCloneBackupRequest(int16_t type);
// The clone text-backup mark: set by a clone's start request while the
// backup it started is written, cleared by that backup's job when it ends
// (on whichever thread it ran).
bool CloneBackupMark();
void SetCloneBackupMark(bool on);
// Writes the reply body; false when nothing is answered (the connection
// was closed).
bool DoCloneBackupRequest(int16_t type, socket_ref socket, mem_reader& in, m4area* out);
// Guessing the clone password: refused answers count toward the guessing
// limit of the client port's logins (users/u4loginlimit.h) under one name
// for all clones: an address is barred after its limit of refusals, and
// once the name is over its wide limit an address the clone never
// answered from gets one try per bar, so guesses spread over many
// addresses come no faster. A barred address's clone requests are closed
// unanswered (logged). CloneAnswerChecked notes the outcome of one check;
// CloneGuessBlocked says whether the address is shut out now.
void CloneAnswerChecked(const std::string& peer, bool accepted);
bool CloneGuessBlocked(const std::string& peer);
// Forgets the refusals (tests).
void ForgetCloneRefusals();
// The path of the pending clone backup ("" none), and forgetting it with
// its file (tests).
std::string PendingCloneBackupPath();
void ForgetCloneBackup();
