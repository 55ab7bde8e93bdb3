#include "web/h4weblocal.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/m4area.h"
#include "base/m4time.h"
#include "base/m4baseenv.h"
#include "base/m4fds.h"
#include "files/f4filesenv.h"
#include "files/f4log.h"
#include "net/s4socket.h"
#include "client/m4updatecheck.h"
#include "users/m4session.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4valapi.h"
#include "web/h4analyse.h"
#include "web/h4args.h"
#include "vm/m4routines.h"
#include "vm/q4hash.h"
#include "web/h4reply.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return std::string();
  return buffer;
}

// The last file the look-up found on this thread, with its status, for
// the sender of the same request (LastWebFileStatus).
thread_local std::string t_lastFound;
thread_local struct stat t_lastFoundStat {};

// The real place of a folder, kept for a second: a look-up per request
// would resolve it every time.
std::string RealFolder(const std::string& base) {
  struct Kept {
    std::string base, real;
    uint64_t until = 0;
  };
  thread_local Kept kept[4];
  thread_local int next = 0;
  const uint64_t now = MillisecondsSinceStart();
  for (Kept& k : kept)
    if (k.until > now && k.base == base) return k.real;
  const std::string real = RealPath(base);
  if (!real.empty()) {
    kept[next] = Kept{base, real, now + 1000};
    next = (next + 1) % 4;
  }
  return real;
}

// The candidate when it is a regular file whose real place lies inside
// the folder (the folder itself resolved too). A plain name that is no
// symbolic link lies in the folder whatever the folder resolves to.
std::string Contained(const std::string& folder, const std::string& rest) {
  if (folder.empty()) return std::string();
  std::string base = folder;
  if (base.back() != '/') base += '/';
  const std::string candidate = base + rest;
  struct stat st {};
  if (rest.find('/') == std::string::npos && rest != "." && rest != "..") {
    // Nothing there, or a folder or device: no file either way.
    if (lstat(candidate.c_str(), &st) != 0) return std::string();
    if (S_ISREG(st.st_mode)) {
      t_lastFound = candidate;
      t_lastFoundStat = st;
      return candidate;
    }
    if (!S_ISLNK(st.st_mode)) return std::string();
  }
  if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  const std::string realFolder = RealFolder(base);
  const std::string realFile = RealPath(candidate);
  if (realFolder.empty() || realFile.empty()) return std::string();
  if (realFile.compare(0, realFolder.size() + 1, realFolder + "/") != 0) return std::string();
  t_lastFound = candidate;
  t_lastFoundStat = st;
  return candidate;
}

// The look-ups of "webcust/" and "web/" kept for the paths asked for:
// which of the two holds the file (or neither), with the file's status.
// Watches on the folders on the way to each kept path (the working folder
// when "webcust" or "web" is missing) clear them all at any change of a
// name there, and of a file in the file's own folder; the watches' events
// are read before each look-up (once per request inside a request's
// scope, WebRequestLookups), so a file changed, added or removed before a
// request arrived is looked up anew for it. Each thread keeps the entries
// it used for as long as no event came: a look-up found there takes no
// lock. Only plain paths
// (no ".", ".." or empty segment) to a regular file that is no symbolic
// link are kept: the watches would not see a link's target change.
constexpr size_t kLookupEntries = 4096;
constexpr uint32_t kNameEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;
constexpr uint32_t kFileEvents = kNameEvents | IN_MODIFY | IN_CLOSE_WRITE;

struct FolderLookup {
  std::string file;  // empty: in neither folder
  struct stat st {};
  bool custFolder = false;  // "webcust/<path>" is a folder
};

struct FolderLookups {
  std::mutex mutex;
  int notify = -2;  // the watches' descriptor; -2 not made yet, -1 none
  uint64_t generation = 0;
  std::unordered_map<std::string, FolderLookup> kept;
};

FolderLookups& Lookups() {
  static auto* lookups = new FolderLookups();
  return *lookups;
}

// REQUIRES the lookups' mutex. Reads the watches' events; any clears
// every kept look-up.
void DrainLookupEvents(FolderLookups& l) {
  alignas(struct inotify_event) char buffer[4096];
  bool changed = false;
  while (read(l.notify, buffer, sizeof buffer) > 0) changed = true;
  if (!changed) return;
  l.kept.clear();
  l.generation++;
}

