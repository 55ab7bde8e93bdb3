#include "wire/c4reportobj.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "files/f4log.h"
#include "wire/c4events.h"

namespace {

struct Stream {
  bool complete = false;
  bool cancelled = false;
  socket_ref socket = -1;
  int32_t first = 0;
  int32_t second = 0;
  int32_t sequence = 0;
  int32_t version = 2;  // the stream version its chunks are played with
  std::deque<std::string> chunks;
};

std::vector<Stream>& Queue() {
  static auto* queue = new std::vector<Stream>();
  return *queue;
}

int64_t g_bytes = 0;
int64_t g_cap = 64LL * 1024 * 1024;
int32_t g_nextSequence = 0;
bool g_busy = false;
RepObjRunner g_runner = nullptr;
// The sequence number of the received stream whose chunk plays now.
int32_t g_playing = -1;

void DropChunks(Stream& s) {
  for (const std::string& c : s.chunks) g_bytes -= int64_t(c.size());
  s.chunks.clear();
}

bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

int32_t PlayingReportStream() { return g_playing; }

RepObjRunner SetRepObjRunner(RepObjRunner runner) {
  RepObjRunner previous = g_runner;
  g_runner = runner;
  return previous;
}

void RunRepObjChunk(const void* data, int size, unsigned char* cancelled, int32_t* version) {
  if (cancelled) *cancelled = 0;
  if (g_runner) g_runner(data, size, cancelled, version);
}

void GotRepObj(socket_ref socket, int32_t first, int32_t second, const void* data, int length, int16_t type) {
  const bool last = type == 3;
  Stream* stream = nullptr;
  for (Stream& s : Queue())
    if (s.socket == socket && s.first == first && s.second == second) stream = &s;
  if (!stream) {
    Queue().push_back(Stream{});
    stream = &Queue().back();
    stream->socket = socket;
    stream->first = first;
    stream->second = second;
    stream->sequence = g_nextSequence++;
  }
  stream->complete = last;
  if (stream->cancelled || length <= 0) return;
  if (g_bytes + length > g_cap) {
    char line[120];
    std::snprintf(line, sizeof line, "Report stream %d/%d of socket %d is over the queue's byte cap: cancelled",
                  int(first), int(second), int(socket));
    LogCText(line, kVerbSilent, nullptr);
    stream->cancelled = true;
    DropChunks(*stream);
    return;
  }
  stream->chunks.emplace_back(static_cast<const char*>(data), size_t(length));
  g_bytes += length;
}

bool CheckROqh() {
  if (GetThreadSendLevel() != 0 || Queue().empty()) return false;
  if (g_busy) return true;
  g_busy = true;
  // Streams play in the order they began; the first one still running
  // plays each chunk as it arrives and holds back the later ones, so that
  // two reports never mix their output on the one print job. A cancelled
  // stream plays nothing and holds nothing back.
  for (size_t i = 0; i < Queue().size(); i++) {
    Stream& s = Queue()[i];
    if (s.cancelled) {
      if (s.complete) {
        DropChunks(s);
        Queue().erase(Queue().begin() + long(i));
        break;
      }
      continue;
    }
    if (!s.chunks.empty()) {
      std::string chunk = std::move(s.chunks.front());
      s.chunks.pop_front();
      g_bytes -= int64_t(chunk.size());
      unsigned char stop = 0;
      int32_t version = s.version;
      const int32_t sequence = s.sequence;
      // Executing may re-enter the event loop: the entry is looked up
      // again afterwards.
      g_playing = sequence;
      if (g_runner) g_runner(chunk.data(), int(chunk.size()), &stop, &version);
      g_playing = -1;
      if (i < Queue().size() && Queue()[i].sequence == sequence) {
        Queue()[i].version = version;
        // A cancelled stream plays no further chunk.
        if (stop) {
          Queue()[i].cancelled = true;
          DropChunks(Queue()[i]);
        }
      }
    }
    if (i < Queue().size() && Queue()[i].complete && Queue()[i].chunks.empty()) {
      Queue().erase(Queue().begin() + long(i));
    }
    break;
  }
  g_busy = false;
  return true;
}

void SetReportQueueByteCap(int64_t bytes) { g_cap = bytes > 0 ? bytes : 64LL * 1024 * 1024; }

void CancelROqhPos(int position) {
  if (position < 0 || size_t(position) >= Queue().size()) return;
  Queue()[size_t(position)].cancelled = true;
  DropChunks(Queue()[size_t(position)]);
}

void CancelROqh(int32_t sequence) {
  for (Stream& s : Queue()) {
    if (s.sequence == sequence) {
      s.cancelled = true;
      DropChunks(s);
    }
  }
}

void DropReportStreamsOfSocket(socket_ref socket) {
  auto& q = Queue();
  for (size_t i = 0; i < q.size();) {
    if (q[i].socket == socket && !q[i].complete) {
      DropChunks(q[i]);
      q.erase(q.begin() + long(i));
    } else {
      i++;
    }
  }
}

int ReportQueueEntries() { return int(Queue().size()); }
bool ReportStreamQueued(int32_t sequence) {
  for (const Stream& s : Queue())
    if (s.sequence == sequence) return true;
  return false;
}
bool ReportChunkReady() {
  for (const Stream& s : Queue()) {
    if (s.cancelled) continue;
    return !s.chunks.empty();
  }
  return false;
}
int64_t ReportQueueBytes() { return g_bytes; }

std::string SafeReportFileName(const char* repname) {
  std::string out;
  for (const char* p = repname ? repname : ""; *p && out.size() < 60; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                      c == '_' || c == '.' || c == '-';
    out.push_back(keep ? char(c) : '_');
  }
  while (!out.empty() && out[0] == '.') out[0] = '_';
  if (out.empty()) out = "report";
  return out;
}

bool ReportObjToFile(const std::string& folder, const char* repname, const void* data, int length, bool last,
                     const std::string& headerText) {
  if ((!data || length <= 0) && !last) return true;
  const std::string name = SafeReportFileName(repname);
  const std::string dir = (folder.empty() ? std::string(".") : folder) + "/tmp";
  (void)mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/tmp_" + name + ".obj";
  bool created = false;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    created = fd >= 0;
  }
  if (fd < 0) {
    LogCText(("ReportObjToFile: cannot open " + path).c_str(), kVerbSilent, nullptr);
    return false;
  }
  bool ok = true;
  if (created) {
    unsigned char head[8] = {0, 0, 0, 1, 0, 0, 0, 0};
    const uint32_t n = uint32_t(headerText.size());
    head[4] = uint8_t(n >> 24);
    head[5] = uint8_t(n >> 16);
    head[6] = uint8_t(n >> 8);
    head[7] = uint8_t(n);
    ok = WriteAll(fd, head, sizeof head) && WriteAll(fd, headerText.data(), headerText.size());
  }
  if (ok && data && length > 0) ok = WriteAll(fd, data, size_t(length));
  close(fd);
  if (!ok) {
    LogCText(("ReportObjToFile: cannot write " + path).c_str(), kVerbSilent, nullptr);
    return false;
  }
  if (last) {
    // rename(2) replaces an older finished file of the same report.
    const std::string final = dir + "/" + name + ".obj";
    if (std::rename(path.c_str(), final.c_str()) != 0) {
      LogCText(("ReportObjToFile: cannot rename to " + final).c_str(), kVerbSilent, nullptr);
      return false;
    }
  }
  return true;
}
