#include "compiler/q4build.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include <zlib.h>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4exit.h"
#include "base/m4stamp.h"
#include "base/m4thread.h"
#include "base/m4langstate.h"
#include "compiler/q4comp.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"
#include "compiler/q4run.h"
#include "compiler/q4stmt.h"
#include "compiler/q4seams.h"
#include "defs/d8progtype.h"
#include "defs/d8sources.h"
#include "files/f4file.h"
#include "files/f4filesenv.h"
#include "files/f4log.h"
#include "files/f4name.h"
#include "engine/d4fatal.h"
#include "base/m4productcode.h"
#include "vm/m4exec.h"

namespace {

constexpr char kMainObject[] = "qsl.qob";
constexpr char kNewMainObject[] = "qslqob.new";
// The sums of the main object's code parts, written after it: the object
// format has no field for them (its flags word is written 0).
constexpr char kMainObjectSums[] = "qsl.qob.sums";
constexpr char kNewMainObjectSums[] = "qslqobsums.new";

bool g_rebuilding = false;  // main thread only

void log_line(const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  LogText(h, kVerbSilent, nullptr);
}

bool same_date(const int16_t a[7], const int16_t b[7]) {
  for (int i = 0; i < 6; i++)
    if (a[i] != b[i]) return false;
  return true;
}

bool iends_with(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  return strncasecmp(text.c_str() + text.size() - tail.size(), tail.c_str(), tail.size()) == 0;
}

// Writes all bytes to the descriptor; false (with errno set) when a write
// fails.
bool write_all(int fd, const hstring& bytes) {
  const char* p = bytes.data();
  int64_t left = bytes.length();
  while (left > 0) {
    ssize_t n = write(fd, p, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// Writes all bytes to a new file, flushes it to disk; false (logged) on
// any failure, with the partial file removed.
bool write_durably(const char* path, const hstring& bytes) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    log_line(std::string("Could not create '") + path + "': " + std::strerror(errno));
    return false;
  }
  if (!write_all(fd, bytes)) {
    log_line(std::string("Could not write '") + path + "': " + std::strerror(errno));
    close(fd);
    unlink(path);
    return false;
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    log_line(std::string("Could not flush '") + path + "' to disk: " + std::strerror(errno));
    unlink(path);
    return false;
  }
  return true;
}

// Whether the file at path holds exactly bytes: an unchanged main object is
// not written again, so a start that changes nothing writes nothing.
bool file_holds(const char* path, const hstring& bytes) {
  struct stat before;
  if (stat(path, &before) != 0 || !S_ISREG(before.st_mode)) return false;  // a pipe there must not block
  int fd = F4OpenRegular(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool same = fstat(fd, &st) == 0 && st.st_size == bytes.length();
  std::vector<char> data(same ? size_t(bytes.length()) : 0);
  size_t got = 0;
  while (same && got < data.size()) {
    ssize_t n = read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) same = false;
    else got += size_t(n);
  }
  close(fd);
  return same && (data.empty() || std::memcmp(data.data(), bytes.data(), data.size()) == 0);
}

// Flushes the working folder, so that a rename in it is on disk.
void sync_folder() {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

uint32_t part_sum(const unsigned char* body, int32_t size) {
  return uint32_t(crc32(0L, body, uInt(size)));
}

// The sums file, one line per code part: CRC-32 of the body (8 hex
// digits), a blank, the body size, a blank, the source path to the line's
// end.
std::map<std::string, std::pair<int32_t, uint32_t>> read_sums() {
  std::map<std::string, std::pair<int32_t, uint32_t>> out;
  FILE* f = std::fopen(kMainObjectSums, "r");
  if (!f) return out;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    unsigned sum = 0;
    int size = 0, used = 0;
    if (std::sscanf(line, "%8x %d %n", &sum, &size, &used) < 2 || used <= 0) continue;
    std::string path = line + used;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    out[path] = {size, uint32_t(sum)};
  }
  std::fclose(f);
  return out;
}

// The previous object's parts tried for reuse; the search starts after
// the part reused last and wraps around once. A part is reused only when
// it passed the loader's checks (QobNextPart) and its bytes still have the
// sum recorded when it was written: anything else is compiled again.
struct ReuseScan {
  const void* file;
  int64_t size;
  size_t next = 0;
  struct Part {
    QobSrcHdr hdr;
    const unsigned char* body;
  };
  std::vector<Part> parts;
  std::map<std::string, std::pair<int32_t, uint32_t>> sums;

  ReuseScan(const void* f, int64_t s) : file(f), size(s) {
    if (!file) return;
    QobCursor cur;
    QobStart(&cur, file, size);
    QobSrcHdr hdr;
    const unsigned char* body = nullptr;
    while (QobNextPart(&cur, &hdr, &body)) parts.push_back({hdr, body});
    if (cur.damaged) log_line(std::string("The previous main object is damaged, its later parts are compiled again: ") + cur.why);
    sums = read_sums();
  }

  // Appends the stored part of the entry to out when it is unchanged and
  // verifies; its sum goes to partSums.
  bool copy(const QslSourceEntry& e, hstring* out, std::vector<QobPartSum>* partSums) {
    for (size_t k = 0; k < parts.size(); k++) {
      size_t i = (next + k) % parts.size();
      const Part& p = parts[i];
      if (p.hdr.type != kQobCode || e.path != p.hdr.path) continue;
      if (p.hdr.version != kQobVersion || !same_date(p.hdr.date, e.date)) return false;
      uint32_t sum = part_sum(p.body, p.hdr.bodySize);
      auto known = sums.find(e.path);
      if (known == sums.end() || known->second.first != p.hdr.bodySize || known->second.second != sum) {
        log_line("The part of " + e.path + " in the previous main object does not verify; compiling it again");
        return false;
      }
      if (out) {
        AddQobHeaderToHandle2(*out, p.hdr.path, kQobCode, p.hdr.date, p.hdr.bodySize, int16_t(p.hdr.level),
                              p.hdr.flags);
        out->cat_data(reinterpret_cast<const char*>(p.body), p.hdr.bodySize);
      }
      if (partSums) partSums->push_back({p.hdr.path, p.hdr.bodySize, sum});
      next = i + 1;
      return true;
    }
    return false;
  }
};

// Writes the sums of the parts just written, durably, beside the object.
void write_sums(const std::vector<QobPartSum>& sums) {
  hstring text;
  for (const QobPartSum& s : sums) {
    char head[32];
    std::snprintf(head, sizeof head, "%08x %d ", unsigned(s.sum), int(s.size));
    std::string line = head + s.path + "\n";
    text.cat_data(line.data(), int(line.size()));
  }
  if (file_holds(kMainObjectSums, text)) return;  // an unchanged start writes nothing
  if (write_durably(kNewMainObjectSums, text) && std::rename(kNewMainObjectSums, kMainObjectSums) == 0) {
    sync_folder();
  } else {
    unlink(kNewMainObjectSums);
    unlink(kMainObjectSums);  // no sums: nothing is reused next time
  }
}

}  // namespace

bool QslFileDate(const char* path, int16_t date[7]) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  struct tm t;
  localtime_r(&st.st_mtime, &t);
  date[0] = int16_t(t.tm_year + 1900);
  date[1] = int16_t(t.tm_mon + 1);
  date[2] = int16_t(t.tm_mday);
  date[3] = int16_t(t.tm_hour);
  date[4] = int16_t(t.tm_min);
  date[5] = int16_t(t.tm_sec);
  date[6] = -1;
  return true;
}