// The request scope of this thread: 0 none (the events are read at every
// look-up), 1 in a request whose events are not read yet, 2 read.
thread_local int t_requestEvents = 0;

// This thread's copies of the kept look-ups it used, valid while the
// shared generation is theirs.
struct ThreadLookups {
  uint64_t generation = UINT64_MAX;
  std::unordered_map<std::string, FolderLookup> kept;
};
thread_local ThreadLookups t_lookups;

// This thread's copies made at the generation: emptied when they were made
// at another.
void ThreadLookupsAt(uint64_t generation) {
  if (t_lookups.generation == generation) return;
  t_lookups.kept.clear();
  t_lookups.generation = generation;
}

// The entry of this thread's copies for path; null when it holds none.
const FolderLookup* ThreadLookup(const std::string& path) {
  auto it = t_lookups.kept.find(path);
  return it == t_lookups.kept.end() ? nullptr : &it->second;
}

// Copies an entry kept at this request's generation.
void KeepThreadLookup(const std::string& path, const FolderLookup& entry, uint64_t generation) {
  if (t_requestEvents != 2 || generation != t_lookups.generation) return;
  if (t_lookups.kept.size() >= kLookupEntries) t_lookups.kept.clear();
  t_lookups.kept.emplace(path, entry);
}

// Answers from a kept entry (the sender's status too).
const std::string& AnswerKept(const FolderLookup& entry, bool* custFolder) {
  if (custFolder) *custFolder = entry.custFolder;
  if (!entry.file.empty()) {
    t_lastFound = entry.file;
    t_lastFoundStat = entry.st;
  }
  return entry.file;
}

bool PlainSegments(const std::string& path) {
  size_t from = 0;
  for (;;) {
    const size_t end = path.find('/', from);
    const std::string segment = path.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string::npos) return true;
    from = end + 1;
  }
}

// Watches the folders of root on the way to path: each one that exists,
// the file's own folder for its files too, the working folder when root
// is missing. False when a watch cannot be set.
bool WatchWay(int notify, const char* root, const std::string& path) {
  std::string folder = root;
  size_t from = 0;
  for (;;) {
    const size_t slash = path.find('/', from);
    const uint32_t events = (slash == std::string::npos ? kFileEvents : kNameEvents) | IN_MASK_ADD | IN_ONLYDIR;
    if (inotify_add_watch(notify, folder.c_str(), events) < 0) {
      if (errno != ENOENT && errno != ENOTDIR) return false;
      // Missing: a change of names in the folder above makes it.
      return from > 0 || inotify_add_watch(notify, ".", kNameEvents | IN_MASK_ADD | IN_ONLYDIR) >= 0;
    }
    if (slash == std::string::npos) return true;
    folder += '/';
    folder.append(path, from, slash - from);
    from = slash + 1;
  }
}

// The first of "webcust/<path>" and "web/<path>" that is a regular file
// inside its folder; empty when neither.
std::string LookInFolders(const std::string& path) {
  for (const char* folder : {"webcust", "web"}) {
    const std::string found = Contained(folder, path);
    if (!found.empty()) return found;
  }
  return std::string();
}

