// The journal's file format: names, the file header, decoding of one
// entry, descriptions, and the strict reader that follows the stream from
// file to file. Bytes read back are outside input: every length is checked
// against the entry and the entry against the bytes left before anything
// is allocated.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "engine/d4journal.h"
#include "engine/d4hooks.h"
#include "engine/d4journal_int.h"
#include "files/f4file.h"
#include "files/f4log.h"

namespace {

std::atomic<uint64_t> g_writes{0};
std::atomic<uint64_t> g_syncs{0};
JournalFileHook g_hook = nullptr;

// Reads fields of one entry, bounded by its length.
struct Cursor {
  const uint8_t* p;
  int64_t left;
  uint32_t* sum;
  bool take(void* out, int64_t n) {
    if (n < 0 || n > left) return false;
    if (out) std::memcpy(out, p, size_t(n));
    *sum += JournalByteSum(p, size_t(n));
    p += n;
    left -= n;
    return true;
  }
  bool u16(uint16_t* v) {
    uint8_t b[2];
    if (!take(b, 2)) return false;
    *v = D4Get16(b);
    return true;
  }
  bool u32(uint32_t* v) {
    uint8_t b[4];
    if (!take(b, 4)) return false;
    *v = D4Get32(b);
    return true;
  }
  bool text(std::string* s, int64_t n) {
    if (n < 0 || n > left) return false;
    s->assign(reinterpret_cast<const char*>(p), size_t(n));
    return take(nullptr, n);
  }
  bool run(std::vector<uint8_t>* v) {
    uint32_t n;
    if (!u32(&n) || int64_t(n) > left) return false;
    v->assign(p, p + n);
    return take(nullptr, n);
  }
  // A record slot: id string and image.
  bool slot(std::string* id, std::vector<uint8_t>* image) {
    uint16_t l;
    return u16(&l) && l <= 32767 && text(id, l) && run(image);
  }
};

}  // namespace

const char* JournalEntryTypeToString(int type) {
  switch (type) {
    case kJInsert: return "insert";
    case kJUpdate: return "update";
    case kJDelete: return "delete";
    case kJCommit: return "commit";
    case kJBlockSet: return "block set";
    case kJSwitchFile: return "switch file";
    default: return "unknown";
  }
}

bool JournalIsFileName(const char* name) {
  if (std::strlen(name) != size_t(kJnlNameLength) || name[0] != 'J') return false;
  for (int i = 1; i <= 7; i++)
    if (name[i] < '0' || name[i] > '9') return false;
  return std::strcmp(name + 8, ".QJN") == 0;
}

std::string JournalFileName(int32_t number) {
  char b[16];
  snprintf(b, sizeof b, "J%07d.QJN", int(number));
  return b;
}

int32_t JournalFileNumber(const std::string& name) {
  if (!JournalIsFileName(name.c_str())) return -1;
  return int32_t(std::strtol(name.substr(1, 7).c_str(), nullptr, 10));
}

std::string JournalPath(const std::string& name) { return D4JSwitches().dir + "/" + name; }

bool JournalFolderExists() {
  struct stat st;
  return stat(D4JSwitches().dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> JournalListFiles() {
  std::vector<std::string> out;
  const std::string& dir = D4JSwitches().dir;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    if (mkdir(dir.c_str(), 0700) != 0) return out;
    d = opendir(dir.c_str());
    if (!d) return out;
  }
  while (dirent* e = readdir(d))
    if (JournalIsFileName(e->d_name)) out.emplace_back(e->d_name);
  closedir(d);
  qsort_jf(out, 0, int(out.size()) - 1);
  return out;
}

void qsort_jf(std::vector<std::string>& slots, int low, int high) {
  if (low < 0 || high >= int(slots.size()) || low >= high) return;
  std::sort(slots.begin() + low, slots.begin() + high + 1);
}

void JournalSyncDir() {
  int fd = open(D4JSwitches().dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (g_hook) g_hook(1, D4JSwitches().dir.c_str(), 0, nullptr, 0);
  g_syncs++;
  (void)fsync(fd);
  close(fd);
}

void JournalDeleteFiles() {
  for (const std::string& n : JournalListFiles()) unlink(JournalPath(n).c_str());
  JournalSyncDir();
  rmdir(D4JSwitches().dir.c_str());
  JournalSyncParent();
}

void JournalSyncParent() {
  std::string parent = D4JSwitches().dir;
  size_t slash = parent.rfind('/');
  parent = slash == std::string::npos ? "." : parent.substr(0, slash == 0 ? 1 : slash);
  int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)fsync(fd);
    close(fd);
  }
}

