#include "impex/i4transfile.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "files/f4log.h"
#include "impex/i4attach.h"
#include "impex/i4filetransfer.h"
#include "defs/d8usererr.h"
#include "winmgr/w4close.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// Segments of the idle download and blocks of the synchronous upload kept
// outstanding at once: the transfer does not wait a round trip per block.
constexpr size_t kSegmentsInFlight = 8;
constexpr size_t kUploadBlocksInFlight = 8;

// A segment asked for and not yet taken: where it goes and how long it is.
struct AskedSegment {
  PipelinedRequest* request = nullptr;
  int64_t position = 0;
  int32_t length = 0;
};

// Positions are 64-bit here; the block request's offset on the wire is
// 32-bit, so a download whose end lies past it is refused at its start.
struct IdleDownload {
  int fd = -1;
  std::string local;
  int64_t position = 0;  // the bytes written, from the file's start
  int64_t asked = 0;     // the bytes asked for (position and the segments in flight)
  int64_t remoteOffset = 0;
  int64_t size = 0;
  std::deque<AskedSegment> inFlight;
};
IdleDownload g_download;

// Takes the answers of the segments still in flight (dropped): every
// request asked for is answered or given up before the download goes.
void DropSegmentsInFlight() {
  std::vector<char> scratch;
  for (const AskedSegment& segment : g_download.inFlight) {
    scratch.resize(size_t(segment.length));
    (void)FinishGetTransBlock(segment.request, scratch.data(), segment.length);
  }
  g_download.inFlight.clear();
}

int32_t GetLE(const unsigned char* at) {
  return int32_t(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24);
}

int Start(const std::string& localPath, const std::string& remoteName, int64_t size, int64_t offset) {
  if (size < 0 || offset < 0 || offset + size > INT32_MAX) {
    const std::string line = "Download of " + remoteName + " refused: " + std::to_string(size) +
                             " bytes reach past the 2 GiB the transfer's offsets reach";
    LogCText(line.c_str(), kVerbSilent, nullptr);
    return -1;
  }
  DropSegmentsInFlight();
  if (g_download.fd >= 0) close(g_download.fd);
  g_download = IdleDownload();
  const int fd = OpenDownloadTarget(localPath);
  if (fd < 0) return errno ? errno : -1;
  g_download.fd = fd;
  g_download.local = localPath;
  g_download.size = size;
  g_download.remoteOffset = offset;
  return 0;
}

void End(bool complete) {
  DropSegmentsInFlight();
  if (g_download.fd >= 0) close(g_download.fd);
  if (!complete) unlink(g_download.local.c_str());
  g_download = IdleDownload();
}

}  // namespace

int GetTransFile(const std::string& localPath, const std::string& remoteName, bool plain) {
  unsigned char header[16];
  if (GetTransBlock(remoteName, header, 0, 16, plain) != 0) return -1;
  const int32_t size = GetLE(header + 8);
  if (size < 0 || uint32_t(size) > kAttachMaxPart) {
    const std::string line = "Attachment: " + remoteName + " seems corrupt, skipping";
    LogCText(line.c_str(), kVerbSilent, nullptr);
    return -1;
  }
  return Start(localPath, remoteName, size, 16);
}

int16_t ServerFileSize(const std::string& remoteName, int32_t* size, int timeoutMs) {
  m4area* body = NewM4Area();
  hstring name, languages;
  name.copy_data(remoteName.data(), int(remoteName.size() > 255 ? 255 : remoteName.size()));
  languages.copyc("");
  ROSendStrm(body, name);
  ROSendStrm(body, languages);
  handle_dummy_struct* reply = nullptr;
  const int usual = RequestTimeoutMs();
  if (timeoutMs > usual) SetRequestTimeoutMs(timeoutMs);
  const int16_t sent = SendM4MessageStatus(mpGetFileBinSize, body, &reply);
  if (timeoutMs > usual) SetRequestTimeoutMs(usual);
  FreeM4Area(body);
  int code = 0;
  int16_t status = -1;
  *size = 0;
  if (EvaluateM4Status(sent, &code) && reply) {
    mem_reader in;
    in.set(reply, m4blocksize(reply), 0);
    status = in.get_int();
    *size = in.get_long();
    if (!in.complete()) status = -1;
  }
  if (reply) m4free(reply);
  if (status == 0 && *size < 1) status = -1;
  return status;
}

