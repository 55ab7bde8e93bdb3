// Record history, UUID history and the field trace (see the header).
#include "records/m4history.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4stamp.h"
#include "base/m4thread.h"
#include "values/m4textsearch.h"
#include "base/m4time.h"
#include "engine/d4desc.h"
#include "engine/d4engineenv.h"
#include "engine/d4hooks.h"
#include "engine/d4open.h"
#include "engine/d4pack.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "engine/d4byteturn.h"
#include "records/m4dblog.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "vm/m4rectable.h"
#include "records/m4record.h"
#include "values/m4date.h"

namespace {

D4WriteHookSpy g_spy = nullptr;

// Condition operators of a rule.
enum : int { kCondGreater = 8, kCondGreaterEq = 9, kCondLessEq = 10, kCondLess = 11, kCondNotEqual = 12,
             kCondEqual = 18 };

constexpr int kUUIDHistoryDays = 30;

void HistLog(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

std::string HistRegName(const FileDesc2* fd) {
  return std::string(fd->cname);
}

// Whether the field's values are compared by value: numbers, dates and
// times (their display texts do not sort: "9" > "10").
bool ByValue(int type) { return type == M4Val || type == M4Long || type == M4Int || type == M4Date || type == M4Time; }

// The three-way comparison of field n of the image with the rule's value.
int CompareCondition(FileDesc2* fd, void* image, const LogRule& rule) {
  const RecordAccess* access = GetRecordAccess();
  const int n = rule.conditionField;
  const int type = access->FieldType(fd, nullptr, false, n);
  if (ByValue(type)) {
    // The rule's text parsed into the field of a scratch image, then the
    // two stored values compared as the keys compare them.
    const int bytes = access->RecordBytes(fd, nullptr);
    void* scratch = m4malloc(bytes);
    std::memset(scratch, 0, size_t(bytes));
    access->ClearRecord(fd, nullptr, scratch);
    access->SetText(fd, nullptr, false, scratch, n, rule.conditionValue);
    const int r = access->CompareData(access->FieldPtr(fd, nullptr, false, n, image),
                                      access->FieldPtr(fd, nullptr, false, n, scratch), type);
    access->DisposeRecord(fd, nullptr, scratch);
    m4free(scratch);
    return r;
  }
  unsigned char text[256] = {0};
  access->GetText(fd, nullptr, false, image, n, text);
  const std::string value(reinterpret_cast<const char*>(text + 1), text[0]);
  const std::string wanted(rule.conditionValue.data() ? rule.conditionValue.data() : "",
                           size_t(rule.conditionValue.length()));
  const int r = value.compare(wanted);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool ConditionHolds(FileDesc2* fd, void* image, const LogRule& rule) {
  if (rule.conditionField < 0) return true;
  const int c = CompareCondition(fd, image, rule);
  switch (rule.condition) {
    case kCondGreater: return c > 0;
    case kCondGreaterEq: return c >= 0;
    case kCondLessEq: return c <= 0;
    case kCondLess: return c < 0;
    case kCondNotEqual: return c != 0;
    case kCondEqual: return c == 0;
    default: return false;
  }
}

// Whether a watched field differs between the two images.
bool WatchedFieldChanged(FileDesc2* fd, void* oldImage, void* newImage, const LogRule& rule) {
  const RecordAccess* access = GetRecordAccess();
  for (int f : rule.fields) {
    if (f < 0) continue;
    const int type = access->FieldType(fd, nullptr, false, f);
    if (access->CompareData(access->FieldPtr(fd, nullptr, false, f, oldImage),
                            access->FieldPtr(fd, nullptr, false, f, newImage), type) != 0)
      return true;
  }
  return false;
}

bool Replaying() { return gbasep && genginep->d4 && D4E().journalApplying; }

}  // namespace

void D4SetWriteHookSpy(D4WriteHookSpy spy) { g_spy = spy; }

void D4WriteHookCalled(const char* hook, FileDesc2* fd, int action) {
  if (g_spy) g_spy(hook, fd, action);
}

bool Do_LogRecordHistory(const record& rec, int company, const std::string& user, int action, bool withImage) {
  FileDesc2* fd = rec.get_fnr();
  record hist("RHistVc");
  if (!fd || !hist.get_fnr()) return false;
  m4date today{};
  GetCurDate(&today);
  short hour = 0, minute = 0, second = 0, ms = 0;
  GetCurTime(&hour, &minute, &second, &ms);
  M4TimeRec now{int8_t(hour), int8_t(minute), int8_t(second), int8_t(ms / 10)};
  if (hist.field_number("TransDate") >= 0) hist.set_date("TransDate", today);
  if (hist.field_number("TransTime") >= 0) hist.set_time("TransTime", now);
  if (hist.field_number("User") >= 0) hist.set_cstring("User", user.c_str());
  if (hist.field_number("accode") >= 0) hist.set_integer("accode", int16_t(action));
  hstring recid;
  rec.get_recid(company, recid);
  hist.set_string("RecidStr", recid);
  if (withImage && hist.field_number("Math") >= 0) {
    // The packed form is made from the stored byte order (the entry's
    // readers unpack it into stored order and turn it to host order).
    void* image = const_cast<void*>(rec.get_const_dpr());
    Do_ByteTurnPost(fd, image, kTurnToStored);
    handle_dummy_struct* packed = D4RecordPack(fd, image);
    Do_ByteTurnPost(fd, image, kTurnToHost);
    if (packed) hist.set_blob_no_dup("Math", packed);
  }
  // Entries keyed by their serial number take the one after the last, and
  // the next again when another thread took it first, so that no change
  // goes unrecorded for a key taken twice.
  const bool numbered = hist.field_number("SerNr") >= 0 && std::strcmp(MainKeyName(hist.get_fnr()), "SerNr") == 0;
  for (int attempt = 0; attempt < (numbered ? 3 : 1); attempt++) {
    if (numbered) hist.set_long("SerNr", NextSerialNumber(hist.get_fnr()));
    if (RecordInsert(hist.get_fnr(), hist.get_dpr())) return true;
  }
  HistLog("Record history of " + gEngineHooks.recordIdText(fd, company, rec.get_const_dpr()) + " could not be stored");
  return false;
}

void LogDBAction(int16_t company, FileDesc2* fd, void* oldImage, void* newImage, kDbAction action) {
  D4WriteHookCalled("LogDBAction", fd, action);
  if (!newImage || !fd || Replaying() || (gbasep && (gbasep->cmd.clone || gbasep->cmd.slowClone))) return;
  const LogRuleSet* rules = RegisterLogRules(fd);
  if (!rules || rules->count <= 0) return;
  Do_ByteTurnPost(fd, newImage, kTurnToHost);
  if (oldImage) Do_ByteTurnPost(fd, oldImage, kTurnToHost);
  const std::string user = gEngineHooks.currentUserSign();
  bool plainOff = false, log = false, withImage = false, now = false;
  for (int i = 0; i < rules->count && !now; i++) {
    const LogRule& rule = rules->rules[i];
    if (rule.kind == 0) plainOff = true;
    const bool image = rule.kind == 2 || rule.kind == 4 || rule.kind == 6;
    const bool watch = rule.kind == 5 || rule.kind == 6;
    if (rule.kind >= 3 && rule.kind <= 6 && user.empty()) continue;
    if (!ConditionHolds(fd, newImage, rule)) continue;
    if (action != kDbInsert && action != kDbDelete && watch && rule.fields[0] >= 0) {
      if (!oldImage || !WatchedFieldChanged(fd, oldImage, newImage, rule)) continue;
      if (image) withImage = true;
      now = true;
      break;
    }
    if (image) withImage = true;
    log = int(action) == 7 || !plainOff;
  }
  if (log || now) {
    record rec(fd, newImage, nullptr);
    (void)Do_LogRecordHistory(rec, company, user, action, withImage);
    rec.abandon();
  }
  Do_ByteTurnPost(fd, newImage, kTurnToStored);
  if (oldImage) Do_ByteTurnPost(fd, oldImage, kTurnToStored);
}

void LogUUIDAction(record& oldRec, record& newRec, m4sequence seq, int op) {
  FileDesc2* fd = newRec.get_fnr();
  D4WriteHookCalled("LogUUIDAction", fd, op);
  if (!fd || !(fd->flags & kRegSynced) || Replaying() || !gEngineHooks.syncActive()) return;
  const bool keepImage = (fd->flags & kRegLogFullImages) != 0;
  if (op != kDbDelete && !(keepImage && HistRegName(fd) == "MailVc")) return;
  record hist("UUIDHistoryVc");
  if (!hist.get_fnr()) return;
  m4_uuid_t id{};
  oldRec.get_uuid("UUID", &id);
  hist.set_uuid("ForUUID", &id);
  hist.set_cstring("VcName", HistRegName(fd).c_str());
  // A register declared with other field types keeps those fields blank.
  const RecordAccess* access = GetRecordAccess();
  auto typeOf = [&](const char* name) {
    const int n = hist.field_number(name);
    return n < 0 ? -1 : access->FieldType(hist.get_fnr(), nullptr, false, n);
  };
  if (typeOf("HistSeqNo") == M4ULong64) hist.set_seqnr("HistSeqNo", uint64_t(seq));
  else if (typeOf("HistSeqNo") == M4Long) hist.set_long("HistSeqNo", int32_t(seq));
  hist.set_integer("Op", int16_t(op));
  if (hist.field_number("Date") >= 0) {
    // The clean-up goes by this date.
    m4date today{};
    GetCurDate(&today);
    hist.set_date("Date", today);
  }
  if (keepImage && hist.field_number("OriginalImage") >= 0) {
    // The write path hands over images in stored order, the order the
    // packed form is made from (its readers unpack it into stored order
    // and turn it to host order, as a record on the wire).
    handle_dummy_struct* packed = D4RecordPack(fd, oldRec.get_dpr());
    if (packed) hist.set_blob_no_dup("OriginalImage", packed);
  }
  if (!RecordInsert(hist.get_fnr(), hist.get_dpr()))
    HistLog("UUID history of a " + HistRegName(fd) + " record could not be stored");
}

void TraceRecord(int company, record& oldRec, record& newRec, m4sequence, int op) {
  FileDesc2* fd = newRec.get_fnr();
  D4WriteHookCalled("TraceRecord", fd, op);
  if (!fd || !gbasep || gbasep->cmd.traceFieldName.empty()) return;
  const std::string field(gbasep->cmd.traceFieldName.data(), size_t(gbasep->cmd.traceFieldName.length()));
  const RecordAccess* access = GetRecordAccess();
  const int n = access->FieldNumber(fd, nullptr, false, field.c_str());
  if (n < 0) return;
  auto text = [&](record& rec) {
    void* image = rec.get_dpr();
    Do_ByteTurnPost(fd, image, kTurnToHost);
    unsigned char out[256] = {0};
    access->GetText(fd, nullptr, false, image, n, out);
    Do_ByteTurnPost(fd, image, kTurnToStored);
    return std::string(reinterpret_cast<const char*>(out + 1), out[0]);
  };
  // The record's readable main key, after the company and a colon (the
  // binary identifier would cut the line).
  void* image = newRec.get_dpr();
  Do_ByteTurnPost(fd, image, kTurnToHost);
  const std::string id = gEngineHooks.recordIdText(fd, company, image);
  Do_ByteTurnPost(fd, image, kTurnToStored);
  const size_t keyAt = id.find(':', id.find(':') + 1);
  const std::string code = keyAt == std::string::npos ? std::string() : id.substr(keyAt);
  std::string line = "record " + HistRegName(fd) + ":" + std::to_string(company) + code + " " + field + " " +
                     text(oldRec);
  if (op == kDbInsert) line += " inserted";
  else if (op == kDbUpdate) line += " -> " + text(newRec);
  else if (op == kDbDelete) line += " deleted";
  hstring out;
  LogTextToFile(out.copyc(line.c_str()), "recordtrace.log");
}

int CleanUUIDHistory() {
  if (gEngineHooks.isToolProduct() || gEngineHooks.companyProgMode(GetThreadCompno()) != 0) return 0;
  record hist("UUIDHistoryVc");
  FileDesc2* fd = hist.get_fnr();
  if (!fd) return 0;
  const int64_t budget = gEngineHooks.clientLoggedIn() ? 1000 : 4000;
  m4date today{};
  GetCurDate(&today);
  const int32_t cutoff = M4GregorianDayCount(&today) - kUUIDHistoryDays;
  D4DiskHold();
  int removed = 0;
  int32_t lastRecid = -1;
  int64_t stamp = kNoStamp;
  (void)check_timeout(stamp, budget);
  for (;;) {
    if (check_timeout(stamp, budget)) break;
    int32_t recid = -1, position = -1;
    uint64_t seq = 0;
    hist.clear();
    if (!m4_ReadFirstLPCKey(fd, "Timestamp", hist.get_dpr(), 0, 0, &recid, &position, &seq)) break;
    // A record that is still there after its delete: end the slice.
    if (recid == lastRecid) {
      HistLog("UUID history clean-up: a record could not be removed, stopped");
      break;
    }
    m4date date{};
    hist.get_date("Date", date);
    if (date.year <= 0 || M4GregorianDayCount(&date) > cutoff) break;
    if (!Do_DeletePost(fd, hist.get_dpr())) {
      HistLog("UUID history clean-up: a record could not be removed, stopped");
      break;
    }
    lastRecid = recid;
    removed++;
  }
  D4DiskFlush();
  return removed;
}
