#include "records/m4dblog.h"

#include <sys/statvfs.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "values/m4split.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4engineenv.h"
#include "files/f4log.h"
#include "engine/d4file.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4progtype.h"
#include "records/m4record.h"
#include "values/m4date.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"

namespace {

std::atomic<bool> g_events{false};
std::atomic<int32_t> g_freeKB{0};
std::atomic<int32_t> g_dbKB{0};

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

int FieldNumber(const FileDesc2* reg, const std::string& name) {
  if (name.empty()) return -1;
  const FieldDesc* f = FieldNameDescC(reg, name.c_str());
  return f ? FnFromFo(reg, f->fo) : -1;
}

// The rows of a row block, in order.
std::vector<const char*> BlockRows(BlockDesc* block) {
  std::vector<const char*> rows;
  if (!block || block->kind != 0 || block->length <= 0) return rows;
  void* loaded = BlockLoad(block);
  M4Handle handle = loaded ? *static_cast<M4Handle*>(loaded) : nullptr;
  if (!IsLoadedHandle(handle)) return rows;
  for (int i = 0; i < HandleSize(handle) / block->length; i++)
    rows.push_back(reinterpret_cast<const char*>(handle) + i * block->length);
  return rows;
}

// A row field of the block's rows by name; null when there is none.
const RowFieldDesc* RowField(const BlockDesc* block, const char* name) {
  const ArDesc* matrix = BlockMatrix(block);
  return matrix ? ArFldFDescC(name, 1, matrix) : nullptr;
}

std::string RowText(BlockDesc* block, const char* row, const char* name) {
  const RowFieldDesc* f = RowField(block, name);
  if (!f || BaseType(f->type) != M4Str) return {};
  hstring out;
  B4RowGetStr(block, row, name, out);
  return Text(out);
}

int16_t RowInt(BlockDesc* block, const char* row, const char* name) {
  const RowFieldDesc* f = RowField(block, name);
  if (!f || BaseType(f->type) != M4Int) return 0;
  int16_t v = 0;
  std::memcpy(&v, row + f->fo, 2);
  return v;
}

// Every rule set ever published, so that none is a leak.
std::mutex g_rulesMutex;
std::vector<LogRuleSet*>& KeptRules() {
  static auto* kept = new std::vector<LogRuleSet*>();
  return *kept;
}

// The user and group fields each register was declared with; entries
// follow a register that is defined again.
struct Declared {
  int32_t userFo, groupFo;
  bool limited;
};
std::mutex g_limitedMutex;
std::map<const FileDesc2*, Declared>& DeclaredFields() {
  static auto* fields = new std::map<const FileDesc2*, Declared>();
  return *fields;
}

// Sends a request with an empty body to the current company's server;
// true when a reply came that read() accepted.
template <typename Read>
bool EmptyRequest(int16_t type, Read read) {
  m4area* area = NewM4Area();
  StartMessage();
  handle_dummy_struct* answer = nullptr;
  mem_reader reader;
  bool ok = SendM4Message(type, area, &answer, &reader) && read(reader);
  ok = EndMessage(reader) && ok;
  if (answer) m4free(answer);
  FreeM4Area(area);
  return ok;
}

}  // namespace

void SetDBEventsOn(bool on) { g_events.store(on); }

bool DBEventsOn() { return g_events.load(); }

void ReadDBEventsSwitch() {
  bool on = false;
  if (BlockDesc* desc = NameToBlock("DBLogBlock"); desc && desc->kind == 1 && BFieldDescC(desc, "DBEvents")) {
    block b(desc, true);
    on = b.get_int("DBEvents") == 1 && !gbasep->cmd.clone;
  }
  SetDBEventsOn(on);
}