bool JournalPWrite(int fd, const char* path, const void* data, size_t length, uint64_t offset) {
  if (g_hook) g_hook(0, path, offset, data, int(length));
  g_writes++;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    ssize_t put = pwrite(fd, p, length, off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    length -= size_t(put);
    offset += uint64_t(put);
  }
  return true;
}

bool JournalSync(int fd, const char* path) {
  if (g_hook) g_hook(1, path, 0, nullptr, 0);
  g_syncs++;
  return fdatasync(fd) == 0;
}

void JournalSetFileHook(JournalFileHook hook) { g_hook = hook; }

JournalCounters JournalGetCounters() {
  JournalCounters c;
  c.writes = g_writes.load();
  c.syncs = g_syncs.load();
  return c;
}

JournalSwitches& D4JSwitches() {
  static JournalSwitches s;
  return s;
}

JournalObj*& D4JObj() {
  static JournalObj* o = nullptr;
  return o;
}

void JournalRefuse(const std::string& text) {
  LogCText(("JOURNAL: " + text).c_str(), kVerbSilent, nullptr);
  D4JSwitches().refused = true;
  D4JSwitches().refusal = text;
}

bool JournalCheckHeader(int fd, uint16_t* version, uint32_t* tag) {
  uint8_t b[kJnlFileHeaderBytes];
  if (pread(fd, b, sizeof b, 0) != ssize_t(sizeof b)) return false;
  *version = D4Get16(b);
  *tag = D4Get32(b + 2);
  if (*tag == kJnlTagRaw) return *version == kJnlVersion;
  if (*tag == kJnlTagVI) return *version <= kJnlVersion;
  return false;
}

void JPut16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void JPut32(std::vector<uint8_t>& b, uint32_t v) {
  JPut16(b, uint16_t(v >> 16));
  JPut16(b, uint16_t(v));
}
void JPut64(std::vector<uint8_t>& b, uint64_t v) {
  JPut32(b, uint32_t(v >> 32));
  JPut32(b, uint32_t(v));
}

