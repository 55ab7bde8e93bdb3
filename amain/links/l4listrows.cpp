#include "links/l4listrows.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>

#include "accounting/a4listhooks.h"
#include "accounting/m4areas.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "records/m4convert.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4dbseams.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

void Log(const char* text) { LogCText(text, kVerbSilent, nullptr); }

// The register a list names: "SubscribedConferencesVc" stands for the mail.
FileDesc2* ListRegister(const char* name) {
  if (std::strcmp(name, "SubscribedConferencesVc") == 0) return NameToVc(gdefsp, "MailVc");
  return NameToVc(gdefsp, name);
}

// A zero-filled image of the register, freed with what it owns.
class ListImage {
 public:
  explicit ListImage(FileDesc2* reg) : reg_(reg) {
    h_ = static_cast<M4Handle>(m4malloc(reg->recLength > 0 ? reg->recLength : 8));
    std::memset(h_, 0, size_t(reg->recLength > 0 ? reg->recLength : 8));
  }
  ~ListImage() { DisposePost(reg_, &h_); }
  ListImage(const ListImage&) = delete;
  ListImage& operator=(const ListImage&) = delete;
  void* get() { return h_; }

 private:
  FileDesc2* reg_;
  M4Handle h_ = nullptr;
};

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "*" matches any run of characters; everything else itself.
bool PatternMatch(const char* pattern, const char* text) {
  if (*pattern == 0) return *text == 0;
  if (*pattern == '*') {
    for (const char* t = text;; t++) {
      if (PatternMatch(pattern + 1, t)) return true;
      if (*t == 0) return false;
    }
  }
  return *text && *pattern == *text && PatternMatch(pattern + 1, text + 1);
}

// One list row: more, found, id, colour and the column block.
void SendListRow(m4area* out, FileDesc2* reg, void* image, int32_t recid, const std::vector<ListColumn>& columns,
                 const char* windowName, const hstring& windowText, VarPool* pool) {
  ROSendBool(out, 1);
  ROSendBool(out, 1);
  ROSendRecid(out, recid);
  ROSendInt(out, CalcRowColor(windowName, reg, image, pool));
  m4area* texts = NewM4Area();
  RlSendRow(texts, reg, image, columns, windowText);
  ROSendArea(out, texts);
  FreeM4Area(texts);
}

std::mutex g_filterMutex;

}  // namespace

void RLFromAppCode(FileDesc2*, void*, const hstring&, hstring& out) { out.copyc(""); }

void RlSendRow(m4area* out, FileDesc2* reg, void* image, const std::vector<ListColumn>& columns,
               const hstring& windowText) {
  for (const ListColumn& c : columns) {
    hstring text;
    if (c.kind == kAppCodeColumn) {
      RLFromAppCode(reg, image, windowText, text);
    } else if (c.field < 0) {
      ListRoutineText(c.routine.c_str(), reg, image, text);
    } else if (c.field < reg->fieldCount) {
      const FieldDesc& f = FileFields(reg)[c.field];
      M4DToHStr(static_cast<char*>(image) + f.fo, M4Type(f.type), short(f.length), text,
                short(c.format != 0 ? c.format : f.length));
      if (reg->invalidFo >= 0 && f.fo == reg->invalidFo) {
        // The invalid flag: nothing for "0", else marked by the byte 1.
        if (text.length() == 1 && text.data()[0] == '0') text.copyc("");
        else if (text.length() > 0) {
          std::string t(text.data(), size_t(text.length()));
          t[0] = 1;
          text.copy_data(t.data(), int(t.size()));
        }
      }
    }
    // A field the register does not have shows an empty text.
    ROSendStrm(out, text);
  }
}

std::vector<std::string> SelectionTerms(const std::string& selection) {
  std::vector<std::string> terms;
  size_t i = 0;
  while (i < selection.size()) {
    while (i < selection.size() && std::isspace(static_cast<unsigned char>(selection[i]))) i++;
    if (i >= selection.size()) break;
    std::string term;
    if (selection[i] == '"') {
      const size_t end = selection.find('"', i + 1);
      term = selection.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? selection.size() : end + 1;
    } else {
      const size_t start = i;
      while (i < selection.size() && !std::isspace(static_cast<unsigned char>(selection[i]))) i++;
      term = selection.substr(start, i - start);
    }
    if (!term.empty()) terms.push_back(Upper(term));
  }
  return terms;
}

bool RecordInFilter(FileDesc2* reg, const void* image, const std::string& term) {
  const bool pattern = term.find('*', 1) != std::string::npos;
  for (int n = 0; n < reg->fieldCount; n++) {
    const FieldDesc& f = FileFields(reg)[n];
    if (f.type == M4Matrix) continue;
    hstring text;
    M4DToHStr(static_cast<const char*>(image) + f.fo, M4Type(f.type), short(f.length), text, short(f.length));
    const std::string value = Upper(std::string(text.data() ? text.data() : "", size_t(text.length())));
    if (pattern ? PatternMatch(term.c_str(), value.c_str()) : value.find(term) != std::string::npos) return true;
  }
  return false;
}

