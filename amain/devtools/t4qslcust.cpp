#include "devtools/t4qslcust.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4dynlib.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "compiler/q4build.h"
#include "compiler/q4run.h"
#include "files/f4log.h"
#include "files/f4tools.h"
#include "impex/i4attach.h"
#include "links/l4recid.h"
#include "links/l4rlinkread.h"
#include "links/l4rlinks.h"
#include "records/m4companies.h"
#include "records/m4record.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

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
bool UnzipAttachmentToClearedFolder(const record& owner, const char* folder, hstring& message, std::string* zipName) {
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
  // The folder without its trailing "/": removing it never follows a link
  // standing in its place.
  const std::string bare(folder, std::strlen(folder) - 1);
  std::error_code ec;
  fs::create_directories("tmp", ec);
  fs::remove_all(bare, ec);
  fs::create_directory(bare, ec);
  // The zip itself beside the folder, under a fixed name of our own.
  const std::string zipPath = bare + ".zip";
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
  bool tooLarge = false;
  const bool whole = ExtractArchive(archive, into, kMaxZipEntries, kMaxZipBytes, &tooLarge);
  unlink(zipPath.c_str());
  if (!whole) {
    fs::remove_all(bare, ec);
    if (tooLarge) {
      Say(message, "Zip file " + *zipName + " is too large to unpack (more than " + std::to_string(kMaxZipEntries) +
                       " entries or " + std::to_string(kMaxZipBytes >> 20) + " MiB), will do nothing.");
    } else {
      Say(message, "Zip file " + *zipName +
                       " holds entries that leave its folder, links or damage, will do nothing.");
    }
    return false;
  }
  return true;
}

// The plain source files under the unpacked source folders, as paths
// relative to the unpacked folder ("qslcust/a.qsl"), sorted. Links are
// skipped (logged).
std::vector<std::string> FindQSLFiles(const fs::path& root) {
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
// the area. Its exit status: 0 when the files are equal, -1 when diff
// could not run.
int AppendDiff(const std::string& installed, const std::string& unpacked, m4area* text) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    Log("Comparing sources: no pipe for diff");
    return -1;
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
    return -1;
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
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void AppendFile(const std::string& path, m4area* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) AddToM4Area(text, buffer, int(n));
  close(fd);
}

// The zip writer of libarchive, loaded at its first use.
struct ZipApi {
  decltype(&::archive_entry_free) archive_entry_free = nullptr;
  decltype(&::archive_entry_new) archive_entry_new = nullptr;
  decltype(&::archive_entry_set_filetype) archive_entry_set_filetype = nullptr;
  decltype(&::archive_entry_set_pathname) archive_entry_set_pathname = nullptr;
  decltype(&::archive_entry_set_perm) archive_entry_set_perm = nullptr;
  decltype(&::archive_entry_set_size) archive_entry_set_size = nullptr;
  decltype(&::archive_error_string) archive_error_string = nullptr;
  decltype(&::archive_write_close) archive_write_close = nullptr;
  decltype(&::archive_write_data) archive_write_data = nullptr;
  decltype(&::archive_write_finish_entry) archive_write_finish_entry = nullptr;
  decltype(&::archive_write_free) archive_write_free = nullptr;
  decltype(&::archive_write_header) archive_write_header = nullptr;
  decltype(&::archive_write_new) archive_write_new = nullptr;
  decltype(&::archive_write_open_filename) archive_write_open_filename = nullptr;
  decltype(&::archive_write_set_format_zip) archive_write_set_format_zip = nullptr;
};