void FillQslSourceBlock(const std::string& path, std::vector<QslSourceEntry>* list, int depth, int level) {
  if (depth >= 2) return;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* d = readdir(dir)) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      if (QslFileMode(d->d_name) == 2) continue;
      names.push_back(d->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
      std::string sub = path;
      if (sub.empty() || sub.back() != '/') sub += '/';
      FillQslSourceBlock(sub + name, list, depth + 1, level);
    }
    return;
  }
  if (QslFileMode(path.c_str()) == 0) return;
  QslSourceEntry e;
  e.path = path.substr(0, 255);
  for (int16_t& d : e.date) d = 0;
  QslFileDate(e.path.c_str(), e.date);
  e.level = level;
  list->push_back(e);
}

void FillQslSourceHandle(std::vector<QslSourceEntry>* list) {
  int n = SourceFileCount();
  for (int i = 0; i < n; i++) {
    std::string path;
    int level = 0;
    if (SourceFileAt(i, &path, &level)) FillQslSourceBlock(path, list, 0, level);
  }
}

void DoMakeAllQslFiles(const std::vector<QslSourceEntry>& list, hstring* out, const void* previous,
                       int64_t previousSize, glExecType* exec, bool showProgress, std::vector<QobPartSum>* sums) {
  ReuseScan reuse(previous, previousSize);
  int64_t stamp = kNoStamp;
  for (const QslSourceEntry& e : list) {
    int mode = QslFileMode(e.path.c_str());
    if (mode == 0) continue;
    if (mode == 2) {
      MakeQob(e.path.c_str(), e.level, exec);
      continue;
    }
    struct stat st;
    if (stat(e.path.c_str(), &st) != 0) continue;
    int16_t date[7];
    if (!QslFileDate(e.path.c_str(), date)) continue;
    QslSourceEntry now = e;
    std::memcpy(now.date, date, sizeof date);
    if (previous && reuse.copy(now, out, sums)) {
      NoteSourceCompiled(e.path, true);
      continue;
    }
    if (showProgress && check_timeout(stamp, 200)) CompilerHooksNow().showWait(e.path.c_str());
    std::vector<unsigned char> code;
    const bool compiled = Compile_file(e.path.c_str(), &code, exec);
    NoteSourceCompiled(e.path, compiled);
    if (compiled) {
      if (out) {
        AddQobHeaderToHandle2(*out, e.path.c_str(), kQobCode, date, int32_t(code.size()), int16_t(e.level), 0);
        out->cat_data(reinterpret_cast<const char*>(code.data()), int(code.size()));
        if (sums) sums->push_back({e.path, int32_t(code.size()), part_sum(code.data(), int32_t(code.size()))});
      }
    } else {
      std::string text = "Compiling failed 3 " + e.path;
      M4Trace(text.c_str(), nullptr, M4NoType);
    }
  }
}