void DoDBEventLog(int type, int32_t extraSize, const unsigned char* text) {
  if (!DBEventsOn()) return;
  FileDesc2* reg = NameToVc(gdefsp, "DBLogVc");
  if (!reg || !gdefsp->localDBOpen) return;
  Do_SetFreeDiskSpace();
  record r(reg);
  m4_NewPost(reg, r.get_dpr());
  auto has = [&](const char* name) { return FieldNameDescC(reg, name) != nullptr; };
  if (has("EventType")) r.set_integer("EventType", int16_t(type));
  if (has("EventTime")) {
    short h = 0, m = 0, s = 0, ms = 0;
    GetCurTime(&h, &m, &s, &ms);
    M4TimeRec t{int8_t(h), int8_t(m), int8_t(s), int8_t(ms / 10)};
    r.set_time("EventTime", t);
  }
  if (has("EventDate")) {
    m4date d{};
    GetCurDate(&d);
    r.set_date("EventDate", d);
  }
  if (has("DBSize")) r.set_long("DBSize", DatabaseSizeKB());
  if (has("ExtraSize")) r.set_long("ExtraSize", extraSize);
  if (has("FreeDiskSpace")) r.set_long("FreeDiskSpace", FreeDiskSpace());
  if (has("ExtraInfo") && text) r.set_pstring("ExtraInfo", text);
  m4_RecordStore(reg, r.get_dpr(), true);
}

void DoDBEventLog(int type, int32_t extraSize, const hstring& text) {
  unsigned char p[256];
  text.topstr(reinterpret_cast<char*>(p), 255);
  DoDBEventLog(type, extraSize, p);
}

void TimedCloseDB() {
  DoDBEventLog(kDBEventClosed, -1, nullptr);
  D4FileClose();
  gdefsp->localDBOpen = 0;
}

bool TimedOpenDB() {
  if (!genginep->dbFileName[0] || D4FileOpen(genginep->dbFileName) != 0) {
    LogCText("The database could not be opened again after the timed close", kVerbSilent, nullptr);
    return false;
  }
  gdefsp->localDBOpen = 1;
  DoDBEventLog(kDBEventOpened, -1, nullptr);
  return true;
}

int32_t KiloBytesSaturated(uint64_t bytes) {
  const uint64_t kb = bytes / 1024;
  return kb > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(kb);
}

int32_t Do_SetFreeDiskSpace() {
  std::string folder = ".";
  if (genginep->dbFileName[0]) {
    const std::string path(reinterpret_cast<const char*>(genginep->dbFileName + 1), genginep->dbFileName[0]);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
  }
  struct statvfs st{};
  if (statvfs(folder.c_str(), &st) == 0) g_freeKB.store(KiloBytesSaturated(uint64_t(st.f_bavail) * st.f_frsize));
  const int32_t size = gdefsp->localDBOpen ? DBSize() : 0;
  g_dbKB.store(size < 0 ? INT32_MAX : size);
  return g_dbKB.load();
}

void SetFreeDiskSpace() {
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) {
    Do_SetFreeDiskSpace();
    return;
  }
  int32_t freeKB = 0, dbKB = 0;
  if (EmptyRequest(mpServerEnv, [&](mem_reader& reader) {
        freeKB = reader.get_long();
        dbKB = reader.get_long();
        return reader.complete();
      })) {
    g_freeKB.store(freeKB);
    g_dbKB.store(dbKB);
  }
}

int32_t FreeDiskSpace() { return g_freeKB.load(); }

int32_t DatabaseSizeKB() { return g_dbKB.load(); }

bool Send_ClientPoll(bool waitForReply) {
  return EmptyRequest(waitForReply ? mpClientPoll : mpClientPollNW, [](mem_reader&) { return true; });
}

const LogRuleSet* RegisterLogRules(const FileDesc2* reg) {
  if (!reg) return nullptr;
  return static_cast<const LogRuleSet*>(std::atomic_ref<void*>(const_cast<FileDesc2*>(reg)->logRules).load());
}