FilteredSet::FilteredSet(FileDesc2* reg, std::string key, std::vector<std::string> terms, bool descending)
    : reg_(reg), key_(std::move(key)), terms_(std::move(terms)), descending_(descending) {}

int32_t FilteredSet::generate_results(int32_t wanted) {
  if (total_ < 0) total_ = ViewCKeySize(reg_, key_.c_str());
  ListImage image(reg_);
  while (int32_t(ids_.size()) < wanted && scanned_ < total_) {
    scanned_++;
    const int32_t position = descending_ ? total_ + 1 - scanned_ : scanned_;
    int32_t recid = -1;
    uint64_t seq = 0;
    if (!m4_ReadLogicalLPCKey(reg_, key_.c_str(), position, image.get(), &recid, &seq, false, nullptr)) continue;
    bool pass = true;
    for (const std::string& t : terms_)
      if (!RecordInFilter(reg_, image.get(), t)) {
        pass = false;
        break;
      }
    if (pass) ids_.push_back(recid);
  }
  return int32_t(ids_.size());
}

void Do_RLNewAllRowsServer(m4area* out, mem_reader& in, std::string* timingName) {
  const int16_t window = in.get_int();
  const int16_t list = in.get_int();
  const int32_t rowBase = in.get_long();
  const int16_t tag = in.get_int();
  char registerName[61];
  in.get_cstring(registerName, 60);
  if (!in.complete()) return;
  FileDesc2* reg = ListRegister(registerName);
  if (!reg) return;
  const int32_t first = in.get_long();
  int32_t count = in.get_long();
  char windowName[61];
  in.get_cstring(windowName, 60);
  hstring windowText;
  in.get_string(windowText);
  char key[256];
  in.get_cstring(key, 255);
  const bool descending = in.get_int() != 0;
  const bool filtered = in.get_bool() != 0;
  hstring selection;
  in.get_string(selection);
  if (!in.complete()) return;
  VarPool* pool = NewVarPool();
  struct PoolGuard {
    VarPool** p;
    ~PoolGuard() { FreeVarPool(p); }
  } guard{&pool};
  if (!in.get_varpool(pool, 0)) {
    Log("Do_RLNewAllRowsServer(), get varpool failed");
    return;
  }
  const uint16_t columnCount = uint16_t(in.get_int());
  if (columnCount > kMaxListColumns) {
    Log("Do_RLNewAllRowsServer(), rlcs<0 or 20<rlcs");
    return;
  }
  std::vector<ListColumn> columns(columnCount);
  for (ListColumn& c : columns) {
    c.kind = in.get_int();
    c.field = in.get_long();
    unsigned char name[256];
    in.get_to_pstring(name, 255);
    c.routine.assign(reinterpret_cast<const char*>(name + 1), name[0] > 40 ? 40 : name[0]);
    c.format = in.get_long();
  }
  if (!in.complete()) return;
  if (timingName)
    *timingName = std::string(registerName) + "," + std::to_string(count) + "," + (filtered ? "true" : "false");
  if (count == -1) {
    Log("Do_RLNewAllRowsServer(), nrows==-1");
    count = 5;
  }
  // A client asks for a window of rows, never the whole register.
  if (count < 0) count = 0;
  if (count > kMaxListRowsPerRequest) count = kMaxListRowsPerRequest;
  ROSendInt(out, window);
  ROSendInt(out, list);
  ROSendLong(out, rowBase);
  ROSendInt(out, tag);
  ListImage image(reg);
  if (!filtered) {
    const int32_t total = ViewCKeySize(reg, key);
    ROSendLong(out, total);
    for (int32_t i = 0; i < count; i++) {
      const int64_t position = descending ? int64_t(total) + 1 - first - i : int64_t(first) + i;
      int32_t recid = -1;
      uint64_t seq = 0;
      const bool found = position >= 1 && position <= total &&
                         m4_ReadLogicalLPCKey(reg, key, int32_t(position), image.get(), &recid, &seq, false, nullptr);
      if (!found) {
        ROSendBool(out, 1);
        ROSendBool(out, 0);
        continue;
      }
      SendListRow(out, reg, image.get(), recid, columns, windowName, windowText, pool);
    }
  } else {
    std::lock_guard<std::mutex> lock(g_filterMutex);
    FilteredSet set(reg, key, SelectionTerms(std::string(selection.data() ? selection.data() : "",
                                                         size_t(selection.length()))),
                    descending);
    const int32_t known = set.generate_results(int32_t(std::min<int64_t>(int64_t(first) + count - 1, INT32_MAX)));
    ROSendLong(out, known);
    for (int32_t i = 0; i < count; i++) {
      const int64_t p = int64_t(first) + i;
      if (p == 0) {
        ROSendBool(out, 1);
        ROSendBool(out, 0);
        continue;
      }
      if (p < 0 || p > known) continue;
      const int32_t recid = set.id(int32_t(p));
      uint64_t seq = 0;
      if (!m4_ReadPostIDNr(reg, recid, image.get())) continue;
      (void)seq;
      SendListRow(out, reg, image.get(), recid, columns, windowName, windowText, pool);
    }
  }
  ROSendBool(out, 0);
}
