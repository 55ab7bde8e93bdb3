#include "links/l4clientreqs.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "accounting/a4listhooks.h"
#include "accounting/a4reclist.h"
#include "accounting/a4runs.h"
#include "accounting/m4appstate.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "lists/u4strlist.h"
#include "forms/g4bisums.h"
#include "forms/g4runs.h"
#include "forms/g4style.h"
#include "wire/c4stylewire.h"
#include "engine/d4fatal.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4remote.h"
#include "users/m4session.h"
#include "users/u4clientlogin.h"
#include "users/u4pwchange.h"
#include "values/m4date.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "winmgr/w4window.h"
#include "output/r4media.h"
#include "wire/c4events.h"
#include "wire/c4reportobj.h"

namespace {

std::atomic<int> g_longRequests{0};
std::atomic<int> g_serverImports{0};

// Set for the life of one wait at the server.
struct LongRequest {
  explicit LongRequest(bool import = false) : import_(import) {
    g_longRequests++;
    if (import_) g_serverImports++;
  }
  ~LongRequest() {
    g_longRequests--;
    if (import_) g_serverImports--;
  }
  LongRequest(const LongRequest&) = delete;
  LongRequest& operator=(const LongRequest&) = delete;
  bool import_;
};

bool InClient() { return CompanyProgMode(GetThreadCompno(), 0) == 3; }

// Sends the body as the request and waits; read runs over the reply when
// the request was answered. The body is freed.
bool Exchange(int16_t type, m4area* body, const std::function<void(mem_reader&)>& read = nullptr) {
  StartMessage();
  handle_dummy_struct* reply = nullptr;
  mem_reader in;
  const bool ok = SendM4Message(type, body, &reply, &in);
  FreeM4Area(body);
  if (ok && read) read(in);
  const bool ended = EndMessage(in);
  return ok && ended;
}

// The same, with its outcome kept for the caller's window to tell
// (LastClientRequestFailure): a refusal is said, not shown as no data.
bool ToldExchange(int16_t type, m4area* body, const std::function<void(mem_reader&)>& read) {
  const bool ok = Exchange(type, body, read);
  NoteClientRequestOutcome(ok, ok ? kStatusOK : LastSendStatus());
  return ok;
}

}  // namespace

bool SendLongRequest(int16_t type, m4area* body, bool import) {
  LongRequest waiting(import);
  return Exchange(type, body);
}

