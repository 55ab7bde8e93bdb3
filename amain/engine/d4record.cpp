#include "engine/d4record.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "engine/d4damage.h"
#include "engine/d4desc.h"
#include "engine/d4engineenv.h"
#include "engine/d4format.h"
#include "engine/d4hooks.h"
#include "engine/d4ident.h"
#include "engine/d4index.h"
#include "engine/d4item.h"
#include "engine/d4ixdump.h"
#include "engine/d4ixops.h"
#include "engine/d4journal.h"
#include "engine/d4key.h"
#include "engine/d4keycmp.h"
#include "engine/d4open.h"
#include "engine/d4pack.h"
#include "engine/d4recint.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "engine/d4byteturn.h"
#include "engine/d4cache.h"
#include "engine/d4fatal.h"
#include "values/m4pack.h"
#include "values/m4valuesenv.h"

namespace d4rec {

void LocalGuard(FileDesc2* fd, const char* op) {
  if (fd->flags & kRegLocal) return;
  std::string text = std::string("Illegal local DB op: ") + op;
  M4Fatal(text.c_str(), nullptr, M4NoType);
}

LangRestore::LangRestore() {
  m4LangState* s = CurrentLangState();
  saved_ = s ? s->langMode : 0;
}

LangRestore::~LangRestore() {
  m4LangState* s = CurrentLangState();
  if (s && s->langMode != saved_) gEngineHooks.setCollation(saved_);
}

StoredOrder::StoredOrder(FileDesc2* fd, void* image) : fd_(fd), image_(image) {
  if (image_) Do_ByteTurnPost(fd_, image_, kTurnToStored);
}

StoredOrder::~StoredOrder() {
  if (image_) Do_ByteTurnPost(fd_, image_, kTurnToHost);
}

namespace {

// The buffers of one kind a thread kept to hand out again: taken from the
// back, kept while fewer than max are.
template <typename T>
struct Kept {
  static std::vector<T>& Stack() {
    thread_local std::vector<T> kept;
    return kept;
  }
  static bool Take(T& into) {
    std::vector<T>& kept = Stack();
    if (kept.empty()) return false;
    into = std::move(kept.back());
    kept.pop_back();
    return true;
  }
  static void Keep(T&& item, size_t max) {
    std::vector<T>& kept = Stack();
    if (kept.size() < max) kept.push_back(std::move(item));
  }
};

// The most bytes a kept image buffer may hold, and the most kept.
constexpr size_t kKeptImageBytes = 64 * 1024;
constexpr size_t kKeptImages = 8;

}  // namespace

Image::Image(FileDesc2* reg) : fd(reg) {
  (void)Kept<std::vector<uint8_t>>::Take(bytes);
  bytes.assign(size_t(reg->recLength) + 8, 0);
}

Image::~Image() {
  D4ClearImage(fd, bytes.data());
  if (bytes.capacity() <= kKeptImageBytes) Kept<std::vector<uint8_t>>::Keep(std::move(bytes), kKeptImages);
}

std::string PText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

}  // namespace d4rec

using namespace d4rec;

