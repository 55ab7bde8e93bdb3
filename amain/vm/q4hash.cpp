#include "vm/q4hash.h"
#include "vm/m4vmhooks.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4lang.h"
#include "vm/q4qob.h"
#include "base/m4thread.h"
#include "engine/d4fatal.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "values/m4md5.h"
#include "vm/m4verify.h"

namespace q4hash_detail {
std::atomic<uint32_t> g_generation{1};
}  // namespace q4hash_detail

namespace qsl_run_detail {
// Initialised as a constant: read directly, with no initialisation check,
// where every script run reads it (each native call-in twice).
constinit thread_local RunTicket* t_run_slot_here = nullptr;
std::atomic<uint64_t> g_next_ticket{1};
}  // namespace qsl_run_detail

namespace {


// Entry in a level's store (host order except the link):
//    0  4  next entry of the bucket chain, big-endian, -1 end
//    4  8  code base
//   12  4  start offset
//   16  4  entry offset
//   20  4  0, FINAL, UPDATING, WEBPUBLIC
//   24  8  source path (inside the mapped part header)
//   32  1+n name
constexpr int kEntryFixed = 32;
constexpr int kStoreGrowth = 10000;

// A level's routine hash. The heads hold a bucket's first entry as its
// offset in the store plus one, 0 for none, so that zeroed memory is an
// empty level: the 128 KB of heads are touched only where routines are
// entered (a run that loads no object never faults them in).
struct Level {
  int32_t heads[kQslBuckets];
  unsigned char* store;
  int32_t used;
  int32_t room;
};

// A bucket's first entry: its offset in the store, -1 for none.
int32_t first_entry(const Level& level, int bucket) { return level.heads[bucket] - 1; }

struct PartRec {
  const unsigned char* body;
  int32_t size;
  const char* path;
  int32_t level;
  int32_t version;
  // What the load's check proved, until the part is adopted.
  std::shared_ptr<const QslVerified> verified;
};

struct QobNode {
  QobNode* next;
  const unsigned char* base;
  int32_t size;
  handle_dummy_struct* lengthSlot;
  unsigned char name[256];
  std::vector<PartRec> parts;
};

std::shared_mutex g_lock;
Level* g_levels = nullptr;  // kCodeLevels, guarded by g_lock
QobNode* g_objects = nullptr;
using q4hash_detail::g_generation;

// Runs and unlinks, for releasing mappings (see the header). Each thread
// that runs scripts has one slot holding the ticket of its outermost run
// (0: none); the slots are listed so the idle unmapping can see them.
// A run's ticket is the counter's value when it began; an unlinking takes
// the counter's value and moves it on, so a run that began before the
// unlinking holds a ticket at most the unlinking's, and one that began
// after it a greater one. Runs read the counter without changing it: a
// call-in pays one load instead of a locked increment.
// The thread's slot (qsl_run_detail::RunTicket) as this file keeps it:
// listed while the thread lives.
struct RunSlot : qsl_run_detail::RunTicket {
  RunSlot();
  ~RunSlot();
};
std::mutex g_run_mutex;
std::vector<RunSlot*>* g_run_slots = nullptr;  // guarded by g_run_mutex
std::atomic<uint64_t> g_last_unlink{0};

thread_local RunSlot t_run_slot;

RunSlot::RunSlot() {
  unmapper = ThisIsMainThread();
  std::lock_guard<std::mutex> lock(g_run_mutex);
  if (!g_run_slots) g_run_slots = new std::vector<RunSlot*>();
  g_run_slots->push_back(this);
  qsl_run_detail::t_run_slot_here = this;
}

RunSlot::~RunSlot() {
  qsl_run_detail::t_run_slot_here = nullptr;
  std::lock_guard<std::mutex> lock(g_run_mutex);
  for (auto it = g_run_slots->begin(); it != g_run_slots->end(); ++it)
    if (*it == this) {
      g_run_slots->erase(it);
      break;
    }
}

using qsl_run_detail::g_next_ticket;

struct EntryView {
  int32_t next;
  const unsigned char* codeBase;
  int32_t start;
  int32_t entry;
  uint8_t final_, updating, webpublic;
  const char* path;
  const unsigned char* name;
};

EntryView view(const Level& level, int32_t off) {
  const unsigned char* e = level.store + off;
  EntryView v;
  v.next = int32_t(QobBE32(e));
  std::memcpy(&v.codeBase, e + 4, 8);
  std::memcpy(&v.start, e + 12, 4);
  std::memcpy(&v.entry, e + 16, 4);
  v.final_ = e[21];
  v.updating = e[22];
  v.webpublic = e[23];
  std::memcpy(&v.path, e + 24, 8);
  v.name = e + 32;
  return v;
}

void clear_levels() {
  for (int l = 0; l < kCodeLevels; l++) {
    Level& level = g_levels[l];
    // Heads are set only by entries: a level without any has none set.
    if (level.used > 0) std::memset(level.heads, 0, sizeof level.heads);
    level.used = 0;
  }
}

void add_entry(Level& level, const unsigned char* name, const unsigned char* body, int32_t start, int32_t entry,
               const uint8_t* info, const char* path) {
  int bytes = kEntryFixed + 1 + name[0];
  if (level.used + bytes > level.room) {
    level.room += kStoreGrowth;
    level.store = static_cast<unsigned char*>(m4realloc(level.store, level.room));
  }
  int bucket = QslBucket(name);
  unsigned char* e = level.store + level.used;
  int32_t head = first_entry(level, bucket);
  e[0] = uint8_t(uint32_t(head) >> 24);
  e[1] = uint8_t(uint32_t(head) >> 16);
  e[2] = uint8_t(uint32_t(head) >> 8);
  e[3] = uint8_t(head);
  std::memcpy(e + 4, &body, 8);
  std::memcpy(e + 12, &start, 4);
  std::memcpy(e + 16, &entry, 4);
  e[20] = 0;
  e[21] = info[4] != 0;
  e[22] = info[3] != 0;
  e[23] = info[5];
  std::memcpy(e + 24, &path, 8);
  std::memcpy(e + 32, name, size_t(name[0]) + 1);
  level.heads[bucket] = level.used + 1;
  level.used += bytes;
}

// Enters the global routines of one checked object. REQUIRES: g_lock held
// exclusively.
void MakeQobHash(QobNode* node) {
  for (const PartRec& part : node->parts) {
    QobSrcHdr hdr{};
    hdr.version = part.version;
    hdr.path = part.path;
    CheckQOBVersion(hdr);
    Level& level = g_levels[part.level];
    int32_t tables = QobTablesOffset(part.body);
    for (int32_t entry = int32_t(QobBE32(part.body + 4)); entry != 0;) {
      VmRoutineHeader h;
      if (!ReadRoutineEntry(part.body, tables, entry, &h)) break;
      if (h.info[1] == kEntryGlobal)
        add_entry(level, h.name, part.body, h.argsOffset + 2 * h.info[0], entry, h.info, part.path);
      entry = h.next;
    }
  }
}

// Checks every part of a mapped object and notes its code parts; false
// with the reason when damaged.
bool scan_object(QobNode* node, char* why, int room) {
  QobCursor cur;
  QobStart(&cur, node->base, node->size);
  cur.keepVerified = true;
  QobSrcHdr hdr;
  const unsigned char* body = nullptr;
  while (QobNextPart(&cur, &hdr, &body)) {
    if (hdr.type != kQobCode) continue;
    if (hdr.level < 0 || hdr.level >= kCodeLevels) {
      hstring line;
      line.copyc("Object part with code level out of range skipped: ").catc(hdr.path);
      LogText(line, kVerbSilent, nullptr);
      continue;
    }
    node->parts.push_back({body, hdr.bodySize, hdr.path, hdr.level, hdr.version, std::move(cur.verified)});
  }
  if (cur.damaged) {
    std::snprintf(why, size_t(room), "%s", cur.why);
    return false;
  }
  return true;
}

void rebuild() {
  clear_levels();
  std::vector<QobNode*> order;
  for (QobNode* n = g_objects; n; n = n->next) order.push_back(n);
  for (auto it = order.rbegin(); it != order.rend(); ++it) MakeQobHash(*it);
}

bool reports_busy() {
  uint64_t unlinked = g_last_unlink.load();
  std::lock_guard<std::mutex> lock(g_run_mutex);
  if (!g_run_slots) return false;
  for (RunSlot* slot : *g_run_slots) {
    uint64_t t = slot->ticket.load();
    if (t != 0 && t <= unlinked) return true;
  }
  return false;
}

void to_upper_pstr(const char* name, unsigned char* out) {
  hstring s;
  s.copyc(name);
  UppercaseStr(s);
  s.topstr(reinterpret_cast<char*>(out), 256);
}

bool pstr_eq(const unsigned char* a, const unsigned char* b) { return std::memcmp(a, b, size_t(a[0]) + 1) == 0; }

// The loaded object of that Pascal name. REQUIRES: g_lock held.
QobNode* loaded_node(const unsigned char* pname) {
  for (QobNode* n = g_objects; n; n = n->next)
    if (pstr_eq(n->name, pname)) return n;
  return nullptr;
}

void fill(VmRoutine* r, const EntryView& v, int level) {
  r->codeBase = v.codeBase;
  r->start = v.start;
  r->entry = v.entry;
  r->flags = (r->flags & ~0x3FEFu) | uint32_t(level) | (v.updating ? 0x20u : 0u) | (uint32_t(v.webpublic) << 6);
}

void copy_path(const char* path, unsigned char* out) {
  size_t n = strnlen(path, kQobPathField);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, path, n);
}

}  // namespace

