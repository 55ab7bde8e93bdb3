#include "files/f4archive.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "base/stringhash.h"
#include "files/f4file.h"
#include "files/f4filesenv.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4name.h"
#include "files/f4path.h"
#include "values/m4pack.h"

namespace {

// Tag bytes (frozen).
constexpr uint8_t kTagVersion = 'V';
constexpr uint8_t kTagDir = 'D';
constexpr uint8_t kTagEnd = 'X';
constexpr uint8_t kTagPlain = 'P';
constexpr uint8_t kTagFile = 'F';
constexpr uint8_t kTagAppend = 'A';
constexpr uint8_t kTagShared = 'S';
// Version bytes of the header.
constexpr uint8_t kVersionFile = 2;
constexpr uint8_t kVersionArea = 1;
// An 'F' entry after its name: mode u16, two reserved u32.
constexpr int kFileFieldsSize = 2 + 4 + 4;
constexpr int kDigestSize = 20;
// Folders nest at most this deep on restore; deeper means damage.
constexpr int kMaxDepth = 200;

using HandlePtr = std::unique_ptr<handle_dummy_struct, void (*)(handle_dummy_struct*)>;
void free_handle(handle_dummy_struct* h) { m4free(h); }
HandlePtr make_handle(handle_dummy_struct* h) { return HandlePtr(h, free_handle); }

void put_be16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
uint32_t get_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Every write goes to the file when valid, else to the area.
void emit(ArchiveOutput out, const void* data, int n) {
  if (n <= 0) return;
  if (F4IsValid(out.file)) {
    (void)F4Write(out.file, data, n);
  } else if (out.area) {
    AddToM4Area(out.area, data, n);
  }
}

void emit_tag(ArchiveOutput out, uint8_t tag) { emit(out, &tag, 1); }

// The tag and a name of at most 255 bytes (longer names are cut).
void emit_named(ArchiveOutput out, uint8_t tag, const hstring& name) {
  uint8_t head[2] = {tag, uint8_t(name.length() < 255 ? name.length() : 255)};
  emit(out, head, 2);
  emit(out, name.data(), head[1]);
}

bool plain_writes() { return GetThreadPlainArchiveFlag(); }

// One data part of the bytes: packed unless plain.
void emit_data_part(ArchiveOutput out, const void* bytes, int n, bool plain) {
  uint8_t len[4];
  if (n <= 0) {
    put_be32(len, 0);
    emit(out, len, 4);
    return;
  }
  if (plain) {
    put_be32(len, uint32_t(n));
    emit(out, len, 4);
    emit(out, bytes, n);
    return;
  }
  HandlePtr data = make_handle(M4HandleFromMem(bytes, n));
  HandlePtr packed = make_handle(M4PackHandle(data.get(), 0, 0));
  int size = packed ? m4blocksize(packed.get()) : 0;
  put_be32(len, uint32_t(size));
  emit(out, len, 4);
  emit(out, packed.get(), size);
}

// Reads count bytes at offset of the open file into a new buffer.
std::unique_ptr<char[]> read_part(int file, int64_t offset, int count) {
  std::unique_ptr<char[]> buffer(new char[size_t(count > 0 ? count : 1)]);
  F4SetPos(file, uint64_t(offset));
  int got = count;
  if (F4Read(file, &got, buffer.get()) != 0) std::memset(buffer.get() + got, 0, size_t(count - got));
  return buffer;
}

void add_file(ArchiveOutput out, const hstring& name, const hstring& path) {
  int file;
  if (F4Open(path, &file, F4FILE_READ) != 0) return;
  bool plain = plain_writes();
  if (plain) emit_tag(out, kTagPlain);
  emit_named(out, kTagFile, name);
  FileMeta meta;
  GetFileMeta(file, &meta);
  uint8_t fields[kFileFieldsSize] = {};
  put_be16(fields, meta.mode);
  emit(out, fields, kFileFieldsSize);
  int64_t size = F4GetEof(file);
  int64_t first = size < kArchivePartSize ? size : kArchivePartSize;
  emit_data_part(out, read_part(file, 0, int(first)).get(), int(first), plain);
  emit_data_part(out, nullptr, 0, true);  // no fork
  for (int64_t done = first; done < size;) {
    int64_t count = size - done < kArchivePartSize ? size - done : kArchivePartSize;
    if (plain) emit_tag(out, kTagPlain);
    emit_named(out, kTagAppend, name);
    emit_data_part(out, read_part(file, done, int(count)).get(), int(count), plain);
    done += count;
  }
  F4Close(file);
}

void add_dir(ArchiveOutput out, const hstring& name, const hstring& path) {
  void* listing = M4OpenDir(path);
  if (!listing) {
    hstring line;
    line.copyc("DoArchiveDir failed to open folder \"").cat(path).catc("\"");
    LogText(line, kVerbSilent, nullptr);
    return;
  }
  bool level = !name.empty() && !(name.length() == 1 && name.data()[0] == '.');
  if (level) emit_named(out, kTagDir, name);
  hstring entry;
  while (M4GetNextFromDir(listing, entry, false)) {
    if (entry.eqc(".") || entry.eqc("..") || entry.eqc(".DS_Store")) continue;
    hstring full = path;
    if (!full.empty() && full.data()[full.length() - 1] != '/') full.catchr('/');
    full.cat(entry);
    unsigned char p[256];
    HToLocalP(full, p);
    if (M4IsDir(p) && !M4IsLink(p)) {
      add_dir(out, entry, full);
    } else {
      add_file(out, entry, full);
    }
  }
  M4CloseDir(listing);
  if (level) emit_tag(out, kTagEnd);
}

// ---- Reading ----

// A cursor over an open archive file that remembers the first failure.
struct Reader {
  int file;
  int64_t size;
  bool damaged = false;