namespace {

// The two built-in key descriptors, in permanent zero-filled memory.
KeyDesc* g_iniKey = nullptr;
KeyDesc* g_blocksKey = nullptr;

const unsigned char kBlocksIndexName[] = "\x06" "Blocks";

KeyDesc* MakeBuiltinKey(const std::vector<KeySeg>& segs) {
  // Header, no name segments, then the segments: the layout of the key
  // table with an empty name.
  int start = (0 + 51) & ~7;
  size_t bytes = size_t(start) + sizeof(KeySeg) * segs.size();
  void* mem = m4malloc(int(bytes));
  std::memset(mem, 0, bytes);
  KeyDesc* kd = static_cast<KeyDesc*>(mem);
  kd->segStart = int16_t(start);
  kd->nameSegStart = int16_t(start);
  kd->maxKeyLength = kMaxKeyLength;
  kd->segCount = int16_t(segs.size());
  kd->keyParam = -1;
  kd->keyFlags = 5;
  for (size_t i = 0; i < segs.size(); i++) KeySegs(kd)[i] = segs[i];
  return kd;
}

KeySeg Seg(int length, int fo, int type) {
  KeySeg s{};
  s.segLength = int16_t(length);
  s.segFo = fo;
  s.segType = type;
  return s;
}

// The engine's record reader for keys that are not stored in their entry.
bool ReadForKey(FileDesc2* fd, int32_t recid, void* image) {
  return D4RecordReadRecid(fd, recid, image, nullptr, false, true);
}

DataBaseVersionType* RecordMV() { return D4E().MasterDVp; }
DataBaseVersionType* TV() {
  DataBaseVersionType* v = D4Thread().dv;
  return v ? v : RecordMV();
}

bool Plain(DataBaseVersionType* v) { return v->header[kHdrPlainStorage] == 1; }
bool Journaling() { return RecordMV()->header[kHdrJournaling] == 1; }

// The journal and the header keep the given sequence only while the journal
// is applied or an import keeps stored sequences.
bool KeepGivenSequence() { return D4E().journalApplying || D4E().importWithSequences; }

void Log3(const std::string& text) { LogCText(text.c_str(), kVerbosity(3), nullptr); }

// A hold for the whole write; the outermost flush commits.
struct Hold {
  Hold() { D4DiskHold(); }
  ~Hold() { D4DiskFlush(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

// The clone check of the writing operations: true when the write is to be
// skipped.
bool CloneGuardWatches() { return gbasep->cmd.clone && !gbasep->importRunning && !D4E().cloneGuardBypass; }

bool CloneGuardSkips(const char* line, const char* name) {
  if (!CloneGuardWatches()) return false;
  Log3(line);
  Log3(name);
  return gbasep->cmd.skipSuspectUpdatesDuringClone != 0;
}

// Whether "--only-store=" lets the register's records be stored (no name
// given: every register's).
bool OnlyStoreTakes(FileDesc2* fd) {
  const hstring& only = gbasep->cmd.onlyStore;
  return only.length() == 0 ||
         (size_t(only.length()) == std::strlen(fd->cname) &&
          std::memcmp(only.data(), fd->cname, size_t(only.length())) == 0);
}

bool CountsForStatistics(FileDesc2* fd) {
  const hstring& want = gbasep->cmd.registerStatistics;
  return want.length() > 0 && size_t(want.length()) == std::strlen(fd->cname) &&
         std::memcmp(want.data(), fd->cname, size_t(want.length())) == 0;
}

// The packed form of a stored-order image (uncompressed); null when the
// record cannot be stored.
D4Handle Packed(FileDesc2* fd, const void* image) { return D4Handle(D4RecordPack(fd, image)); }

// The mark of a stored record kept as it is (the packed form's size -1).
constexpr int kUncompressedMark = 4;

// The segment's bytes of a packed record: the packed form itself when the
// database keeps plain storage or the register stores unpacked (the
// segment store only reads it), else the form compressed with the pack
// key, held by *own. A record whose uncompressed form fits the first
// sector of its segment is kept uncompressed: a segment takes that sector
// whatever its length, so compressing it would save no byte of the file
// and cost every read the decoding.
handle_dummy_struct* ForSegment(FileDesc2* fd, handle_dummy_struct* packed, DataBaseVersionType* v, D4Handle* own) {
  if (Plain(v) || fd->hasStatMat) return packed;
  if (m4blocksize(packed) + kUncompressedMark <= kChainFirstData)
    *own = D4Handle(M4StoredAsIsHandle(packed, 0));
  if (!*own) *own = D4Handle(M4PackHandle(packed, 0, 0));
  return own->get();
}

// A handle's bytes where they lie (none for null).
std::span<const uint8_t> View(handle_dummy_struct* h) {
  if (!h) return {};
  return {reinterpret_cast<const uint8_t*>(h), size_t(m4blocksize(h))};
}

std::vector<uint8_t> Bytes(handle_dummy_struct* h) {
  const std::span<const uint8_t> b = View(h);
  return std::vector<uint8_t>(b.begin(), b.end());
}

// The record identifier string the journal keeps beside an image, built
// where it is kept (no string made per write); empty when not journaling
// or when the image has none.
class JournalId {
 public:
  JournalId() = default;
  JournalId(FileDesc2* fd, int company, const void* hostImage) {
    if (!gEngineHooks.buildRecordId(fd, company, hostImage, text_, true, 255)) text_[0] = 0;
  }
  JournalId(const JournalId&) = delete;
  JournalId& operator=(const JournalId&) = delete;
  std::string_view view() const { return {reinterpret_cast<const char*>(text_ + 1), text_[0]}; }

 private:
  unsigned char text_[256] = {};
};

// One key's index entry of one record image.
struct Entry {
  KeyDesc* kd = nullptr;
  int kind = 3;
  bool named = false;     // the full index name fits
  bool belongs = false;   // the register's hook puts the record in the index
  unsigned char name[kMaxFullKeyName + 1] = {};
  uint8_t key[kBuildKeyMax];  // read only up to length: left uncleared
  int length = 0;             // 0: the key is taken from the image
  // The index head's language mode, looked up once when the key is built
  // (none: the index has no head); modeKnown false: not looked up yet.
  bool modeKnown = false;
  std::optional<int> langMode;
  // An update's marks on the stored record's entries: the entry changes
  // (else it stays as it is), and it is removed only after the new one is
  // added.
  bool changed = true;
  bool removeAfter = false;
};

// The full index names this thread's writes built last, each with what
// it was built from (the company, the register's name and the key's
// name): every write names the index of each key of its register again,
// and a name found here is the one GetFullKey would build.
struct FullNameMemo {
  const KeyDesc* kd = nullptr;
  int company = 0;
  unsigned char keyName[kKeyNameMax + 1] = {};
  char regName[kRegisterNameMax + 1] = {};
  unsigned char name[kMaxFullKeyName + 1] = {};
};
constexpr int kFullNameMemos = 8;
thread_local FullNameMemo tFullNames[kFullNameMemos];
thread_local int tFullNameNext = 0;

// GetFullKey for a key of the register, through the memo above.
bool FullKeyOf(FileDesc2* fd, KeyDesc* kd, int company, unsigned char* name) {
  const size_t keyBytes = size_t(kd->name[0]) + 1;
  if (keyBytes > sizeof tFullNames[0].keyName) return GetFullKey(fd, kd->name, name, company);
  for (const FullNameMemo& m : tFullNames) {
    if (m.kd == kd && m.company == company && std::memcmp(m.keyName, kd->name, keyBytes) == 0 &&
        std::strcmp(m.regName, fd->cname) == 0) {
      std::memcpy(name, m.name, size_t(m.name[0]) + 1);
      return true;
    }
  }
  if (!GetFullKey(fd, kd->name, name, company)) return false;
  FullNameMemo& m = tFullNames[tFullNameNext];
  tFullNameNext = (tFullNameNext + 1) % kFullNameMemos;
  m.kd = kd;
  m.company = company;
  std::memcpy(m.keyName, kd->name, keyBytes);
  std::strcpy(m.regName, fd->cname);
  std::memcpy(m.name, name, size_t(name[0]) + 1);
  return true;
}

// The key bytes of an entry that belongs in its index, built under the
// index's language mode.
// weights keeps the image's text weights for its other keys.
void MakeEntryKey(FileDesc2* fd, void* image, int company, DataBaseVersionType* v, Entry& e,
                  D4ImageWeights* weights) {
  e.langMode = D4IndexLangMode(e.name, company, v);
  e.modeKnown = true;
  D4UseIndexLangMode(e.langMode);
  const void* keyPtr = nullptr;
  e.length = BuildKey(fd, e.kd, image, e.key, &keyPtr, kStoreKeyMax, nullptr, weights);
}

// Works out the entry of kd for the image (stored order) under the index's
// language mode. Every field is set anew: entries are reused. Without
// withKey the key of an index entry is left for MakeEntryKey.
void MakeEntry(FileDesc2* fd, KeyDesc* kd, void* image, int company, DataBaseVersionType* v, Entry& e,
               D4ImageWeights* weights, bool withKey = true) {
  e.kd = kd;
  e.kind = KeyKind(kd);
  e.named = false;
  e.belongs = false;
  e.length = 0;
  e.name[0] = 0;
  e.modeKnown = false;
  e.langMode.reset();
  e.changed = true;
  e.removeAfter = false;
  if (e.kind == 2 || e.kind == kKeyKindNoIndex) return;
  e.named = FullKeyOf(fd, kd, company, e.name);
  if (!e.named) return;
  e.belongs = gEngineHooks.recordInIndex(fd, e.name, image);
  if (!e.belongs || !withKey) return;
  MakeEntryKey(fd, image, company, v, e, weights);
}

// The entries of every key of the register for a record image, in
// key-table order. An entry holds more than a kilobyte of key room: a
// thread keeps the lists it used and hands them out again, so that a
// store, update or delete neither allocates nor clears them per record.
class EntryList {
 public:
  // withKeys false: the keys of index entries (kind 0) are left unbuilt.
  EntryList(FileDesc2* fd, void* image, int company, DataBaseVersionType* v, bool withKeys = true) {
    if (!Pool::Take(list_)) list_ = std::make_unique<std::vector<Entry>>();
    list_->resize(size_t(fd->lastKey + 1));
    KeyDesc* kd = fd->lastKey >= 0 ? FirstKey(fd) : nullptr;
    for (int i = 0; i <= fd->lastKey; i++, kd = NextKey(kd))
      MakeEntry(fd, kd, image, company, v, (*list_)[size_t(i)], &weights_, withKeys || KeyKind(kd) != 0);
  }
  ~EntryList() { Pool::Keep(std::move(list_), SIZE_MAX); }
  EntryList(const EntryList&) = delete;
  EntryList& operator=(const EntryList&) = delete;
  size_t size() const { return list_->size(); }
  Entry& operator[](size_t i) { return (*list_)[i]; }
  std::vector<Entry>::iterator begin() { return list_->begin(); }
  std::vector<Entry>::iterator end() { return list_->end(); }
  // The text weights of the list's image, for keys built after the list.
  D4ImageWeights* weights() { return &weights_; }

 private:
  using Pool = Kept<std::unique_ptr<std::vector<Entry>>>;
  std::unique_ptr<std::vector<Entry>> list_;
  // Most registers' keys share a text (the code): it is weighed once.
  D4ImageWeights weights_;
};

// The full key bytes of an entry for comparisons: its stored bytes, or the
// key built without the store's limit.
std::vector<uint8_t> FullKey(FileDesc2* fd, const Entry& e, void* image) {
  if (e.length > 0) return std::vector<uint8_t>(e.key, e.key + e.length);
  D4Handle h(AllocAndBuildKey(fd, e.kd, image));
  return Bytes(h.get());
}

// Whether two entries have the same full key: their stored bytes compared
// in place, or the keys built without the store's limit when either was
// too long to store.
bool SameFullKey(FileDesc2* fd, const Entry& a, void* imageA, const Entry& b, void* imageB) {
  if (a.length > 0 && b.length > 0) return a.length == b.length && std::memcmp(a.key, b.key, size_t(a.length)) == 0;
  return FullKey(fd, a, imageA) == FullKey(fd, b, imageB);
}

// Whether the entry stands in its key's base index: an ordinary key, or a
// subset key with a base index (the subset layer writes it).
bool InBaseIndex(const Entry& e) {
  return (e.kind == 0 || e.kind == 1) && e.named && e.belongs && e.kd->segCount > 0 && KeyHasBaseIndex(e.kd);
}

// Whether another record than self already stands in the entry's base
// index under the entry's key.
bool Clashes(FileDesc2* fd, Entry& e, void* image, int32_t self, int company, DataBaseVersionType* v, bool* damaged) {
  if (!InBaseIndex(e)) return false;
  int32_t found = -1;
  bool ok = D4IndexSearch(fd, e.name, e.kd, e.length > 0 ? static_cast<void*>(e.key) : image, 0, kIxMatchEqual, 1,
                          &found, nullptr, nullptr, e.length, company, v);
  if (!ok) {
    *damaged = true;
    return true;
  }
  return found >= 0 && found != self;
}

void SetClash(unsigned char* clashKey, const KeyDesc* kd) {
  if (!clashKey) return;
  int n = kd->name[0] < kClashKeyBytes - 1 ? kd->name[0] : kClashKeyBytes - 1;
  clashKey[0] = uint8_t(n);
  std::memcpy(clashKey + 1, kd->name + 1, size_t(n));
}

// Adds (add) or removes one entry; false when the index refused it.
bool ApplyEntry(FileDesc2* fd, Entry& e, void* image, int32_t recid, m4sequence seq, int company,
                DataBaseVersionType* v, bool add) {
  switch (e.kind) {
    case 2:
      return add ? D4SequenceIndexStore(fd, e.kd, recid, seq, company, v)
                 : D4SequenceIndexDelete(fd, e.kd, recid, seq, company, v);
    case 1:
      if (!e.named || !e.belongs) return true;
      return gEngineHooks.subsetIndexStore(fd, e.name, e.kd, recid, e.key, int16_t(e.length), int16_t(company), image,
                                           add ? 1 : 0, v);
    case 0: {
      if (!e.named || !e.belongs || e.kd->segCount <= 0) return true;
      // The mode noted when the key was built: within one write no head
      // changes its mode, so it is not looked up again.
      if (e.modeKnown) D4UseIndexLangMode(e.langMode);
      else SetIndexLangmode(e.name, company, v);
      const void* key = e.length > 0 ? static_cast<const void*>(e.key) : image;
      return add ? D4IndexStore(fd, e.name, e.kd, recid, key, e.length, company, v, image)
                 : D4IndexDelete(fd, e.name, e.kd, recid, key, e.length, company, v);
    }
    default: return true;
  }
}

// The most bytes a thread keeps in each of its record read buffers
// between reads.
constexpr size_t kKeptReadBytes = 1 << 20;

// What the record read buffer of a thread holds (ReadSegment).
struct LastRead {
  bool valid = false;
  DataBaseVersionType* v = nullptr;
  int32_t recid = 0;
  uint64_t changes = 0;
  m4sequence seq = 0;
  int16_t kind = -1;
  char name[kItemNameBytes] = {};
  // Where the bytes were read in place (inPlace): the segment's sector and
  // its slot as it held them; otherwise they are in the buffer stored.
  bool inPlace = false;
  DiskPtr dp = kNoDp;
  int32_t size = 0;
  D4SlotNote note;
  // The company of the store (-1 unknown), or kCompanyNotRead when the
  // bytes were copied out and the first sector's header was not asked.
  int16_t company = -1;
};

constexpr int16_t kCompanyNotRead = -2;

// The company a typed segment's first sector keeps of its store; -1 when
// the sector is no typed first sector.
int16_t FirstSectorCompany(const uint8_t* first) {
  if (!first || D4Get32(first) == kNoDp || D4Get16(first + 4) != 1) return -1;
  return int16_t(D4Get16(first + 42));
}

// Whether the record segment recid was stored under company (the value
// its first sector keeps of the store). Record ids are shared by all the
// companies of the file but their indexes are not: an id sent by a
// session of one company may name another company's record, whose entries
// the writes of this company cannot find. True when the id names no typed
// segment at all: the read that follows reports that as it always has.
bool StoredUnderCompany(int32_t recid, int16_t company, DataBaseVersionType* v) {
  if (recid <= 0) return true;
  int16_t index = -1;
  DiskPtr ptr = kNoDp;
  FindSegment(recid, &index, &ptr, v, false, true);
  if (ptr == kNoDp) return true;
  const int16_t stored = FirstSectorCompany(D4SectorRead(ptr, false, nullptr, v));
  return stored < 0 || stored == company;
}

// The refusal of a write by record id to a record of another company,
// given the company the record's segment was stored under (-1 unknown).
bool OfOtherCompany(FileDesc2* fd, int32_t recid, int16_t company, int16_t storedUnder, const char* who) {
  if (storedUnder < 0 || storedUnder == company) return false;
  Log3(std::string(who) + " refused: record " + std::to_string(recid) + " of " + fd->cname +
       " is no record of company " + std::to_string(company));
  return true;
}

// Reads the segment of a record into the image (stored order). seq and kind
// may be null. False when missing, of another kind or unreadable; damage is
// reported unless tolerant.
// fieldNr >= 0 reads that field alone (D4RecordUnpackField). packedOut,
// when given, gets the record's packed bytes as they were unpacked (the
// form D4RecordPack gave when the record was written). storedUnder, when
// given, gets the company the segment was stored under (-1 unknown), taken
// from the lookup the read makes anyway.
bool ReadSegment(FileDesc2* fd, int32_t recid, void* image, m4sequence* seq, bool tolerant, const char* who,
                 int fieldNr = -1, std::vector<unsigned char>* packedOut = nullptr, int16_t* storedUnder = nullptr) {
  if (storedUnder) *storedUnder = -1;
  DataBaseVersionType* v = TV();
  m4sequence s = 0;
  int16_t kind = -1;
  char name[kItemNameBytes] = {};
  // The stored bytes and, for a compressed record, the unpacked ones go to
  // buffers the thread keeps: a loop over many records allocates them once.
  thread_local std::vector<unsigned char> stored, plain;
  // The segment stored holds (its number, version, sequence, kind and name)
  // and the sector change count it was read at: while no cached sector
  // changed or was dropped since, the segment tree and the segment read as
  // they did, so a record read again right away (an update reads the record
  // its caller has just read) is neither looked up nor copied again. Only
  // the main thread's reads of the master are kept: every change of the
  // master goes through its cache, where another thread's version may move
  // on to a newer state without a sector changing.
  thread_local LastRead last;
  const uint64_t changes = D4SectorChangeCount();
  const bool keep = v == D4E().MasterDVp && IsMainThread();
  // A record held whole in its first sector is unpacked where it lies in
  // the cache slot (no cache call is made until it is unpacked), instead
  // of being copied out first. Other threads than the main one read the
  // slots of the master's cache (a version copied from the master may
  // share it) only by copy, as the main thread may rewrite them.
  const DataBaseVersionType* master = D4E().MasterDVp;
  const bool inPlace = IsMainThread() || !master || v->cache != master->cache;
  const unsigned char* bytes = nullptr;
  int32_t size = 0;
  if (keep && recid > 0 && last.valid && last.v == v && last.recid == recid && last.changes == changes &&
      (!last.inPlace || D4SlotUnchanged(last.note, v->cache, last.dp))) {
    s = last.seq;
    kind = last.kind;
    if (storedUnder && last.company == kCompanyNotRead)
      last.company = FirstSectorCompany(D4SectorRead(last.dp, false, nullptr, v));
    if (storedUnder) *storedUnder = last.company;
    std::memcpy(name, last.name, sizeof name);
    bytes = last.inPlace ? last.note.slot->data + kChainFirstHeader : stored.data();
    size = last.inPlace ? last.size : int32_t(stored.size());
  } else {
    last.valid = false;
    int16_t index = -1;
    DiskPtr ptr = kNoDp;
    if (recid > 0) FindSegment(recid, &index, &ptr, v, false, tolerant);
    if (ptr == kNoDp) {
      // A record id that names no segment is no damage: ids come from
      // requests and lists that may be out of date.
      Log3(std::string(who) + ", D4SegmentHRead failed on register " + fd->cname + " record " + std::to_string(recid));
      return false;
    }
    D4SlotNote note;
    int32_t viewed = 0;
    bytes = inPlace ? D4DiskViewFirst(ptr, &viewed, &s, &kind, name, &note, v) : nullptr;
    if (bytes) {
      size = viewed;
    } else if (viewed > 0 || !inPlace) {
      if (!D4DiskVRead(ptr, &stored, &s, &kind, name, v)) bytes = nullptr;
      else bytes = stored.data(), size = int32_t(stored.size());
    }
    if (!bytes) {
      // The tree names the segment but it does not read: damage (reported
      // by the item layer).
      if (!tolerant) {
        D4LogRecordAndKey(fd, nullptr);
        Log3(std::string(who) + ", D4SegmentHRead failed");
      }
      return false;
    }
    // The first sector's header: in the slot the bytes were viewed in, or
    // (the bytes copied out) read from the cache.
    int16_t company = kCompanyNotRead;
    if (bytes != stored.data()) company = FirstSectorCompany(note.slot ? note.slot->data : nullptr);
    else if (storedUnder) company = FirstSectorCompany(D4SectorRead(ptr, false, nullptr, v));
    if (storedUnder) *storedUnder = company;
    last.company = company;
    last.v = v;
    last.recid = recid;
    last.changes = changes;
    last.seq = s;
    last.kind = kind;
    std::memcpy(last.name, name, sizeof name);
    last.inPlace = bytes != stored.data();
    last.dp = ptr;
    last.size = size;
    last.note = note;
    last.valid = keep;
  }
  // The stored bytes plain was last unpacked from (with the key): the same
  // stored bytes unpack to the same bytes, so a record read again right
  // away (an update or delete reads the record its caller has just read)
  // is decoded once.
  thread_local std::vector<unsigned char> plainFrom;
  thread_local uint32_t plainKey = 0;
  thread_local bool plainValid = false;
  if (kind != kSegRecord || std::strncmp(name, fd->cname, kItemNameBytes - 1) != 0) {
    // An id of a block or of another register's record: what a request
    // may name, no damage of the file.
    if (!tolerant)
      Log3(std::string(who) + " got sysdata: segment " + std::to_string(recid) + " is no record of " + fd->cname);
    return false;
  }
  const void* data = bytes;
  const bool compressedForm = !Plain(v) && !fd->hasStatMat;
  if (compressedForm && size > kUncompressedMark && std::memcmp(bytes, "\xFF\xFF\xFF\xFF", kUncompressedMark) == 0) {
    // Kept uncompressed: the bytes after the mark are read where they are.
    data = bytes + kUncompressedMark;
    size -= kUncompressedMark;
  } else if (compressedForm && fieldNr >= 0) {
    // One field: only the start of the record that holds it is decoded,
    // a longer start when the first is too short.
    plainValid = false;
    for (int want = 128;; want *= 4) {
      int valid = 0;
      if (!M4UnpackBytesKeyPrefix(bytes, size, gvaluesp->packKey, want, &plain, &valid)) {
        if (!tolerant) DBDamSoftTrace((std::string(who) + ", record does not uncompress").c_str());
        return false;
      }
      if (valid >= int(plain.size()) || D4PackedFieldEnd(fd, fieldNr, plain.data(), valid) >= 0) {
        data = plain.data();
        size = valid;
        break;
      }
    }
  } else if (compressedForm) {
    const uint32_t key = gvaluesp->packKey;
    if (!plainValid || plainKey != key || plainFrom.size() != size_t(size) ||
        std::memcmp(plainFrom.data(), bytes, size_t(size)) != 0) {
      plainValid = false;
      if (!M4UnpackBytesKey(bytes, size, key, &plain)) {
        if (!tolerant) DBDamSoftTrace((std::string(who) + ", record does not uncompress").c_str());
        return false;
      }
      plainFrom.assign(bytes, bytes + size);
      plainKey = key;
      plainValid = true;
    }
    data = plain.data();
    size = int32_t(plain.size());
  }
  const bool unpacked = fieldNr >= 0 ? D4RecordUnpackField(fd, fieldNr, image, data, size, tolerant)
                                     : D4RecordUnpack(fd, image, data, size, tolerant);
  if (unpacked && packedOut && fieldNr < 0) {
    const auto* packed = static_cast<const unsigned char*>(data);
    packedOut->assign(packed, packed + size);
  }
  if (stored.capacity() > kKeptReadBytes) {
    std::vector<unsigned char>().swap(stored);
    last.valid = false;
  }
  if (plain.capacity() > kKeptReadBytes || plainFrom.capacity() > kKeptReadBytes) {
    std::vector<unsigned char>().swap(plain);
    std::vector<unsigned char>().swap(plainFrom);
    plainValid = false;
  }
  if (!unpacked) {
    Log3(std::string(who) + ": record " + std::to_string(recid) + " of " + fd->cname + " does not unpack: " +
         D4UnpackWhy());
    return false;
  }
  if (seq) *seq = s;
  return true;
}

}  // namespace

// ---- Set-up, create, open and close ----

void D4DBInit(int64_t cacheBytes) {
  if (!g_iniKey) g_iniKey = MakeBuiltinKey({Seg(62, 0, M4Str)});
  D4SegInit();
  D4DiskInit(cacheBytes);
  D4IndexInit();
  if (!g_blocksKey) g_blocksKey = MakeBuiltinKey({Seg(22, 0, M4Str), Seg(2, 22, M4Int)});
  D4SetRecidReader(ReadForKey);
}

KeyDesc* D4IndexOfIndexesKey() { return g_iniKey; }
KeyDesc* D4BlocksKey() { return g_blocksKey; }

namespace {

// The length-byte form of a path; false (logged) when it passes 255 bytes.
bool PathToP(const char* path, unsigned char* out) {
  size_t n = std::strlen(path);
  if (n > 255) {
    Log3(std::string("The database path is longer than 255 bytes and is refused: ") + path);
    return false;
  }
  out[0] = uint8_t(n);
  std::memcpy(out + 1, path, n);
  return true;
}

}  // namespace

bool D4DBCreate(const char* path) {
  unsigned char p[256];
  if (!PathToP(path, p)) return false;
  if (!D4SegmentCreate(p, TV())) {
    Log3("D4SegmentCreate failed");
    return false;
  }
  D4IndexCreate();
  std::memcpy(genginep->dbFileName, p, size_t(p[0]) + 1);
  return true;
}

int16_t D4DBOpen(const char* path, bool flag) {
  unsigned char p[256];
  if (!PathToP(path, p)) return kOpenPathTooLong;
  int16_t r = D4SegmentOpen(p, TV(), flag);
  std::memcpy(genginep->dbFileName, p, size_t(p[0]) + 1);
  return r;
}

void D4DBClose() {
  // A backup's mark a worker handed over goes into the header the close
  // writes.
  WriteAskedDuringBackup();
  D4SegmentClose(TV());
}

void D4DBQuit() {}

// ---- Store ----

bool D4RecordStore(FileDesc2* fd, void* image, int32_t* recid, m4sequence seq, int16_t company,
                   unsigned char* clashKey) {
  if (clashKey) clashKey[0] = 0;
  D4Engine& E = D4E();
  if (E.storesSuppressed) return true;
  if (CloneGuardSkips("#### record saved while cloning outside clone process ####", fd->cname)) return true;
  LocalGuard(fd, "D4RecordStore");
  if (!OnlyStoreTakes(fd)) return true;
  if (CountsForStatistics(fd)) E.regStatStores++;

  Hold hold;
  LangRestore lang;
  DataBaseVersionType* v = RecordMV();
  const JournalId journalId = Journaling() ? JournalId(fd, company, image) : JournalId();
  StoredOrder order(fd, image);

  m4sequence before = D4HdrSequence(v);
  m4sequence next = before + 1;
  m4sequence s = seq;
  if (seq == 0 || !KeepGivenSequence()) s = next;
  if (s < next && !gbasep->importRunning) s = next;

  // Every unique key is checked before anything is written, so a refused
  // store changes nothing.
  EntryList entries(fd, image, company, v);
  for (Entry& e : entries) {
    bool damaged = false;
    if (Clashes(fd, e, image, -2, company, v, &damaged)) {
      Log3(std::string(damaged ? "record store: index unreadable, refused: " : "record store refused, duplicate key: ") +
           fd->cname + ":" + PText(e.kd->name));
      SetClash(clashKey, e.kd);
      *recid = -1;
      return false;
    }
  }

  D4Handle packed = Packed(fd, image);
  if (!packed && !fd->simple && (fd->flags & kRegStored)) {
    *recid = -1;
    return false;
  }
  int32_t id;
  if (fd->simple) {
    id = 0;
  } else if (fd->flags & kRegStored) {
    D4Handle compressed;
    handle_dummy_struct* seg = ForSegment(fd, packed.get(), v, &compressed);
    int32_t number = E.journalApplying ? *recid : -1;
    D4SegmentStore(seg, m4blocksize(seg), kSegRecord, fd->cname, s, &number, company, v);
    if (number < 0) {
      D4LogRecordAndKey(fd, nullptr);
      M4Fatal("D4SegmentStore failed", nullptr, M4NoType);
    }
    id = number;
    // A replayed store keeps its number: the index heads this store may
    // make next must take the numbers after it, as when it first ran.
    if (E.journalApplying && number > int32_t(D4Hdr32(v, kHdrSegCounter)))
      D4SetHdr32(v, kHdrSegCounter, uint32_t(number));
  } else {
    id = D4NextSegmentNr(v);
  }
  if (s >= next) D4Put64(v->header + kHdrSequence, uint64_t(s));

  for (size_t i = 0; i < entries.size(); i++) {
    if (ApplyEntry(fd, entries[i], image, id, s, company, v, true)) continue;
    // The index refused an entry it had no clash for (damage): take back
    // what this store wrote.
    Log3(std::string("record store failed in index ") + PText(entries[i].name) + ", taken back");
    for (size_t j = 0; j < i; j++) ApplyEntry(fd, entries[j], image, id, s, company, v, false);
    if (!fd->simple && (fd->flags & kRegStored)) D4SegmentRelease(id, v, true);
    D4Put64(v->header + kHdrSequence, uint64_t(before));
    SetClash(clashKey, entries[i].kd);
    *recid = -1;
    return false;
  }
  *recid = id;

  if (Journaling()) JournalRecord(kJInsert, journalId.view(), View(packed.get()), {}, {}, s, id);
  gEngineHooks.afterWrite(fd, company, image, nullptr, s, kDbInsert);
  return true;
}

bool D4RecordStoreWrites(FileDesc2* fd) {
  return fd && !D4E().storesSuppressed && !CloneGuardWatches() && OnlyStoreTakes(fd);
}

// ---- Update ----

bool D4RecordPostUpdate(FileDesc2* fd, int32_t recid, void* newImage, void* oldImage, m4sequence* seq,
                        int16_t company, unsigned char* clashKey) {
  if (clashKey) clashKey[0] = 0;
  D4Engine& E = D4E();
  if (E.storesSuppressed) return true;
  if (CloneGuardSkips("#### record updated while cloning outside clone process ####", fd->cname)) return true;
  LocalGuard(fd, "D4RecordPostUpdate");
  if (CountsForStatistics(fd)) E.regStatUpdates++;
  if (fd->simple) {
    Log3(std::string("RecordPostUpdate on simple ") + fd->cname + " refused");
    return false;
  }

  Hold hold;
  LangRestore lang;
  DataBaseVersionType* v = RecordMV();
  const JournalId journalId = Journaling() ? JournalId(fd, company, newImage) : JournalId();

  // The entries to remove are those of the record as it is stored: the
  // caller's old image may be stale.
  Image stored(fd);
  m4sequence current = 0;
  // The stored record's packed bytes for the journal's old image: the
  // bytes just read, not the record packed again. The thread keeps the
  // buffer between updates; a big one is let go at the next.
  thread_local std::vector<unsigned char> storedPacked;
  if (storedPacked.capacity() > kKeptReadBytes) std::vector<unsigned char>().swap(storedPacked);
  storedPacked.clear();
  if (fd->flags & kRegStored) {
    int16_t storedUnder = -1;
    if (!ReadSegment(fd, recid, stored.data(), &current, false, "D4RecordPostUpdate", -1,
                     Journaling() ? &storedPacked : nullptr, &storedUnder)) {
      Log3(std::string("RecordPostUpdate on non existing record ") + fd->cname + " " + std::to_string(recid));
      return false;
    }
    if (OfOtherCompany(fd, recid, company, storedUnder, "RecordPostUpdate")) return false;
  } else {
    if (!oldImage) return false;
    // A register without segments keeps no stored copy: the caller's old
    // image is all there is.
    StoredOrder o(fd, oldImage);
    D4Handle p(D4RecordPack(fd, oldImage));
    if (!p || !D4RecordUnpack(fd, stored.data(), p.get(), m4blocksize(p.get()), true)) return false;
    if (Journaling()) {
      const std::span<const uint8_t> bytes = View(p.get());
      storedPacked.assign(bytes.begin(), bytes.end());
    }
  }
  StoredOrder order(fd, newImage);

  // An index entry whose key fields are the same in both images stays as
  // it is; only the keys of the others are built and compared.
  EntryList olds(fd, stored.data(), company, v, false);
  EntryList news(fd, newImage, company, v, false);
  // Whether another record stands under the new entry's key: the update
  // is then refused.
  auto clashes = [&](Entry& n) {
    bool damaged = false;
    if (!Clashes(fd, n, newImage, recid, company, v, &damaged)) return false;
    Log3(std::string(damaged ? "record update: index unreadable, refused: " : "record update refused, duplicate key: ") +
         fd->cname + ":" + PText(n.kd->name));
    SetClash(clashKey, n.kd);
    return true;
  };
  for (size_t i = 0; i < olds.size(); i++) {
    Entry& o = olds[i];
    Entry& n = news[i];
    // A subset key's family is written anew (below).
    if (n.kind == 1 && clashes(n)) return false;
    if (o.kind != 0) continue;
    const bool both = o.named && o.belongs && n.belongs;
    if (both && D4KeySourcesEqual(fd, o.kd, stored.data(), newImage)) {
      o.changed = false;
      continue;
    }
    if (o.named && o.belongs) MakeEntryKey(fd, stored.data(), company, v, o, olds.weights());
    if (n.named && n.belongs) MakeEntryKey(fd, newImage, company, v, n, news.weights());
    if (both) o.changed = !SameFullKey(fd, o, stored.data(), n, newImage);
    if (o.changed && clashes(n)) return false;
  }

  // Remove what changed. An index entry whose key changed is removed only
  // after its new entry is added (below): the add then takes the path the
  // unique check above just found, where removing first would change the
  // index and send the add down it again. The two keys differ, so both
  // entries may stand in the index for that moment. An entry whose key is
  // too long to be stored in it (length 0) is compared by the key rebuilt
  // from the record, which after the write below is the new record's: that
  // one is removed before the write, or it could no longer be found.
  for (size_t i = 0; i < olds.size(); i++) {
    Entry& o = olds[i];
    if (o.kind == 0 && !o.changed) continue;
    if (o.kind == 0 && o.named && o.belongs && news[i].belongs && o.length > 0) {
      o.removeAfter = true;
      continue;
    }
    if (!ApplyEntry(fd, o, stored.data(), recid, current, company, v, false) && o.kind == 0)
      DumpRecord("odpr", fd, oldImage ? oldImage : newImage);
  }

  m4sequence s = seq ? *seq : 0;
  if (!KeepGivenSequence() || s == 0) s = E.syncResultApplying ? current : D4HdrSequence(v) + 1;
  if (seq) *seq = s;

  D4Handle packed = Packed(fd, newImage);
  if (fd->flags & kRegStored) {
    if (!packed) {
      // Cannot happen for a record that was read back, but never leave the
      // record without its entries.
      for (size_t i = 0; i < olds.size(); i++)
        if ((olds[i].kind != 0 || olds[i].changed) && !olds[i].removeAfter)
          ApplyEntry(fd, olds[i], stored.data(), recid, current, company, v, true);
      return false;
    }
    D4Handle compressed;
    handle_dummy_struct* seg = ForSegment(fd, packed.get(), v, &compressed);
    if (!D4SegmentUpdate(recid, seg, m4blocksize(seg), kSegRecord, fd->cname, s, company, v)) {
      D4LogRecordAndKey(fd, nullptr);
      std::string text = std::string("D4SegmentUpdate failed from D4RecordPostUpdate with register ") + fd->cname;
      M4Fatal(text.c_str(), nullptr, M4NoType);
    }
  }
  if (s > D4HdrSequence(v)) D4Put64(v->header + kHdrSequence, uint64_t(s));

  for (size_t i = 0; i < news.size(); i++) {
    Entry& n = news[i];
    if (n.kind == 0 && !olds[i].changed) continue;
    if (!ApplyEntry(fd, n, newImage, recid, s, company, v, true))
      Log3(std::string("record update: entry refused in index ") + PText(n.name));
    if (olds[i].removeAfter && !ApplyEntry(fd, olds[i], stored.data(), recid, current, company, v, false))
      DumpRecord("odpr", fd, oldImage ? oldImage : newImage);
  }

  if (Journaling())
    JournalRecord(kJUpdate, journalId.view(), View(packed.get()), journalId.view(), storedPacked, s, recid);
  gEngineHooks.afterWrite(fd, company, newImage, stored.data(), s, kDbUpdate);
  return true;
}

// ---- Delete ----

namespace {

// Step 3 of both deletes: the sequence, journal, identifier log and trace.
// Every delete takes the next sequence number, journaled or not: the
// history of deletes (UUID history, the sync of deletes) tells deletes
// apart by it. A replayed delete and the presence register take none.
// Returns the sequence used (0 none).
m4sequence JournalDelete(FileDesc2* fd, void* image, int32_t recid, int company) {
  DataBaseVersionType* v = RecordMV();
  if (D4E().journalApplying || std::strcmp(fd->cname, "ZMSWhoPresentVc") == 0) return 0;
  m4sequence s = D4HdrSequence(v) + 1;
  D4Put64(v->header + kHdrSequence, uint64_t(s));
  if (Journaling()) {
    Do_ByteTurnPost(fd, image, kTurnToHost);
    const JournalId id(fd, company, image);
    Do_ByteTurnPost(fd, image, kTurnToStored);
    D4Handle packed(D4RecordPack(fd, image));
    JournalRecord(kJDelete, id.view(), View(packed.get()), {}, {}, s, recid);
  }
  return s;
}

}  // namespace

bool D4RecordIDDelete(FileDesc2* fd, int32_t recid, int16_t company) {
  D4Engine& E = D4E();
  if (E.storesSuppressed) return true;
  if (CloneGuardSkips("#### record deleted (2) while cloning outside clone process ####", fd->cname)) return true;
  LocalGuard(fd, "D4RecordIDDelete");
  if (CountsForStatistics(fd)) E.regStatDeletes++;
  if (fd->simple) {
    D4LogRecordAndKey(fd, nullptr);
    Log3(std::string("D4RecordIDDelete on simple ") + fd->cname + " refused");
    return false;
  }
  Hold hold;
  LangRestore lang;
  DataBaseVersionType* v = RecordMV();
  Image image(fd);
  m4sequence current = 0;
  if (fd->flags & kRegStored) {
    int16_t storedUnder = -1;
    if (!ReadSegment(fd, recid, image.data(), &current, false, "D4RecordIDDelete", -1, nullptr, &storedUnder)) {
      Log3(std::string("RecordIDDelete on non existing record ") + fd->cname + " " + std::to_string(recid));
      return false;
    }
    if (OfOtherCompany(fd, recid, company, storedUnder, "RecordIDDelete")) return false;
  }
  // The index entries go first. An entry the index does not give up (the
  // index layer has traced the damage) fails the delete: the entries
  // already removed are put back and the record stays stored, so no entry
  // is left naming a released segment, and nothing is journaled or logged
  // for a delete that was not done. A replayed delete whose entry is gone
  // already (the index layer skips it, no damage traced) goes on.
  EntryList entries(fd, image.data(), company, v);
  for (size_t i = 0; i < entries.size(); i++) {
    if (ApplyEntry(fd, entries[i], image.data(), recid, current, company, v, false)) continue;
    if (E.journalApplying && !E.damaged) continue;
    Log3(std::string("record delete failed in index ") + PText(entries[i].name) + ", taken back: " + fd->cname +
         " " + std::to_string(recid));
    Do_ByteTurnPost(fd, image.data(), kTurnToHost);
    DumpRecord("dpr", fd, image.data());
    Do_ByteTurnPost(fd, image.data(), kTurnToStored);
    for (size_t j = 0; j < i; j++) ApplyEntry(fd, entries[j], image.data(), recid, current, company, v, true);
    return false;
  }
  m4sequence s = JournalDelete(fd, image.data(), recid, company);
  gEngineHooks.afterWrite(fd, company, image.data(), nullptr, s, kDbDelete);
  if (fd->flags & kRegStored) D4SegmentRelease(recid, v, false);
  return true;
}

bool D4RecordOfCompany(FileDesc2* fd, int32_t recid, int16_t company) {
  return !(fd->flags & kRegStored) || StoredUnderCompany(recid, company, TV());
}

bool D4RecordPostDelete(FileDesc2* fd, void* image, int16_t company, int32_t recid) {
  D4Engine& E = D4E();
  if (E.storesSuppressed) return true;
  if (CloneGuardSkips("#### record deleted while cloning outside clone process ####", fd->cname)) return true;
  LocalGuard(fd, "D4RecordPostDelete");
  // Checked before anything is journaled or logged: a replay would delete
  // a record that was never deleted.
  if (!fd->simple) {
    D4LogRecordAndKey(fd, nullptr);
    Log3(std::string("D4RecordPostDelete on nonsimple ") + fd->cname + " refused");
    return false;
  }
  if (CountsForStatistics(fd)) E.regStatDeletes++;
  Hold hold;
  LangRestore lang;
  DataBaseVersionType* v = RecordMV();
  StoredOrder order(fd, image);
  // The record must stand in the main index; otherwise nothing is deleted.
  EntryList entries(fd, image, company, v);
  for (Entry& e : entries) {
    if (!InBaseIndex(e)) continue;
    bool damaged = false;
    if (!Clashes(fd, e, image, -2, company, v, &damaged) || damaged) {
      Log3(std::string("D4RecordPostDelete: no such record in ") + PText(e.name));
      return false;
    }
    break;
  }
  m4sequence s = JournalDelete(fd, image, recid, company);
  gEngineHooks.afterWrite(fd, company, image, nullptr, s, kDbDelete);
  for (Entry& e : entries) ApplyEntry(fd, e, image, e.kind == 2 ? recid : 0, 0, company, v, false);
  return true;
}

// ---- Read ----

bool D4RecordReadRecid(FileDesc2* fd, int32_t recid, void* image, m4sequence* seq, bool, bool tolerant) {
  LocalGuard(fd, "D4RecordReadRecid");
  if (fd->simple) {
    D4LogRecordAndKey(fd, nullptr);
    Log3(std::string("D4RecordReadRecid on simple ") + fd->cname + " refused");
    return false;
  }
  return ReadSegment(fd, recid, image, seq, tolerant, "D4RecordReadRecid");
}

bool D4RecordReadRecidField(FileDesc2* fd, int32_t recid, int fieldNr, void* image) {
  LocalGuard(fd, "D4RecordReadRecidField");
  if (fd->simple || fieldNr < 0 || fieldNr >= fd->fieldCount) return false;
  const FieldDesc* f = FileFields(fd);
  bool alone = true;
  for (int i = 0; i <= fieldNr; i++)
    if (f[i].type == M4Matrix) alone = false;
  if (!alone) {
    if (!ReadSegment(fd, recid, image, nullptr, false, "D4RecordReadRecidField")) return false;
    Do_ByteTurnPost(fd, image, kTurnToHost);
    return true;
  }
  if (!ReadSegment(fd, recid, image, nullptr, false, "D4RecordReadRecidField", fieldNr)) return false;
  ByteTurnField(f[fieldNr].type, f[fieldNr].length, static_cast<char*>(image) + f[fieldNr].fo);
  return true;
}

m4sequence D4RecordGetSequence(FileDesc2* fd, int32_t recid) { return D4SegmentGetSequence(fd, nullptr, recid); }

bool D4RecordRecidGetSeqNr(FileDesc2* fd, int32_t recid, m4sequence* seq) {
  LocalGuard(fd, "D4RecordRecidGetSeqNr");
  if (fd->simple) {
    Log3(std::string("D4RecordRecidGetSeqNr on simple ") + fd->cname + " refused");
    return false;
  }
  Image image(fd);
  if (!ReadSegment(fd, recid, image.data(), seq, false, "D4RecordRecidGetSeqNr")) {
    D4LogRecordAndKey(fd, nullptr);
    Log3("D4RecordRecidGetSeqNr failed");
    return false;
  }
  return true;
}

bool D4IndexRecord(FileDesc2* fd, void* image, int32_t recid, m4sequence seq, int16_t company) {
  if (D4E().storesSuppressed) return true;
  if (CloneGuardSkips("#### record indexed while cloning outside clone process ####", fd->cname)) return true;
  Hold hold;
  LangRestore lang;
  DataBaseVersionType* v = RecordMV();
  EntryList entries(fd, image, company, v);
  bool ok = true;
  for (Entry& e : entries)
    if (!ApplyEntry(fd, e, image, recid, seq, company, v, true)) ok = false;
  D4FlushIndRecs(v);
  return ok;
}

// ---- Blocks ----

int D4BuildBlocksKey(const char* blockName, int16_t company, uint8_t* out) {
  size_t n = std::strlen(blockName);
  if (n > kBlockNameMax) n = kBlockNameMax;
  out[0] = uint8_t(n);
  out[1] = uint8_t(n + 2);
  std::memcpy(out + 2, blockName, n);
  int len = int(n) + 2;
  D4Put16(out + len, uint16_t(company));
  len += 2;
  while (len % 4) out[len++] = 0;
  return len;
}

namespace {

// The segment of a block of the company, -1 when it has none (or the index
// could not be read: *ok false).
int32_t FindBlock(BlockDesc* block, int16_t company, DataBaseVersionType* v, bool* ok) {
  uint8_t key[48];
  int len = D4BuildBlocksKey(block->cname, company, key);
  int32_t found = -1;
  *ok = D4IndexSearch(nullptr, kBlocksIndexName, g_blocksKey, key, 0, kIxMatchEqual, 1, &found, nullptr, nullptr,
                      len, 0, v);
  return found;
}

}  // namespace

bool D4BlockStore(BlockDesc* block, const void* data, int32_t size, int16_t company) {
  if (D4E().storesSuppressed) return true;
  if (CloneGuardSkips("#### block stored while cloning outside clone process ####", block->cname)) return true;
  if (!data) {
    D4LogBlock(block);
    M4Fatal("D4BlockStore nvp = NIL", nullptr, M4NoType);
  }
  Hold hold;
  LangRestore lang;
  DataBaseVersionType* v = RecordMV();
  bool ok = true;
  int32_t found = FindBlock(block, company, v, &ok);
  if (!ok) {
    Log3(std::string("D4BlockStore: the Blocks index does not read, ") + block->cname + " not stored");
    return false;
  }
  m4sequence s = D4HdrSequence(v) + 1;
  if (found < 0) {
    int32_t number = -1;
    D4SegmentStore(data, size, kSegBlock, block->cname, s, &number, company, v);
    if (number < 0) {
      D4LogBlock(block);
      M4Fatal("D4SegmentStore failed", nullptr, M4NoType);
    }
    uint8_t key[48];
    int len = D4BuildBlocksKey(block->cname, company, key);
    if (!D4IndexStore(nullptr, kBlocksIndexName, g_blocksKey, number, key, len, 0, v)) {
      D4SegmentRelease(number, v, true);
      Log3(std::string("D4BlockStore: the Blocks index refused ") + block->cname);
      return false;
    }
  } else if (!D4SegmentUpdate(found, data, size, kSegBlock, block->cname, s, company, v)) {
    D4LogBlock(block);
    M4Fatal("D4SegmentUpdate failed from D4BlockStore", nullptr, M4NoType);
  }
  D4Put64(v->header + kHdrSequence, uint64_t(s));
  if (Journaling()) JournalBlock(block->cname, data, size, D4HdrSequence(v), company);
  return true;
}

bool D4BlockRead(BlockDesc* block, void* buffer, int32_t size, int16_t company) {
  if (size > 0) std::memset(buffer, 0, size_t(size));
  DataBaseVersionType* v = TV();
  bool ok = true;
  int32_t found = FindBlock(block, company, v, &ok);
  if (!ok) return false;
  if (found < 0) return true;
  D4Handle h(D4SegmentHRead(found, 0, nullptr, nullptr, nullptr, v, false));
  if (!h) {
    Log3("D4SegmentRead failed from D4BlockRead");
    D4LogBlock(block);
    return false;
  }
  int32_t n = m4blocksize(h.get());
  if (n > size) n = size;
  if (n > 0) std::memcpy(buffer, h.get(), size_t(n));
  return true;
}

int32_t D4BlockGetSize(BlockDesc* block, int16_t company) {
  DataBaseVersionType* v = TV();
  bool ok = true;
  int32_t found = FindBlock(block, company, v, &ok);
  if (!ok) return -1;
  if (found < 0) return 0;
  int32_t n = D4SegmentGetSize(found, v);
  if (n < 0) {
    Log3("D4BlockGetSize failed");
    D4LogBlock(block);
    return -1;
  }
  return n;
}

m4sequence D4BlockGetSequence(BlockDesc* block, int16_t company) {
  bool ok = true;
  int32_t found = FindBlock(block, company, TV(), &ok);
  if (!ok || found < 0) return 0;
  return D4SegmentGetSequence(nullptr, block, found);
}

// ---- Dump ----

void DumpRecord(const char* reason, FileDesc2* fd, const void* image) {
  const std::string rule(45, '=');
  Log3(rule);
  Log3(std::string("Dumping record from ") + fd->cname + " due to: '" + reason + "', dumping header");
  FieldDesc* f = FileFields(fd);
  for (int i = 0; f && i < fd->fieldCount; i++) {
    hstring value;
    if (f[i].type != M4Matrix)
      gEngineHooks.fieldText(static_cast<const uint8_t*>(image) + f[i].fo, f[i].type, short(f[i].length), value);
    Log3(PText(f[i].name) + ": " + std::string(value.data() ? value.data() : "", size_t(value.length())));
  }
  Log3(rule);
}