uint32_t JournalByteSum(const uint8_t* p, size_t n) {
  // A wrapping 32-bit sum: a wider sum cut to 32 bits is the same. The
  // check of older files at every open sums each of their bytes, so the
  // sum takes sixteen bytes a step where the processor allows it.
  uint64_t s = 0;
  size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (; i + 16 <= n; i += 16)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
  s = uint64_t(_mm_cvtsi128_si64(acc)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
  for (; i < n; i++) s += p[i];
  return uint32_t(s);
}

JnlRead JournalDecodeEntry(const uint8_t* bytes, int64_t avail, bool shortSeq, uint32_t tag, uint32_t* sum,
                           JournalEntry* out, std::string* why) {
  out->clear();
  if (avail == 0) return kJnlReadEnd;
  if (avail < 4) return kJnlReadTorn;
  int32_t length = int32_t(D4Get32(bytes));
  if (length == 0) return kJnlReadEnd;
  int fixed = shortSeq ? 14 : 18;
  if (length < fixed || length > kJnlMaxEntryBytes) {
    *why = "bad entry length " + std::to_string(length);
    return kJnlReadBad;
  }
  if (length > avail) return kJnlReadTorn;
  Cursor c{bytes, length, sum};
  uint32_t len32 = 0, recid = 0;
  uint16_t type = 0;
  c.u32(&len32);
  c.u16(&type);
  if (shortSeq) {
    uint32_t s32 = 0;
    c.u32(&s32);
    out->seq = int32_t(s32);
  } else {
    // A field cut short leaves its value unread (the reader's failure is
    // judged below): it starts at zero.
    uint32_t hi = 0, lo = 0;
    c.u32(&hi);
    c.u32(&lo);
    out->seq = m4sequence((uint64_t(hi) << 32) | lo);
  }
  c.u32(&recid);
  out->type = int16_t(type);
  out->recid = int32_t(recid);
  out->length = length;
  bool ok = true;
  FileDesc2* reg = nullptr;
  switch (out->type) {
    case kJInsert:
    case kJUpdate:
    case kJDelete:
      ok = c.slot(&out->id1, &out->image1) && c.slot(&out->id2, &out->image2);
      gEngineHooks.unpackRecordId(out->id1, &reg, &out->company);
      break;
    case kJBlockSet: {
      uint16_t l;
      uint32_t comp = 0;
      ok = c.u16(&l) && l <= 32767 && c.text(&out->id1, l) && c.u32(&comp) && c.run(&out->image1);
      out->company = int32_t(comp);
      break;
    }
    case kJSwitchFile: {
      uint16_t l;
      ok = c.u16(&l) && l <= 32767 && c.text(&out->fileName, l);
      uint8_t stored[4];
      // The switch checksum: the sum before these four bytes.
      uint32_t before = *sum;
      ok = ok && c.left == 4 && c.take(stored, 4);
      out->checksumOk = ok && D4Get32(stored) == before;
      *sum = 0;
      break;
    }
    case kJCommit: {
      uint32_t t;
      uint16_t f[6];
      ok = length == kJnlCommitBytes + (shortSeq ? -4 : 0) && c.u32(&t);
      for (int i = 0; ok && i < 6; i++) ok = c.u16(&f[i]);
      if (!ok) break;
      out->year = int16_t(f[0]);
      out->month = int16_t(f[1]);
      out->day = int16_t(f[2]);
      out->hour = int16_t(f[3]);
      out->minute = int16_t(f[4]);
      out->second = int16_t(f[5]);
      uint32_t before = *sum;
      out->lastCommit = c.p[0];
      uint32_t stored = D4Get32(c.p + 1);
      out->checksumOk = stored == before;
      *sum = 0;
      if (t != tag) {
        *why = "wrong magic found";
        return kJnlReadBad;
      }
      break;
    }
    default:
      break;  // skipped by its length
  }
  if (!ok) {
    *why = std::string("bad ") + JournalEntryTypeToString(out->type) + " entry";
    return kJnlReadBad;
  }
  // Unknown types and trailing bytes count in the checksum too.
  if (out->type != kJCommit && out->type != kJSwitchFile) c.take(nullptr, c.left);
  return kJnlReadEntry;
}

std::string JournalEntry::describe() const {
  std::string s = std::to_string(seq) + " ";
  char when[80] = "";
  if (type == kJCommit) {
    snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    s += when;
  } else {
    s += " ";
  }
  s += std::string(" ") + JournalEntryTypeToString(type);
  switch (type) {
    case kJInsert:
    case kJUpdate:
    case kJDelete:
      s += " " + id1 + " compno " + std::to_string(company) + " recid " + std::to_string(recid);
      break;
    case kJBlockSet: s += " " + id1 + " compno " + std::to_string(company); break;
    case kJSwitchFile: s += " filename " + fileName; break;
    default: break;
  }
  return s;
}

void JournalEntry::dump() const { LogCText(describe().c_str(), kVerbSilent, nullptr); }

void JournalFileWindow::Reset(int fd, int64_t size) {
  fd_ = fd;
  size_ = size;
  start_ = 0;
  held_ = 0;
}

const uint8_t* JournalFileWindow::Get(int64_t pos, int64_t n, int64_t* got) {
  if (pos < 0 || pos >= size_ || n <= 0) {
    *got = 0;
    return buf_.data();
  }
  n = std::min(n, size_ - pos);
  if (pos < start_ || pos + n > start_ + held_) {
    // Large reads keep the system calls few: a scan of a file of tens of
    // megabytes takes a few dozen.
    constexpr int64_t kChunk = int64_t(4) << 20;
    const int64_t want = std::min(std::max(n, kChunk), size_ - pos);
    if (int64_t(buf_.size()) < want) buf_.resize(size_t(want));
    start_ = pos;
    held_ = 0;
    while (held_ < want) {
      ssize_t r = pread(fd_, buf_.data() + held_, size_t(want - held_), off_t(pos + held_));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      held_ += r;
    }
  }
  *got = std::min(n, start_ + held_ - pos);
  if (*got < 0) *got = 0;
  return buf_.data() + (pos - start_);
}

namespace {

// The bytes of the entry at pos: the whole entry when its length field
// allows one that fits in the file, else what the decoder needs to judge
// the length (*avail tells how many bytes it may look at).
const uint8_t* entry_bytes(JournalFileWindow& window, int64_t pos, int64_t* avail) {
  int64_t left = window.size() - pos;
  if (const uint8_t* head = window.Held(pos, 4)) {
    const int64_t l = int32_t(D4Get32(head));
    const uint8_t* all = l >= 14 && l <= left && l <= kJnlMaxEntryBytes ? window.Held(pos, l) : nullptr;
    if (all) {
      *avail = l;
      return all;
    }
  }
  int64_t got = 0;
  const uint8_t* bytes = window.Get(pos, 4, &got);
  *avail = got;
  if (got == 4) {
    int64_t l = int32_t(D4Get32(bytes));
    // A length out of range is judged from its four bytes alone (the
    // decoder reports it before reading further); otherwise the whole
    // entry is read.
    if (l >= 14 && l <= left && l <= kJnlMaxEntryBytes) {
      int64_t whole = 0;
      const uint8_t* all = window.Get(pos, l, &whole);
      if (whole == l) {
        bytes = all;
        *avail = l;
      }
    } else if (l > 4) {
      *avail = left;
    }
  }
  return bytes;
}

// Steps over a length-prefixed field of an entry's rest (p, left): n
// bytes of length, then that many bytes, at most max.
bool skip_field(const uint8_t*& p, int64_t& left, int n, int64_t max) {
  if (left < n) return false;
  int64_t l = n == 2 ? int64_t(D4Get16(p)) : int64_t(D4Get32(p));
  if (l > max || l > left - n) return false;
  p += n + l;
  left -= n + l;
  return true;
}

}  // namespace

JnlRead DoReadEntry(JournalFileWindow& window, int64_t pos, bool shortSeq, uint32_t tag, uint32_t* sum,
                    JournalEntry* out, std::string* why) {
  int64_t avail = 0;
  const uint8_t* bytes = entry_bytes(window, pos, &avail);
  JnlRead r = JournalDecodeEntry(bytes, avail, shortSeq, tag, sum, out, why);
  if (r == kJnlReadEntry) {
    out->start = pos;
  }
  return r;
}

JnlRead JournalCheckEntry(const uint8_t* bytes, int64_t avail, bool shortSeq, uint32_t tag, uint32_t* sum,
                          JournalFrame* out, std::string* why) {
  out->type = kJEntryNone;
  out->seq = 0;
  out->length = 0;
  out->checksumOk = false;
  out->fileName.clear();
  if (avail == 0) return kJnlReadEnd;
  if (avail < 4) return kJnlReadTorn;
  int32_t length = int32_t(D4Get32(bytes));
  if (length == 0) return kJnlReadEnd;
  const int fixed = shortSeq ? 14 : 18;
  if (length < fixed || length > kJnlMaxEntryBytes) {
    *why = "bad entry length " + std::to_string(length);
    return kJnlReadBad;
  }
  if (length > avail) return kJnlReadTorn;
  out->type = int16_t(D4Get16(bytes + 4));
  if (shortSeq)
    out->seq = int32_t(D4Get32(bytes + 6));
  else
    out->seq = m4sequence((uint64_t(D4Get32(bytes + 6)) << 32) | D4Get32(bytes + 10));
  out->length = length;
  // The fields the decoder reads, stepped over by their lengths with the
  // decoder's bounds: an entry is refused here exactly when it is there.
  const uint8_t* p = bytes + fixed;
  int64_t left = length - fixed;
  bool ok = true;
  switch (out->type) {
    case kJInsert:
    case kJUpdate:
    case kJDelete:
      ok = skip_field(p, left, 2, 32767) && skip_field(p, left, 4, left) && skip_field(p, left, 2, 32767) &&
           skip_field(p, left, 4, left);
      break;
    case kJBlockSet:
      // Name, company, image.
      ok = skip_field(p, left, 2, 32767) && left >= 4;
      if (!ok) break;
      p += 4;
      left -= 4;
      ok = skip_field(p, left, 4, left);
      break;
    case kJSwitchFile: {
      const uint8_t* name = p + 2;
      ok = skip_field(p, left, 2, 32767) && left == 4;
      if (!ok) break;
      out->fileName.assign(reinterpret_cast<const char*>(name), size_t(p - name));
      // The switch checksum: the sum before its last four bytes.
      out->checksumOk = D4Get32(p) == *sum + JournalByteSum(bytes, size_t(length - 4));
      *sum = 0;
      break;
    }
    case kJCommit: {
      ok = length == kJnlCommitBytes + (shortSeq ? -4 : 0);
      if (!ok) break;
      // The flag byte and the checksum word close the entry, outside the sum.
      out->checksumOk = D4Get32(bytes + length - 4) == *sum + JournalByteSum(bytes, size_t(length - 5));
      *sum = 0;
      if (D4Get32(p) != tag) {
        *why = "wrong magic found";
        return kJnlReadBad;
      }
      break;
    }
    default:
      break;  // skipped by its length
  }
  if (!ok) {
    *why = std::string("bad ") + JournalEntryTypeToString(out->type) + " entry";
    return kJnlReadBad;
  }
  if (out->type != kJCommit && out->type != kJSwitchFile) *sum += JournalByteSum(bytes, size_t(length));
  return kJnlReadEntry;
}

JnlRead DoCheckEntry(JournalFileWindow& window, int64_t pos, bool shortSeq, uint32_t tag, uint32_t* sum,
                     JournalFrame* out, std::string* why) {
  int64_t avail = 0;
  const uint8_t* bytes = entry_bytes(window, pos, &avail);
  return JournalCheckEntry(bytes, avail, shortSeq, tag, sum, out, why);
}

// ---- The strict reader ----

JournalReader::JournalReader() = default;

JournalReader::~JournalReader() {
  if (fd_ >= 0) close(fd_);
}

bool JournalReader::load(const std::string& name, std::string* why) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  name_ = name;
  atEnd_ = false;
  if (!JournalIsFileName(name.c_str())) {
    *why = "bad journal file name " + name;
    return false;
  }
  fd_ = F4OpenRegular(JournalPath(name).c_str(), O_RDONLY);
  if (fd_ < 0) {
    *why = (errno == EINVAL ? "not a regular file " : "file not accessible ") + name;
    return false;
  }
  struct stat st;
  fstat(fd_, &st);
  size_ = int64_t(st.st_size);
  if (name == endFile_ && endOffset_ >= kJnlFileHeaderBytes && endOffset_ < size_) size_ = endOffset_;
  window_.Reset(fd_, size_);
  uint32_t tag;
  if (!JournalCheckHeader(fd_, &version_, &tag) || (tag_ && tag != tag_)) {
    *why = "bad file present " + name;
    return false;
  }
  tag_ = tag;
  pos_ = kJnlFileHeaderBytes;
  sum_ = 0;
  return true;
}

