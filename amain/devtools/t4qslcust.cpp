#include "devtools/t4qslcust.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "compiler/q4build.h"
#include "compiler/q4run.h"
#include "files/f4log.h"
#include "files/f4tools.h"
#include "impex/i4attach.h"
#include "links/l4rlinkread.h"
#include "records/m4record.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kSourceFolders[] = {"qslcust", "qslpatch"};
constexpr const char* kEndOfSection = " ==================== EOF ==================== \n";

bool DefaultRebuild() { return MakeAllQslFiles(false); }
QslcustRebuild g_rebuild = DefaultRebuild;

void Log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

void Say(hstring& message, const std::string& text) {
  message.copyc(text.c_str());
  Log(text);
}

bool EndsWith(const std::string& name, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return name.size() >= n && strncasecmp(name.c_str() + name.size() - n, suffix, n) == 0;
}

// Whether the path itself (not what a link names) is a plain file or
// folder.
bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}
bool IsFolder(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// The record's single zip unpacked into folder (emptied first); its file
// name in zipName. False with the message set when there is none, it
// cannot be written, or an entry was refused.
bool UnpackAttachedZip(const record& owner, const char* folder, hstring& message, std::string* zipName) {
  record attachment;
  if (!FindAttachedFile(owner, ".zip", &attachment, message)) return false;
  hstring fileName;
  attachment.get_string("FileName", fileName);
  *zipName = Text(fileName);
  handle_dummy_struct* bytes = LocalAttachToHandle(attachment, 0);
  if (!bytes) {
    Say(message, "Attached zip file could not be read: " + *zipName);
    return false;
  }
  std::error_code ec;
  fs::create_directories("tmp", ec);
  fs::remove_all(folder, ec);
  fs::create_directory(folder, ec);
  // The zip itself beside the folder, under a fixed name of our own.
  const std::string zipPath = std::string(folder, std::strlen(folder) - 1) + ".zip";
  unlink(zipPath.c_str());
  const int fd = open(zipPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  if (written) {
    const char* p = reinterpret_cast<const char*>(bytes);
    int32_t left = m4blocksize(bytes);
    while (written && left > 0) {
      const ssize_t n = write(fd, p, size_t(left));
      written = n > 0;
      if (written) {
        p += n;
        left -= int32_t(n);
      }
    }
    written = close(fd) == 0 && written;
  }
  m4free(bytes);
  if (!written) {
    unlink(zipPath.c_str());
    Say(message, "Could not write the attached zip file " + *zipName + " to " + zipPath);
    return false;
  }
  hstring archive, into;
  archive.copyc(zipPath.c_str());
  into.copyc(folder);
  const bool whole = ExtractArchive(archive, into);
  unlink(zipPath.c_str());
  if (!whole) {
    fs::remove_all(folder, ec);
    Say(message, "Zip file " + *zipName +
                     " holds entries that leave its folder, links or damage, will do nothing.");
    return false;
  }
  return true;
}

// The plain source files under the unpacked source folders, as paths
// relative to the unpacked folder ("qslcust/a.qsl"), sorted. Links are
// skipped (logged).
std::vector<std::string> UnpackedSources(const fs::path& root) {
  std::vector<std::string> found;
  for (const char* top : kSourceFolders) {
    if (!IsFolder(root / top)) continue;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root / top, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      if (fs::is_symlink(it->symlink_status())) {
        Log("Zip file entry is a link, skipped: " + p.string());
        continue;
      }
      if (IsFile(p) && QslFileMode(p.c_str()) == 1) found.push_back(fs::relative(p, root, ec).string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Copies one unpacked file over the installed one; never writes through a
// link.
bool CopyInPlace(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  char buffer[65536];
  while (ok) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write(out, buffer, size_t(n)) == n;
  }
  close(in);
  if (out >= 0) ok = close(out) == 0 && ok;
  return ok;
}

// Runs diff on the two files from an argument vector; its output goes to
// the area.
void AppendDiff(const std::string& installed, const std::string& unpacked, m4area* text) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    Log("Comparing sources: no pipe for diff");
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  std::vector<std::string> words = {"diff", "-u", "--unidirectional-new-file", installed, unpacked};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, "diff", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    Log("Comparing sources: diff could not be started");
    return;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
    if (n > 0) {
      AddToM4Area(text, buffer, int(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(pipeEnds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void AppendFile(const std::string& path, m4area* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) AddToM4Area(text, buffer, int(n));
  close(fd);
}

}  // namespace

QslcustRebuild SetQslcustRebuild(QslcustRebuild rebuild) {
  QslcustRebuild old = g_rebuild;
  g_rebuild = rebuild ? rebuild : DefaultRebuild;
  return old;
}

bool FindAttachedFile(const record& owner, const char* suffix, record* found, hstring& message) {
  record attachment("Attach2Vc");
  int matches = 0;
  if (attachment.get_fnr()) {
    for (int16_t n = 1; n < INT16_MAX; n++) {
      if (!m4_ReadRecordLink(owner, n, attachment, nullptr)) break;
      hstring name;
      attachment.get_string("FileName", name);
      if (!EndsWith(Text(name), suffix)) continue;
      if (++matches == 1) found->copy(attachment);
    }
  }
  if (matches == 1) return true;
  Say(message, matches == 0 ? std::string("No ") + suffix + " files attached, will do nothing."
                            : std::string("More than one ") + suffix +
                                  " file is attached, can not select, will do nothing.");
  return false;
}

bool Do_InstallAttachedQslcust(const record& owner, hstring& message) {
  std::string zipName;
  if (!UnpackAttachedZip(owner, kInstallQslFolder, message, &zipName)) return false;
  const fs::path root(kInstallQslFolder);
  if (!IsFolder(root / "qslcust") && !IsFolder(root / "qslpatch")) {
    Say(message, "No qslcust or qslpatch in zip file: " + zipName);
    return false;
  }
  const std::vector<std::string> sources = UnpackedSources(root);
  glExecType* exec = GetThreadExec();
  if (!exec && !sources.empty()) {
    Log("Installing sources: this thread has no script context to compile them with");
    Say(message, "Failed to compile, will not install");
    return false;
  }
  for (const std::string& source : sources) {
    std::vector<unsigned char> code;
    if (!Compile_file((root / source).c_str(), &code, exec)) {
      Say(message, "Failed to compile, will not install");
      return false;
    }
  }
  for (const std::string& source : sources) {
    if (!CopyInPlace(root / source, fs::path(source))) {
      Say(message, "Could not install " + source + " from zip file " + zipName);
      return false;
    }
  }
  if (!g_rebuild()) {
    Say(message, "Installed the sources of " + zipName + ", but the objects could not be rebuilt");
    return false;
  }
  Say(message, "Installed " + std::to_string(sources.size()) + " sources from zip file " + zipName);
  return true;
}

bool Do_AttachQslcust(record&, int16_t, hstring& message) {
  Say(message, "Packing the installed sources into a zip file is not available here, nothing attached.");
  return false;
}

bool Do_DiffAttachedQslcust(const record& owner, hstring& message, m4area* text) {
  std::string zipName;
  if (!UnpackAttachedZip(owner, kDiffQslFolder, message, &zipName)) return false;
  const fs::path root(kDiffQslFolder);
  for (const std::string& source : UnpackedSources(root)) {
    const std::string unpacked = (root / source).string();
    if (IsFile(source)) {
      AppendDiff(source, unpacked, text);
    } else {
      AddCstrToM4Area(text, ("new file: " + source + "\n").c_str());
      AppendFile(unpacked, text);
    }
    AddCstrToM4Area(text, kEndOfSection);
  }
  message.copyc("");
  return true;
}
