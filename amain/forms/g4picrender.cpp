#include "forms/g4picrender.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/osprocess.h"
#include "base/m4log.h"
#include "base/m4sha256.h"
#include "files/f4tools.h"

extern char** environ;

namespace {

// The most pixels one rendered picture may take (about 48 MiB as RGB).
constexpr double kMaxPixels = 16e6;
// The longest side of a rendered PDF page (it is cut there).
constexpr int kMaxPdfSide = 6000;
// Pictures larger than this are refused before any renderer runs.
constexpr size_t kMaxInput = size_t(64) << 20;
// The lowest resolution a large EPS picture is lowered to.
constexpr int kMinDpi = 18;

uint32_t Le32(const unsigned char* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void Log(const char* what, const std::string& text) {
  LogCText((std::string(what ? what : "Picture") + ": " + text).c_str(), kVerbSilent, nullptr);
}

// A private folder for one rendering, removed with its files.
class RenderFolder {
 public:
  RenderFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarno-picture-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) path_ = name.data();
  }
  // Everything the renderer left there goes with the folder.
  ~RenderFolder() {
    if (path_.empty()) return;
    if (DIR* d = ::opendir(path_.c_str())) {
      while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          ::unlinkat(::dirfd(d), e->d_name, 0);
      ::closedir(d);
    }
    ::rmdir(path_.c_str());
  }
  RenderFolder(const RenderFolder&) = delete;
  RenderFolder& operator=(const RenderFolder&) = delete;
  bool valid() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool WriteAll(const std::string& path, const std::string& head, const void* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (const auto& [bytes, count] : {std::pair{static_cast<const void*>(head.data()), head.size()},
                                     std::pair{data, size}}) {
    const char* p = static_cast<const char*>(bytes);
    for (size_t at = 0; ok && at < count;) {
      const ssize_t n = ::write(fd, p + at, count - at);
      if (n <= 0) ok = false;
      else at += size_t(n);
    }
  }
  return ::close(fd) == 0 && ok;
}

enum class RunResult { kDone, kMissing, kFailed, kTooLong };

// Runs the program (looked up along PATH) in the folder with its output
// to nowhere and waits for it at most seconds; one past its time is killed
// and reaped. The folder is its temporary folder too: ghostscript's safe
// mode lets PostScript write there, and only there.
RunResult RunRenderer(std::vector<std::string> args, const std::string& folder, int seconds) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; e++)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "TEMP=", 5) != 0 && std::strncmp(*e, "TMP=", 4) != 0)
      env.emplace_back(*e);
  for (const char* name : {"TMPDIR=", "TEMP=", "TMP="}) env.push_back(name + folder);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int pid = -1;
  const int err = OSSpawn(argv[0], argv.data(), folder.c_str(), devNull, devNull, devNull, true, &pid, envp.data());
  if (devNull >= 0) ::close(devNull);
  if (err != 0) return err == ENOENT ? RunResult::kMissing : RunResult::kFailed;
  bool ended = false;
  const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int n;
    do n = ::poll(&p, 1, seconds * 1000);
    while (n < 0 && errno == EINTR);
    ended = n > 0;
    ::close(pidfd);
  } else {
    // Without process descriptors: asked again every 10 ms.
    for (int waited = 0; waited < seconds * 100 && !ended; waited++) {
      siginfo_t info{};
      if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) ended = true;
      else ::usleep(10000);
    }
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    OSWaitChild(pid, nullptr);
    return RunResult::kTooLong;
  }
  int status = 0;
  if (!OSWaitChild(pid, &status)) return RunResult::kFailed;
  return status == 0 ? RunResult::kDone : RunResult::kFailed;
}

// Parses four numbers from the text after "%%BoundingBox:" to the end of
// its line.
bool BoxNumbers(std::string_view line, EpsBox* box) {
  std::string text(line.substr(0, std::min<size_t>(line.find_first_of("\r\n"), 255)));
  double v[4];
  const char* p = text.c_str();
  for (double& d : v) {
    char* end = nullptr;
    d = std::strtod(p, &end);
    if (end == p || !std::isfinite(d)) return false;
    p = end;
  }
  *box = EpsBox{v[0], v[1], v[2], v[3]};
  return true;
}

// Recently rendered pictures by the digest of kind, resolution and data.
struct CachedPng {
  unsigned char key[32];
  std::string png;
  int dpi = 0;
};
constexpr size_t kCacheEntries = 8;
std::mutex gCacheMutex;
std::deque<CachedPng> gCache;

void CacheKey(PictureSource kind, int dpi, const void* data, size_t size, unsigned char key[32]) {
  M4SHA256Ctx digest;
  const int head[2] = {int(kind), dpi};
  digest.update(head, sizeof head);
  digest.update(data, size);
  digest.final(key);
}

bool Cached(const unsigned char key[32], std::string* png, int* dpi) {
  std::lock_guard<std::mutex> lock(gCacheMutex);
  for (const CachedPng& c : gCache)
    if (std::memcmp(c.key, key, 32) == 0) {
      *png = c.png;
      if (dpi) *dpi = c.dpi;
      return true;
    }
  return false;
}

void Keep(const unsigned char key[32], const std::string& png, int dpi) {
  std::lock_guard<std::mutex> lock(gCacheMutex);
  if (gCache.size() >= kCacheEntries) gCache.pop_front();
  CachedPng c;
  std::memcpy(c.key, key, 32);
  c.png = png;
  c.dpi = dpi;
  gCache.push_back(std::move(c));
}

