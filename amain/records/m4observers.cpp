#include "records/m4observers.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "engine/d4hooks.h"
#include "files/f4log.h"
#include "engine/d4byteturn.h"
#include "engine/d4desc.h"
#include "engine/d4format.h"
#include "engine/d4fatal.h"
#include "vm/m4exec.h"
#include "vm/m4rectable.h"
#include "records/m4record.h"
#include "records/m4blocks.h"
#include "records/m4counts.h"
#include "records/m4linkwalk.h"
#include "records/m4recid.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4rechooks.h"
#include "base/m4datetypes.h"
#include "base/m4time.h"
#include "defs/d8lookup.h"
#include "defs/d8strings.h"

namespace {

// Field types a predicate can match.
constexpr int kTypeText = 1, kTypeLong = 5, kTypeInt = 10;

struct Field {
  int number;
  int type;
  std::string name;
};

struct field_predicate {
  Field field;
  std::vector<long> numbers;
  std::vector<std::string> texts;
  bool inList;
};

struct record_observation {
  FileDesc2* reg = nullptr;
  kObservationAction action = kObserveRoutine;
  std::string routine;
  std::vector<field_predicate> predicates;
  std::vector<Field> watched;
  bool comments = false;
  std::string context;
};

std::shared_mutex g_mutex;
// The observer table: an observer's number is its index.
std::vector<record_observation>& g_record_observers = *new std::vector<record_observation>();
// The number of observers in the table.
size_t g_nobservers() { return g_record_observers.size(); }
thread_local bool t_running = false;

bool LookupField(FileDesc2* reg, const hstring& name, Field* out) {
  if (!reg) return false;
  const RecordAccess* access = GetRecordAccess();
  const std::string n = Str(name);
  const int number = access->FieldNumber(reg, nullptr, false, n.c_str());
  if (number < 0) return false;
  *out = Field{number, access->FieldType(reg, nullptr, false, number), n};
  return true;
}

std::string FieldText(FileDesc2* reg, const void* image, int number) {
  unsigned char text[256] = {0};
  GetRecordAccess()->GetText(reg, nullptr, false, image, number, text);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool InList(const std::string& list, const std::string& value) {
  size_t at = 0;
  for (;;) {
    const size_t end = list.find(',', at);
    if (SameIgnoringCase(list.substr(at, end == std::string::npos ? std::string::npos : end - at), value)) return true;
    if (end == std::string::npos) return false;
    at = end + 1;
  }
}

bool Matches(const record_observation& o, void* image) {
  const RecordAccess* access = GetRecordAccess();
  for (const field_predicate& p : o.predicates) {
    const void* at = access->FieldPtr(o.reg, nullptr, false, p.field.number, image);
    if (p.field.type == kTypeInt || p.field.type == kTypeLong) {
      long value = 0;
      if (p.field.type == kTypeInt) {
        int16_t v;
        std::memcpy(&v, at, 2);
        value = v;
      } else {
        int32_t v;
        std::memcpy(&v, at, 4);
        value = v;
      }
      for (long n : p.numbers)
        if (n == value) return true;
    } else if (p.field.type == kTypeText) {
      const std::string text = FieldText(o.reg, image, p.field.number);
      for (const std::string& t : p.texts)
        if (p.inList ? InList(text, t) : text == t) return true;
    }
  }
  return false;
}

bool Differs(const record_observation& o, const Field& f, void* a, void* b) {
  const RecordAccess* access = GetRecordAccess();
  return access->CompareData(access->FieldPtr(o.reg, nullptr, false, f.number, a),
                             access->FieldPtr(o.reg, nullptr, false, f.number, b), f.type) != 0;
}

std::string describe_changes(const record_observation& o, void* oldImage, void* newImage) {
  std::string out;
  for (const Field& f : o.watched) {
    if (!Differs(o, f, oldImage, newImage)) continue;
    out += f.name + ": " + FieldText(o.reg, oldImage, f.number) + " -> " + FieldText(o.reg, newImage, f.number) +
           "\r\n";
  }
  return out;
}

}  // namespace

namespace {

ObserverRoutineRunner g_runner = nullptr;  // set once at start-up

std::string UIText(int number) {
  hstring text;
  MSetStr(text, number);
  return Str(text);
}

bool HasField(FileDesc2* reg, const char* name) { return FieldNameDescC(reg, name) != nullptr; }

// Queues a mail describing the change to the observer's context (the
// recipient), from the sender of the mail settings. Without a mail queue
// register the change is logged instead.
void email_change(const record_observation& o, void* newImage, void* oldImage) {
  FileDesc2* queue = gEngineHooks.registerByName("EMailQueVc");
  const std::string changes = describe_changes(o, oldImage, newImage);
  if (!queue) {
    LogCText(("Data observer mail to " + o.context + " not queued (no mail queue): " + changes).c_str(),
             kVerbSilent, nullptr);
    return;
  }
  hstring link;
  gRecordsHooks.linkText(o.reg, newImage, link);
  char sign[21] = {0};
  gRecordsHooks.setUserSign(sign);
  const std::string header = UIText(41600) + " " + gRecordsHooks.registerDisplayName(o.reg->cname) + ": " + Str(link) +
                             "  " + UIText(41601) + " " + UIText(41602) + " " + sign;
  record mail(queue);
  RecordNew(mail);
  if (HasField(queue, "Header")) mail.set_string("Header", hstring().copyc(header.substr(0, 255).c_str()));
  // The body is the register's text field (the one the mail sender reads).
  const FieldDesc* fields = FileFields(queue);
  for (int i = 0; fields && i < queue->fieldCount; i++) {
    if (fields[i].type != M4TextField) continue;
    const std::string name(reinterpret_cast<const char*>(fields[i].name) + 1, fields[i].name[0]);
    mail.set_textfield(name.c_str(), hstring().copyc((header + "\r\n\r\n" + changes).c_str()));
    break;
  }
  if (FileMatrix(queue)) {
    hstring from;
    M4BlockGetText(GetThreadCompno() > 0 ? GetThreadCompno() : 1, "MailSettingsBlock", "FromSystem", from);
    row line(queue);
    line.clear(1);
    line.set_integer("RowTyp", 1);
    line.set_string("AddrCode", from);
    mail.add_row(line);
    line.clear(1);
    line.set_integer("RowTyp", 0);
    line.set_string("AddrCode", hstring().copyc(o.context.c_str()));
    mail.add_row(line);
  }
  m4date today{};
  GetCurDate(&today);
  short hour = 0, minute = 0, second = 0, ms = 0;
  GetCurTime(&hour, &minute, &second, &ms);
  const M4TimeRec now{int8_t(hour), int8_t(minute), int8_t(second), 0};
  for (const char* name : {"TransDate", "SendDate", "QueDate"})
    if (HasField(queue, name)) mail.set_date(name, today);
  for (const char* name : {"TransTime", "SendTime", "QueTime"})
    if (HasField(queue, name)) mail.set_time(name, now);
  if (HasField(queue, "EMailSent")) mail.set_integer("EMailSent", 0);
  // Each change is a queue record of its own (the sender reads them by
  // number).
  if (HasField(queue, "SerNr")) mail.set_long("SerNr", NextSerialNumber(queue));
  int32_t recid = -1;
  int16_t error = 0;
  if (!m4_InsertPost1(queue, mail.get_dpr(), &recid, &error, -1))
    LogCText(("Data observer mail to " + o.context + " not queued: error " + std::to_string(error)).c_str(),
             kVerbSilent, nullptr);
}

void RunRoutine(const record_observation& o, void* newImage, void* oldImage, int action) {
  if (g_runner) g_runner(o.reg, newImage, oldImage, action, o.routine, o.context, describe_changes(o, oldImage, newImage));
}

void Fire(const record_observation& o, void* newImage, void* oldImage, int action) {
  if (o.action == kObserveRoutine) {
    RunRoutine(o, newImage, oldImage, action);
  } else if (o.action == kObserveMail) {
    email_change(o, newImage, oldImage);
  }
}

bool ShouldFire(const record_observation& o, void* newImage, void* oldImage, int action) {
  if (!o.reg || o.predicates.empty() || !Matches(o, newImage)) return false;
  if (action == kDbMailLinked || action == 6) return o.comments || o.watched.empty();
  if (!o.watched.empty()) {
    for (const Field& f : o.watched)
      if (Differs(o, f, oldImage, newImage)) return true;
    return false;
  }
  return !o.comments;
}

}  // namespace

void SetObserverRoutineRunner(ObserverRoutineRunner runner) { g_runner = runner; }

int CreateDataObserver(const hstring& reg, kObservationAction action, const hstring& routine,
                       const hstring& context) {
  record_observation o;
  if (!reg.empty()) {
    char name[257];  // as the dictionary reads a name: its first 256 bytes
    reg.tocstr(name, 256);
    o.reg = gEngineHooks.registerByName(name);
  }
  o.action = action;
  o.routine = Str(routine);
  o.context = Str(context);
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  g_record_observers.push_back(std::move(o));
  return int(g_nobservers()) - 1;
}

void DataObserverWatchField(int observer, const hstring& field) {
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (observer < 0 || size_t(observer) >= g_nobservers()) return;
  record_observation& o = g_record_observers[size_t(observer)];
  Field f;
  if (!LookupField(o.reg, field, &f)) {
    M4TraceText("field not found for watch", field);
    return;
  }
  o.watched.push_back(f);
}

void DataObserverWatchComments(int observer) {
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (observer >= 0 && size_t(observer) < g_nobservers()) g_record_observers[size_t(observer)].comments = true;
}

void DataObserverAddPredicate(int observer, const hstring& field, const hstring& values, const hstring&,
                              kCompareType compare) {
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (observer < 0 || size_t(observer) >= g_nobservers()) return;
  record_observation& o = g_record_observers[size_t(observer)];
  field_predicate p;
  if (!LookupField(o.reg, field, &p.field)) {
    M4TraceText("field not found for predicate", field);
    return;
  }
  p.inList = compare == kCompareInList;
  const std::string all = Str(values);
  size_t at = 0;
  for (;;) {
    const size_t end = all.find(',', at);
    const std::string part = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (p.field.type == kTypeText) p.texts.push_back(part);
    else if (p.field.type == kTypeInt || p.field.type == kTypeLong) p.numbers.push_back(std::strtol(part.c_str(), nullptr, 10));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  o.predicates.push_back(std::move(p));
}

int GetObserverWithContext(const hstring& context) {
  std::shared_lock<std::shared_mutex> lock(g_mutex);
  const std::string c = Str(context);
  for (size_t i = 0; i < g_nobservers(); i++)
    if (g_record_observers[i].context == c) return int(i);
  return -1;
}

void DeleteObserver(int observer) {
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (observer < 0 || size_t(observer) >= g_nobservers()) return;
  g_record_observers.erase(g_record_observers.begin() + observer);
}

int DataObserverCount() {
  std::shared_lock<std::shared_mutex> lock(g_mutex);
  return int(g_nobservers());
}

void ClearDataObservers() {
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  g_record_observers.clear();
}

namespace {

// Fires the observers of the register that the write fires; images in
// host order (old is new for an insert or a delete).
void FireObservers(FileDesc2* reg, void* newImage, void* old, int action) {
  // Copies of the observers that fire: their routines may change the
  // table, so none runs under its lock.
  std::vector<record_observation> firing;
  {
    std::shared_lock<std::shared_mutex> lock(g_mutex);
    for (const record_observation& o : g_record_observers)
      if (o.reg == reg && ShouldFire(o, newImage, old, action)) firing.push_back(o);
  }
  if (firing.empty()) return;
  t_running = true;
  for (const record_observation& o : firing) Fire(o, newImage, old, action);
  t_running = false;
}

// A mail written: the record it is linked to (the first link of kind 1 or
// 2 to the mail) has its observers run as for a linked mail.
void FireForLinkedRecord(FileDesc2* mailReg, void* mail) {
  hstring id, owner;
  if (!BuildRecordIdStrH(mailReg, GetThreadCompno(), mail, id) || id.length() == 0) return;
  ForEachLink(LinkEnd::kTo, id, [&](record& link, hstring& from) {
    const int16_t kind = link.field_offset("LinkType") >= 0 ? link.get_integer("LinkType") : 0;
    if (kind != 1 && kind != 2) return true;
    owner = from;
    return false;
  });
  record target;
  if (owner.length() == 0 || !ReadLinkedRecord(owner, &target)) return;
  FireObservers(target.get_fnr(), target.get_dpr(), target.get_dpr(), kDbMailLinked);
}

}  // namespace

void RunDataObserversAction(record& newRec, record& oldRec, int action) {
  D4WriteHookCalled("RunDataObservers", newRec.get_fnr(), action);
  if (t_running) return;
  FileDesc2* reg = newRec.get_fnr();
  void* newImage = newRec.get_dpr();
  void* oldImage = oldRec.get_dpr();
  if (!reg || !newImage) return;
  const bool mail = std::strcmp(reg->cname, "MailVc") == 0;
  {
    // Most registers have no observer: nothing to turn then. A mail may
    // concern the observers of the record it is linked to.
    std::shared_lock<std::shared_mutex> lock(g_mutex);
    bool any = false;
    for (const record_observation& o : g_record_observers) any = any || o.reg == reg || (mail && o.reg);
    if (!any) return;
  }
  const bool same = oldImage == newImage || !oldImage;
  Do_ByteTurnPost(reg, newImage, kTurnToHost);
  if (!same) Do_ByteTurnPost(reg, oldImage, kTurnToHost);
  FireObservers(reg, newImage, same ? newImage : oldImage, action);
  if (mail) FireForLinkedRecord(reg, newImage);
  if (!same) Do_ByteTurnPost(reg, oldImage, kTurnToStored);
  Do_ByteTurnPost(reg, newImage, kTurnToStored);
}

void RunDataObservers(record& newRec, record& oldRec, kDbAction action) {
  RunDataObserversAction(newRec, oldRec, int(action));
}

// The history, identifier log, observers and trace of one write; images in
// stored order (oldImage null for inserts and deletes).
void AfterWrite(FileDesc2* fd, int company, void* newImage, void* oldImage, m4sequence seq, kDbAction action) {
  // Each write is one database transaction of the thread's context (the
  // report statistics count them).
  if (glExecType* exec = GetThreadExec()) exec->dbTransactions++;
  NoteRegisterWrite(fd, company);
  record newRec(fd, newImage, nullptr);
  record oldRec(fd, oldImage ? oldImage : newImage, nullptr);
  bool traced = (fd->flags & kRegTraceChanges) != 0;
  if (action == kDbDelete) {
    LogUUIDAction(oldRec, newRec, seq, action);
    if (traced) TraceRecord(company, oldRec, newRec, seq, action);
    LogDBAction(int16_t(company), fd, nullptr, newImage, action);
    RunDataObservers(newRec, oldRec, action);
  } else {
    LogDBAction(int16_t(company), fd, oldImage, newImage, action);
    LogUUIDAction(oldRec, newRec, seq, action);
    RunDataObservers(newRec, oldRec, action);
    if (traced) TraceRecord(company, oldRec, newRec, seq, action);
  }
  newRec.abandon();
  oldRec.abandon();
}