  int64_t pos() const { return F4GetPos(file); }
  bool at_end() const { return pos() >= size; }
  bool bytes(void* out, int n) {
    if (damaged) return false;
    int got = n;
    if (F4Read(file, &got, out) != 0) damaged = true;
    return !damaged;
  }
  uint32_t u32() {
    uint8_t b[4] = {};
    bytes(b, 4);
    return get_be32(b);
  }
  uint16_t u16() {
    uint8_t b[2] = {};
    bytes(b, 2);
    return uint16_t(b[0] << 8 | b[1]);
  }
  void name(hstring& out) {
    uint8_t n = 0;
    char buf[256];
    if (bytes(&n, 1) && bytes(buf, n)) {
      out.copy_data(buf, n);
    } else {
      out = hstring();
    }
  }
  // The length of a data part; invalid lengths mark the archive damaged.
  uint32_t part_length() {
    uint32_t n = u32();
    if (damaged) return 0;
    if ((n & 0x80000000u) || n > kArchiveMaxPart || pos() + int64_t(n) > size) {
      damaged = true;
      return 0;
    }
    return n;
  }
  void skip(uint32_t n) { F4SetPos(file, uint64_t(pos() + int64_t(n))); }
};

// The data part's file bytes in a new handle (null for none or on
// failure; a failed unpack leaves the reader marked damaged).
HandlePtr read_data(Reader& r, bool plain) {
  uint32_t n = r.part_length();
  if (r.damaged || n == 0) return make_handle(nullptr);
  handle_dummy_struct* raw = nullptr;
  if (!HM2SetSize(&raw, int(n))) {
    r.damaged = true;
    return make_handle(nullptr);
  }
  HandlePtr stored = make_handle(raw);
  if (!r.bytes(stored.get(), int(n))) return make_handle(nullptr);
  if (plain) return stored;
  HandlePtr unpacked = make_handle(M4UnpackHandle(stored.get(), 0));
  if (!unpacked) r.damaged = true;
  return unpacked;
}

void log_damage(const hstring& archive, const char* what) {
  hstring line;
  line.copyc("Damaged archive ").cat(archive).catc(": ").catc(what).catc(", restore stopped");
  LogText(line, kVerbSilent, nullptr);
}

// The target of an entry: the folder, '/', the name's last component. An
// empty result means the entry must not be written (a name that would
// climb out of the folder).
hstring entry_target(const hstring& folder, const hstring& name) {
  hstring last;
  BaseName(name, last);
  if (last.empty() || last.eqc(".") || last.eqc("..") || last.eqc("/")) {
    hstring line;
    line.copyc("archive entry name refused: \"").cat(name).catc("\"");
    LogText(line, kVerbSilent, nullptr);
    return hstring();
  }
  hstring target = folder;
  if (!target.empty() && target.data()[target.length() - 1] != '/') target.catchr('/');
  target.cat(last);
  if (target.length() > 255) target.left(255, target);
  return target;
}

// An existing symbolic link at the target is removed rather than written
// through.
void drop_link(const hstring& target) {
  unsigned char p[256];
  HToLocalP(target, p);
  if (M4IsLink(p)) {
    char c[256];
    PToC(p, c);
    unlink(c);
  }
}

// The process's file-creation mask, read without changing it (the
// umask() call sets one while it reads, which other threads would see).
mode_t current_umask() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status) {
    char line[128];
    while (std::fgets(line, sizeof line, status)) {
      unsigned mask;
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        std::fclose(status);
        return mode_t(mask);
      }
    }
    std::fclose(status);
  }
  return 022;
}