// Whether "webcust/<path>" is a folder, looked at now.
bool CustFolderNow(const std::string& path) {
  struct stat st {};
  const std::string dir = "webcust/" + path;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The look-up in "webcust/" and "web/", kept; *custFolder (when given)
// tells whether "webcust/<path>" is a folder.
std::string KeptLookInFolders(const std::string& path, bool* custFolder = nullptr) {
  FolderLookups& l = Lookups();
  // Once this request's events are read, the thread's copies stand on its
  // generation.
  if (t_requestEvents == 2) {
    if (const FolderLookup* entry = ThreadLookup(path)) return AnswerKept(*entry, custFolder);
  }
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    if (l.notify == -2) {
      l.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (l.notify >= 0) l.notify = FixupFD(l.notify);
    }
    if (l.notify < 0) {
      if (custFolder) *custFolder = CustFolderNow(path);
      return LookInFolders(path);
    }
    if (t_requestEvents != 2) DrainLookupEvents(l);
    generation = l.generation;
    if (t_requestEvents == 1) {
      t_requestEvents = 2;
      ThreadLookupsAt(generation);
    }
    auto it = l.kept.find(path);
    if (it != l.kept.end()) {
      KeepThreadLookup(path, it->second, generation);
      return AnswerKept(it->second, custFolder);
    }
  }
  // Watched first, looked up next: a change after the look-up is seen.
  const bool watched = PlainSegments(path) && WatchWay(l.notify, "webcust", path) && WatchWay(l.notify, "web", path);
  const std::string found = LookInFolders(path);
  FolderLookup entry;
  // A file found in "webcust/" is no folder there.
  entry.custFolder = !StartsWith(found, "webcust/") && CustFolderNow(path);
  if (custFolder) *custFolder = entry.custFolder;
  if (!watched) return found;
  if (!found.empty()) {
    if (lstat(found.c_str(), &entry.st) != 0 || !S_ISREG(entry.st.st_mode)) return found;
    entry.file = found;
    // The status the look-up left for the sender stays this one.
    t_lastFound = found;
    t_lastFoundStat = entry.st;
  }
  std::lock_guard<std::mutex> lock(l.mutex);
  DrainLookupEvents(l);
  if (l.generation != generation) return found;
  if (l.kept.size() >= kLookupEntries) l.kept.clear();
  KeepThreadLookup(path, entry, generation);
  l.kept.emplace(path, std::move(entry));
  return found;
}

std::string QobFolder() {
  if (!gbasep) return std::string();
  std::string q = Str(gfilesp->qobFolder);
  if (q.empty()) q = "qob/";
  return q;
}

// The QOB folder without a trailing "/" and a trailing "/qob".
std::string QobParent() {
  std::string q = QobFolder();
  while (!q.empty() && q.back() == '/') q.pop_back();
  if (q == "qob") return ".";
  if (q.size() >= 4 && q.compare(q.size() - 4, 4, "/qob") == 0) q.resize(q.size() - 4);
  return q;
}

bool PathOk(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  for (char c : path)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  return true;
}

}  // namespace

