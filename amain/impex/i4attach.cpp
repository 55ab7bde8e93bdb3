#include "impex/i4attach.h"

#include "base/m4area.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <iterator>
#include <fstream>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4runmodes.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "engine/d4open.h"
#include "engine/d4types.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "engine/d4fatal.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4companies.h"
#include "records/m4fields.h"
#include "defs/d8lookup.h"
#include "defs/d8defsenv.h"
#include "records/m4remote.h"
#include "links/l4rlinks.h"
#include "impex/i4filetransfer.h"
#include "impex/i4transfile.h"
#include "defs/d8usererr.h"
#include "sync/y4syncglue.h"
#include "winmgr/w4close.h"
#include "winmgr/w4wait.h"


namespace {

constexpr int kChunk = 32768;

void PutLE(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t GetLE(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Has(const record& r, const char* name) { return r.field_offset(name) >= 0; }

// Writes the header and the data to "Attach/" + the record's name; false
// (logged) when the file could not be created or written.
bool WriteFile(const record& attachment, const void* data, int32_t length, bool truncate) {
  F4CreateCDir("Attach");
  hstring name;
  GetAttachName(attachment, name);
  hstring path;
  path.copyc("Attach/");
  path.cat(name);
  int file = F4InvalidFile();
  if (F4Create(path, &file, truncate ? F4FILE_TRUNCATE : 0, 0, 0) != 0 || !F4IsValid(file)) {
    M4TraceText("Attachment file could not be created:", path);
    return false;
  }
  unsigned char header[16];
  PutLE(header, 0);
  PutLE(header + 4, 0);
  PutLE(header + 8, uint32_t(length));
  PutLE(header + 12, uint32_t(-1));
  bool ok = F4Write(file, header, 16) == 0;
  for (int32_t at = 0; ok && at < length; at += kChunk) {
    const int n = length - at < kChunk ? int(length - at) : kChunk;
    ok = F4Write(file, static_cast<const char*>(data) + at, n) == 0;
  }
  ok = F4Close(file) == 0 && ok;
  if (!ok) {
    // A short file would pass for the attachment: none is left.
    (void)F4Delete(path);
    M4TraceText("Attachment file could not be written:", path);
  }
  return ok;
}

void SetFileFields(record& attachment, int32_t length, const hstring& fileName) {
  if (Has(attachment, "FileName")) attachment.set_string("FileName", fileName);
  if (Has(attachment, "PackTyp")) attachment.set_integer("PackTyp", 0);
  if (Has(attachment, "Uploading")) attachment.set_integer("Uploading", 0);
  if (Has(attachment, "FileSize")) attachment.set_long("FileSize", length / 1024);
}

}  // namespace

namespace {

// Opens the attachment's file and reads its header: the open file (the
// caller closes it), the path and the two part lengths. False, with
// nothing open, when the file is missing or unreadable, or (logged) when
// the header is corrupt.
bool OpenAttachment(const record& attachment, int* file, hstring& path, uint32_t* n, uint32_t* m) {
  hstring name;
  GetAttachName(attachment, name);
  if (!FindAttachmentFile(name, path)) return false;
  *file = F4InvalidFile();
  if (F4Open(path, file, F4FILE_READ | F4FILE_REGULAR) != 0 || !F4IsValid(*file)) return false;
  unsigned char header[16];
  if (F4ReadPos(*file, header, 0, 16) != 0) {
    F4Close(*file);
    return false;
  }
  *n = GetLE(header + 8);
  *m = GetLE(header + 12);
  if (*n > kAttachMaxPart || (*m != uint32_t(-1) && *m > kAttachMaxPart)) {
    hstring line;
    line.copyc("Attachment: ");
    line.cat(path);
    line.catc(" seems corrupt, skipping");
    LogText(line, kVerbSilent, nullptr);
    F4Close(*file);
    return false;
  }
  return true;
}

}  // namespace

handle_dummy_struct* LocalAttachToHandle(const record& attachment, int32_t limit) {
  hstring path;
  int file = F4InvalidFile();
  uint32_t n = 0, m = 0;
  if (!OpenAttachment(attachment, &file, path, &n, &m)) return nullptr;
  handle_dummy_struct* data = nullptr;
  if (limit > 0 && (uint32_t(limit) < n || (m != uint32_t(-1) && uint32_t(limit) < m))) {
    const std::string line = "Attached file is too big for display, limit is " + std::to_string(limit) + " bytes";
    LogCText(line.c_str(), kVerbSilent, nullptr);
  } else if (n > 0) {
    data = static_cast<handle_dummy_struct*>(m4malloc(int32_t(n)));
    bool ok = data != nullptr;
    for (uint32_t at = 0; ok && at < n; at += kChunk) {
      const int count = n - at < uint32_t(kChunk) ? int(n - at) : kChunk;
      ok = F4ReadPos(file, reinterpret_cast<char*>(data) + at, 16 + uint64_t(at), count) == 0;
    }
    if (!ok && data) {
      m4free(data);
      data = nullptr;
    }
  }
  F4Close(file);
  return data;
}

int32_t LocalAttachFileSize(const record& attachment) {
  hstring path;
  int file = F4InvalidFile();
  uint32_t n = 0, m = 0;
  if (!OpenAttachment(attachment, &file, path, &n, &m)) return 0;
  F4Close(file);
  return int32_t(n);
}

void LocalAttachPartToArea(const record& attachment, int64_t offset, int32_t length, m4area* area) {
  if (!area) return;
  M4AreaSetSize(area, 0);
  hstring path;
  int file = F4InvalidFile();
  uint32_t n = 0, m = 0;
  if (!OpenAttachment(attachment, &file, path, &n, &m)) return;
  // Only the data part is read: the part is cut to it.
  if (offset >= 0 && length > 0 && offset < int64_t(n)) {
    const int64_t end = offset + length < int64_t(n) ? offset + length : int64_t(n);
    char buffer[kChunk];
    for (int64_t at = offset; at < end; at += kChunk) {
      const int count = end - at < kChunk ? int(end - at) : kChunk;
      if (F4ReadPos(file, buffer, 16 + uint64_t(at), count) != 0) break;
      AddToM4Area(area, buffer, count);
    }
  }
  F4Close(file);
}

void AddAttachFileToArea(const record& attachment, m4area* area, bool base64, bool lineBreaks) {
  if (!area) return;
  handle_dummy_struct* data = LocalAttachToHandle(attachment, 0);
  if (!data) return;
  const int size = HandleSize(data);
  const char* bytes = reinterpret_cast<const char*>(data);
  if (!base64) {
    AddToM4Area(area, bytes, size);
  } else {
    // Groups of 48 bytes give lines of 64 characters.
    hstring text, group;
    for (int at = 0; at < size; at += 48) {
      group.copy_data(bytes + at, size - at < 48 ? size - at : 48);
      group.base64encode();
      text.cat(group);
      if (lineBreaks) text.catc("\n");
    }
    AddHstrToM4Area(area, text);
  }
  m4free(data);
}

bool LocalMemToAttach(const void* data, int32_t length, record& attachment, const hstring& fileName) {
  FileDesc2* reg = attachment.get_fnr();
  if (!reg || length < 0) return false;
  RecordNew(attachment);
  SetFileFields(attachment, length, fileName);
  // A new image's number is blank (-1) or 0: both ask for the next one.
  if (Has(attachment, "SerNr") && attachment.get_long("SerNr") <= 0) {
    // The next number after the register's last stored one: the last
    // record at or below the highest number.
    record last(reg);
    last.set_long("SerNr", INT32_MAX);
    const int32_t next = m4_ReadLastLPMain(reg, last.get_dpr(), 1, kIxNearest, nullptr, nullptr)
                             ? last.get_long("SerNr") + 1
                             : 1;
    attachment.set_long("SerNr", next < 1 ? 1 : next);
  }
  if (Has(attachment, "UUID")) {
    m4_uuid_t id{};
    attachment.get_uuid("UUID", &id);
    static const m4_uuid_t kNone{};
    if (std::memcmp(&id, &kNone, sizeof id) == 0) {
      M4RandomBytes(id.bytes, int(sizeof id.bytes));
      attachment.set_uuid("UUID", &id);
    }
  }
  const D4DiskFullWatch disk;
  if (!RecordInsert(reg, attachment.get_dpr())) return false;
  // A record the full disk gave up (logged there) is no attachment: no
  // file is written for it.
  if (disk.Full()) return false;
  if (!WriteFile(attachment, data, length, false)) {
    // No record may name a file that is not there.
    record stored(reg);
    stored.copy(attachment);
    (void)Do_DeletePost(reg, stored.get_dpr());
    return false;
  }
  return true;
}

bool UpdateAttachment(const void* data, int32_t length, record& attachment, const hstring& fileName) {
  FileDesc2* reg = attachment.get_fnr();
  if (!reg || length < 0) return false;
  record stored(reg);
  stored.copy(attachment);
  if (!m4_ReadFirstLPMain(reg, stored.get_dpr(), 0, kIxExact, nullptr, nullptr)) return false;
  attachment.copy(stored);
  SetFileFields(attachment, length, fileName);
  const D4DiskFullWatch disk;
  if (!m4_UpdatePost(reg, stored.get_dpr(), attachment.get_dpr(), ActualFileCompany(reg, GetThreadCompno())))
    return false;
  // The file keeps the bytes the record, as the full disk left it, names.
  if (disk.Full()) return false;
  return WriteFile(attachment, data, length, true);
}

// ---- Copies between attachment files and plain files ----

namespace {

void CorruptLine(const std::string& path) {
  const std::string line = "Attachment: " + path + " seems corrupt, skipping";
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

// Reads and checks the header of an open attachment file: false (logged)
// when it cannot be read or is corrupt.
bool ReadHeader(int fd, const std::string& path, uint32_t* words) {
  unsigned char header[16];
  if (pread(fd, header, 16, 0) != 16) {
    CorruptLine(path);
    return false;
  }
  for (int i = 0; i < 4; i++) words[i] = GetLE(header + 4 * i);
  if (words[2] > kAttachMaxPart || (words[3] != uint32_t(-1) && words[3] > kAttachMaxPart)) {
    CorruptLine(path);
    return false;
  }
  return true;
}

// The piece a copy between two files moves at once: large enough that the
// calls per byte do not count, small enough to stay in the processor's
// cache between the read and the write.
constexpr int64_t kCopyPiece = 1 << 20;

// Copies count bytes from in at inOffset to out at outOffset, showing the
// progress against total: false on a short read or a failed write. The
// pieces end on multiples of kCopyPiece in the target, so that every write
// after the first fills whole pages of it.
bool CopyPart(int in, int64_t inOffset, int out, int64_t outOffset, int64_t count, int64_t shownFrom, int64_t total,
              bool wait) {
  std::vector<char> buffer(size_t(std::min(count, kCopyPiece)));
  for (int64_t at = 0; at < count;) {
    if (wait) FileTransWait(uint64_t(shownFrom + at), uint64_t(total), 0);
    const int64_t target = outOffset + at;
    const size_t want = size_t(std::min(count - at, kCopyPiece - target % kCopyPiece));
    size_t got = 0;
    while (got < want) {
      const ssize_t n = pread(in, buffer.data() + got, want - got, off_t(inOffset + at) + off_t(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += size_t(n);
    }
    size_t done = 0;
    while (done < want) {
      const ssize_t n = pwrite(out, buffer.data() + done, want - done, off_t(target) + off_t(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    at += int64_t(want);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size, int64_t offset) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, bytes + done, size - done, off_t(offset) + off_t(done));
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

std::string Std(const hstring& text) { return std::string(text.data() ? text.data() : "", size_t(text.length())); }

// The copy into target failed: the partial file goes, and a line says so.
bool Abandon(int fd, const std::string& target, const std::string& source) {
  if (fd >= 0) close(fd);
  (void)unlink(target.c_str());
  const std::string line = "Attachment copy from " + source + " to " + target + " failed; nothing kept";
  LogCText(line.c_str(), kVerbSilent, nullptr);
  return false;
}

// An attachment name as a writer here takes it: one path component that
// does not begin with ".".
bool WritableName(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The data part of the attachment file at source into a new plain file at
// target; the progress shown when wait. False, with no target left, when
// the source is missing or corrupt or the copy fails.
bool CopyOut(const std::string& source, const std::string& target, bool wait) {
  const int in = F4OpenRegular(source.c_str(), O_RDONLY);
  if (in < 0) return false;
  uint32_t words[4];
  if (!ReadHeader(in, source, words)) {
    close(in);
    return false;
  }
  // A target that is the attachment file itself would be emptied by its
  // opening and then removed as a failed copy: it is refused untouched.
  struct stat source_st {}, target_st {};
  if (fstat(in, &source_st) == 0 && stat(target.c_str(), &target_st) == 0 && source_st.st_dev == target_st.st_dev &&
      source_st.st_ino == target_st.st_ino) {
    close(in);
    const std::string line = "Attachment copy from " + source + " to " + target + " refused: it is the same file";
    LogCText(line.c_str(), kVerbSilent, nullptr);
    return false;
  }
  const int out = OpenDownloadTarget(target);
  if (out < 0) {
    close(in);
    return false;
  }
  const int64_t n = int64_t(words[2]);
  const int64_t total = n + 16 + (words[3] != uint32_t(-1) ? int64_t(words[3]) : 0);
  // The second part has no place on this system: it is dropped.
  const bool ok = CopyPart(in, 16, out, 0, n, 16, total, wait);
  close(in);
  if (!ok) return Abandon(out, target, source);
  if (close(out) != 0) return Abandon(-1, target, source);
  return true;
}

}  // namespace

int32_t AttachSizeKB(int64_t total) {
  if (total < 0) return -1;
  if (total == 0) return 0;
  if (total < 2048) return 1;
  const int64_t kb = total / 1024;
  return kb > INT32_MAX ? INT32_MAX : int32_t(kb);
}

bool LocalAttachToFile(const record& attachment, const std::string& path) {
  hstring name;
  GetAttachName(attachment, name);
  return CopyOut("Attach/" + Std(name), path, false);
}

bool LocalGetTransFile(const std::string& path, const std::string& name) {
  hstring found;
  bool ok = false;
  if (WritableName(name) && FindAttachmentFile(hstring().copyc(name.c_str()), found)) ok = CopyOut(Std(found), path, true);
  EndFileTransfer();
  return ok;
}

int32_t LocalTrans2File(const std::string& localPath, const std::string& name) {
  if (!WritableName(name)) return -1;
  const int in = F4OpenRegular(localPath.c_str(), O_RDONLY);
  if (in < 0) return -1;
  F4CreateCDir("Attach");
  const std::string target = "Attach/" + name;
  struct stat st {};
  if (lstat(target.c_str(), &st) == 0) {
    close(in);
    Error1(kNameInUseMessage, name.c_str());
    return -1;
  }
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return -1;
  }
  const int64_t n = fstat(in, &st) == 0 ? int64_t(st.st_size) : -1;
  if (n < 0 || n > int64_t(kAttachMaxPart)) {
    close(in);
    return Abandon(out, target, localPath) ? 0 : -1;
  }
  unsigned char header[16];
  PutLE(header, 0);
  PutLE(header + 4, 0);
  PutLE(header + 8, uint32_t(n));
  PutLE(header + 12, uint32_t(-1));
  const int64_t total = n + 16;
  const bool ok = WriteAll(out, header, 16, 0) && CopyPart(in, 0, out, 16, n, 16, total, true);
  close(in);
  EndFileTransfer();
  if (!ok) return Abandon(out, target, localPath) ? 0 : -1;
  if (close(out) != 0) return Abandon(-1, target, localPath) ? 0 : -1;
  return AttachSizeKB(total);
}

int32_t LocalHandle2File(const handle_dummy_struct* data, const std::string& name, bool overwrite) {
  if (!WritableName(name)) return -1;
  F4CreateCDir("Attach");
  const std::string target = "Attach/" + name;
  struct stat st {};
  const bool exists = lstat(target.c_str(), &st) == 0;
  if (exists && !overwrite) {
    Error1(kNameInUseMessage, name.c_str());
    return -1;
  }
  const int out = F4OpenRegular(target.c_str(), O_WRONLY | O_CREAT | (exists ? O_TRUNC : O_EXCL), 0644);
  if (out < 0) return -1;
  const int32_t n = data ? HandleSize(const_cast<handle_dummy_struct*>(data)) : 0;
  unsigned char header[16];
  PutLE(header, kAttachDocumentType);
  PutLE(header + 4, 0);
  PutLE(header + 8, uint32_t(n));
  PutLE(header + 12, uint32_t(-1));
  bool ok = WriteAll(out, header, 16, 0);
  for (int32_t at = 0; ok && at < n; at += kChunk) {
    const int32_t count = std::min(n - at, kChunk);
    ok = WriteAll(out, reinterpret_cast<const char*>(data) + at, size_t(count), 16 + int64_t(at));
  }
  if (!ok) return Abandon(out, target, "memory") ? 0 : -1;
  if (close(out) != 0) return Abandon(-1, target, "memory") ? 0 : -1;
  return AttachSizeKB(int64_t(n) + 16);
}

int16_t DeleteAttachFile(const std::string& name) {
  if (CompanyProgMode(GetThreadCompno(), 1) == 3) return SendDeleteAttachFile(name);
  if (!WritableName(name)) return -1;
  hstring path;
  if (!FindAttachmentFile(hstring().copyc(name.c_str()), path)) return -1;
  return int16_t(F4Delete(path));
}

void FileTransWait(uint64_t position, uint64_t total, int type) {
  // The first call only starts the clock; then a line every 500 ms.
  static int64_t stamp = -1;
  const int64_t now = int64_t(MillisecondsSinceStart());
  if (stamp < 0) {
    stamp = now;
    return;
  }
  if (now - stamp < 500) return;
  stamp = now;
  ShowTransferProgress(int64_t(position / 1024), int64_t(total / 1024), type);
}

bool InsertStringBeforeStringInAttachment(const record& attachment, const std::string& text,
                                          const std::string& marker) {
  if (text.empty() || marker.empty() || attachment.field_offset("FileName") < 0) return false;
  hstring fileName;
  attachment.get_string("FileName", fileName);
  if (std::string(fileName.data() ? fileName.data() : "", size_t(fileName.length())) != "body.html") return false;
  handle_dummy_struct* data = LocalAttachToHandle(attachment, 0);
  if (!data) return false;
  const std::string body(reinterpret_cast<const char*>(data), size_t(HandleSize(data)));
  m4free(data);
  const int at = BlockInBlock(nullptr, body.data(), int(body.size()), marker.data(), int(marker.size()));
  if (at < 1) return false;
  const std::string changed = body.substr(0, size_t(at)) + text + body.substr(size_t(at));
  hstring name;
  GetAttachName(attachment, name);
  handle_dummy_struct* out = M4HandleFromMem(changed.data(), int(changed.size()));
  const int32_t kb = LocalHandle2File(out, std::string(name.data() ? name.data() : "", size_t(name.length())), true);
  if (out) m4free(out);
  return kb >= 0;
}

namespace {

// Stores the bytes as a new attachment linked from the record (not in a
// client of a remote server); the content id and the stored name when
// asked.
bool attach_bytes(FileDesc2* reg, const void* image, int company, const std::string& fileName, const void* data,
                  int32_t size, const std::string& contentId, std::string* storedName) {
  FileDesc2* attach = NameToVc(gdefsp, "Attach2Vc");
  if (!reg || !image || !attach) return false;
  if (IsRemoteRegister(attach)) {
    LogCText("AttachNamedFile: attachments of a client company are uploaded, not written here", kVerbSilent,
             nullptr);
    return false;
  }
  record attachment(attach);
  hstring name;
  name.copy_data(fileName.data(), int(fileName.size()));
  if (!LocalMemToAttach(data, size, attachment, name)) return false;
  if (!contentId.empty() && attachment.field_offset("ContentId") >= 0) {
    record before(attach);
    CopyPost(attach, attachment.get_dpr(), before.get_dpr());
    const KeyDesc* key = MainKeyKdp(attach);
    int32_t recid = -1;
    if (key && m4_ReadFirstLPMain(attach, before.get_dpr(), key->segCount, kIxExact, &recid, nullptr)) {
      CopyPost(attach, before.get_dpr(), attachment.get_dpr());
      attachment.set_string("ContentId", hstring().copyc(contentId.substr(0, 255).c_str()));
      RecordUpdate(attach, before.get_dpr(), attachment.get_dpr(), recid);
    }
  }
  if (storedName) {
    hstring stored;
    GetAttachName(attachment, stored);
    storedName->assign(stored.data(), size_t(stored.length()));
  }
  return RLinkRecords(reg, company, image, attach, company, attachment.get_const_dpr(), hstring(), 0);
}

std::string display_name(const std::string& name) {
  const size_t cut = name.find_last_of("/:\\");
  std::string display = cut == std::string::npos ? name : name.substr(cut + 1);
  if (display.size() > 200) display.resize(200);
  return display;
}

// The whole file at path into out; false (logged) when it cannot be read.
bool read_source(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LogCText(("AttachNamedFile: cannot read " + path).c_str(), kVerbSilent, nullptr);
    return false;
  }
  // Read through the stream, which turns a read error into its bad state;
  // its buffer throws one.
  char chunk[65536];
  out->clear();
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) out->append(chunk, size_t(in.gcount()));
  if (in.bad()) {
    LogCText(("AttachNamedFile: cannot read " + path).c_str(), kVerbSilent, nullptr);
    return false;
  }
  return true;
}

}  // namespace

bool AttachNamedFile(FileDesc2* reg, const void* image, int company, const std::string& fileName,
                     const handle_dummy_struct* data) {
  const int32_t size = data ? HandleSize(const_cast<handle_dummy_struct*>(data)) : 0;
  return attach_bytes(reg, image, company, fileName, data, size, "", nullptr);
}

bool AttachNamedFileUuid(const std::string& sourcePath, FileDesc2* reg, const void* image, int company,
                         const std::string& name, const handle_dummy_struct* bytes, std::string* storedName,
                         const std::string& contentId) {
  const std::string display = display_name(name);
  if (display.empty()) return false;
  if (bytes) {
    const int32_t size = HandleSize(const_cast<handle_dummy_struct*>(bytes));
    return attach_bytes(reg, image, company, display, bytes, size, contentId, storedName);
  }
  FileDesc2* attach = gdefsp ? NameToVc(gdefsp, "Attach2Vc") : nullptr;
  if (attach && !IsRemoteRegister(attach)) {
    std::string data;
    if (!sourcePath.empty() && !read_source(sourcePath, &data)) return false;
    return attach_bytes(reg, image, company, display, data.data(), int32_t(data.size()), contentId, storedName);
  }
  return AttachNamedFileC(sourcePath, reg, image, company, display);
}

bool AttachNamedFileC(const std::string& sourcePath, FileDesc2* reg, const void* image, int company,
                      const std::string& name) {
  FileDesc2* attach = NameToVc(gdefsp, "Attach2Vc");
  if (!reg || !image || !attach) return false;
  const std::string display = display_name(name);
  if (display.empty()) return false;
  // Only a plain file that the attachment format can hold: a folder would
  // be stored as an empty attachment, a pipe or a device read without end,
  // and a file past the format's bound stored but never read back (or,
  // past 4 GB, cut to its size's low 32 bits).
  struct stat st {};
  if (stat(sourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    LogCText(("AttachNamedFile: cannot read " + sourcePath).c_str(), kVerbSilent, nullptr);
    return false;
  }
  if (uint64_t(st.st_size) > kAttachMaxPart) {
    LogCText(("AttachNamedFile: " + sourcePath + " is larger than an attachment can be (" +
              std::to_string(kAttachMaxPart) + " bytes): not attached").c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  if (!IsRemoteRegister(attach)) {
    std::string bytes;
    if (!read_source(sourcePath, &bytes) || bytes.size() > kAttachMaxPart) return false;
    return attach_bytes(reg, image, company, display, bytes.data(), int32_t(bytes.size()), "", nullptr);
  }
  // A client: the record first (on its way), then the bytes in the
  // background; the transfer completes or removes the record.
  auto attachment = std::make_unique<record>(attach);
  RecordNew(*attachment);
  hstring text;
  attachment->set_string("FileName", text.copyc(display.c_str()));
  if (attachment->field_offset("PackTyp") >= 0) attachment->set_integer("PackTyp", 0);
  if (attachment->field_offset("Uploading") >= 0) attachment->set_integer("Uploading", 1);
  if (attachment->field_offset("FileSize") >= 0) attachment->set_long("FileSize", -1);
  if (attachment->field_offset("SerNr") >= 0) {
    record last(attach);
    last.set_long("SerNr", INT32_MAX);
    const int32_t next = m4_ReadLastLPMain(attach, last.get_dpr(), 1, kIxNearest, nullptr, nullptr)
                             ? last.get_long("SerNr") + 1
                             : 1;
    attachment->set_long("SerNr", next < 1 ? 1 : next);
  }
  if (attachment->field_offset("UUID") >= 0) {
    m4_uuid_t id{};
    M4RandomBytes(id.bytes, int(sizeof id.bytes));
    attachment->set_uuid("UUID", &id);
  }
  if (!RecordInsert(attach, attachment->get_dpr())) return false;
  RLinkRecords(reg, company, image, attach, company, attachment->get_const_dpr(), hstring(), 0);
  hstring stored;
  GetAttachName(*attachment, stored);
  auto owner = std::make_unique<record>(reg);
  CopyPost(reg, const_cast<void*>(image), owner->get_dpr());
  auto* upload = new FileTransfer(std::string(stored.data(), size_t(stored.length())), sourcePath,
                                  FileTransfer::kUpload, std::move(attachment), std::move(owner), company, true,
                                  nullptr, false);
  // A run without a user (a script run, a gateway) has no idle loop to
  // move the bytes, and ends when its work is done: the attachment would
  // stay "Uploading" and a mail queued with it would wait for it forever.
  // Such a run waits here until its file is on the server, as a
  // synchronous upload would; the transfer's own finish does the record
  // work either way.
  if (UnattendedRun() && GetThreadSendLevel() == 0) {
    const int32_t id = upload->id();
    while (FileTransfer::ById(id) && FileTransfer::PollOnIdle()) {
    }
    if (FileTransfer::ById(id)) {
      LogCText(("AttachNamedFile: the upload of " + display + " goes on in the background").c_str(), kVerbSilent,
               nullptr);
    }
  }
  return true;
}