void JournalReader::SetEnd(const std::string& file, int64_t offset) {
  endFile_ = file;
  endOffset_ = offset;
}

int32_t JournalReader::do_open(std::string* why) {
  tag_ = 0;
  lastCommitSeq_ = -1;
  std::vector<std::string> files = JournalListFiles();
  if (files.empty()) {
    *why = "no journal files";
    return -1;
  }
  return load(files.front(), why) ? int32_t(files.size()) : -1;
}

bool JournalReader::ReadEntry(JournalEntry* out, std::string* why) {
  for (;;) {
    if (fd_ < 0 || atEnd_) return false;
    JnlRead r = DoReadEntry(window_, pos_, version_ <= kJnlLastShortSeqVersion, tag_, &sum_, out, why);
    if (r == kJnlReadEnd) {
      atEnd_ = true;
      return false;
    }
    if (r != kJnlReadEntry) {
      if (r == kJnlReadTorn) *why = "incomplete entry";
      *why += " in " + name_ + " at offset " + std::to_string(pos_);
      atEnd_ = true;
      return false;
    }
    out->file = name_;
    out->start = pos_;
    pos_ += out->length;
    if (out->type == kJCommit && !out->checksumOk) {
      if (!D4JSwitches().ignoreChecksum) {
        *why = "wrong checksum found in " + name_ + " at offset " + std::to_string(out->start);
        atEnd_ = true;
        return false;
      }
      LogCText(("JOURNAL: wrong checksum ignored in " + name_ + " at offset " + std::to_string(out->start)).c_str(),
               kVerbSilent, nullptr);
    }
    if (out->type == kJCommit) {
      // Every commit raises the m4sequence: one that does not belongs to
      // another history (a file copied twice into the chain).
      if (lastCommitSeq_ >= 0 && out->seq <= lastCommitSeq_) {
        *why = "sequence " + std::to_string(out->seq) + " does not follow " + std::to_string(lastCommitSeq_) +
               " in " + name_ + " at offset " + std::to_string(out->start);
        atEnd_ = true;
        return false;
      }
      lastCommitSeq_ = out->seq;
      lastCommitPlace_ = CommitPlace{name_, pos_, out->seq, tag_};
    }
    if (out->type != kJSwitchFile) return true;
    if (!out->checksumOk) {
      if (!D4JSwitches().ignoreChecksum) {
        *why = "wrong checksum found in " + name_ + " at offset " + std::to_string(out->start);
        atEnd_ = true;
        return false;
      }
      LogCText(("JOURNAL: wrong switch checksum ignored in " + name_).c_str(), kVerbSilent, nullptr);
    }
    if (out->fileName.size() > 99 && D4JSwitches().ignoreUnreasonableSwitch) {
      LogCText(("JOURNAL: ignoring switching to file" + out->fileName).c_str(), kVerbSilent, nullptr);
      continue;
    }
    // The next file must be the next number: a name from the file never
    // leaves the journal folder.
    if (JournalFileNumber(out->fileName) != JournalFileNumber(name_) + 1) {
      *why = "bad switch to \"" + out->fileName + "\" in " + name_ + " at offset " + std::to_string(out->start);
      atEnd_ = true;
      return false;
    }
    std::string next = out->fileName;
    LogCText(("JOURNAL: switching to file " + next).c_str(), kVerbVerbose, nullptr);
    if (!load(next, why)) {
      atEnd_ = true;
      return false;
    }
  }
}

bool JournalReader::OpenAfterCommit(const CommitPlace& place, std::string* why) {
  tag_ = place.tag;
  lastCommitSeq_ = -1;
  if (place.tag == 0 || place.offset < kJnlFileHeaderBytes || !load(place.file, why)) return false;
  if (place.offset > size_) {
    *why = "journal file " + place.file + " is shorter than " + std::to_string(place.offset);
    return false;
  }
  // A commit entry resets the running sum, so reading on from just after
  // one checks the next transaction as reading through would.
  pos_ = place.offset;
  lastCommitSeq_ = place.seq;
  lastCommitPlace_ = place;
  return true;
}

bool JournalReader::Seek(m4sequence target, std::string* why) {
  JournalEntry e;
  while (ReadEntry(&e, why))
    if (e.seq >= target) return true;
  return false;
}