namespace {

// The main object's bytes into out: every source's part, then the end
// marker (four 0xFF bytes) that closes the object.
void BuildMainObject(const std::vector<QslSourceEntry>& list, hstring* out, const void* previous,
                     int64_t previousSize, glExecType* exec, bool showProgress, std::vector<QobPartSum>* sums) {
  DoMakeAllQslFiles(list, out, previous, previousSize, exec, showProgress, sums);
  static const char kEnd[4] = {'\xFF', '\xFF', '\xFF', '\xFF'};
  out->cat_data(kEnd, 4);
}

}  // namespace

bool MakeAllQslFiles(bool showProgress) {
  glExecType* exec = GetThreadExec();
  std::vector<QslSourceEntry> list;
  if (QobIsLoaded(kMainObject)) {
    g_rebuilding = true;
    UnmapQob(kMainObject);
  }
  const void* previous = nullptr;
  int previousSize = 0;
  handle_dummy_struct* previousSlot = nullptr;
  if (gbasep->sw.rebuildFromQob) {
    hstring name;
    name.copyc(kMainObject);
    previous = MapFileH(name, &previousSlot, &previousSize);
  }
  auto release_previous = [&] {
    if (previous) UnmapFile(previous, &previousSlot);
    previous = nullptr;
  };
  if (gbasep->toolRun && !gbasep->cmd.guiWebClient) {
    // An object-storage tool run calls the installation's routines: the
    // main object is built in memory and loaded from there. Nothing is
    // written into the data folder, where a server may be running.
    FillQslSourceHandle(&list);
    hstring bytes;
    BuildMainObject(list, &bytes, previous, previousSize, exec, false, nullptr);
    release_previous();
    bool loaded = false;
    const int fd = memfd_create(kMainObject, MFD_CLOEXEC);
    if (fd >= 0 && write_all(fd, bytes)) {
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      loaded = MakeQob(path.c_str(), 0, exec);
    }
    // The mapping stays when the descriptor is closed.
    if (fd >= 0) close(fd);
    if (!loaded) log_line("The scripts could not be loaded for this run");
    g_rebuilding = false;
    return loaded;
  }
  if (IsToolProduct() || gbasep->cmd.guiWebClient) {
    // Compile only: nothing is written or loaded.
    FillQslSourceHandle(&list);
    DoMakeAllQslFiles(list, nullptr, nullptr, 0, exec, showProgress);
    release_previous();
    g_rebuilding = false;
    return true;
  }
  FillQslSourceHandle(&list);
  hstring bytes;
  std::vector<QobPartSum> sums;
  BuildMainObject(list, &bytes, previous, previousSize, exec, showProgress, &sums);
  release_previous();
  bool unchanged = file_holds(kMainObject, bytes);
  bool written = unchanged || write_durably(kNewMainObject, bytes);
  if (written && !unchanged) {
    // rename(2) replaces the old object in one step: a crash leaves either
    // the old or the new one, never none.
    if (std::rename(kNewMainObject, kMainObject) != 0) {
      std::string why = std::strerror(errno);
      unlink(kNewMainObject);
      if (!IsQuilo()) {
        hstring text;
        text.copyc("could not rename new qob to 'qsl.qob': ").catc(why.c_str());
        M4ExitWithError(text);
      }
      written = false;
    } else {
      sync_folder();
      write_sums(sums);
    }
  }
  // The sums follow the object in place, also when the object stayed as it
  // was but its sums file is missing or stale.
  if (unchanged) write_sums(sums);
  if (!written) log_line("The main object was not replaced; the previous 'qsl.qob' stays in use");
  bool loaded = MakeQob(kMainObject, 0, exec);
  if (loaded) {
    // The object files in the sub-folders of the object folder are
    // signed too (not its own top-level files).
    std::string folder(gfilesp->qobFolder.data() ? gfilesp->qobFolder.data() : "",
                       size_t(gfilesp->qobFolder.length()));
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) folder = "qob";
    folder = std::string(1, char(folder.size() < 255 ? folder.size() : 255)) + folder.substr(0, 255);
    AddMD5ForOthers(folder.c_str(), "\003qob", 0);
    CompilerHooksNow().endWait();
  }
  g_rebuilding = false;
  return written && loaded;
}

