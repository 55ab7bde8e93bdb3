#include "defs/d8dict.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4lang.h"
#include "base/stringhash.h"
#include "defs/d8dbcnames.h"
#include "defs/d8lookup.h"

namespace {

// Table entries never move once made: the tables grow by chunks, and a
// reader holding an entry's address keeps a valid one.
constexpr int kChunk = 256;
constexpr int kChunks = 128;  // 32768 registers, 32768 blocks

template <typename T>
struct Table {
  std::atomic<T*>* chunks[kChunks] = {};
  std::atomic<int> count{0};

  std::atomic<T*>* slot(int i, bool make) {
    if (i < 0 || i >= kChunk * kChunks) return nullptr;
    std::atomic<T*>*& chunk = chunks[i / kChunk];
    if (!chunk) {
      if (!make) return nullptr;
      chunk = new std::atomic<T*>[kChunk]();
    }
    return &chunk[i % kChunk];
  }
  T* get(int i) {
    std::atomic<T*>* s = slot(i, false);
    return s ? s->load(std::memory_order_acquire) : nullptr;
  }
  void reset() {
    for (auto& chunk : chunks)
      if (chunk)
        for (int i = 0; i < kChunk; ++i) chunk[i].store(nullptr, std::memory_order_release);
    count.store(0);
  }
};

Table<FileDesc2> g_registers;  // index 0 empty; inr at index inr
Table<BlockDesc> g_blocks;     // inr at index inr
// The name hashes, chained through the descriptors' next. In memory only:
// no stored format depends on the bucket of a name.
constexpr int kNameBuckets = 4096;  // a few times the registers of an application
std::atomic<FileDesc2*> g_registerBuckets[kNameBuckets];
std::atomic<BlockDesc*> g_blockBuckets[kNameBuckets];

hstring TagOf(const FileDesc2* d) {
  hstring tag;
  if (d->tagname[0]) tag.copyp(reinterpret_cast<const char*>(d->tagname));
  else tag.copyc(d->cname);
  return tag;
}

hstring TagOf(const BlockDesc* b) {
  hstring tag;
  if (b->tagname[0]) tag.copyp(reinterpret_cast<const char*>(b->tagname));
  else tag.copyc(b->cname);
  return tag;
}

// The bucket of a name, blind to case: the upper-cased name hashed eight
// bytes at a time (a multiply and a rotate per word), folded to a bucket.
// A byte sum crowds names of one length and alphabet into a few
// neighbouring buckets; this spreads them. Plain ASCII names are
// upper-cased a word at a time without a copy, others through the case
// tables first.
constexpr uint64_t kHashMul = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kLowBits = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The eight ASCII bytes of w with a..z turned to A..Z. REQUIRES: no byte
// of w has its high bit set (then no sum below carries into the next
// byte).
inline uint64_t UpperAscii(uint64_t w) {
  const uint64_t fromA = w + kLowBits * (0x80 - 'a');      // high bit: byte >= 'a'
  const uint64_t pastZ = w + kLowBits * (0x80 - 'z' - 1);  // high bit: byte > 'z'
  return w ^ (((fromA & ~pastZ) & kHighBits) >> 2);
}

inline uint64_t Mix(uint64_t h, uint64_t w) {
  h = (h ^ w) * kHashMul;
  return h ^ (h >> 29);
}

// The bytes i.. of n bytes, up to eight, as one word with zeros after
// them; both hashes below load through here, so a name hashes alike on
// either path. A short last piece of a name of eight bytes or more is
// taken from the name's last eight bytes, shifted down.
inline uint64_t LoadWord(const unsigned char* bytes, int i, int n) {
  uint64_t w = 0;
  const int left = n - i;
  if (left >= 8) {
    std::memcpy(&w, bytes + i, 8);
    return w;
  }
  if (n >= 8) {
    std::memcpy(&w, bytes + n - 8, 8);
    return w >> (8 * (8 - left));
  }
  for (int k = 0; k < left; ++k) w |= uint64_t(bytes[i + k]) << (8 * k);
  return w;
}

// The hash of n bytes already upper-cased.
uint64_t HashUpper(const unsigned char* bytes, int n) {
  uint64_t h = uint64_t(n) * kHashMul;
  for (int i = 0; i < n; i += 8) h = Mix(h, LoadWord(bytes, i, n));
  return h;
}

int BucketOf(const char* name) {
  const int n = int(strnlen(name, 254));
  const auto* bytes = reinterpret_cast<const unsigned char*>(name);
  uint64_t h = uint64_t(n) * kHashMul;
  for (int i = 0; i < n; i += 8) {
    const uint64_t w = LoadWord(bytes, i, n);
    if (w & kHighBits) {
      unsigned char p[256];
      std::memcpy(p + 1, name, size_t(n));
      p[0] = uint8_t(n);
      UppercaseP2Str(gbasep, p, p);
      h = HashUpper(p + 1, p[0]);
      break;
    }
    h = Mix(h, UpperAscii(w));
  }
  return int((h ^ (h >> 32)) % kNameBuckets);
}

}  // namespace