const ZipApi* Zip() {
  static ZipApi api;
  static const bool loaded = [] {
    const M4DynSymbol symbols[] = {
        {"archive_entry_free", M4DynSlot(api.archive_entry_free)},
        {"archive_entry_new", M4DynSlot(api.archive_entry_new)},
        {"archive_entry_set_filetype", M4DynSlot(api.archive_entry_set_filetype)},
        {"archive_entry_set_pathname", M4DynSlot(api.archive_entry_set_pathname)},
        {"archive_entry_set_perm", M4DynSlot(api.archive_entry_set_perm)},
        {"archive_entry_set_size", M4DynSlot(api.archive_entry_set_size)},
        {"archive_error_string", M4DynSlot(api.archive_error_string)},
        {"archive_write_close", M4DynSlot(api.archive_write_close)},
        {"archive_write_data", M4DynSlot(api.archive_write_data)},
        {"archive_write_finish_entry", M4DynSlot(api.archive_write_finish_entry)},
        {"archive_write_free", M4DynSlot(api.archive_write_free)},
        {"archive_write_header", M4DynSlot(api.archive_write_header)},
        {"archive_write_new", M4DynSlot(api.archive_write_new)},
        {"archive_write_open_filename", M4DynSlot(api.archive_write_open_filename)},
        {"archive_write_set_format_zip", M4DynSlot(api.archive_write_set_format_zip)},
    };
    return M4DynLoad("ARCHIVE", "libarchive.so.13", "Zip files (libarchive)", symbols, int(std::size(symbols)));
  }();
  return loaded ? &api : nullptr;
}


// The files (relative names) written as a zip at path; false (logged) on
// any failure.
bool WriteZip(const std::string& path, const fs::path& root, const std::vector<std::string>& files) {
  const ZipApi* z = Zip();
  if (!z) return false;
  archive* writer = z->archive_write_new();
  bool ok = z->archive_write_set_format_zip(writer) == ARCHIVE_OK &&
            z->archive_write_open_filename(writer, path.c_str()) == ARCHIVE_OK;
  for (size_t i = 0; ok && i < files.size(); i++) {
    std::string data;
    ok = ReadFileBytes((root / files[i]).string(), &data, true);
    if (!ok) break;
    archive_entry* entry = z->archive_entry_new();
    z->archive_entry_set_pathname(entry, files[i].c_str());
    z->archive_entry_set_filetype(entry, AE_IFREG);
    z->archive_entry_set_perm(entry, 0644);
    z->archive_entry_set_size(entry, la_int64_t(data.size()));
    ok = z->archive_write_header(writer, entry) == ARCHIVE_OK &&
         (data.empty() || z->archive_write_data(writer, data.data(), data.size()) == la_ssize_t(data.size())) &&
         z->archive_write_finish_entry(writer) == ARCHIVE_OK;
    z->archive_entry_free(entry);
  }
  if (!ok) {
    const char* why = z->archive_error_string(writer);
    Log("Zip file " + path + " could not be written" + (why ? std::string(": ") + why : std::string()));
  }
  ok = z->archive_write_close(writer) == ARCHIVE_OK && ok;
  z->archive_write_free(writer);
  return ok;
}

// Puts the unpacked sources in place: each is first copied beside its
// target (".installqsl"), then every replaced file is saved under
// kInstallBackupFolder and the copies are renamed over their targets. A
// failure at any step puts back what was replaced and removes what was
// added, so the installed sources stay as they were. failed names the
// source that could not be put in place.
bool InstallStaged(const fs::path& root, const std::vector<std::string>& sources, std::string* failed) {
  std::error_code ec;
  const fs::path backup(kInstallBackupFolder);
  fs::remove_all(backup, ec);
  fs::create_directories(backup, ec);
  auto staged = [](const std::string& source) { return fs::path(source + ".installqsl"); };
  auto dropStaged = [&] {
    for (const std::string& source : sources) unlink(staged(source).c_str());
  };
  for (const std::string& source : sources) {
    if (!CopyInPlace(root / source, staged(source))) {
      *failed = source;
      dropStaged();
      return false;
    }
  }
  struct Done {
    std::string source;
    bool replaced;
  };
  std::vector<Done> done;
  bool ok = true;
  for (const std::string& source : sources) {
    const bool replaced = IsFile(source);
    if (replaced && !CopyInPlace(fs::path(source), backup / source)) ok = false;
    if (ok && rename(staged(source).c_str(), source.c_str()) != 0) {
      Log("Installing sources: could not put " + source + " in place: " + std::strerror(errno));
      ok = false;
    }
    if (!ok) {
      *failed = source;
      break;
    }
    done.push_back(Done{source, replaced});
  }
  if (!ok) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      if (!it->replaced) {
        unlink(it->source.c_str());
      } else if (!CopyInPlace(backup / it->source, fs::path(it->source + ".installqsl")) ||
                 rename((it->source + ".installqsl").c_str(), it->source.c_str()) != 0) {
        Log("Installing sources: could not put back " + it->source + ", its earlier text is in " +
            (backup / it->source).string());
      }
    }
    dropStaged();
  }
  return ok;
}