namespace {

std::string Text(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

std::string RunName(record& criteria) {
  if (!criteria.get_fnr() || RecordFieldNumber(criteria.get_fnr(), "repname") < 0) return {};
  hstring name;
  criteria.get_string("repname", name);
  return Text(name);
}

std::mutex g_sysListMutex;
std::map<int16_t, std::vector<ReceivedSysListRow>> g_sysLists;

}  // namespace

void SendRcp(m4area* body, record& criteria) { ROSendPost(body, criteria.get_fnr(), criteria.get_dpr()); }

bool GetRcp(mem_reader& in, record& criteria) { return GetRcp2(in, criteria, true); }

bool GetRcp2(mem_reader& in, record& criteria, bool flag) {
  return criteria.get_fnr() && mem_reader_get_post(in, criteria.get_fnr(), criteria.get_dpr(), flag) && !in.failed;
}

bool GetRcpOld(mem_reader& in, record& criteria) {
  if (gbasep && gbasep->sw.reportVersion == 2) return GetRcp(in, criteria);
  FileDesc2* old = NameToVc(gdefsp, "RcVcV2");
  FileDesc2* target = criteria.get_fnr();
  if (!old || !target) return GetRcp(in, criteria);
  record received(old);
  if (!GetRcp(in, received)) return false;
  if (!criteria.get_dpr()) {
    M4TraceText("CopyPost topostp==NIL", hstring());
    return false;
  }
  DisposePostHandle(target, criteria.get_dpr());
  for (int j = 0; j < old->fieldCount && j + 2 < target->fieldCount; j++) {
    const FieldDesc& from = FileFields(old)[j];
    const FieldDesc& to = FileFields(target)[j + 2];
    CopyM4DData(static_cast<char*>(criteria.get_dpr()) + to.fo,
                static_cast<const char*>(received.get_dpr()) + from.fo, from.type, from.length);
  }
  return true;
}

bool CurUserHasMailbox(char* code) {
  if (code) code[0] = 0;
  if (GetThreadSlotno() < 0) return false;
  const std::string mailbox = CurSlotMailboxCode();
  if (mailbox.empty()) return false;
  if (code) {
    const size_t n = mailbox.size() > 255 ? 255 : mailbox.size();
    code[0] = char(n);
    std::memcpy(code + 1, mailbox.data(), n);
  }
  return true;
}

bool CurUserHasMailbox(char* code, bool flag) {
  const bool has = CurUserHasMailbox(code);
  // The sales hook has no seller in this program: nothing to offer.
  (void)flag;
  return has;
}

bool LongRequestWaiting() { return g_longRequests.load() > 0; }
bool ServerImportWaiting() { return g_serverImports.load() > 0; }

bool PrintDocument(FileDesc2* reg, void* image, bool flag) {
  if (!reg || !image) return false;
  if (!InClient()) return Do_PrintDocument(reg, image, flag, false);
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  if (!rc) return false;
  // The server prints with the criteria of the thread's running report:
  // the document's name ("repname") and the medium its output is played
  // on here.
  record criteria(rc);
  if (record* running = ThreadReportCriteria()) {
    if (running->get_fnr() == rc) {
      criteria.copy(running->get_dpr());
    } else {
      if (running->field_offset("repname") >= 0 && criteria.field_offset("repname") >= 0) {
        hstring value;
        running->get_string("repname", value);
        criteria.set_string("repname", value);
      }
      for (const char* field : {"Media", "JobDf", "MultiPageJob"})
        if (running->field_offset(field) >= 0 && criteria.field_offset(field) >= 0)
          criteria.set_integer(field, running->get_integer(field));
    }
  }
  // The document and its medium are the ones a local print would use: the
  // running report's, else those the window's print command set (a record
  // window's form on the printer), which no running report holds.
  const record* running = ThreadReportCriteria();
  if (criteria.field_offset("repname") >= 0 && !(running && running->field_offset("repname") >= 0)) {
    const std::string document = ThreadReportRecord().repname;
    hstring value;
    criteria.set_string("repname", value.copy_data(document.data(), int(document.size())));
  }
  if (criteria.field_offset("Media") >= 0) criteria.set_integer("Media", CurrentMedia());
  m4area* body = NewM4Area();
  hstring name;
  ROSendStrm(body, name.copyc(reg->cname));
  SendRcp(body, criteria);
  ROSendPost(body, reg, image);
  ROSendBool(body, flag ? 1 : 0);
  bool result = false;
  LongRequest waiting;
  Exchange(mpPrintDocument, body, [&](mem_reader& in) {
    if (!in.get_post(reg, image, 1)) return;
    result = (in.get_int() & 0xFF) != 0;
  });
  // The document's output came ahead of the reply: it is played here now
  // (a script that printed it finds its file written) rather than by a
  // later idle pass, which a one-shot run never reaches.
  if (result && IsMainThread() && GetThreadSendLevel() == 0) {
    while (ReportChunkReady() && CheckROqh()) {
    }
  }
  return result;
}

// Replies hold at most what their message holds: counts beyond it stop
// at the end of the reply.
std::vector<bi_sum> Send_GetBISums(const bi_filter& filter, int16_t grouping, int16_t valueKind, int16_t dataSet,
                                   uint8_t* notReady) {
  *notReady = 0;
  std::vector<bi_sum> out;
  m4area* body = NewM4Area();
  ROSendBIFilter(body, filter);
  ROSendInt(body, grouping);
  ROSendInt(body, valueKind);
  ROSendInt(body, dataSet);
  ToldExchange(mpGetBISums, body, [&](mem_reader& in) {
    *notReady = uint8_t(in.get_int() & 0xFF);
    const int32_t n = in.get_long();
    for (int32_t i = 0; i < n && in.complete(); i++) {
      bi_sum s;
      in.get_val(&s.Total);
      hstring key;
      in.get_string(key);
      if (!in.complete()) break;
      s.GroupKey.assign(key.data() ? key.data() : "", size_t(key.length()));
      out.push_back(std::move(s));
    }
  });
  return out;
}

std::vector<m4val> Send_GetBIDateRangeSums(const bi_filter& filter, const m4date& start, const m4date& end,
                                           int16_t valueKind, int16_t dataSet, uint8_t* notReady) {
  *notReady = 0;
  std::vector<m4val> out;
  m4area* body = NewM4Area();
  ROSendBIFilter(body, filter);
  ROSendDate(body, &start);
  ROSendDate(body, &end);
  ROSendInt(body, valueKind);
  ROSendInt(body, dataSet);
  ToldExchange(mpGetBIDateRangeSums, body, [&](mem_reader& in) {
    *notReady = uint8_t(in.get_int() & 0xFF);
    const int32_t n = in.get_long();
    for (int32_t i = 0; i < n && in.complete(); i++) {
      m4val v{};
      in.get_val(&v);
      if (!in.complete()) break;
      out.push_back(v);
    }
  });
  return out;
}

void Send_DispTSerS(int16_t wn) {
  hstring view;
  m4date date{};
  const int mother = MotherWindow(wn);
  if (mother > 0) {
    WindowVName(int16_t(mother), view);
    RecTransDate(mother, &date);
  }
  m4area* body = NewM4Area();
  ROSendInt(body, 0);
  ROSendStrm(body, view);
  ROSendDate(body, &date);
  Exchange(mpSysList, body, [&](mem_reader& in) {
    (void)DispSysList(in, wn);
    LM4SetSelect(wn, 0, 0);
    LM4Update(wn);
  });
}

void Send_DispBlock(int16_t wn, int16_t kind) {
  m4area* body = NewM4Area();
  ROSendInt(body, kind);
  const std::string parameter = (kind == 2 || kind == 6) ? SysListParameter() : std::string();
  hstring text;
  ROSendStrm(body, text.copy_data(parameter.data(), int(parameter.size())));
  ROSendStrm(body, hstring());
  ROSendStrm(body, hstring());
  Exchange(mpSysList, body, [&](mem_reader& in) { (void)DispSysList(in, wn); });
}

int DispSysList(mem_reader& reply, int16_t wn) {
  int rows = 0;
  std::vector<ReceivedSysListRow> read;
  while ((reply.get_int() & 0xFF) != 0 && !reply.failed) {
    unsigned char text[256], second[256];
    mem_reader_get_to_pstring(reply, text, 255);
    mem_reader_get_to_pstring(reply, second, 255);
    const int16_t flag = reply.get_int();
    if (reply.failed) break;
    LSetStr(wn, 0, text, second, flag);
    read.push_back({std::string(reinterpret_cast<char*>(text + 1), text[0]),
                    std::string(reinterpret_cast<char*>(second + 1), second[0]), flag});
    rows++;
  }
  std::lock_guard<std::mutex> lock(g_sysListMutex);
  auto& list = g_sysLists[wn];
  list.insert(list.end(), read.begin(), read.end());
  return rows;
}

std::vector<ReceivedSysListRow> SysListRowsOf(int16_t wn) {
  std::lock_guard<std::mutex> lock(g_sysListMutex);
  auto it = g_sysLists.find(wn);
  return it == g_sysLists.end() ? std::vector<ReceivedSysListRow>() : it->second;
}

void ClearSysListRows(int16_t wn) {
  std::lock_guard<std::mutex> lock(g_sysListMutex);
  g_sysLists.erase(wn);
}

void Send_RecListAction(int16_t kind, FileDesc2* reg, const std::vector<int32_t>& ids, const char* text) {
  m4area* body = NewM4Area();
  ROSendInt(body, kind);
  hstring h;
  ROSendStrm(body, h.copyc(reg ? reg->cname : ""));
  ROSendStrm(body, h.copyc(text ? text : ""));
  ROSendLong(body, int32_t(ids.size() * 4));
  for (int32_t id : ids) ROSendLong(body, id);
  LongRequest waiting;
  Exchange(mpRecListAction, body);
}

void RecListAction(int16_t kind, FileDesc2* reg, const std::vector<int32_t>& ids, const char* text) {
  if (!InClient()) {
    (void)Do_RecListAction(kind, reg, ids, text);
    return;
  }
  // Deleting mails (the only action in use): one request per mail.
  if (kind == 0) {
    for (int32_t id : ids) Send_RecListAction(kind, reg, {id}, text);
    return;
  }
  Send_RecListAction(kind, reg, ids, text);
}

bool ReqExport(record& criteria, hstring& file) {
  m4area* body = NewM4Area();
  SendRcp(body, criteria);
  ROSendStrm(body, file);
  LongRequest waiting;
  return Exchange(mpDoExport, body);
}

void DoMaint(record& criteria) {
  if (RunName(criteria) == "RandomORMn" || !InClient()) {
    (void)Do_Maint(criteria.get_fnr(), criteria.get_dpr());
    return;
  }
  m4area* body = NewM4Area();
  SendRcp(body, criteria);
  LongRequest waiting;
  Exchange(mpMaint, body);
}

void RemoteImport(record& criteria, bool flag, int size) {
  (void)size;
  m4area* body = NewM4Area();
  SendRcp(body, criteria);
  ROSendBool(body, flag ? 1 : 0);
  LongRequest waiting(true);
  Exchange(mpServerImport, body);
}

namespace {

// The dialog's record: the window's record buffer, not taken over.
bool ChangeWith(int16_t window, int16_t* message, bool disc) {
  if (message) *message = 0;
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  void* image = GetRa(window);
  if (!rc || !image) {
    if (message) *message = kErrPasswordRefused;
    return false;
  }
  record rec(rc, image, nullptr);
  const bool done = disc ? ChangeDiscPasswordRecord(rec, message) : ChangePasswordRecord(rec, message);
  rec.abandon();
  return done;
}

// By program mode: here, a live-sync copy (whose server connection is not
// built: message 32110), or the client's server.
bool ChangeByMode(record& rec, int16_t* message, bool disc) {
  if (message) *message = 0;
  if (!CurDBisOpen()) return true;
  const int mode = CompanyProgMode(GetThreadCompno(), 0);
  if (mode == 0) {
    int16_t error = 0;
    const bool done = disc ? Do_ChangeDiscPassword(rec, -1, &error) : Do_ChangePassword(rec, -1, &error);
    if (message) *message = done ? 0 : (error ? error : kErrPasswordRefused);
    return done;
  }
  if (mode == 4) {
    if (message) *message = 32110;
    return false;
  }
  return disc ? Send_ChangeDiscPassword(rec, message) : Send_ChangePassword(rec, message);
}

}  // namespace

bool ChangePasswordRecord(record& rec, int16_t* message) { return ChangeByMode(rec, message, false); }
bool ChangeDiscPasswordRecord(record& rec, int16_t* message) { return ChangeByMode(rec, message, true); }
bool ChangePassword(int16_t window, int16_t* message) { return ChangeWith(window, message, false); }
bool ChangeDiscPassword(int16_t window, int16_t* message) { return ChangeWith(window, message, true); }