void write_file(const hstring& target, uint16_t mode, handle_dummy_struct* data, bool create) {
  if (target.empty()) return;
  int file;
  if (create) {
    drop_link(target);
    if (F4Create(target, &file, F4FILE_TRUNCATE, 0, 0) != 0) return;
    // Stored permission bits pass through the umask like those of any new
    // file: an archive cannot make files anyone may write.
    F4SetPermissions(file, int(mode & 0777 & ~current_umask()));
  } else {
    unsigned char p[256];
    HToLocalP(target, p);
    if (M4IsLink(p) || F4Open(target, &file, F4FILE_READ | F4FILE_WRITE) != 0) return;
    F4SetPos(file, uint64_t(F4GetEof(file)));
  }
  if (data) (void)F4Write(file, data, m4blocksize(data));
  F4Close(file);
}

void digest_base64(const uint8_t* digest, hstring& out) {
  unsigned char text[64];
  int n = EVP_EncodeBlock(text, digest, kDigestSize);
  out.copy_data(text, n);
}

void digest_hex(const uint8_t* digest, hstring& out) {
  static const char kHex[] = "0123456789ABCDEF";
  char text[2 * kDigestSize];
  for (int i = 0; i < kDigestSize; i++) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  out.copy_data(text, 2 * kDigestSize);
}

void restore_shared(const hstring& target, const uint8_t* digest) {
  hstring key;
  digest_hex(digest, key);
  auto* found = gfilesp->archiveLocalFiles ? static_cast<handle_dummy_struct*>(gfilesp->archiveLocalFiles->find_utag(key))
                                      : nullptr;
  hstring line;
  if (found && !target.empty()) {
    hstring local;
    local.copyc(reinterpret_cast<const char*>(found));
    line.copyc("getting file ").cat(target).catc(" from local file ").cat(local);
    LogText(line, kVerbSilent, nullptr);
    drop_link(target);
    F4Copy(local, target, 0);
  } else {
    hstring b64;
    digest_base64(digest, b64);
    line.copyc("failed to find hash for ").cat(target).catc("|").cat(b64);
    LogText(line, kVerbSilent, nullptr);
  }
}

bool restore_level(Reader& r, const hstring& folder, int depth, bool drop);

// One entry after its tag; false when the level ends.
bool restore_entry(Reader& r, int tag, const hstring& name, const hstring& folder, int depth, bool drop,
                   bool& plain) {
  // A dropped level (a refused folder) is read but nothing is written.
  bool named = tag == kTagDir || tag == kTagFile || tag == kTagAppend || tag == kTagShared;
  hstring target = drop || !named ? hstring() : entry_target(folder, name);
  switch (tag) {
    case kTagDir: {
      bool refused = target.empty();
      if (!refused) {
        unsigned char p[256];
        HToLocalP(target, p);
        if (M4IsLink(p)) {
          refused = true;  // never restore through a link
        } else {
          F4CreateDir(target);
        }
      }
      if (depth + 1 > kMaxDepth) {
        r.damaged = true;
        return false;
      }
      // A refused folder's entries are read and dropped.
      restore_level(r, target, depth + 1, refused);
      return true;
    }
    case kTagFile: {
      uint16_t mode = r.u16();
      r.u32();
      r.u32();
      HandlePtr data = read_data(r, plain);
      uint32_t fork = r.part_length();
      r.skip(fork);
      if (r.damaged) return false;
      write_file(target, mode, data.get(), true);
      plain = false;
      return true;
    }
    case kTagAppend: {
      HandlePtr data = read_data(r, plain);
      if (r.damaged) return false;
      write_file(target, 0, data.get(), false);
      plain = false;
      return true;
    }
    case kTagPlain:
      plain = true;
      return true;
    case kTagShared: {
      uint8_t digest[kDigestSize];
      if (!r.bytes(digest, kDigestSize)) return false;
      restore_shared(target, digest);
      return true;
    }
    case kTagEnd:
      return false;
    default:
      return true;  // unknown tags are one byte long and skipped
  }
}

