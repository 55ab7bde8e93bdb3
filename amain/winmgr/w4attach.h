// Saved reports: a screen report stored as a file (and as an attachment)
// that shows as a screen report again when opened.
//
// The file (numbers big-endian): version (32-bit, 1), N (32-bit, the
// length of the criteria part), N bytes of the criteria record ("RcVc")
// as one text-backup record with two line ends, then to the end the
// report-object stream of the screen output.
#pragma once

#include <functional>
#include <string>

class record;

// The saved-report bytes of a criteria text and a report-object stream.
std::string MakeSavedReport(const std::string& criteria, const std::string& stream);
// Shows a saved report file on the screen and deletes the file, whether or
// not it could be read. The criteria record (a fresh "RcVc" read from the
// criteria part, its "Media" 6) goes to *criteria when given. A file whose
// N is negative or reaches past the file's end shows nothing (logged).
// True when the stream was replayed.
bool ShowDownloadedReport(const std::string& path, record* criteria = nullptr);

// Attaches the file to the owner of the window's archive (a window of
// access level 0, 1 or 9 only): the archive is refilled and its mother's
// attachment state and link buttons refreshed. Without a path the open-file
// dialog asks for one (nothing happens when it is cancelled, or in a web
// client's process, which shows no dialog). A file that cannot be read shows
// error 1665; a local company under mixed-mode sync error 25751. True when
// attached.
bool AttachFile(int wn, const char* path);

// The pending download the user-interface idle tick drives, one at a time
// (main thread only): requested, started, guarded against re-entry, shown
// as a saved report when it arrives; the local file to write (empty:
// nothing pending) and the server file to fetch. openAfter is a file to
// open with the desktop when the next download finishes.
struct PendingDownloadState {
  bool request = false;
  bool inProgress = false;
  bool guard = false;
  bool showAsReport = false;
  std::string localPath;
  std::string remoteName;
  std::string openAfter;
};
PendingDownloadState& PendingDownload();
// Sets the pending download: the server file remoteName into the local
// file localPath, driven by the idle tick (or a caller's own steps of
// IdleFileTransfer); it does not wait.
void RequestDownloadFile(const std::string& localPath, const std::string& remoteName);
// One step of the pending download: start it (as an attachment-format file,
// or a plain file with binary), else fetch its next segment; a finished
// file is shown as a report when asked, and the open-after name opened.
void IdleFileTransfer(bool binary);

// Stores report window report's criteria and screen output as a saved-report
// attachment ("RepMark" 1, named by the window's title) of the target
// window's record, or of its archive owner for master and archive windows.
// True when the attachment was stored.
bool LinkReportToWindow(int report, int target);
// Visits the attachments window wn's record links to, in link order,
// until visit answers false.
void ForEachWindowAttachment(int wn, const std::function<bool(record& attachment)>& visit);
// Opens the first sound attachment (".WAV", ".AU", ".AMR") the window's
// record links to (a sound-tool window: its mother's record).
void PlayAttachedSound(int wn);
// Step the picture of the window's attachment display (control kind 52)
// back (not below 0) or forward.
void DoPrevAttach(int wn);
void DoNextAttach(int wn);
// The bytes (the caller frees them) of the attachment a mail or letter
// window shows, by attachment id or content id; fileName receives its name.
// Null when there is none.
struct handle_dummy_struct;
struct m4_uuid_t;
class hstring;
handle_dummy_struct* GetAttachmentToWindow(int wn, const m4_uuid_t& id, const hstring& contentId, hstring& fileName);