void SetLogFlags() {
  BlockDesc* block = NameToBlock("RHistSetBlock");
  std::map<FileDesc2*, std::vector<LogRule>> built;
  // The kind is the 16-bit field right after "VcName" in the row.
  const RowFieldDesc* kindField = nullptr;
  if (const ArDesc* matrix = block ? BlockMatrix(block) : nullptr) {
    const RowFieldDesc* fields = RowFields(matrix);
    for (int i = 0; i + 1 < matrix->rowFieldCount; i++)
      if (fields[i].name[0] == 6 && std::memcmp(fields[i].name + 1, "VcName", 6) == 0 &&
          BaseType(fields[i + 1].type) == M4Int)
        kindField = &fields[i + 1];
  }
  // A thread with no company yet (the database just opened: a server, or
  // a program before its login) takes the rules of the first company, so
  // that its writes are logged from the start.
  M4Handle first = nullptr;
  std::vector<const char*> rows;
  if (block && block->kind == 0 && block->length > 0 && GetThreadCompno() < 1) {
    Do_HBlockGet(&first, block, 1);
    if (IsLoadedHandle(first))
      for (int i = 0; i < HandleSize(first) / block->length; i++)
        rows.push_back(reinterpret_cast<const char*>(first) + i * block->length);
  } else {
    rows = BlockRows(block);
  }
  for (const char* row : rows) {
    FileDesc2* reg = NameToVc(gdefsp, RowText(block, row, "VcName").c_str());
    if (!reg) continue;
    LogRule rule;
    if (kindField) {
      int16_t kind = 0;
      std::memcpy(&kind, row + kindField->fo, 2);
      rule.kind = kind;
    }
    hstring names, item;
    const std::string list = RowText(block, row, "FieldName");
    names.copy_data(list.data(), int(list.size()));
    int pos = 0;
    for (int n = 0; n < 10 && ExtractSeparatedObj(names, ",", &pos, item); n++)
      rule.fields[n] = FieldNumber(reg, Text(item));
    const std::string condition = RowText(block, row, "ConditionField");
    rule.conditionField = FieldNumber(reg, condition);
    if (!condition.empty()) {
      const std::string value = RowText(block, row, "ConditionValue");
      rule.conditionValue.copy_data(value.data(), int(value.size()));
      rule.condition = RowInt(block, row, "Condition");
    }
    built[reg].push_back(rule);
  }
  if (first) DisposeBlock(block, &first);
  std::lock_guard<std::mutex> hold(g_rulesMutex);
  for (int inr = 1; inr <= RegisterCount(); inr++) {
    FileDesc2* reg = GetFideFromInr(inr);
    if (!reg) continue;
    auto found = built.find(reg);
    if (found == built.end() && !RegisterLogRules(reg)) continue;
    auto* set = new LogRuleSet();
    KeptRules().push_back(set);
    if (found != built.end()) {
      set->count = int32_t(found->second.size());
      set->rules = new LogRule[found->second.size()];
      for (size_t i = 0; i < found->second.size(); i++) set->rules[i] = found->second[i];
    }
    std::atomic_ref<void*>(reg->logRules).store(set);
    std::atomic_ref<int32_t>(reg->logRuleCount).store(set->count);
  }
}

void SetLimitedAccessFlags() {
  BlockDesc* block = NameToBlock("LimitedAccessBlock");
  std::map<FileDesc2*, bool> limited;
  for (const char* row : BlockRows(block)) {
    FileDesc2* reg = NameToVc(gdefsp, RowText(block, row, "VcName").c_str());
    if (reg && RowInt(block, row, "Typ") != 0) limited[reg] = true;
  }
  std::lock_guard<std::mutex> hold(g_limitedMutex);
  for (int inr = 1; inr <= RegisterCount(); inr++) {
    FileDesc2* reg = GetFideFromInr(inr);
    if (!reg) continue;
    auto [at, added] = DeclaredFields().try_emplace(reg, Declared{reg->userFo, reg->groupFo, false});
    Declared& d = at->second;
    // A register defined again since the last run has new declared values.
    const bool asLeft = d.limited ? reg->userFo == -1 && reg->groupFo == -1
                                  : reg->userFo == d.userFo && reg->groupFo == d.groupFo;
    if (!added && !asLeft) d = Declared{reg->userFo, reg->groupFo, false};
    d.limited = limited.count(reg) > 0;
    reg->userFo = d.limited ? -1 : d.userFo;
    reg->groupFo = d.limited ? -1 : d.groupFo;
  }
}