int QslBucket(const unsigned char* name) {
  int32_t s = 0;
  for (int i = 1; i <= name[0]; i++) s += int8_t(name[i]);
  uint32_t u = uint32_t(s);
  return int((u ^ (u << 8)) & 0x1FFF);
}


void InitQLP() {
  std::unique_lock<std::shared_mutex> lock(g_lock);
  if (g_levels) return;
  // Zeroed pages from the system, not written here (see Level).
  g_levels = static_cast<Level*>(std::calloc(kCodeLevels, sizeof(Level)));
  if (!g_levels) M4Fatal("No memory for the routine hash", nullptr, M4NoType);
  clear_levels();
  F4SetReportsBusyTest(reports_busy);
}

bool MakeQob(const char* name, int, glExecType*) {
  InitQLP();
  unsigned char pname[256];
  hstring path;
  path.copyc(name);
  path.topstr(reinterpret_cast<char*>(pname), 256);
  std::unique_lock<std::shared_mutex> lock(g_lock);
  if (loaded_node(pname)) return true;
  handle_dummy_struct* lengthSlot = nullptr;
  int length = 0;
  const void* file = MapFileH(path, &lengthSlot, &length);
  if (!file) return false;
  auto* node = new QobNode();
  node->base = static_cast<const unsigned char*>(file);
  node->size = length;
  node->lengthSlot = lengthSlot;
  std::memcpy(node->name, pname, size_t(pname[0]) + 1);
  char why[200];
  if (!scan_object(node, why, int(sizeof why))) {
    hstring line;
    line.copyc("Object file refused: ").cat(path).catc(": ").catc(why);
    LogText(line, kVerbSilent, nullptr);
    UnmapFile(file, &node->lengthSlot);
    delete node;
    return false;
  }
  unsigned char digest[17];  // length byte, then the digest
  MD5Block(file, length, digest);
  if (gVmHooks.sourceSignature) gVmHooks.sourceSignature(name, digest + 1);
  MakeQobHash(node);
  for (PartRec& part : node->parts) {
    QslAdoptVerified(part.body, part.size, std::move(part.verified));
    if (gVmHooks.partLoaded) gVmHooks.partLoaded(part.body, part.level, node->base);
  }
  node->next = g_objects;
  g_objects = node;
  g_generation.fetch_add(1);
  return true;
}

