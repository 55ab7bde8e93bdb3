#include "impex/i4clientbackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4time.h"
#include "defs/d8lang.h"
#include "defs/d8usererr.h"
#include "files/f4log.h"
#include "impex/i4qslfiles.h"
#include "impex/i4runs.h"
#include "impex/i4transfile.h"
#include "links/l4clientreqs.h"
#include "winmgr/w4wait.h"

namespace {

// How long the size request may wait: it is answered once the server has
// written the whole backup, which for a large database takes long. The
// wait still ends when the connection goes, and the person may quit it.
constexpr int kBackupAnswerMs = 6 * 3600 * 1000;

// The hidden file beside the chosen one that takes the text: removed
// unless it was renamed to the chosen name.
class HiddenBeside {
 public:
  explicit HiddenBeside(const std::string& chosen) : chosen_(chosen) {
    const size_t slash = chosen.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : chosen.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
    unsigned char random[6];
    M4RandomBytes(random, sizeof random);
    char tag[16];
    std::snprintf(tag, sizeof tag, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3], random[4],
                  random[5]);
    path_ = folder + "." + base + "." + tag + ".part";
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) error_ = errno;
  }
  ~HiddenBeside() {
    if (fd_ >= 0) close(fd_);
    if (!renamed_ && error_ == 0) unlink(path_.c_str());
  }
  HiddenBeside(const HiddenBeside&) = delete;
  HiddenBeside& operator=(const HiddenBeside&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }
  const std::string& path() const { return path_; }
  // Every byte on the disk, then the chosen name: false with *why.
  bool Commit(std::string* why) {
    const bool synced = fsync(fd_) == 0;
    const int syncError = errno;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) {
      *why = std::string("the file could not be written: ") + std::strerror(synced ? errno : syncError);
      return false;
    }
    if (rename(path_.c_str(), chosen_.c_str()) != 0) {
      *why = chosen_ + ": " + std::strerror(errno);
      return false;
    }
    renamed_ = true;
    return true;
  }

 private:
  std::string chosen_;
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  bool renamed_ = false;
};

std::string WaitMessage(const std::string& chosen) {
  hstring text;
  HSetStr(text, kBackupWritingMessage);
  text.catc(chosen.c_str());
  char message[256];
  text.topstr(message, 255);
  return std::string(message, 1 + size_t(static_cast<unsigned char>(message[0])));
}

// The wait window's second line: the kilobytes taken of the whole.
void ShowTaken(int64_t done, int64_t total, void* context) {
  const std::string& message = *static_cast<const std::string*>(context);
  hstring line;
  line.copyc((std::to_string(done / 1024) + " KB of " + std::to_string(total / 1024) + " KB").c_str());
  DisplayMovWait(message.c_str(), 0, line);
}

void TellNotWritten(const std::string& why) {
  EndWait();
  LogCText(("Text backup at the server: no backup was written: " + why).c_str(), kVerbSilent, nullptr);
  Error1(kBackupNotWrittenMessage, why.c_str());
}

}  // namespace

std::string ServerBackupName(const std::string& chosen) {
  const size_t slash = chosen.rfind('/');
  std::string name = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
  if (name.size() > 200) name.resize(200);
  for (size_t i = 0; i < name.size(); i++) {
    const char c = name[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || (c == '.' && i > 0);
    if (!ok) name[i] = '_';
  }
  return name.empty() ? "backup.txt" : name;
}

bool RunClientTextBackup(record& spec, const std::string& chosen) {
  if (chosen.empty()) {
    TellNotWritten("no file was chosen for it");
    return false;
  }
  // The folder is tried before the server is asked: a file that cannot be
  // made here costs the server no backup.
  HiddenBeside hidden(chosen);
  if (hidden.fd() < 0) {
    TellNotWritten(chosen + ": " + std::strerror(hidden.error()));
    return false;
  }
  const std::string name = ServerBackupName(chosen);
  std::string message = WaitMessage(chosen);
  DisplayMovWait(message.c_str(), 0, hstring());
  hstring file;
  file.copyc(name.c_str());
  if (!ReqExport(spec, file)) {
    TellNotWritten("the request did not reach the server");
    return false;
  }
  // The server serves the size after the backup it was asked for first:
  // it is there once the server wrote it whole, else (refused, or it
  // could not be written) not at all.
  const std::string remote = std::string(kExportFolder) + name;
  int32_t size = 0;
  const int16_t status = ServerFileSize(remote, &size, kBackupAnswerMs);
  if (status != 0) {
    TellNotWritten("the server did not write it (status " + std::to_string(status) + "; the server's log says why)");
    return false;
  }
  std::string why;
  if (!FetchServerFileInto(remote, size, hidden.fd(), ShowTaken, &message, &why)) {
    TellNotWritten(why);
    return false;
  }
  if (!IsFullBackupFile(hidden.path())) {
    TellNotWritten("the text that came from the server is not a complete backup");
    return false;
  }
  if (!hidden.Commit(&why)) {
    TellNotWritten(why);
    return false;
  }
  EndWait();
  LogCText(("Text backup at the server: " + remote + " (" + std::to_string(size) + " bytes) written to " + chosen)
               .c_str(),
           kVerbSilent, nullptr);
  unsigned char shown[256];
  HstrOf(chosen).topstr(reinterpret_cast<char*>(shown), 255);
  Checkmark1(kBackupWrittenMessage, shown);
  return true;
}