bool restore_level(Reader& r, const hstring& folder, int depth, bool drop) {
  bool plain = false;
  while (!r.damaged && !r.at_end()) {
    hstring name;
    int tag = GetArchiveTag(r.file, name);
    if (tag < 0) {
      r.damaged = true;
      break;
    }
    if (!restore_entry(r, tag, name, folder, depth, drop, plain)) break;
  }
  return !r.damaged;
}

}  // namespace

ArchiveOutput M4BeginArchiveToFile(const char* path) {
  ArchiveOutput out{F4CreateC(path), nullptr};
  uint8_t head[2] = {kTagVersion, kVersionFile};
  emit(out, head, 2);
  return out;
}

ArchiveOutput M4BeginArchiveToArea(m4area* area) {
  ArchiveOutput out{F4InvalidFile(), area};
  uint8_t head[2] = {kTagVersion, kVersionArea};
  emit(out, head, 2);
  return out;
}

void M4BeginArchiveDir(ArchiveOutput out, const hstring& name) { emit_named(out, kTagDir, name); }

void M4EndArchiveDir(ArchiveOutput out) { emit_tag(out, kTagEnd); }

void M4AddArchiveFile(ArchiveOutput out, const hstring& name, const hstring& path) { add_file(out, name, path); }

void M4AddArchiveFile(ArchiveOutput out, const char* name, const char* path) {
  hstring n, p;
  n.copyc(name);
  p.copyc(path);
  add_file(out, n, p);
}

void M4AddArchiveDir(ArchiveOutput out, const hstring& name, const hstring& path) { add_dir(out, name, path); }

void M4AddArchiveDir(ArchiveOutput out, const char* name, const char* path) {
  hstring n, p;
  n.copyc(name);
  p.copyc(path);
  add_dir(out, n, p);
}

void M4EndArchive(ArchiveOutput out) {
  emit_tag(out, kTagEnd);
  if (F4IsValid(out.file)) F4Close(out.file);
}

void AddFileContentsToArchive(ArchiveOutput out, int file, int offset, int length) {
  if (offset < 0) offset = 0;
  int64_t size = F4GetEof(file);
  if (length < 0) length = size > offset ? int(size - offset) : 0;
  emit_data_part(out, read_part(file, offset, length).get(), length, plain_writes());
}

int GetArchiveTag(int file, hstring& name) {
  name = hstring();
  uint8_t tag;
  int got = 1;
  if (F4Read(file, &got, &tag) != 0) return -1;
  if (tag == kTagAppend || tag == kTagDir || tag == kTagFile || tag == kTagShared) {
    uint8_t n;
    got = 1;
    if (F4Read(file, &got, &n) != 0) return -1;
    char buf[256];
    got = n;
    if (F4Read(file, &got, buf) != 0) return -1;
    name.copy_data(buf, n);
  }
  return tag;
}

handle_dummy_struct* GetFileFromArchiveAsHandle(int file, handle_dummy_struct** stored) {
  *stored = nullptr;
  Reader r{file, F4GetEof(file)};
  uint32_t n = r.part_length();
  if (r.damaged || n == 0) return nullptr;
  handle_dummy_struct* raw = nullptr;
  if (!HM2SetSize(&raw, int(n))) return nullptr;
  if (!r.bytes(raw, int(n))) {
    m4free(raw);
    return nullptr;
  }
  *stored = raw;
  if (GetThreadPlainArchiveFlag()) return CopyM4Handle(raw);
  return M4UnpackHandle(raw, 0);
}