void FakeMakeQob(const char* name, const char* path) {
  hstring p;
  p.copyc(path);
  handle_dummy_struct* lengthSlot = nullptr;
  int length = 0;
  const void* file = MapFileH(p, &lengthSlot, &length);
  if (!file) return;
  unsigned char digest[17];  // length byte, then the digest
  MD5Block(file, length, digest);
  if (gVmHooks.sourceSignature) gVmHooks.sourceSignature(name, digest + 1);
  UnmapFile(file, &lengthSlot);
}

void AddMD5ForOthers(const char* folder, const char* signatureFolder, unsigned char includeFiles) {
  if (!folder || !signatureFolder) return;
  const std::string path(folder + 1, size_t(uint8_t(folder[0])));
  const std::string signatures(signatureFolder + 1, size_t(uint8_t(signatureFolder[0])));
  DIR* dir = opendir(path.empty() ? "." : path.c_str());
  if (!dir) return;
  while (const dirent* e = readdir(dir)) {
    // Hidden entries (also "." and ".."), and the Finder's folder files.
    if (e->d_name[0] == '.' || strcasecmp(e->d_name, ".DS_Store") == 0) continue;
    std::string child = path;
    if (!child.empty() && child.back() != '/') child += '/';
    child += e->d_name;
    struct stat st {};
    if (stat(child.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Length-byte names, cut at 255 bytes as every such name is.
      std::string sub(1, char(child.size() < 255 ? child.size() : 255));
      sub += child.substr(0, 255);
      AddMD5ForOthers(sub.c_str(), signatureFolder, 1);
    } else if (includeFiles) {
      FakeMakeQob((signatures + "/" + e->d_name).c_str(), child.c_str());
    }
  }
  closedir(dir);
}

namespace {

// Takes the object at *link off the list and out of the routine tables;
// its mapping is released at an idle moment. REQUIRES: g_lock held
// exclusively.
void UnlinkQLP(QobNode** link) {
  QobNode* node = *link;
  if (gVmHooks.objectUnlinked) gVmHooks.objectUnlinked(node->base);
  *link = node->next;
  node->next = nullptr;
  rebuild();
  for (const PartRec& part : node->parts) QslForgetVerified(part.body);
  node->parts.clear();
  g_generation.fetch_add(1);
  g_last_unlink.store(g_next_ticket.fetch_add(1));
  UnmapFileOnIdle(node->base, &node->lengthSlot);
  // Nothing refers to the node once it is off the list (entries point
  // into the mapping, which the idle unmapping releases).
  delete node;
}

}  // namespace

void UnmapQob(const char* text) {
  hstring line;
  line.copyc("UnmapQob(").catc(text).catc(")");
  LogText(line, kVerbSilent, nullptr);
  InitQLP();
  size_t tn = std::strlen(text);
  std::unique_lock<std::shared_mutex> lock(g_lock);
  QobNode** link = &g_objects;
  for (; *link; link = &(*link)->next) {
    QobNode* n = *link;
    if (n->name[0] >= tn && std::memcmp(n->name + 1 + n->name[0] - tn, text, tn) == 0) break;
  }
  if (*link) UnlinkQLP(link);
}

void QobLoadedObjects(std::vector<QobLoadedObject>* out) {
  out->clear();
  std::shared_lock<std::shared_mutex> lock(g_lock);
  for (QobNode* n = g_objects; n; n = n->next) {
    QobLoadedObject obj;
    obj.name.assign(reinterpret_cast<const char*>(n->name + 1), n->name[0]);
    for (const PartRec& p : n->parts) obj.parts.push_back({p.body, p.size, p.level, std::string(p.path)});
    out->push_back(std::move(obj));
  }
}

bool QobIsLoaded(const char* name) {
  unsigned char pname[256];
  hstring path;
  path.copyc(name);
  path.topstr(reinterpret_cast<char*>(pname), 256);
  std::shared_lock<std::shared_mutex> lock(g_lock);
  return loaded_node(pname) != nullptr;
}

bool QslRoutine2(const unsigned char* name, VmRoutine* routine, unsigned char* sourcePath, int level, int mode,
                 unsigned char* foundName) {
  routine->codeBase = nullptr;
  routine->start = 0;
  routine->entry = 0;
  routine->flags &= ~0xFu;
  if (!g_levels) return false;
  int bucket = QslBucket(name);
  std::shared_lock<std::shared_mutex> lock(g_lock);
  auto first = [&](int l, EntryView* out) {
    const Level& lv = g_levels[l];
    // A level with no routines is not read: its heads' pages stay untouched.
    if (lv.used == 0) return false;
    for (int32_t off = first_entry(lv, bucket); off != -1;) {
      EntryView v = view(lv, off);
      if (pstr_eq(v.name, name)) {
        *out = v;
        return true;
      }
      off = v.next;
    }
    return false;
  };
  auto report = [&](const EntryView& v) {
    if (sourcePath) copy_path(v.path, sourcePath);
    if (foundName) std::memcpy(foundName, v.name, size_t(v.name[0]) + 1);
  };
  EntryView v;
  bool found = false;
  switch (mode) {
    case 0:
      for (int l = level - 1; l >= 0; l--) {
        if (l >= kCodeLevels || !first(l, &v)) continue;
        report(v);
        if (v.codeBase) {
          fill(routine, v, l);
          return true;
        }
      }
      return false;
    case 1:
      if (level > 3 || level < 0) return false;
      for (int l = level; l < kCodeLevels; l++) {
        if (!first(l, &v)) continue;
        report(v);
        if (v.codeBase) {
          fill(routine, v, l);
          found = true;
        }
      }
      return found;
    case 2:
      if (level < 0 || level >= kCodeLevels || !first(level, &v)) return false;
      report(v);
      if (!v.codeBase) return false;
      fill(routine, v, level);
      return true;
    default:
      return false;
  }
}

bool QslRoutine(const char* name, VmRoutine* routine, unsigned char* sourcePath) {
  unsigned char p[256];
  to_upper_pstr(name, p);
  return QslRoutine2(p, routine, sourcePath, 0, 1, nullptr);
}

bool QslRoutine(const hstring& name, VmRoutine* routine) {
  hstring s(name);
  UppercaseStr(s);
  unsigned char p[256];
  s.topstr(reinterpret_cast<char*>(p), 256);
  return QslRoutine2(p, routine, nullptr, 0, 1, nullptr);
}

bool QslPrefixInHash(const unsigned char* text, int* bucket, int* entry, unsigned char* nameOut) {
  if (!g_levels) return false;
  std::shared_lock<std::shared_mutex> lock(g_lock);
  const Level& lv = g_levels[0];
  for (;;) {
    if (*entry == -1) {
      if (*bucket >= kQslBuckets - 1) return false;
      ++*bucket;
      *entry = first_entry(lv, *bucket);
      continue;
    }
    if (*entry < 0 || *entry >= lv.used) {
      *entry = -1;
      continue;
    }
    EntryView v = view(lv, *entry);
    *entry = v.next;
    int n = text[0] < v.name[0] ? text[0] : v.name[0];
    if (std::memcmp(text + 1, v.name + 1, size_t(n)) == 0) {
      std::memcpy(nameOut, v.name, size_t(v.name[0]) + 1);
      return true;
    }
  }
}

int CountQslRoutinesInQobs(const char* name, bool logEach) {
  if (!g_levels) return 0;
  unsigned char p[256];
  to_upper_pstr(name, p);
  int bucket = QslBucket(p);
  int count = 0;
  std::shared_lock<std::shared_mutex> lock(g_lock);
  for (int l = 0; l < kCodeLevels; l++) {
    const Level& lv = g_levels[l];
    if (lv.used == 0) continue;
    for (int32_t off = first_entry(lv, bucket); off != -1;) {
      EntryView v = view(lv, off);
      if (pstr_eq(v.name, p)) {
        count++;
        if (logEach) {
          hstring line;
          line.copy_data(v.path, int(strnlen(v.path, kQobPathField))).catc(" in ");
          for (QobNode* n = g_objects; n; n = n->next)
            if (v.codeBase >= n->base && v.codeBase < n->base + n->size)
              line.cat_data(reinterpret_cast<const char*>(n->name + 1), n->name[0]);
          LogText(line, kVerbSilent, nullptr);
        }
      }
      off = v.next;
    }
  }
  return count;
}

void StripQobPrefix(hstring& path) {
  const char* d = path.data();
  int n = path.length();
  for (int i = n - 4; i >= 0; i--) {
    if (std::memcmp(d + i, "qob/", 4) == 0) {
      path.cut_left(i);
      return;
    }
  }
}

void StripQobPrefix(unsigned char* pstr, int maxLen) {
  hstring s;
  s.copy_data(pstr + 1, pstr[0]);
  StripQobPrefix(s);
  int n = s.length() < maxLen ? s.length() : maxLen;
  pstr[0] = uint8_t(n);
  if (n > 0) std::memcpy(pstr + 1, s.data(), size_t(n));
}

bool QobPartPath(const unsigned char* body, unsigned char* path) {
  std::shared_lock<std::shared_mutex> lock(g_lock);
  for (QobNode* n = g_objects; n; n = n->next)
    for (const PartRec& part : n->parts)
      if (part.body == body) {
        copy_path(part.path, path);
        return true;
      }
  return false;
}

bool QobObjectName(const void* address, unsigned char* name) {
  auto* a = static_cast<const unsigned char*>(address);
  std::shared_lock<std::shared_mutex> lock(g_lock);
  for (QobNode* n = g_objects; n; n = n->next)
    if (a >= n->base && a < n->base + n->size) {
      std::memcpy(name, n->name, size_t(n->name[0]) + 1);
      return true;
    }
  return false;
}


void QslHookSlotInit(QslHookSlot* slot, const char* name) {
  to_upper_pstr(name, slot->name);
  slot->generation = 0;
  slot->found = false;
  slot->routine = VmRoutine{};
}

bool QslHookSlotGet(QslHookSlot* slot, VmRoutine* routine) {
  uint32_t gen = QslHashGeneration();
  if (slot->generation != gen) {
    slot->found = QslRoutine2(slot->name, &slot->routine, nullptr, 0, 1, nullptr);
    slot->generation = gen;
  }
  if (slot->found) *routine = slot->routine;
  return slot->found;
}

qsl_run_detail::RunTicket& qsl_run_detail::made_run_slot() { return t_run_slot; }

void QobForEachPart(QobPartVisitor visit, void* ctx) {
  std::shared_lock<std::shared_mutex> lock(g_lock);
  for (QobNode* n = g_objects; n; n = n->next)
    for (const PartRec& part : n->parts)
      if (visit(ctx, part.body, part.size, part.path, part.level)) break;
}