std::atomic<FileDesc2*>* RegisterBucket(const char* name) { return &g_registerBuckets[BucketOf(name)]; }
std::atomic<BlockDesc*>* BlockBucket(const char* name) { return &g_blockBuckets[BucketOf(name)]; }

int RegisterCount() { return g_registers.count.load(std::memory_order_acquire); }
int BlockCount() { return g_blocks.count.load(std::memory_order_acquire); }

FileDesc2* GetFideFromInr(int inr) {
  if (inr < 1 || inr > RegisterCount()) return nullptr;
  return g_registers.get(inr);
}

BlockDesc* GetBlpFromIntNr(int inr) {
  if (inr < 0 || inr >= BlockCount()) return nullptr;
  return g_blocks.get(inr);
}

void ResetDataDictionary() {
  g_registers.reset();
  g_blocks.reset();
  for (auto& b : g_registerBuckets) b.store(nullptr);
  for (auto& b : g_blockBuckets) b.store(nullptr);
  if (gbasep->viewNameHash) gbasep->viewNameHash->delete_all_tags();
  if (gbasep->tagHash) gbasep->tagHash->delete_all_tags();
  if (gbasep->blockTagHash) gbasep->blockTagHash->delete_all_tags();
  SetupDBCnames();
}

void RemoveFideFromHashes(m4baseenv* env, const FileDesc2* desc) {
  hstring tag = TagOf(desc), name;
  name.copyc(desc->cname);
  if (env->tagHash->find_utag(tag) == desc) env->tagHash->delete_tag(tag);
  if (env->viewNameHash->find_utag(name) == desc) env->viewNameHash->delete_tag(name);
}

void DictPublishRegister(FileDesc2* desc, FileDesc2* replaces) {
  std::atomic<FileDesc2*>* bucket = RegisterBucket(desc->cname);
  hstring name;
  name.copyc(desc->cname);
  if (replaces) {
    // Same inr, same table entry: one store each in the table, the bucket
    // chain and the hashes. The old descriptor stays as it is for whoever
    // still holds it.
    desc->inr = replaces->inr;
    desc->next = replaces->next;
    std::atomic<FileDesc2*>* link = bucket;
    for (FileDesc2* p = link->load(); p && p != replaces; p = p->next)
      link = reinterpret_cast<std::atomic<FileDesc2*>*>(&p->next);
    if (link->load() == replaces) link->store(desc, std::memory_order_release);
    else {
      desc->next = bucket->load();
      bucket->store(desc, std::memory_order_release);
    }
    g_registers.slot(desc->inr, true)->store(desc, std::memory_order_release);
    // The new descriptor is entered first and the old one then leaves what
    // it still holds, so a look-up finds one of the two all along.
    hstring oldTag = TagOf(replaces), newTag = TagOf(desc);
    if (oldTag.ueq(newTag)) gbasep->tagHash->set_tag(newTag, desc);
    else gbasep->tagHash->insert_utag(newTag, desc);
    gbasep->viewNameHash->set_tag(name, desc);
    RemoveFideFromHashes(gbasep, replaces);
  } else {
    const int inr = RegisterCount() + 1;
    desc->inr = inr;
    g_registers.slot(inr, true)->store(desc, std::memory_order_release);
    g_registers.count.store(inr, std::memory_order_release);
    desc->next = bucket->load();
    bucket->store(desc, std::memory_order_release);
    gbasep->tagHash->insert_utag(TagOf(desc), desc);
    gbasep->viewNameHash->insert_utag(name, desc);
  }
  SetupDBCnames();
}

void DictPublishBlock(BlockDesc* desc) {
  const int inr = BlockCount();
  desc->inr = int16_t(inr);
  g_blocks.slot(inr, true)->store(desc, std::memory_order_release);
  g_blocks.count.store(inr + 1, std::memory_order_release);
  std::atomic<BlockDesc*>* bucket = BlockBucket(desc->cname);
  desc->next = bucket->load();
  bucket->store(desc, std::memory_order_release);
  gbasep->blockTagHash->insert_utag(TagOf(desc), desc);
  SetupDBCnames();
}