bool IsServerOnlyObject(const std::string& name) {
  std::string base = name;
  const size_t slash = base.rfind('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  for (char& c : base) c = char(std::tolower(static_cast<unsigned char>(c)));
  return base == "server.qob" || base == "serverloc.qob" || base == "tarnomailserver.qob" ||
         base == "tarnomailserverloc.qob";
}

namespace {

// The platform folder the script routine "GetBrowserOperatingSystem" names
// for the browser; empty without the routine or for another answer.
std::string BrowserPlatform() {
  if (!QslRoutineDefined("GetBrowserOperatingSystem")) return std::string();
  std::string answer;
  RunWebWork([&](glExecType* exec) {
    VmRoutine routine{};
    if (!exec || !QslRoutine("GETBROWSEROPERATINGSYSTEM", &routine, nullptr)) return;
    const int32_t before = exec->stackSz;
    Push_cstr("", exec);
    stack_atom* cell = exec->top;
    Push_stackref(cell, exec);
    ExecQsl(&routine, 1000000000);
    if (!LastExecQslFailed() && exec->stackSz > before) {
      hstring text;
      Pop_m4str(text, exec);
      answer = Str(text);
    }
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  });
  static const std::pair<const char*, const char*> kNames[] = {{"iOS", "ios"},         {"Android", "android"},
                                                               {"Windows", "windowsnet"}, {"Windows NT", "windowsnet"},
                                                               {"Linux", "linux"},     {"MacOSX", "macosx"}};
  for (const auto& [name, platform] : kNames)
    if (answer == name) return platform;
  return std::string();
}

// A client package from the "updateclients" folder beside the QOB folder,
// named with the platform's available build; empty when none.
std::string VersionedPackage(const std::string& path) {
  struct stat st {};
  if (stat("updateclients", &st) == 0 && S_ISDIR(st.st_mode)) return std::string();
  const std::string parent = QobParent();
  if (parent.empty() || parent == ".") return std::string();
  const std::string folder = parent + "/updateclients";
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  struct Row {
    const char* ending;
    const char* platform;
    int32_t code;
    const char* extension;
  };
  static const Row kRows[] = {{"/macosx.qa", "macosx", 8, ".qa"},      {"/windows.qa", "windows", 3, ".qa"},
                              {"/windowsnet.qa", "windowsnet", 12, ".qa"}, {"/linux.qa", "linux", 13, ".qa"},
                              {"/quilo.qa", "macosx", 8, ".qa"},       {"/ios.html", "ios", 9, ".html"},
                              {"/android.apk", "android", 10, ".apk"}, {"/windows8.appx", "windows8", 11, ".appx"}};
  const std::string slashed = "/" + path;
  for (const Row& r : kRows) {
    const size_t n = std::strlen(r.ending);
    if (slashed.size() < n || slashed.compare(slashed.size() - n, n, r.ending) != 0) continue;
    int32_t minimum = 0;
    const int32_t build = DoGetClientBuild(&minimum, r.code);
    if (build <= 0) return std::string();
    return Contained(folder, std::string(r.platform) + "." + std::to_string(build) + r.extension);
  }
  return std::string();
}

}  // namespace

WebRequestLookups::WebRequestLookups() : outer_(t_requestEvents) {
  if (outer_ == 0) t_requestEvents = 1;
}

WebRequestLookups::~WebRequestLookups() { t_requestEvents = outer_; }

bool IsWebCustFolder(const std::string& path) {
  if (!PathOk(path)) return CustFolderNow(path);
  bool folder = false;
  KeptLookInFolders(path, &folder);
  return folder;
}

std::string GetWebLocalFileName(const std::string& path, bool installRules) {
  if (!PathOk(path)) return std::string();
  // The web client's files: "web/webclient", else "webclient" beside the
  // QOB folder.
  if (StartsWith(path, "webclient/")) {
    struct stat st {};
    const std::string parent = QobParent();
    if ((stat("web/webclient", &st) != 0 || !S_ISDIR(st.st_mode)) && !parent.empty() && parent != ".") {
      const std::string found = Contained(parent + "/webclient", path.substr(10));
      if (!found.empty()) return found;
    }
  }
  if (StartsWith(path, "updateclients/") || StartsWith(path, "clients/")) {
    const std::string found = VersionedPackage(path);
    if (!found.empty()) return found;
  }
  if (StartsWith(path, "install/qob/")) {
    const std::string rest = path.substr(12);
    if (rest.empty() || IsServerOnlyObject(rest)) return std::string();
    return Contained(QobFolder(), rest);
  }
  if (installRules && (path == "install" || path == "install/")) {
    const std::string platform = BrowserPlatform();
    if (!platform.empty()) return platform;
  }
  if (installRules) {
    for (const char* platform : {"install/macosx", "install/ios", "install/windows", "install/android", "install/linux"}) {
      if (StartsWith(path, platform) && !EndsWithNoCase(path, ".TXT") && !EndsWithNoCase(path, ".QA") &&
          !EndsWithNoCase(path, ".DAT")) {
        // The platform's installer name; the download layer resolves it.
        const std::string name = path.substr(8);
        const std::string first = name.substr(0, name.find('/'));
        static const char* const kPlatforms[] = {"macosx", "ios", "windows", "windowsnet", "windows8", "android", "linux"};
        for (const char* p : kPlatforms)
          if (first == p) return name;
        return std::string();
      }
    }
  }
  {
    const std::string found = KeptLookInFolders(path);
    if (!found.empty()) return found;
  }
  {
    const std::string found = Contained("updateclients", path == "clients/quilo.qa" ? "macosx.qa" : path);
    if (!found.empty()) return found;
  }
  if (StartsWith(path, "clients/")) {
    std::string rest = path.substr(8);
    if (rest == "quilo.qa") rest = "macosx.qa";
    const std::string found = Contained("updateclients", rest);
    if (!found.empty()) return found;
  }
  {
    const std::string rest = StartsWith(path, "downloadupdateclients/") ? path.substr(22) : path;
    const std::string found = Contained("downloadupdateclients", rest);
    if (!found.empty()) return found;
  }
  {
    const std::string parent = QobParent();
    if (parent != "." && !parent.empty()) {
      const std::string found = Contained(parent + "/web", path);
      if (!found.empty()) return found;
    }
  }
  if (gbasep && gbasep->cmd.programFolder[0]) {
    const std::string found = Contained(std::string(gbasep->cmd.programFolder) + "/web", path);
    if (!found.empty()) return found;
  }
  return std::string();
}

int WebFileType(const std::string& path, bool* updating) {
  if (updating) *updating = false;
  if (path == "merrow-soe") return kHttpMerrow;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return kHttpNoExt;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    const char* ext;
    int type;
  };
  static const Row kRows[] = {
      {"HTM", 0}, {"HTML", 0}, {"GIF", 1}, {"JPG", 2}, {"JPE", 2}, {"JPEG", 2}, {"BMP", 2}, {"PNG", 2}, {"CSS", 3},
      {"QSL", 4}, {"WML", 6}, {"WBM", 7}, {"WBP", 7}, {"EXE", 8}, {"BIN", 8}, {"OBJ", 8}, {"QPF", 8}, {"QOB", 8},
      {"QMP", 8}, {"QDI", 8}, {"DAT", 8}, {"SWF", 9}, {"PDF", 10}, {"ZIP", 12}, {"JS", 13}, {"TXT", 14}, {"APK", 15},
  };
  for (const Row& r : kRows) {
    if (ext == r.ext) {
      if (r.type == 4 && updating) {
        std::string name = path.substr(0, path.find('.'));
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        // A native routine says it writes; a compiled script procedure
        // carries its UPDATING mark in the loaded objects. Either one sends
        // the page to the main thread, the one that may write.
        if (const QslRoutineInfo* routine = QslRoutineC(name.c_str())) {
          *updating = routine->updates;
        } else {
          hstring text;
          text.copyc(name.c_str());
          VmRoutine loaded{};
          if (QslRoutine(text, &loaded)) *updating = (loaded.flags & kRoutineUpdatingFlag) != 0;
        }
      }
      return r.type;
    }
  }
  return kHttpNoExt;
}