const char* const kProgram[] = {"gs", "pdftoppm", "convert"};
const char* const kPackage[] = {"ghostscript", "poppler-utils", "imagemagick"};

}  // namespace

std::string_view EpsPostScript(const void* data, size_t size) {
  const auto* b = static_cast<const unsigned char*>(data);
  if (!b || size < 4) return {};
  if (size >= 30 && b[0] == 0xC5 && b[1] == 0xD0 && b[2] == 0xD3 && b[3] == 0xC6) {
    const uint32_t at = Le32(b + 4), length = Le32(b + 8);
    if (at < 30 || at > size || length > size - at) return {};
    return EpsPostScript(b + at, length);
  }
  if (std::memcmp(b, "%!PS", 4) != 0) return {};
  const std::string_view text(reinterpret_cast<const char*>(b), size);
  const std::string_view first = text.substr(0, std::min<size_t>(text.find_first_of("\r\n"), 80));
  return first.find("EPSF") != std::string_view::npos ? text : std::string_view();
}

bool LooksLikeEps(const void* data, size_t size) { return !EpsPostScript(data, size).empty(); }

bool EpsBoundingBox(const void* data, size_t size, EpsBox* box) {
  const std::string_view ps = EpsPostScript(data, size);
  constexpr std::string_view kKey = "%%BoundingBox:";
  for (size_t at = ps.find(kKey); at != std::string_view::npos; at = ps.find(kKey, at + kKey.size()))
    if (BoxNumbers(ps.substr(at + kKey.size()), box)) return true;
  return false;
}

bool RenderPicturePng(PictureSource kind, const void* data, size_t size, int dpi, int seconds, const char* what,
                      std::string* png, int* dpiUsed) {
  png->clear();
  if (!data || size == 0) return false;
  if (size > kMaxInput) {
    Log(what, "a picture of " + std::to_string(size) + " bytes is too large: not drawn");
    return false;
  }
  dpi = std::clamp(dpi, kMinDpi, 1200);
  std::string_view input(static_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (kind == PictureSource::kEps) {
    // Only sound EPS reaches ghostscript: its header and a bounding box
    // of some size.
    EpsBox box;
    input = EpsPostScript(data, size);
    if (input.empty() || !EpsBoundingBox(data, size, &box) || !(box.width() > 0) || !(box.height() > 0) ||
        box.width() > 14400 || box.height() > 14400) {
      Log(what, "an EPS picture without its header or a sound bounding box is refused: not drawn");
      return false;
    }
    const double pixels = box.width() * box.height() * dpi * dpi / (72.0 * 72.0);
    if (pixels > kMaxPixels) dpi = std::max(kMinDpi, int(dpi * std::sqrt(kMaxPixels / pixels)));
  }
  unsigned char key[32];
  CacheKey(kind, dpi, input.data(), input.size(), key);
  if (Cached(key, png, dpiUsed)) return true;

  RenderFolder folder;
  if (!folder.valid()) {
    Log(what, "no temporary folder for a picture: not drawn");
    return false;
  }
  static const char* const kInput[] = {"picture.eps", "picture.pdf", "picture.pict"};
  const std::string in = folder.file(kInput[int(kind)]);
  const std::string out = folder.file("page.png");
  // The PICT reader wants the file's 512-byte header in front.
  const std::string head = kind == PictureSource::kPict ? std::string(512, '\0') : std::string();
  if (!WriteAll(in, head, input.data(), input.size())) {
    Log(what, "a picture could not be written for its renderer: not drawn");
    return false;
  }
  const std::string r = std::to_string(dpi);
  switch (kind) {
    case PictureSource::kEps:
      args = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-dTextAlphaBits=4",
              "-dGraphicsAlphaBits=4", "-dFirstPage=1", "-dLastPage=1", "-sDEVICE=png16m", "-r" + r,
              "-sOutputFile=" + out, in};
      break;
    case PictureSource::kPdf:
      args = {"pdftoppm", "-png", "-r", r, "-f", "1", "-l", "1", "-W", std::to_string(kMaxPdfSide), "-H",
              std::to_string(kMaxPdfSide), "-singlefile", in, out.substr(0, out.size() - 4)};
      break;
    case PictureSource::kPict:
      // The coder is named, so the data cannot choose another reader.
      args = {"convert", "-limit", "width", "8000", "-limit", "height", "8000", "-limit", "area", "16MP",
              "-limit", "memory", "256MiB", "pict:" + in, "png:" + out};
      break;
  }
  const int k = int(kind);
  switch (RunRenderer(args, folder.path(), seconds)) {
    case RunResult::kDone: break;
    case RunResult::kMissing:
      Log(what, std::string("a picture needs ") + kProgram[k] + " (" + kPackage[k] + "): not drawn");
      return false;
    case RunResult::kTooLong: Log(what, "a picture took too long to render: not drawn"); return false;
    case RunResult::kFailed: Log(what, "a picture did not render: not drawn"); return false;
  }
  if (!ReadFileBytes(out, png, true) || png->size() < 8 || std::memcmp(png->data(), "\x89PNG", 4) != 0) {
    png->clear();
    Log(what, "a picture did not render: not drawn");
    return false;
  }
  if (dpiUsed) *dpiUsed = dpi;
  Keep(key, *png, dpi);
  return true;
}
