#include "records/m4rebuild.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/m4lang.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "records/m4dbwrite.h"
#include "engine/d4btree.h"
#include "engine/d4cache.h"
#include "engine/d4damage.h"
#include "engine/d4desc.h"
#include "engine/d4hooks.h"
#include "engine/d4index.h"
#include "engine/d4ixops.h"
#include "engine/d4key.h"
#include "engine/d4open.h"
#include "engine/d4pack.h"
#include "engine/d4recint.h"
#include "engine/d4record.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "records/m4mainkey.h"
#include "records/m4subset.h"

namespace {

DataBaseVersionType* MV() { return D4E().MasterDVp; }

// Brackets an operation in one hold.
struct Hold {
  Hold() { D4DiskHold(); }
  ~Hold() { D4DiskFlush(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

std::string Text(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

bool StartsWith(const unsigned char* name, const std::string& prefix) {
  return name[0] >= prefix.size() && std::memcmp(name + 1, prefix.data(), prefix.size()) == 0;
}

// The full index names of the register in the company, in name order.
std::vector<std::string> IndexNames(FileDesc2* fd, int company) {
  std::string prefix = std::to_string(company) + ":" + fd->cname + ":";
  std::vector<std::string> out;
  if (prefix.size() > 255) return out;
  unsigned char name[256];
  name[0] = uint8_t(prefix.size());
  std::memcpy(name + 1, prefix.data(), prefix.size());
  int32_t position = 0;
  (void)ReadFirstIndex(name, &position);
  // position is the entry at or before the prefix; the names that begin
  // with it follow in a run.
  for (int32_t n = position < 0 ? 0 : position;; n++) {
    if (!ReadLogicalIndex(name, n)) break;
    if (StartsWith(name, prefix)) {
      out.push_back(Text(name));
    } else if (!out.empty() || n > position) {
      break;
    }
  }
  return out;
}

// The key of a full index name: its third ":"-separated field.
KeyDesc* KeyOfIndexName(FileDesc2* fd, const std::string& name) {
  size_t first = name.find(':');
  size_t second = first == std::string::npos ? first : name.find(':', first + 1);
  if (second == std::string::npos) return nullptr;
  std::string key = name.substr(second + 1);
  KeyDesc* kd = nullptr;
  if (!GetCurKeyKdp(fd, key.c_str(), &kd, false, true)) return nullptr;
  return kd;
}

struct Gathered {
  int32_t recid = 0;
  m4sequence seq = 0;
  std::vector<uint8_t> simple;  // simple registers: the record's simple form
};

// Every record segment of the register and company, by the segment tree
// and the chain headers: no index decides what is found.
std::vector<int32_t> RecordSegments(FileDesc2* fd, int company, DataBaseVersionType* v) {
  std::vector<int32_t> ids;
  int32_t last = int32_t(D4Hdr32(v, kHdrSegCounter));
  // The chain header keeps at most kItemNameBytes bytes of the name.
  char name[kItemNameBytes + 1] = {};
  std::memcpy(name, fd->cname, strnlen(fd->cname, kItemNameBytes));
  for (int32_t number = 1; number <= last; number++) {
    int16_t index;
    DiskPtr dp;
    FindSegment(number, &index, &dp, v, false, true);
    if (dp == kNoDp) continue;
    cacheSectorType* slot = nullptr;
    uint8_t* s = D4SectorRead(dp, true, &slot, v);
    if (!s) continue;
    bool mine = D4Get16(s + 4) == 1 && int16_t(D4Get16(s + 10)) == kSegRecord &&
                std::strncmp(reinterpret_cast<const char*>(s + 12), name, kItemNameBytes) == 0 &&
                int16_t(D4Get16(s + 42)) == int16_t(company);
    D4DiskInCacheRelease(slot, dp);
    if (mine) ids.push_back(number);
  }
  return ids;
}

// The records of a simple register: the images held in its ordinary
// indexes, each image once.
std::vector<Gathered> SimpleRecords(FileDesc2* fd, int company, DataBaseVersionType* v) {
  std::vector<Gathered> out;
  std::set<std::vector<uint8_t>> seen;
  KeyDesc* kd = FirstKey(fd);
  for (int k = 0; kd && k <= fd->lastKey; k++, kd = NextKey(kd)) {
    if (!KeyHasBaseIndex(kd)) continue;
    unsigned char full[kMaxFullKeyName + 1];
    if (!GetFullKey(fd, kd->name, full, company)) continue;
    int32_t count = D4IndexRecCnt(full, kd, company, v);
    for (int32_t n = 1; n <= count; n++) {
      d4rec::Image img(fd);
      int32_t recid = -1;
      if (!D4IndexLogicalGetRecid(fd, full, kd, n, &recid, img.data(), company, v, false) || recid < 0) continue;
      // The image holds texts by reference: the record is kept in its
      // simple form, which also tells one record from another.
      uint8_t packed[kMaxSimpleForm];
      int length = D4SimpleRecordPack(fd, img.data(), packed);
      if (length < 0) continue;
      std::vector<uint8_t> bytes(packed, packed + length);
      if (!seen.insert(bytes).second) continue;
      Gathered g;
      g.recid = recid;
      g.simple = std::move(bytes);
      out.push_back(std::move(g));
    }
  }
  return out;
}

bool KeptPerCompany(const FileDesc2* fd) { return (fd->flags & kRegForAllCompanies) == 0; }

// Every record of the register and company, gathered before any index is
// emptied.
std::vector<Gathered> Gather(FileDesc2* fd, int company, DataBaseVersionType* v) {
  if (fd->simple) return SimpleRecords(fd, company, v);
  std::vector<Gathered> records;
  for (int32_t id : RecordSegments(fd, company, v)) {
    Gathered g;
    g.recid = id;
    records.push_back(g);
  }
  return records;
}

// Adds the entries of the gathered records to the key's index.
void BuildFrom(const std::vector<Gathered>& records, DataBaseVersionType* v, FileDesc2* fd, KeyDesc* kd,
               int company) {
  int kind = KeyKind(kd);
  if (kind != 0 && kind != 1) return;
  unsigned char full[kMaxFullKeyName + 1];
  if (!GetFullKey(fd, kd->name, full, company)) return;
  Hold hold;
  d4rec::LangRestore lang;
  for (const Gathered& g : records) {
    d4rec::Image img(fd);
    if (fd->simple) {
      if (!D4SimpleRecordUnpack(fd, img.data(), g.simple.data(), int32_t(g.simple.size()))) continue;
    } else if (!D4RecordReadRecid(fd, g.recid, img.data(), nullptr, false, true)) {
      continue;
    }
    if (!AppRecordInIndex(fd, full, img.data())) continue;
    SetIndexLangmode(full, company, v);
    uint8_t key[kStoreKeyMax + 8];
    const void* keyPtr = nullptr;
    int length = BuildKey(fd, kd, img.data(), key, &keyPtr, kStoreKeyMax);
    if (kind == 0) {
      if (length <= 0) continue;
      if (!D4IndexStore(fd, full, kd, g.recid, key, length, company, v, img.data()))
        LogCText("rebuild: an entry was refused", kVerbSilent, nullptr);
    } else {
      D4SubSetIndexStore(nullptr, fd, full, kd, g.recid, key, int16_t(length), int16_t(company), img.data(), 1, v);
    }
  }
}

}  // namespace

int D4ScopeFirstCompany(const FileDesc2* fd) { return KeptPerCompany(fd) ? 1 : 0; }
int D4ScopeLastCompany(const FileDesc2* fd) { return KeptPerCompany(fd) ? NumberOfCompanies() : 0; }

void D4DeleteIndex(DataBaseVersionType* v, const unsigned char* fullName, KeyDesc* kd, int company) {
  int slot;
  if (!FindIndexHeadUC(fullName, kd, false, true, company, &slot, v)) return;
  KeyMasterArrType& head = v->keyMasterArr[slot];
  D4Tree tree;
  tree.levels = head.levels;
  tree.root = head.root;
  std::string line = "deleting index " + Text(fullName);
  LogCText(line.c_str(), kVerbSilent, nullptr);
  char count[96];
  std::snprintf(count, sizeof count, "deleting index with %d items", int(D4TreeCount(tree, v)));
  LogCText(count, kVerbSilent, nullptr);
  D4DiskHold();
  // The new root first: when it cannot be stored the index stays whole.
  DiskPtr root = D4NewEmptyNode(v);
  if (root == kNoDp) {
    LogCText("deleting index: no new root could be stored, index left as it was", kVerbSilent, nullptr);
    D4DiskFlush();
    return;
  }
  D4TreeFree(tree, v);
  head.levels = 1;
  head.root = root;
  // The last-leaf cache named a node just given back.
  head.lastLeaf = kNoDp;
  head.lastLeafFirst = 0;
  head.lastLeafCount = 0;
  head.stamp = D4NewIndexStamp();
  D4WriteIndexHead(slot, v);
  D4DiskFlush();
}

void DropAllIndices(FileDesc2* fd, int company) {
  if (!MayWriteLocalDB("drop of the indexes", "register", fd->cname)) return;
  Hold hold;
  DataBaseVersionType* v = MV();
  for (const std::string& name : IndexNames(fd, company)) {
    unsigned char full[256];
    full[0] = uint8_t(name.size());
    std::memcpy(full + 1, name.data(), name.size());
    D4DeleteIndex(v, full, KeyOfIndexName(fd, name), company);
  }
  D4FlushIndRecs(v);
}

void DropAllRecordsOfRegisterInCompany(FileDesc2* fd, int company) {
  if (!MayWriteLocalDB("drop of the records", "register", fd->cname)) return;
  Hold hold;
  DataBaseVersionType* v = MV();
  char mainName[64];
  KeyDesc* main = GetMainKey(fd, mainName);
  unsigned char full[kMaxFullKeyName + 1];
  if (!main || !GetFullKey(fd, main->name, full, company)) return;
  if (!fd->simple) {
    // Every segment of the register goes, also those an index misses.
    for (int32_t id : RecordSegments(fd, company, v)) D4SegmentRelease(id, v, true);
  }
  DropAllIndices(fd, company);
}

void DropAllRecords(FileDesc2* fd) {
  if (!MayWriteLocalDB("drop of the records", "register", fd->cname)) return;
  Hold hold;
  for (int c = D4ScopeFirstCompany(fd); c <= D4ScopeLastCompany(fd); c++) DropAllRecordsOfRegisterInCompany(fd, c);
}

void DropAllRecordsInCompany(int company) {
  if (!MayWriteLocalDB("drop of the records", "company", std::to_string(company).c_str())) return;
  Hold hold;
  int own = GetThreadCompno();
  SetServCompany(company);
  for (int inr = 1; inr <= gEngineHooks.registerCount(); inr++) {
    FileDesc2* fd = gEngineHooks.registerAt(inr);
    if (fd && KeptPerCompany(fd)) DropAllRecordsOfRegisterInCompany(fd, company);
  }
  SetServCompany(own);
}

void RebuildAllIndicesInCompany(FileDesc2* fd, int company, const char* keyName) {
  (void)keyName;
  if (!MayWriteLocalDB("index rebuild", "register", fd->cname)) return;
  Hold hold;
  d4rec::LangRestore lang;
  DataBaseVersionType* v = MV();
  char mainName[64];
  KeyDesc* main = GetMainKey(fd, mainName);
  unsigned char full[kMaxFullKeyName + 1];
  if (!main || !GetFullKey(fd, main->name, full, company)) return;
  std::vector<Gathered> records = Gather(fd, company, v);
  DropAllIndices(fd, company);
  for (Gathered& g : records) {
    d4rec::Image img(fd);
    m4sequence seq = 0;
    if (fd->simple) {
      if (!D4SimpleRecordUnpack(fd, img.data(), g.simple.data(), int32_t(g.simple.size()))) continue;
    } else if (!D4RecordReadRecid(fd, g.recid, img.data(), &seq, false, true)) {
      // A record that does not read is reported by the read and left out.
      continue;
    }
    if (!D4IndexRecord(fd, img.data(), g.recid, seq, int16_t(company)))
      LogCText("rebuild: a record's entries were refused", kVerbSilent, nullptr);
  }
}

void RebuildAllIndices(FileDesc2* fd, const char* keyName) {
  if (!MayWriteLocalDB("index rebuild", "register", fd->cname)) return;
  Hold hold;
  for (int c = D4ScopeFirstCompany(fd); c <= D4ScopeLastCompany(fd); c++) RebuildAllIndicesInCompany(fd, c, keyName);
}

void D4BuildIndex(int32_t version, DataBaseVersionType* v, FileDesc2* fd, KeyDesc* kd, int company) {
  (void)version;
  BuildFrom(Gather(fd, company, v), v, fd, kd, company);
}

void RebuildIndices(int32_t fromVersion) {
  Hold hold;
  d4rec::LangRestore lang;
  DataBaseVersionType* v = MV();
  for (int inr = 1; inr <= gEngineHooks.registerCount(); inr++) {
    FileDesc2* fd = gEngineHooks.registerAt(inr);
    if (!fd) continue;
    KeyDesc* kd = FirstKey(fd);
    for (int k = 0; kd && k <= fd->lastKey; k++, kd = NextKey(kd)) {
      int32_t version = gEngineHooks.keyVersion(kd);
      if (version <= fromVersion || version > kDBVerNr) continue;
      for (int c = D4ScopeFirstCompany(fd); c <= D4ScopeLastCompany(fd); c++) {
        unsigned char full[kMaxFullKeyName + 1];
        if (!GetFullKey(fd, kd->name, full, c)) continue;
        // A simple register's records live in its indexes: gathered
        // before the index is emptied.
        std::vector<Gathered> records = Gather(fd, c, v);
        D4DeleteIndex(v, full, kd, c);
        BuildFrom(records, v, fd, kd, c);
      }
    }
  }
  D4FlushIndRecs(v);
}