constexpr off_t kWebSourceCopyMax = 256 * 1024;

namespace {

constexpr off_t kSmallFileMax = 64 * 1024;
constexpr size_t kSmallFileEntries = 512;
constexpr size_t kSmallFileBytes = 16 * 1024 * 1024;

struct SmallFile {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {}, ctime {};
  std::shared_ptr<const std::string> bytes;
};

bool SameStatus(const SmallFile& f, const struct stat& st) {
  return f.dev == st.st_dev && f.ino == st.st_ino && f.size == st.st_size && f.mtime.tv_sec == st.st_mtim.tv_sec &&
         f.mtime.tv_nsec == st.st_mtim.tv_nsec && f.ctime.tv_sec == st.st_ctim.tv_sec &&
         f.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

struct SmallFiles {
  std::mutex mutex;
  std::unordered_map<std::string, SmallFile> files;
  size_t bytes = 0;
};

SmallFiles& Small() {
  static auto* kept = new SmallFiles();
  return *kept;
}

}  // namespace

std::shared_ptr<const std::string> SmallWebFileBytes(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_size > kSmallFileMax || path.empty()) return nullptr;
  SmallFiles& kept = Small();
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    auto it = kept.files.find(path);
    if (it != kept.files.end() && SameStatus(it->second, st)) return it->second.bytes;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto bytes = std::make_shared<std::string>(size_t(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n = pread(fd, bytes->data() + got, bytes->size() - got, off_t(got));
    if (n <= 0) break;
    got += size_t(n);
  }
  // Kept only when the file is still as st says after the read: one
  // changed meanwhile is served as read, not kept.
  struct stat now {};
  const bool whole = got == bytes->size() && fstat(fd, &now) == 0;
  close(fd);
  if (!whole) return nullptr;
  SmallFile entry;
  entry.dev = st.st_dev;
  entry.ino = st.st_ino;
  entry.size = st.st_size;
  entry.mtime = st.st_mtim;
  entry.ctime = st.st_ctim;
  entry.bytes = bytes;
  if (!SameStatus(entry, now)) return bytes;
  std::lock_guard<std::mutex> lock(kept.mutex);
  auto it = kept.files.find(path);
  if (it != kept.files.end()) {
    kept.bytes -= it->second.bytes->size();
    kept.files.erase(it);
  }
  // Full: emptied, and filled again by the files asked for next.
  if (kept.files.size() >= kSmallFileEntries || kept.bytes + bytes->size() > kSmallFileBytes) {
    kept.files.clear();
    kept.bytes = 0;
  }
  kept.bytes += bytes->size();
  kept.files.emplace(path, std::move(entry));
  return bytes;
}

bool OpenWebSource(const std::string& path, WebSource* out) {
  *out = WebSource{};
  const std::string local = GetWebLocalFileName(path, false);
  if (local.empty()) return false;
  struct stat found {};
  if (LastWebFileStatus(local, &found) || stat(local.c_str(), &found) == 0) {
    if (std::shared_ptr<const std::string> bytes = SmallWebFileBytes(local, found)) {
      // Shared with the cache, not copied: the cache never changes an
      // entry's bytes, it only replaces the entry.
      out->kept = std::move(bytes);
      out->size = int64_t(out->kept->size());
      out->modified = found.st_mtim.tv_sec;
      out->data = out->kept->data();
      return true;
    }
  }
  const int fd = open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  out->size = st.st_size;
  out->modified = st.st_mtim.tv_sec;
  if (st.st_size > 0 && st.st_size <= kWebSourceCopyMax) {
    // A small page is read: mapping and unmapping it for each request
    // costs more than the copy (page faults, and an unmap is a TLB flush
    // on every processor that runs a thread of ours).
    out->copy.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < out->copy.size()) {
      const ssize_t n = pread(fd, out->copy.data() + got, out->copy.size() - got, off_t(got));
      if (n <= 0) break;
      got += size_t(n);
    }
    out->copy.resize(got);
    out->size = int64_t(got);
    out->data = out->copy.data();
  } else if (st.st_size > 0) {
    void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      close(fd);
      *out = WebSource{};
      return false;
    }
    out->map = map;
    out->mapSize = st.st_size;
    out->data = static_cast<const char*>(map);
  } else {
    out->data = "";
  }
  close(fd);
  return true;
}

