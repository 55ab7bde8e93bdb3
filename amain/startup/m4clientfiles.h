// Client files: a client that lacks its start-up object fetches the
// client files from its server's web service into the QOB folder; a
// server names the start-up components it has installed.
//
// Files:
//   "serverip.dat"     server addresses, one a line (host, optionally
//                      ":" port); only the first field of a line counts.
//                      After a list was fetched it holds just the address
//                      that served, without a line end.
//   "clientfiles.dat"  the list: one path a line as the server publishes
//                      it ("qob/..."), optionally followed by a TAB and the
//                      SHA-256 of the file in 64 hex digits. Empty lines
//                      and lines beginning "qob/server" are skipped; a
//                      leading "qob/" (any case) is removed to get the path
//                      inside the QOB folder.
//
// Fetched from "http://" + address + "/install/macosx/clientfiles.txt" and
// "http://" + address + "/install/" + line ("https://" when the address
// names that scheme). Each file is written beside its target with ".tmp"
// appended and renamed only once complete and, with a digest, matching.
// Lines that could leave the QOB folder (".." components, a leading "/",
// "\" or control bytes) are refused.
#pragma once

#include "files/f4name.h"

#include <cstdint>
#include <string>
#include <vector>

class hstring;
struct m4area;

// One usable line of the list.
struct ClientFileEntry {
  std::string line;      // the path as written (used in the address)
  std::string target;    // the path inside the QOB folder
  std::string sha256;    // 64 lower-case hex digits; empty: not given
};

// The usable lines of the list at path; refused lines are logged and left
// out. Empty when the list cannot be read.
std::vector<ClientFileEntry> ReadClientFileList(const std::string& path);
// How many usable lines name a file that the QOB folder lacks; 0 when the
// list cannot be read.
int CountClientFiles(const hstring& path);
// out (size bytes, cleared first) = the first line of the file as a
// length-byte text of at most size - 1 characters. False, with the
// record's server-address-readable flag cleared, when the file cannot be
// opened.
bool ReadServerIPFile(unsigned char* out, const hstring& path, int size);

// What FetchClientFiles ended with.
enum kClientFilesOutcome : int {
  kClientFilesDone = 0,       // nothing to do, or every file fetched
  kClientFilesFailed = 1,     // a file could not be fetched
  kClientFilesNoAddress = 2,  // no "serverip.dat" anywhere
  kClientFilesNoList = 3,     // no address gave the list
  kClientFilesEmpty = 4,      // nothing missing: the list is deleted
};
// The download without ending the process.
kClientFilesOutcome FetchClientFiles();
// The download as start-up runs it: the outcomes that end the process do
// so (status -1 without address or list, an orderly exit for an empty
// list). True when done, false when a file failed.
bool DownloadClientFiles();
// Whether this run is a client that should fetch its files: not a server
// nor a tool run, and a server address file exists in the QOB or working
// folder.
bool IsClientToFetchFiles();

// Fetches url to target through target + ".tmp": the target appears only
// when complete and, with a digest, matching. A server answering 503 is
// asked again after busyPauseUs until the busy limit has passed; a quit
// request cancels. False with *why on failure.
bool FetchClientFile(const std::string& url, const std::string& target, const std::string& sha256, int busyPauseUs,
                     std::string* why);
// "http://" + address, unless the address names its scheme ("https://").
std::string ServerBase(const std::string& address);

// How long a server answering 503 ("busy") is waited for, in ms.
void SetClientFileBusyLimit(int ms);

// A server's reply to the component request: each component name once, as
// a wire string (32-bit big-endian length, the bytes, a zero pad byte when
// the length is odd), in the order the QOB folder listing yields them.
void Do_GetComponents(m4area* reply);