bool FetchServerFileInto(const std::string& remoteName, int32_t size, int fd,
                         void (*progress)(int64_t done, int64_t total, void* context), void* context,
                         std::string* why) {
  std::vector<char> block(static_cast<size_t>(kTransFileSegment));
  for (int64_t at = 0; at < size;) {
    const int32_t length = int32_t(std::min<int64_t>(kTransFileSegment, size - at));
    const int16_t status = GetTransBlock(remoteName, block.data(), int32_t(at), length, true);
    if (status != 0) {
      *why = "the server's block at " + std::to_string(at) + " did not come (status " + std::to_string(status) + ")";
      return false;
    }
    for (int32_t written = 0; written < length;) {
      const ssize_t n = pwrite(fd, block.data() + written, size_t(length - written), off_t(at + written));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *why = std::string("the file could not be written: ") + std::strerror(n < 0 ? errno : ENOSPC);
        return false;
      }
      written += int32_t(n);
    }
    at += length;
    if (progress) progress(at, size, context);
  }
  return true;
}

int GetTransFileStartBin(const std::string& localPath, const std::string& remoteName) {
  int32_t size = 0;
  if (ServerFileSize(remoteName, &size) != 0) return -1;
  return Start(localPath, remoteName, size, 0);
}

bool GetTransFileSeg(const std::string& remoteName, bool plain) {
  if (g_download.fd < 0) return true;
  if (g_download.position < g_download.size) {
    // The next segments are asked for before this call's segment is taken,
    // so the server sends them while this one is written.
    while (g_download.inFlight.size() < kSegmentsInFlight && g_download.asked < g_download.size) {
      const int64_t left = g_download.size - g_download.asked;
      AskedSegment segment;
      segment.position = g_download.asked;
      segment.length = int32_t(std::min<int64_t>(left, kTransFileSegment));
      segment.request =
          StartGetTransBlock(remoteName, int32_t(g_download.remoteOffset + segment.position), segment.length, plain);
      if (!segment.request) break;  // not over the socket path: asked for below, one at a time
      g_download.inFlight.push_back(segment);
      g_download.asked += segment.length;
    }
    const int64_t left = g_download.size - g_download.position;
    int32_t length = int32_t(std::min<int64_t>(left, kTransFileSegment));
    std::vector<char> buffer;
    bool ok;
    if (!g_download.inFlight.empty()) {
      const AskedSegment segment = g_download.inFlight.front();
      g_download.inFlight.pop_front();
      length = segment.length;
      buffer.resize(size_t(length));
      ok = FinishGetTransBlock(segment.request, buffer.data(), length) == 0;
    } else {
      buffer.resize(size_t(length));
      ok = GetTransBlock(remoteName, buffer.data(), int32_t(g_download.remoteOffset + g_download.position), length,
                         plain) == 0;
      g_download.asked = g_download.position + length;
    }
    if (ok) ok = pwrite(g_download.fd, buffer.data(), buffer.size(), off_t(g_download.position)) == length;
    if (!ok) {
      const std::string line =
          "Download of " + remoteName + " broke off at byte " + std::to_string(g_download.position);
      LogCText(line.c_str(), kVerbSilent, nullptr);
      End(false);
      return true;
    }
    g_download.position += length;
  }
  if (g_download.position < g_download.size) return false;
  End(true);
  return true;
}

bool TransFileRunning() { return g_download.fd >= 0; }