namespace {
thread_local int32_t t_compiledSources = 0;
}  // namespace

int32_t ThreadCompiledSources() { return t_compiledSources; }

bool CompileAndSaveFile(const char* source, const char* target, int level, glExecType* exec) {
  const char* base = std::strrchr(source, '/');
  base = base ? base + 1 : source;
  if (std::strncmp(base, "datadef-", 8) == 0) Exec_2File(source, level, exec);
  // The target path the part would be written to; this object layer writes
  // nothing there.
  std::string targetPath = target ? target : "";
  if (gfilesp->outputFolder[0]) {
    std::string folder = gfilesp->outputFolder;
    if (folder.back() != '/') folder += '/';
    targetPath = folder + targetPath;
  }
  (void)targetPath;
  std::vector<unsigned char> code;
  if (QslFileMode(source) != 1) return false;
  t_compiledSources++;
  bool ok = Compile_file(source, &code, exec);
  if (!ok) {
    std::string text = std::string("Compiling failed 3 ") + source;
    M4Trace(text.c_str(), nullptr, M4NoType);
  }
  return ok;
}

bool SourceFileNameMatchEnglish(const char* path, const char* name, const char* languageCode) {
  std::string code = languageCode ? languageCode : "";
  if (code.size() > 3) code = code.substr(code.size() - 3);
  std::string wanted;
  for (size_t i = 0; name[i];) {
    if (strncasecmp(name + i, "ENG", 3) == 0) {
      wanted += code;
      i += 3;
    } else {
      wanted += name[i++];
    }
  }
  return iends_with(path, wanted);
}

bool SourceFileShouldBeConverted(const char* path, bool convertSwitch, const char* languageCode) {
  static const char* const kEnglish[] = {
      "/Version.qsl",   "/Kveng.qsl",   "/Kveng1.qsl",   "/docset.qsl",   "/docset2.qsl",  "/docset3.qsl",
      "/docset4.qsl",   "/qaengdictterms.qsl", "/s5eng.qsl", "/s4eng.qsl", "/s3eng.qsl",    "/s2eng.qsl",
      "/s1eng.qsl",     "/seteng.qsl",  "/seteng2.qsl",  "/Qaengm.qsl",   "/Qaengm2.qsl",  "/EngMenus.qsl",
      "/Qaengs61.qsl",  "/Qaengs80.qsl", "/Qaengs90.qsl",
  };
  if (!convertSwitch) return false;
  for (const char* name : kEnglish)
    if (SourceFileNameMatchEnglish(path, name, languageCode)) return false;
  return true;
}

void CreateInitObj(int first, int second, int third) {
  char path[256];
  MakeQobPathC("init.obj", path);
  unsigned char head[8] = {uint8_t(first >> 8), uint8_t(first), uint8_t(second >> 8), uint8_t(second),
                           uint8_t(third >> 8), uint8_t(third), 0, 1};
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  std::fwrite(head, 1, sizeof head, f);
  std::fclose(f);
}

void CreateInitObjIfNeeded(int programType, const char* productCode) {
  if (CompilerHooksNow().companyProgMode(1, 1) != 3 || programType == 75 || !productCode || !*productCode) return;
  char path[256];
  MakeQobPathC("init.obj", path);
  struct stat st;
  if (stat(path, &st) == 0) return;
  CreateInitObj(programType, GetProductFromProductCode(productCode), 0);
}

void AddToInitObj(int tag, const hstring& text) {
  char path[256];
  MakeQobPathC("init.obj", path);
  // Appends to an existing file only.
  FILE* f = std::fopen(path, "r+b");
  if (!f) return;
  int n = text.length() > 0xFFFF ? 0xFFFF : text.length();
  unsigned char head[4] = {uint8_t(tag >> 8), uint8_t(tag), uint8_t(n >> 8), uint8_t(n)};
  std::fseek(f, 0, SEEK_END);
  std::fwrite(head, 1, sizeof head, f);
  std::fwrite(text.data(), 1, size_t(n), f);
  std::fclose(f);
}

bool RebuildingObjects() { return g_rebuilding; }
