#include "records/m4subset.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "values/m4split.h"
#include "values/m4textsearch.h"
#include "defs/d8dict.h"
#include "engine/d4types.h"
#include "engine/d4index.h"
#include "engine/d4ixops.h"
#include "engine/d4key.h"
#include "files/f4log.h"
#include "engine/d4byteturn.h"
#include "records/m4convert.h"
#include "engine/d4fatal.h"
#include "records/m4fields.h"
#include "records/m4hooks.h"
#include "records/m4image.h"
#include "values/m4date.h"

namespace {

// Cuts s to at most n bytes without splitting a UTF-8 character.
void CutTo(std::string& s, size_t n) {
  if (s.size() <= n) return;
  size_t at = n;
  while (at > 0 && (uint8_t(s[at]) & 0xC0) == 0x80) --at;
  s.resize(at);
}

std::string Upper(const std::string& s) {
  unsigned char p[256];
  const size_t n = s.size() < 255 ? s.size() : 255;
  p[0] = uint8_t(n);
  std::memcpy(p + 1, s.data(), n);
  Upr2String(p);
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

// The text of a string field (an hstring in place), at most 255 bytes.
std::string FieldText(const void* field) {
  const hstring& h = *static_cast<const hstring*>(field);
  std::string s(h.data() ? h.data() : "", size_t(h.length()));
  CutTo(s, 255);
  return s;
}

// The non-empty comma-separated items of a text, each at most 220 bytes.
std::vector<std::string> Items(const std::string& text) {
  std::vector<std::string> out;
  hstring src, item;
  src.copy_data(text.data(), int(text.size()));
  int pos = 0;
  while (ExtractCommaObj(src, &pos, item)) {
    std::string s(item.data() ? item.data() : "", size_t(item.length()));
    CutTo(s, kSubsetNameMax);
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

int32_t Long(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}

int16_t Short(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return int16_t(uint16_t(b[0] << 8 | b[1]));
}

// Keys whose faulty name segment was reported already.
std::mutex g_reportedMutex;
std::set<const KeyDesc*>& Reported() {
  static auto* keys = new std::set<const KeyDesc*>();
  return *keys;
}

void ReportBadSegment(const FileDesc2* fd, const KeyDesc* kd, int type) {
  {
    std::lock_guard<std::mutex> lock(g_reportedMutex);
    if (!Reported().insert(kd).second) return;
  }
  char line[160];
  std::snprintf(line, sizeof line, "D4SubSetIndexStore, incorrect field type %d in a name segment of %s:%.*s", type,
                fd->cname, int(kd->name[0]), reinterpret_cast<const char*>(kd->name + 1));
  LogCText(line, kVerbSilent, nullptr);
}

// The list of names: each once, the last added first when walked backwards.
class NameList {
 public:
  NameList(const FileDesc2* fd, int prefixLength) : fd_(fd), prefix_(prefixLength) {}
  // The name alone, then the name joined with each item of extra.
  void Add(const std::string& name, const std::vector<std::string>& extra) {
    DoAddToNameList(name, "");
    for (const std::string& item : extra) DoAddToNameList(name, item);
  }
  std::vector<std::string> Take() { return {names_.rbegin(), names_.rend()}; }

 private:
  void DoAddToNameList(const std::string& name, const std::string& item) {
    const size_t length = size_t(prefix_) + name.size() + (item.empty() ? 0 : item.size() + 1);
    if (length > size_t(kSubsetNameMax)) {
      const std::string line = std::string(fd_->cname) + " AddToNameList truncating. To long index name: " + name +
                               "|" + item;
      LogCText(line.c_str(), kVerbDebug, nullptr);
    }
    std::string text = item.empty() ? name : name + "|" + item;
    text = Upper(text);
    CutTo(text, kSubsetNameMax);
    for (const std::string& n : names_)
      if (n == text) return;
    names_.push_back(text);
  }

  const FileDesc2* fd_;
  int prefix_;
  std::vector<std::string> names_;
};

// The names of a matrix segment: one per qualifying row.
void MatrixNames(FileDesc2* fd, const KeyNameSeg& seg, const void* image, std::vector<std::string>* out) {
  const int at = FileMatHfOff(fd);
  const ArDesc* matrix = FileMatrix(fd);
  if (at < 0 || !matrix || matrix->rowLength <= 0 || seg.fo1 < 0) return;
  M4Handle rows = GetSlot(static_cast<const char*>(image) + at);
  if (!IsLoadedHandle(rows)) return;
  const int count = HandleSize(rows) / matrix->rowLength;
  const int base = BaseType(seg.type1);
  for (int i = 0; i < count; ++i) {
    const char* row = reinterpret_cast<const char*>(rows) + i * matrix->rowLength;
    if (seg.fo2 >= 0 && BaseType(seg.type2) == M4Int && Short(row + seg.fo2) != 0) continue;
    const char* value = row + seg.fo1;
    char text[64];
    if (base == M4Str) {
      out->push_back(FieldText(value));
    } else if (base == M4Long) {
      if (Long(value) == -1) continue;
      std::snprintf(text, sizeof text, "%d", Long(value));
      out->push_back(text);
    } else if (base == M4Int) {
      std::snprintf(text, sizeof text, "%d", Short(value));
      out->push_back(text);
    } else if (base == M4Date) {
      m4date d;
      std::memcpy(&d, value, sizeof d);
      ByteTurnField(M4Date, int(sizeof d), &d);
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
      out->push_back(text);
    } else {
      unsigned char host[64] = {};
      const int n = DataM4Length(value, short(seg.type1));
      if (n <= 0 || n > int(sizeof host)) continue;
      std::memcpy(host, value, size_t(n));
      ByteTurnField(seg.type1, n, host);
      unsigned char shown[256];
      M4ToStr(host, M4Type(seg.type1), shown);
      out->emplace_back(reinterpret_cast<const char*>(shown + 1), shown[0]);
    }
  }
}

}  // namespace

std::vector<std::string> SubsetNames(FileDesc2* fd, const KeyDesc* kd, const void* image, int prefixLength) {
  NameList list(fd, prefixLength);
  const KeyNameSeg* segs = KeyNameSegs(kd);
  const char* base = static_cast<const char*>(image);
  // The tag items qualify every other name.
  std::vector<std::string> extra;
  for (int i = 0; i < kd->nameSegCount; ++i) {
    const KeyNameSeg& seg = segs[i];
    if (seg.nameSegKind != 4 || seg.fo1 < 0) continue;
    for (const std::string& item : Items(FieldText(base + seg.fo1))) {
      const std::string up = Upper(item);
      bool seen = false;
      for (const std::string& e : extra) seen = seen || e == up;
      if (!seen) extra.push_back(up);
    }
  }
  for (int i = 0; i < kd->nameSegCount; ++i) {
    const KeyNameSeg& seg = segs[i];
    if (seg.fo1 < 0) continue;
    std::vector<std::string> names;
    const char* field = base + seg.fo1;
    char text[64];
    switch (seg.nameSegKind) {
      case 0:
        if (BaseType(seg.type1) == M4Str) {
          names.push_back(FieldText(field));
        } else if (BaseType(seg.type1) == M4UUID) {
          m4_uuid_t id;
          std::memcpy(&id, field, sizeof id);
          hstring shown;
          UUIDToStr(&id, shown, true);
          names.emplace_back(shown.data() ? shown.data() : "", size_t(shown.length()));
        } else {
          ReportBadSegment(fd, kd, seg.type1);
        }
        break;
      case 1:
        std::snprintf(text, sizeof text, "%d", Long(field));
        names.push_back(text);
        break;
      case 5:
        std::snprintf(text, sizeof text, "%d", Short(field));
        names.push_back(text);
        break;
      case 2: MatrixNames(fd, seg, image, &names); break;
      case 3: names = Items(FieldText(field)); break;
      default: break;
    }
    for (const std::string& name : names)
      if (!name.empty()) list.Add(name, extra);
  }
  return list.Take();
}

bool D4SubSetIndexStore(glExecType*, FileDesc2* fd, const unsigned char* indexName, KeyDesc* kd, const int32_t& recid,
                        const void*, int16_t, int16_t company, void* image, unsigned char store,
                        DataBaseVersionType* v) {
  CheckThatFideIsOpen(fd);
  // A key without segments has no entries, as an ordinary one.
  if (kd->segCount <= 0) return true;
  const std::vector<std::string> names =
      kd->nameSegCount > 0 ? SubsetNames(fd, kd, image, indexName[0] + 1) : std::vector<std::string>();
  const bool mail = std::strcmp(fd->cname, "MailVc") == 0;
  uint8_t key[kBuildKeyMax];
  int length = 0;
  bool built = false;
  bool ok = true;
  // The entries made so far: a refused store takes them back.
  struct Made {
    std::vector<unsigned char> name, mailbox;
  };
  std::vector<Made> made;
  // Enters (add) or removes the record under one index name (length-byte).
  auto apply = [&](const unsigned char* name, const unsigned char* mailbox, bool add) {
    const bool changed = SetIndexLangmode(name, company, v);
    if (!built || changed || mail) {
      const void* keyPtr = nullptr;
      length = BuildKey(fd, kd, image, key, &keyPtr, kStoreKeyMax, mail ? mailbox : nullptr);
      built = true;
    }
    const void* value = length > 0 ? static_cast<const void*>(key) : image;
    return add ? D4IndexStore(fd, name, kd, recid, value, length, company, v, image)
               : D4IndexDelete(fd, name, kd, recid, value, length, company, v);
  };
  // One index of the family: a refused store stops and takes back the rest.
  auto one = [&](const unsigned char* name, const unsigned char* mailbox) {
    if (!ok && store) return;
    if (apply(name, mailbox, store != 0)) {
      if (store)
        made.push_back({std::vector<unsigned char>(name, name + name[0] + 1),
                        std::vector<unsigned char>(mailbox, mailbox + mailbox[0] + 1)});
      return;
    }
    ok = false;
    if (!store) return;
    for (const Made& m : made) apply(m.name.data(), m.mailbox.data(), false);
  };
  if (KeyHasBaseIndex(kd)) {
    const unsigned char empty[1] = {0};
    one(indexName, empty);
  }
  for (const SubsetIndex& index : SubsetIndexes(indexName, names, true)) {
    unsigned char subset[256], mailbox[256];
    subset[0] = uint8_t(index.indexName.size());
    std::memcpy(subset + 1, index.indexName.data(), index.indexName.size());
    mailbox[0] = uint8_t(index.name.size());
    std::memcpy(mailbox + 1, index.name.data(), index.name.size());
    one(subset, mailbox);
  }
  return ok;
}

std::vector<SubsetIndex> SubsetIndexes(const unsigned char* indexName, const std::vector<std::string>& names,
                                       bool trace) {
  std::vector<SubsetIndex> out;
  for (const std::string& name : names) {
    std::string full(reinterpret_cast<const char*>(indexName + 1), indexName[0]);
    full += ":";
    full += name;
    if (full.size() > size_t(kSubsetNameMax)) {
      CutTo(full, kSubsetNameMax);
      if (trace) {
        hstring shown;
        shown.copy_data(full.data(), int(full.size()));
        M4TraceText("too long subset index name, truncating", shown);
      }
    }
    out.push_back({full, name});
  }
  return out;
}

std::vector<SubsetIndex> SubsetIndexesOf(FileDesc2* fd, const KeyDesc* kd, const void* image,
                                         const unsigned char* indexName) {
  if (kd->nameSegCount <= 0) return {};
  return SubsetIndexes(indexName, SubsetNames(fd, kd, image, indexName[0] + 1), false);
}

bool AppRecordInIndex(FileDesc2* fd, const unsigned char* indexName, const void* image) {
  char name[256];
  std::memcpy(name, indexName + 1, indexName[0]);
  name[indexName[0]] = 0;
  return RecordInIndexHook(fd, name, image);
}

bool RegHasUserSubset(const FileDesc2* fd) { return fd && fd->userFo != -1; }

bool RegHasGroupSubset(const FileDesc2* fd) { return fd && fd->groupFo != -1; }