namespace {
bool g_uploadRunning = false;
}  // namespace

bool SyncUploadRunning() { return g_uploadRunning; }

int32_t SendTrans2File(const std::string& localPath, const std::string& name) {
  const int fd = open(localPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kAttachMaxPart) {
    if (fd >= 0) close(fd);
    const std::string line = "Upload of " + localPath + ": the file cannot be read or is too large";
    LogCText(line.c_str(), kVerbSilent, nullptr);
    return -1;
  }
  g_uploadRunning = true;
  const int32_t n = int32_t(st.st_size);
  const int64_t total = int64_t(n) + 16;
  auto word = [](int32_t value) {
    unsigned char bytes[4];
    for (int i = 0; i < 4; i++) bytes[i] = uint8_t(uint32_t(value) >> (8 * i));
    return std::vector<unsigned char>(bytes, bytes + 4);
  };
  int32_t result = -1;
  // The first block creates the file: a name in use is told apart.
  const int16_t first = SendTransBlock(name, word(0).data(), 0, 4, true);
  if (first == -9999) {
    Error1(kNameInUseMessage, name.c_str());
  } else if (first != 0) {
    Error0(kUploadRefusedMessage);
  } else {
    // Every later block counts too: a file the server holds only in part
    // is removed there, and the upload fails.
    bool ok = SendTransBlock(name, word(0).data(), 4, 4, false) == 0 &&
              SendTransBlock(name, word(n).data(), 8, 4, false) == 0 &&
              SendTransBlock(name, word(-1).data(), 12, 4, false) == 0;
    // The blocks go out without waiting for each answer (each request
    // keeps its own copy of the block): up to kUploadBlocksInFlight are
    // outstanding, and every answer is checked.
    std::vector<char> buffer(kUploadBlock);
    std::deque<PipelinedRequest*> inFlight;
    auto takeOldest = [&] {
      PipelinedRequest* request = inFlight.front();
      inFlight.pop_front();
      if (FinishTransBlock(request) != 0) ok = false;
    };
    for (int32_t at = 0; ok && at < n;) {
      FileTransWait(uint64_t(16 + at), uint64_t(total), 0);
      const int32_t want = n - at < kUploadBlock ? n - at : kUploadBlock;
      if (pread(fd, buffer.data(), size_t(want), off_t(at)) != want) {
        ok = false;
        break;
      }
      if (PipelinedRequest* request = StartTransBlock(name, buffer.data(), uint64_t(16 + at), want)) {
        inFlight.push_back(request);
        if (inFlight.size() >= kUploadBlocksInFlight) takeOldest();
      } else {
        ok = SendTransBlock(name, buffer.data(), uint64_t(16 + at), want, false) == 0;
      }
      at += want;
    }
    while (!inFlight.empty()) takeOldest();
    if (ok) {
      result = AttachSizeKB(total);
    } else {
      const std::string line = "Upload of " + localPath + " as " + name + " failed; the server's copy is removed";
      LogCText(line.c_str(), kVerbSilent, nullptr);
      (void)SendDeleteAttachFile(name);
    }
  }
  close(fd);
  EndFileTransfer();
  g_uploadRunning = false;
  return result;
}

int OpenDownloadTarget(const std::string& path) {
  if (path.compare(0, 4, "tmp/") != 0) return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  (void)unlink(path.c_str());
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

std::string MakeTmpFileName(const std::string& name) {
  // Cut first, on a UTF-8 character boundary, so that no half character
  // ends the name.
  size_t cut = std::min(name.size(), size_t(200));
  if (cut < name.size())
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) cut--;
  std::string file = name.substr(0, cut);
  for (char& c : file) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) c = '_';
  }
  // A leading "." would make a hidden file, or "." and ".." folders.
  if (file.empty() || file[0] == '.') file = file.empty() ? "_" : "_" + file.substr(1);
  return "tmp/" + file;
}