// One operation of a kind at a time: their work folders have fixed names.
std::mutex g_installRunning, g_diffRunning, g_attachRunning;
constexpr const char* kBusy = "busy";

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
  std::unique_lock<std::mutex> running(g_installRunning, std::try_to_lock);
  if (!running.owns_lock()) {
    Say(message, kBusy);
    return false;
  }
  std::string zipName;
  if (!UnzipAttachmentToClearedFolder(owner, kInstallQslFolder, message, &zipName)) return false;
  const fs::path root(kInstallQslFolder);
  if (!IsFolder(root / "qslcust") && !IsFolder(root / "qslpatch")) {
    Say(message, "No qslcust or qslpatch in zip file: " + zipName);
    return false;
  }
  const std::vector<std::string> sources = FindQSLFiles(root);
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
  std::string failed;
  if (!InstallStaged(root, sources, &failed)) {
    Say(message, "Could not install " + failed + " from zip file " + zipName +
                     ", the installed sources are left as they were");
    return false;
  }
  if (!g_rebuild()) {
    Say(message, "Installed the sources of " + zipName + ", but the objects could not be rebuilt");
    return false;
  }
  Say(message, "Installed " + std::to_string(sources.size()) + " sources from zip file " + zipName);
  return true;
}

bool Do_AttachQslcust(record& owner, int16_t, hstring& message) {
  std::unique_lock<std::mutex> running(g_attachRunning, std::try_to_lock);
  if (!running.owns_lock()) {
    Say(message, kBusy);
    return false;
  }
  // The installed sources, copied into the work folder first so that the
  // zip is made of one consistent set.
  const fs::path root("tmp/attachqsl");
  std::error_code ec;
  fs::create_directories("tmp", ec);
  fs::remove_all(root, ec);
  fs::create_directory(root, ec);
  const std::vector<std::string> sources = FindQSLFiles(fs::path("."));
  for (const std::string& source : sources) {
    if (!CopyInPlace(fs::path(source), root / source)) {
      Say(message, "Could not copy " + source + ", nothing attached.");
      return false;
    }
  }
  if (sources.empty()) {
    Say(message, "No sources in qslcust or qslpatch, nothing attached.");
    return false;
  }
  const std::string zipPath = "tmp/attachqsl.zip";
  unlink(zipPath.c_str());
  std::string bytes;
  const bool zipped = WriteZip(zipPath, root, sources) && ReadFileBytes(zipPath, &bytes, true);
  unlink(zipPath.c_str());
  if (!zipped) {
    Say(message, "Could not make the zip file of the sources, nothing attached.");
    return false;
  }
  record attachment("Attach2Vc");
  hstring name, ownerId, attachmentId;
  if (!attachment.get_fnr() ||
      !LocalMemToAttach(bytes.data(), int32_t(bytes.size()), attachment, name.copyc("qslfiles.zip"))) {
    Say(message, "Could not store the attachment qslfiles.zip, nothing attached.");
    return false;
  }
  BuildRecordIdStrH(owner.get_fnr(), GetThreadCompno(), owner.get_dpr(), ownerId);
  BuildRecordIdStrH(attachment.get_fnr(), GetThreadCompno(), attachment.get_dpr(), attachmentId);
  if (!RLinkPost(ownerId, attachmentId, hstring(), 0)) {
    Say(message, "Could not link the attachment qslfiles.zip to the record.");
    return false;
  }
  Say(message, "Attached qslfiles.zip with " + std::to_string(sources.size()) + " sources");
  return true;
}

