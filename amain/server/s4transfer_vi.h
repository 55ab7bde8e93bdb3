// The version-independent file transfers, answered at reception on
// connections without a session: uploads and downloads between servers
// keyed by a transfer session (171 block, 172 end, 173 block read, 174
// size) and the clone's folder listing and file reading (162, 163).
//
// A transfer session is opened by a script of the receiving server; its
// identifier is 160 random bits written as 40 upper-case hexadecimal
// digits in five groups of eight joined by "-". At most 25 are open; one
// unused for an hour ends. Uploads go to "tmp/" and the identifier;
// downloads read a path under the working folder (the checks of
// server/s4transfer.h, as for a logged-in session). Clone requests need
// cloning on and the connection's challenge answered with the clone
// password; a refused clone request closes the connection unanswered.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4thread.h"

struct m4area;
struct mem_reader;

constexpr int kMaxTransferSessions = 25;
constexpr int64_t kTransferSessionIdleMs = 3600000;

// A new session whose completion routine is prefix + "FileTransferCompleted";
// false (id empty) when 25 are open.
bool AllocateFileTransferSession(std::string* id, const std::string& prefix);
// Ends the session; nothing when there is none.
void RemoveFileTransferSession(const std::string& id);
int FileTransferSessionCount();
// Ends sessions unused since now - kTransferSessionIdleMs.
void ExpireFileTransferSessions(int64_t nowMs);

// The largest part of a file a clone reads at once (163).
constexpr int32_t kCloneFilePartBytes = 399000;
// Whether a path of a clone's file copy ("./" and the folders and name)
// stays behind: the master's own files, logs, journals, text backups,
// script objects, temporary, attachment and backup folders (the fixed
// skip list). Both sides test it: the master neither lists nor sends such
// a path, the clone never asks for one.
bool CloneSkipsPath(const std::string& path);

bool IsServerTransferRequest(int16_t type);
// Writes the reply body of the request; false when nothing is answered
// (172, or a clone request refused: its connection is closed).
bool DoServerTransferRequest(int16_t type, socket_ref socket, mem_reader& in, m4area* out);