bool DoRestoreDir2(const hstring& folder, int file, m4_slot_id) {
  Reader r{file, F4GetEof(file)};
  return restore_level(r, folder, 0, false);
}

bool F4RestoreArchive2(const hstring& folder, const hstring& archive, m4_slot_id slot) {
  int file;
  if (F4Open(archive, &file, F4FILE_READ) != 0) return true;
  Reader r{file, F4GetEof(file)};
  uint8_t first = 0;
  if (r.bytes(&first, 1) && first == kTagVersion) {
    uint8_t version;
    r.bytes(&version, 1);  // any version is accepted
  } else {
    F4SetPos(file, 0);  // no header: entries from the first byte
  }
  while (!r.damaged && !r.at_end()) {
    if (!restore_level(r, folder, 0, false)) break;
  }
  if (r.damaged) log_damage(archive, "bad or truncated entry");
  F4Close(file);
  SetThreadPlainArchiveFlag(0);
  (void)slot;
  return true;
}

bool F4RestoreArchive(const hstring& folder, const hstring& archive) {
  return F4RestoreArchive2(folder, archive, BlankSlotId());
}

bool RestoreArchiveFromArea(const hstring& folder, m4area* area) {
  hstring temp;
  int file;
  CreateTempFile("archive", ".qa", temp, &file);
  if (area) {
    const m4area* chunk = area;
    do {
      if (chunk->used) (void)F4Write(file, chunk->data, chunk->used);
      chunk = chunk->next;
    } while (chunk != area);
  }
  F4Close(file);
  F4RestoreArchive(folder, temp);
  F4Delete(temp);
  return true;
}

void SetArchiveLocalFile(const unsigned char* digest20, const hstring& path) {
  if (!gfilesp->archiveLocalFiles) {
    gfilesp->archiveLocalFiles = new stringhash([](void* value) { m4free(value); });
  }
  hstring key;
  digest_hex(digest20, key);
  // The path as a handle of its bytes (with a zero byte after them).
  handle_dummy_struct* value = nullptr;
  path.tochandle(&value);
  gfilesp->archiveLocalFiles->set_tag(key, value);
}

// ---- Client filter ---------------------------------------------------------

namespace {

// The client's file map: 'V' u8; 'D' name; 'F' name, digest (length byte
// and bytes); 'X'; other bytes skipped. Fills table (hex digest -> path).
void read_file_map(handle_dummy_struct* map, stringhash& table) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(map);
  int size = map ? m4blocksize(map) : 0;
  int pos = 0;
  hstring path;
  auto take_name = [&](hstring& out) {
    if (pos >= size) return false;
    int n = p[pos++];
    if (n > size - pos) n = size - pos;
    out.copy_data(p + pos, n);
    pos += n;
    return true;
  };
  while (pos < size) {
    uint8_t tag = p[pos++];
    hstring name, digest;
    switch (tag) {
      case 'V':
        pos++;
        break;
      case 'D':
        take_name(name);
        if (!name.empty()) path.catchr('/').cat(name);
        break;
      case 'F': {
        take_name(name);
        take_name(digest);
        if (digest.length() != kDigestSize) break;
        hstring full = path;
        full.catchr('/').cat(name);
        hstring key, b64;
        digest_hex(reinterpret_cast<const uint8_t*>(digest.data()), key);
        digest_base64(reinterpret_cast<const uint8_t*>(digest.data()), b64);
        hstring line;
        line.copyc("got ").cat(full).catc("|").cat(b64).catc(" to filemap");
        LogText(line, kVerbSilent, nullptr);
        table.set_tag(key, new hstring(full));
        break;
      }
      case 'X':
        RemovePathComponent(path);
        if (!path.empty()) path.left(path.length() - 1, path);
        break;
      default:
        break;
    }
  }
}

void copy_bytes(Reader& r, ArchiveOutput out, uint32_t n) {
  constexpr uint32_t kPiece = 65536;
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  while (n > 0 && !r.damaged) {
    uint32_t count = n < kPiece ? n : kPiece;
    if (!r.bytes(buffer.get(), int(count))) return;
    emit(out, buffer.get(), int(count));
    n -= count;
  }
}

}  // namespace