bool Do_DiffAttachedQslcust(const record& owner, hstring& message, m4area* text) {
  std::unique_lock<std::mutex> running(g_diffRunning, std::try_to_lock);
  if (!running.owns_lock()) {
    Say(message, kBusy);
    return false;
  }
  std::string zipName;
  if (!UnzipAttachmentToClearedFolder(owner, kDiffQslFolder, message, &zipName)) return false;
  const fs::path root(kDiffQslFolder);
  for (const std::string& source : FindQSLFiles(root)) {
    const std::string unpacked = (root / source).string();
    if (IsFile(source)) {
      // Differences are appended as diff wrote them; equal files get a
      // section of their own.
      m4area* out = NewM4Area();
      const int status = AppendDiff(source, unpacked, out);
      if (status == 0)
        AddCstrToM4Area(text, (" **** no differences for: " + source + " **** diff output follows (usually empty) **** \n").c_str());
      hstring output;
      M4AreaToHStr(out, output);
      FreeM4Area(out);
      AddHstrToM4Area(text, output);
      if (status == 0) AddCstrToM4Area(text, kEndOfSection);
    } else {
      AddCstrToM4Area(text, ("new file: " + source + "\n").c_str());
      AppendFile(unpacked, text);
      AddCstrToM4Area(text, kEndOfSection);
    }
  }
  message.copyc("");
  return true;
}

namespace {

// A client of a remote server lets the server run the operation on its
// files: the register name, the record (and for attach the 16-bit value)
// go out; the result and the message (and for the diff its text) come
// back.
bool AskServer(int16_t type, const record& owner, int16_t value, hstring& message, m4area* text) {
  FileDesc2* reg = owner.get_fnr();
  if (!reg || !owner.get_const_dpr()) {
    Say(message, "No record to send to the server");
    return false;
  }
  m4area* body = NewM4Area();
  ROSendCStr(body, reg->cname);
  record copy(owner);  // the image is turned for the wire
  ROSendPost(body, reg, copy.get_dpr());
  if (type == mpAttachQslcust) ROSendInt(body, value);
  StartMessage();
  handle_dummy_struct* reply = nullptr;
  mem_reader in;
  bool result = false;
  if (SendM4Message(type, body, &reply, &in)) {
    result = in.get_bool() != 0;
    hstring said;
    in.get_string(said);
    if (type == mpDiffAttachedQslcust && text) in.get_area(text);
    if (!said.empty() || !result) message = said;
  }
  if (!EndMessage(in)) {
    result = false;
    if (message.empty()) Say(message, "The server did not answer the request");
  }
  if (reply) m4free(reply);
  FreeM4Area(body);
  return result;
}

}  // namespace

bool InstallAttachedQslcust(const record& owner, hstring& message) {
  if (!ClientMode()) return Do_InstallAttachedQslcust(owner, message);
  return AskServer(mpInstallAttachedQslcust, owner, 0, message, nullptr);
}

bool DiffAttachedQslcust(const record& owner, hstring& message, m4area* text) {
  if (!ClientMode()) return Do_DiffAttachedQslcust(owner, message, text);
  return AskServer(mpDiffAttachedQslcust, owner, 0, message, text);
}

bool AttachQslcust(record& owner, int16_t value, hstring& message) {
  if (!ClientMode()) return Do_AttachQslcust(owner, value, message);
  return AskServer(mpAttachQslcust, owner, value, message, nullptr);
}
