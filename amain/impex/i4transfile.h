// The idle download: one server file fetched into a local file a segment
// (192 KiB) per call. A plain file is sized by request 89 and read from
// its first byte; an attachment-format file is sized by its 16-byte header
// and read behind it. Blocks come by request 50 (impex/i4filetransfer.h).
// One download at a time; main thread only.
#pragma once

#include <string>

constexpr int kTransFileSegment = 196608;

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
// True while a download is started and not ended.
bool TransFileRunning();
// "tmp/" and the name with every "/" and "\" turned into "_".
std::string MakeTmpFileName(const std::string& name);