void CloseWebSource(WebSource* source) {
  if (source->map) munmap(source->map, size_t(source->mapSize));
  *source = WebSource{};
}

void WebFileNotFound(socket_ref socket, const std::string& path, bool log, uint8_t* keepAlive, int status) {
  SetThreadWebEncoding(kWebEncoding(0));
  // The request was screened before it was read (its quotes and angle
  // brackets, plain or %-coded, came in as entities): an entity of that
  // screen is shown as it stands, any other ampersand is escaped.
  std::string escaped;
  for (size_t i = 0; i < path.size(); i++) {
    const char c = path[i];
    switch (c) {
      case '&':
        escaped += WebEntityAt(path.data() + i, int(path.size() - i)) ? "&" : "&amp;";
        break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  const std::string page =
      "<HTML><HEAD><TITLE>File not found!</TITLE></HEAD><BODY>File not found! " + escaped + "</BODY></HTML>\r\n";
  m4area* area = nullptr;
  {
    ServerLock lock;
    if (m4socket* s = Slot(socket)) area = s->reply_area;
  }
  if (area) M4AreaSetSize(area, 0);
  SetThreadCurAreaSize(0);
  WebSendContentType(socket, 0, int64_t(page.size()), keepAlive, status, time(nullptr), true);
  if (area) AddToM4Area(area, page.data(), int(page.size()));
  if (log && path != "favicon.ico") LogCText(("Web file not found: " + path).c_str(), kVerbSilent, nullptr);
}

void FixupQAPath(std::string* path, m4_slot_id slot) {
  struct stat st {};
  if (!(stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode))) {
    const std::string local = GetWebLocalFileName(*path, false);
    if (!local.empty()) *path = local;
  }
  if (slot < 0) return;
  const std::string base = SlotBaseQa(slot);
  const std::string filtered = SlotFilteredQa(slot);
  if (!base.empty() && base == *path && !filtered.empty()) *path = filtered;
}

bool LastWebFileStatus(const std::string& path, struct stat* st) {
  if (path.empty() || path != t_lastFound) return false;
  *st = t_lastFoundStat;
  t_lastFound.clear();
  return true;
}
