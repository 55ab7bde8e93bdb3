// The idle download: one server file fetched into a local file a segment
// (192 KiB) per call. A plain file is sized by request 89 and read from
// its first byte; an attachment-format file is sized by its 16-byte header
// and read behind it. Blocks come by request 50 (impex/i4filetransfer.h).
// One download at a time; main thread only.
#pragma once

#include <cstdint>
#include <string>

constexpr int kTransFileSegment = 196608;
// The block of a synchronous upload: large enough that the requests'
// own cost is small beside the bytes, well within the 1 MiB a block may
// carry.
constexpr int32_t kUploadBlock = 262144;
// The user message of an upload the server refused.
constexpr int kUploadRefusedMessage = 1298;

// Starts the download of an attachment-format file (plain: the name is a
// server path, else an attachment name). 0 when the local file was made,
// -1 when the server refused the header, else the creation error.
int GetTransFile(const std::string& localPath, const std::string& remoteName, bool plain);
// Starts the download of a plain file; 0, -1 (refused, or an empty file)
// or the creation error.
int GetTransFileStartBin(const std::string& localPath, const std::string& remoteName);
// Fetches the next segment: true when the file is complete. A refused
// segment ends the download and removes the local file (logged); the
// result is true then too, and the file is not there.
bool GetTransFileSeg(const std::string& remoteName, bool plain);
// Uploads the local file as the server's attachment file name while the
// caller waits (request 2030: the header's words, then blocks of 32 KiB):
// the size in KB (header included) or -1. A name in use shows message
// 1384, another refusal of the first block 1298; a later block refused or
// unanswered fails the upload and the server's partial file is removed
// (logged).
int32_t SendTrans2File(const std::string& localPath, const std::string& name);
// The size of a plain server file by request 89, asked with the request
// time-out raised to timeoutMs when that is longer than the usual one (the
// server answers it after the run queued before it, a long export say):
// 0 and *size, else the server's status (-1 also for an empty file or no
// answer).
int16_t ServerFileSize(const std::string& remoteName, int32_t* size, int timeoutMs = 0);
// Fetches the plain server file whole into fd (at its start) while the
// caller waits, a block of kTransFileSegment at a time; progress (when
// given) is told the bytes taken and the total after each block. False
// with *why when a block was refused or did not come, or a write failed.
bool FetchServerFileInto(const std::string& remoteName, int32_t size, int fd,
                         void (*progress)(int64_t done, int64_t total, void* context), void* context,
                         std::string* why);
// True while SendTrans2File runs.
bool SyncUploadRunning();
// True while a download is started and not ended.
bool TransFileRunning();
// "tmp/" and the name cut to 200 bytes on a character boundary, with
// every "/", "\", NUL and control byte and a leading "." turned into
// "_" (an empty name gives "_"): always a plain file directly in tmp/.
std::string MakeTmpFileName(const std::string& name);
// Opens a download's local file for writing (mode 0644, never
// executable). A file under "tmp/" is made new: whatever stands at the
// path (an older download, a link) is removed first and the file is
// created without following a link, so the bytes land in tmp/ only.
// -1 with errno set on failure.
int OpenDownloadTarget(const std::string& path);