bool FilterQaWithMap(const hstring& archive, handle_dummy_struct* fileMap, hstring& outName) {
  stringhash table([](void* value) { delete static_cast<hstring*>(value); });
  read_file_map(fileMap, table);
  int file;
  if (F4Open(archive, &file, F4FILE_READ) != 0) {
    hstring line;
    line.copyc("Failed to open ").cat(archive);
    LogText(line, kVerbSilent, nullptr);
    return false;
  }
  outName.copyc("res.qa");
  ArchiveOutput out{F4CreateC("res.qa"), nullptr};
  Reader r{file, F4GetEof(file)};
  bool plain = false;
  hstring path;
  while (!r.damaged && !r.at_end()) {
    hstring name;
    int tag = GetArchiveTag(file, name);
    if (tag < 0) {
      r.damaged = true;
      break;
    }
    char atag[32];
    snprintf(atag, sizeof atag, "atag %d", tag);
    LogCText(atag, kVerbSilent, nullptr);
    switch (tag) {
      case kTagVersion: {
        uint8_t version = 0;
        r.bytes(&version, 1);
        uint8_t head[2] = {kTagVersion, version};
        emit(out, head, 2);
        break;
      }
      case kTagDir:
        emit_named(out, kTagDir, name);
        path.catchr('/').cat(name);
        break;
      case kTagEnd:
        emit_tag(out, kTagEnd);
        RemovePathComponent(path);
        if (!path.empty()) path.left(path.length() - 1, path);
        break;
      case kTagPlain:
        plain = true;
        break;
      case kTagFile: {
        uint8_t fields[kFileFieldsSize];
        r.bytes(fields, kFileFieldsSize);
        uint32_t n = r.part_length();
        handle_dummy_struct* raw = nullptr;
        if (!r.damaged && n > 0 && HM2SetSize(&raw, int(n))) r.bytes(raw, int(n));
        HandlePtr stored = make_handle(raw);
        HandlePtr content = make_handle(nullptr);
        if (!r.damaged && stored) {
          if (plain) {
            content = make_handle(CopyM4Handle(stored.get()));
          } else {
            content = make_handle(M4UnpackHandle(stored.get(), 0));
          }
        }
        uint32_t fork = r.part_length();
        r.skip(fork);
        if (r.damaged) break;
        uint8_t digest[kDigestSize];
        SHA1(reinterpret_cast<const unsigned char*>(content.get()), content ? size_t(m4blocksize(content.get())) : 0,
             digest);
        hstring full = path, b64, key, line;
        hstring last;
        BaseName(name, last);
        full.catchr('/').cat(last);
        digest_base64(digest, b64);
        digest_hex(digest, key);
        line.copyc("checking if ").cat(full).catc("|").cat(b64).catc(" is on client");
        LogText(line, kVerbSilent, nullptr);
        if (table.find_utag(key)) {
          line.copyc("telling client to fetch ").cat(full).catc(" locally");
          LogText(line, kVerbSilent, nullptr);
          emit_named(out, kTagShared, name);
          emit(out, digest, kDigestSize);
        } else {
          if (plain) emit_tag(out, kTagPlain);
          emit_named(out, kTagFile, name);
          emit(out, fields, kFileFieldsSize);
          // The data part exactly as stored, then an empty fork.
          uint8_t len[4];
          put_be32(len, n);
          emit(out, len, 4);
          emit(out, stored.get(), int(n));
          put_be32(len, 0);
          emit(out, len, 4);
        }
        plain = false;
        break;
      }
      case kTagAppend: {
        if (plain) emit_tag(out, kTagPlain);
        emit_named(out, kTagAppend, name);
        uint32_t n = r.part_length();
        if (r.damaged) break;
        uint8_t len[4];
        put_be32(len, n);
        emit(out, len, 4);
        copy_bytes(r, out, n);
        plain = false;
        break;
      }
      case kTagShared: {
        uint8_t digest[kDigestSize];
        if (!r.bytes(digest, kDigestSize)) break;
        emit_named(out, kTagShared, name);
        emit(out, digest, kDigestSize);
        break;
      }
      default:
        break;
    }
  }
  if (r.damaged) log_damage(archive, "bad or truncated entry while filtering");
  F4Close(file);
  if (F4IsValid(out.file)) F4Close(out.file);
  return !r.damaged;
}
