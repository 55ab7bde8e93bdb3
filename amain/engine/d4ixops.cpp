#include "engine/d4ixops.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "client/m4langstate.h"
#include "defs/d8dict.h"
#include "defs/d8lang.h"
#include "engine/d4btree.h"
#include "engine/d4damage.h"
#include "engine/d4index.h"
#include "engine/d4ixdump.h"
#include "engine/d4key.h"
#include "engine/d4keycmp.h"
#include "engine/d4open.h"
#include "engine/d4pack.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "records/m4fatal.h"

namespace {

// Switches to an index's language mode for the scope.
class LangScope {
 public:
  LangScope() {
    m4LangState* s = CurrentLangState();
    saved_ = s ? s->langMode : 0;
  }
  void use(int mode) {
    if (mode != saved_) {
      SetQCTs(mode);
      changed_ = true;
    }
  }
  ~LangScope() {
    if (changed_) SetQCTs(saved_);
  }
  LangScope(const LangScope&) = delete;

 private:
  int saved_ = 0;
  bool changed_ = false;
};

// The search key: the given bytes, or the key built from the image.
struct SearchKey {
  std::vector<uint8_t> bytes;
  bool fromImage = false;
  bool make(FileDesc2* fd, KeyDesc* kd, const void* key, int keyLength) {
    if (keyLength > 0 || !fd) {
      const uint8_t* b = static_cast<const uint8_t*>(key);
      bytes.assign(b, b + (keyLength > 0 ? keyLength : 0));
    } else {
      fromImage = true;
      handle_dummy_struct* h = AllocAndBuildKey(fd, kd, key);
      const uint8_t* b = reinterpret_cast<const uint8_t*>(h);
      bytes.assign(b, b + m4blocksize(h));
      m4free(h);
    }
    return kd && int(bytes.size()) >= kd->segCount && kd->segCount > 0;
  }
};

D4AtomCompare KeyCompare(FileDesc2* fd, KeyDesc* kd, const uint8_t* key, int n, int dir, int match) {
  return [=](const D4Atom& a, bool leaf, bool* failed) {
    uint8_t atom[kIndexNodeBytes];
    D4Put32(atom, uint32_t(a.child));
    D4Put32(atom + 4, uint32_t(a.count));
    D4Put32(atom + 8, uint32_t(a.recid));
    D4Put16(atom + 12, uint16_t(a.payload.size()));
    D4Put16(atom + 14, a.keyLength);
    if (!a.payload.empty()) std::memcpy(atom + kIndexAtomHeader, a.payload.data(), a.payload.size());
    return D4IndexNodeCompare(fd, key, kd, atom, n, dir, leaf, match, failed);
  };
}

D4Tree TreeOf(const KeyMasterArrType& k) {
  D4Tree t;
  t.levels = k.levels;
  t.root = k.root;
  return t;
}

void SetLastLeaf(KeyMasterArrType& k, const D4Found& f) {
  k.lastLeaf = f.leafDp;
  k.lastLeafFirst = f.leafFirst;
  k.lastLeafCount = int16_t(f.leaf.atoms.size());
}

void FillSimple(FileDesc2* fd, const D4Atom& a, void* image) {
  if (!fd || !fd->simple || !image) return;
  int k = a.keyLength;
  if (!D4SimpleRecordUnpack(fd, image, a.payload.data() + k, int32_t(a.payload.size()) - k))
    DBDamSoftTrace("simple record in an index entry does not read");
}

std::string Text(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

void LogDbLine(FileDesc2* fd, KeyDesc* kd, const unsigned char* name) {
  D4LogRecordAndKey(fd, kd);
  std::string line = "DB-LOG fullkeyname =  " + Text(name);
  if (kd) line += " kdp->textstart = " + Text(kd->name);
  LogCText(line.c_str(), kVerbosity(3), nullptr);
}

}  // namespace

int BuildSequenceKey(uint8_t* out, m4sequence seq) {
  out[0] = 8;
  D4Put64(out + 1, uint64_t(seq));
  out[9] = out[10] = out[11] = 0;
  return 12;
}

bool D4IndexSearch(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, const void* key, int segments, int match,
                   int dir, int32_t* recid, int32_t* logical, void* image, int keyLength, int company,
                   DataBaseVersionType* v) {
  *recid = -1;
  if (logical) *logical = 0;
  int slot;
  if (!FindIndexHeadUC(name, kd, false, false, company, &slot, v)) return true;
  KeyMasterArrType& head = v->keyMasterArr[slot];
  LangScope lang;
  lang.use(head.langMode);
  SearchKey sk;
  if (!sk.make(fd, kd, key, keyLength)) return true;  // a key that cannot be built finds nothing
  int count = kd->segCount;
  bool partial = segments >= 1 && segments < count;
  int n = partial ? segments : 0;
  head.lastLeaf = kNoDp;
  D4Found f = D4TreeFind(TreeOf(head), KeyCompare(fd, kd, sk.bytes.data(), n, dir, match), dir, v);
  if (!f.ok) {
    DBDamSoftTrace("FindKey failed");
    return false;
  }
  SetLastLeaf(head, f);
  if (f.position >= 0 && f.compare == 0) {
    const D4Atom& a = f.leaf.atoms[size_t(f.position)];
    *recid = a.recid;
    if (logical) *logical = f.logical;
    FillSimple(fd, a, image);
    return true;
  }
  if (match == kIxMatchEqual) {
    if (dir != 1 || !partial) return true;
    D4Found next = D4TreeLogical(TreeOf(head), f.logical + 1, v, false);
    if (!next.ok) {
      DBDamSoftTrace("D4IndexLogGetRecidAndNod failed");
      LogDbLine(fd, kd, name);
      return false;
    }
    if (next.position < 0) return true;
    const D4Atom& a = next.leaf.atoms[size_t(next.position)];
    bool failed = false;
    if (KeyCompare(fd, kd, sk.bytes.data(), n, dir, kIxMatchEqual)(a, true, &failed) == 0 && !failed) {
      *recid = a.recid;
      if (logical) *logical = next.logical;
      FillSimple(fd, a, image);
    }
    return !failed;
  }
  if (dir == 1) {
    D4Found next = D4TreeLogical(TreeOf(head), f.logical + 1, v, false);
    if (!next.ok) {
      DBDamSoftTrace("D4IndexLogicalGetRecid failed");
      LogDbLine(fd, kd, name);
      return false;
    }
    if (next.position >= 0) {
      const D4Atom& a = next.leaf.atoms[size_t(next.position)];
      *recid = a.recid;
      if (logical) *logical = next.logical;
      FillSimple(fd, a, image);
    }
    return true;
  }
  if (f.position >= 0) {
    const D4Atom& a = f.leaf.atoms[size_t(f.position)];
    *recid = a.recid;
    if (logical) *logical = f.logical;
    FillSimple(fd, a, image);
  }
  return true;
}

bool D4IndexStore(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int32_t recid, const void* key,
                  int keyLength, int company, DataBaseVersionType* v, const void* image) {
  D4DiskHold();
  int slot;
  if (!FindIndexHeadUC(name, kd, true, true, company, &slot, v)) {
    DBDamSoftTrace("FindIndexHead failed");
    D4DiskFlush();
    return false;
  }
  KeyMasterArrType& head = v->keyMasterArr[slot];
  LangScope lang;
  lang.use(head.langMode);
  SearchKey sk;
  if (!sk.make(fd, kd, key, keyLength)) {
    LogCText("D4IndexStore: a key without segments is not stored", kVerbosity(3), nullptr);
    D4DiskFlush();
    return false;
  }
  D4Atom atom;
  atom.recid = recid;
  int stored = sk.fromImage ? 0 : (keyLength > kIndexMaxKey ? kIndexMaxKey : keyLength);
  atom.keyLength = uint16_t(stored);
  atom.payload.assign(sk.bytes.begin(), sk.bytes.begin() + stored);
  if (fd && fd->simple) {
    uint8_t form[kMaxSimpleForm];
    int n = image ? D4SimpleRecordPack(fd, image, form) : 0;
    if (n < 0) {
      D4DiskFlush();
      return false;
    }
    atom.payload.insert(atom.payload.end(), form, form + n);
    atom.payload.resize((atom.payload.size() + 3) / 4 * 4, 0);
  }
  D4Tree tree = TreeOf(head);
  D4TreeResult r = D4TreeInsert(tree, KeyCompare(fd, kd, sk.bytes.data(), 0, 1, kIxMatchEqual), atom, v);
  head.lastLeaf = kNoDp;
  if (r == D4TreeResult::kDuplicate) {
    std::string keyText;
    KeyToString(kd, sk.bytes.data(), keyText);
    std::string line = "WARNING: FindIKey inserting duplicate key in index: " + std::string(fd ? fd->cname : "") +
                       ":" + (kd ? Text(kd->name) : std::string()) + " refused to protect the database";
    LogCText(line.c_str(), kVerbosity(3), nullptr);
    LogCText(("key: " + keyText).c_str(), kVerbosity(3), nullptr);
    LogCText("dumping index:", kVerbosity(3), nullptr);
    D4PrintIndex(fd, name, company, kd);
  }
  if (r == D4TreeResult::kOk) {
    head.levels = tree.levels;
    head.root = tree.root;
    head.touchedf = 1;
  }
  D4DiskFlush();
  return r == D4TreeResult::kOk;
}

bool D4IndexDelete(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int32_t recid, const void* key,
                   int keyLength, int company, DataBaseVersionType* v) {
  D4DiskHold();
  int slot;
  if (!FindIndexHeadUC(name, kd, false, true, company, &slot, v)) {
    DBDamTrace("D4IndexDelete no indexhead");
    LogDbLine(fd, kd, name);
    D4DiskFlush();
    return false;
  }
  KeyMasterArrType& head = v->keyMasterArr[slot];
  LangScope lang;
  lang.use(head.langMode);
  SearchKey sk;
  if (!sk.make(fd, kd, key, keyLength)) {
    D4DiskFlush();
    return false;
  }
  D4Tree tree = TreeOf(head);
  D4TreeResult r = D4TreeDelete(tree, KeyCompare(fd, kd, sk.bytes.data(), 0, 1, kIxMatchEqual), recid, v);
  head.lastLeaf = kNoDp;
  if (r == D4TreeResult::kNotFound || r == D4TreeResult::kWrongRecord) {
    std::string keyText;
    KeyToString(kd, sk.bytes.data(), keyText);
    LogCText(("looking for: " + keyText).c_str(), kVerbosity(3), nullptr);
    LogCText(("in index: " + Text(name)).c_str(), kVerbosity(3), nullptr);
    if (r == D4TreeResult::kNotFound && D4E().journalApplying) {
      std::string w = "Warning! entry not found while deleting record from index, skipping " +
                      std::string(fd ? fd->cname : "");
      M4Trace(w.c_str(), nullptr, M4NoType);
    } else {
      const char* what = r == D4TreeResult::kNotFound ? "D4IndexDelete found no record"
                                                      : "D4IndexDelete found wrong record";
      LogCText((std::string(what) + ", now dumping index:").c_str(), kVerbosity(3), nullptr);
      D4PrintIndex(fd, name, company, kd);
      LogDbLine(fd, kd, name);
      DBDamTrace(what);
    }
  }
  if (r == D4TreeResult::kOk) {
    head.levels = tree.levels;
    head.root = tree.root;
    head.touchedf = 1;
  }
  D4DiskFlush();
  return r == D4TreeResult::kOk;
}

bool D4SequenceIndexStore(FileDesc2* fd, KeyDesc* kd, int32_t recid, m4sequence seq, int company,
                          DataBaseVersionType* v) {
  unsigned char name[kMaxFullKeyName + 1];
  if (!GetFullKey(fd, kd->name, name, company)) return false;
  uint8_t key[12];
  return D4IndexStore(fd, name, kd, recid, key, BuildSequenceKey(key, seq), company, v);
}

bool D4SequenceIndexDelete(FileDesc2* fd, KeyDesc* kd, int32_t recid, m4sequence seq, int company,
                           DataBaseVersionType* v) {
  unsigned char name[kMaxFullKeyName + 1];
  if (!GetFullKey(fd, kd->name, name, company)) return false;
  uint8_t key[12];
  return D4IndexDelete(fd, name, kd, recid, key, BuildSequenceKey(key, seq), company, v);
}

bool D4IndexLogicalGetRecid(FileDesc2* fd, const unsigned char* name, KeyDesc* kd, int32_t n, int32_t* recid,
                            void* image, int company, DataBaseVersionType* v, bool quiet) {
  *recid = -1;
  if (n <= 0) return true;
  int slot;
  if (!FindIndexHeadUC(name, kd, false, false, company, &slot, v)) return true;
  KeyMasterArrType& head = v->keyMasterArr[slot];
  if (head.lastLeaf != kNoDp && n >= head.lastLeafFirst && n < head.lastLeafFirst + head.lastLeafCount) {
    D4Node leaf;
    if (!D4ReadNode(head.lastLeaf, true, leaf, v, quiet)) {
      if (!quiet) LogDbLine(fd, kd, name);
      return false;
    }
    size_t at = size_t(n - head.lastLeafFirst);
    if (at < leaf.atoms.size()) {
      *recid = leaf.atoms[at].recid;
      FillSimple(fd, leaf.atoms[at], image);
      return true;
    }
  }
  D4Found f = D4TreeLogical(TreeOf(head), n, v, quiet);
  if (!f.ok) {
    if (!quiet) DBDamSoftTrace("D4IndexLogGetRecidAndNod failed");
    head.lastLeaf = kNoDp;
    return false;
  }
  if (f.leafDp != kNoDp) SetLastLeaf(head, f);
  if (f.position >= 0) {
    *recid = f.leaf.atoms[size_t(f.position)].recid;
    FillSimple(fd, f.leaf.atoms[size_t(f.position)], image);
  }
  return true;
}

int32_t D4IndexRecCnt(const unsigned char* name, KeyDesc* kd, int company, DataBaseVersionType* v) {
  int slot;
  if (!FindIndexHeadUC(name, kd, false, false, company, &slot, v)) return 0;
  int32_t n = D4TreeCount(TreeOf(v->keyMasterArr[slot]), v);
  return n < 0 ? 0 : n;
}
