#include "mail/n4mailrecord.h"

#include <unistd.h>

#include <ctime>

#include "base/hstring.h"
#include "base/m4codepage.h"
#include "base/m4datetypes.h"
#include "base/m4thread.h"
#include "compiler/q4callin.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "files/f4log.h"
#include "links/l4rlinks.h"
#include "mail/n4attachfile.h"
#include "mail/n4mailclient.h"
#include "mail/n4mailnotify.h"
#include "mail/n4oldmail.h"
#include "mail/n4pop3.h"
#include "records/m4blocks.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "users/m4session.h"
#include "users/u4finduser.h"
#include "values/m4textsearch.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

void log3(const std::string& text) { LogText(hstring().copyc(text.c_str()), kVerbSilent, nullptr); }

std::string str(const hstring& h) { return h.length() > 0 ? std::string(h.data(), size_t(h.length())) : ""; }

const FieldDesc* field(const record& r, const char* name) {
  return r.get_fnr() ? FieldNameDescC(r.get_fnr(), name) : nullptr;
}

const FieldDesc* first_of_type(const FileDesc2* reg, int32_t type) {
  const FieldDesc* fields = reg ? FileFields(reg) : nullptr;
  for (int i = 0; fields && i < reg->fieldCount; i++)
    if (fields[i].type == type) return &fields[i];
  return nullptr;
}

std::string name_of(const FieldDesc* f) {
  return f ? std::string(reinterpret_cast<const char*>(f->name) + 1, f->name[0]) : std::string();
}

// yyyymmdd and seconds of the day of a date and a time field (0: blank).
int32_t date_number(const record& r, const char* name) {
  const FieldDesc* f = field(r, name);
  if (!f || f->type != M4Date) return 0;
  m4date d{};
  r.get_date(name, d);
  return d.year <= 0 ? 0 : d.year * 10000 + d.month * 100 + d.day;
}

int32_t time_number(const record& r, const char* name) {
  const FieldDesc* f = field(r, name);
  if (!f || f->type != M4Time) return 0;
  M4TimeRec t{};
  r.get_time(name, t);
  return t.hour < 0 ? 0 : t.hour * 3600 + t.minute * 60 + t.second;
}

void set_date_number(record& r, const char* name, int32_t value) {
  const FieldDesc* f = field(r, name);
  if (!f || f->type != M4Date) return;
  m4date d{};
  if (value > 0) {
    d.year = int16_t(value / 10000);
    d.month = int16_t(value / 100 % 100);
    d.day = int16_t(value % 100);
  }
  r.set_date(name, d);
}

void set_time_number(record& r, const char* name, int32_t value, bool blank) {
  const FieldDesc* f = field(r, name);
  if (!f || f->type != M4Time) return;
  M4TimeRec t{-1, -1, -1, -1};
  if (!blank) t = {int8_t(value / 3600), int8_t(value / 60 % 60), int8_t(value % 60), 0};
  r.set_time(name, t);
}

void local_now(int32_t* date, int32_t* seconds, time_t when) {
  struct tm local {};
  localtime_r(&when, &local);
  *date = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
  *seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

time_t to_time(int32_t date, int32_t seconds) {
  if (date <= 0) return 0;
  struct tm local {};
  local.tm_year = date / 10000 - 1900;
  local.tm_mon = date / 100 % 100 - 1;
  local.tm_mday = date % 100;
  local.tm_hour = seconds / 3600;
  local.tm_min = seconds / 60 % 60;
  local.tm_sec = seconds % 60;
  local.tm_isdst = -1;
  return mktime(&local);
}

void read_rows(const record& r, std::vector<MailAddressRow>* rows) {
  rows->clear();
  FileDesc2* reg = r.get_fnr();
  if (!reg || !FileMatrix(reg)) return;
  row line(reg);
  const int n = r.count_rows();
  for (int i = 0; i < n; i++) {
    r.get_row(i, line);
    hstring code;
    line.get_string("AddrCode", code);
    rows->push_back({line.get_integer("RowTyp"), str(code)});
  }
}

void write_rows(record& r, const std::vector<MailAddressRow>& rows) {
  FileDesc2* reg = r.get_fnr();
  if (!reg || !FileMatrix(reg)) return;
  r.delete_all_rows();
  row line(reg);
  for (const MailAddressRow& a : rows) {
    line.clear(1);
    line.set_integer("RowTyp", a.rowTyp);
    line.set_string("AddrCode", hstring().copyc(a.addrCode.c_str()));
    r.add_row(line);
  }
}


// Runs a script routine with a Boolean result and the record (by
// reference: what the routine changes lands in the record). False when
// the routine is missing, failed or answered false; *defined tells which.
bool call_with_mail(const char* routine, record& mail, bool* defined) {
  *defined = false;
  glExecType* exec = GetThreadExec();
  if (!exec) return false;
  const int32_t before = exec->stackSz;
  const int depth = StackDepth(exec);
  Push_bool(0, exec);
  Push_C_record(mail, exec);
  const bool ran = CallQsl(routine);
  bool result = false;
  if (ran) {
    *defined = true;
    if (!LastExecQslFailed() && StackDepth(exec) == depth + 1) result = Pop_bool(exec) != 0;
  }
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  return result;
}

// Runs a script procedure with the record (by reference): false when the
// routine is missing.
bool call_procedure_with_mail(const char* routine, record& mail) {
  glExecType* exec = GetThreadExec();
  if (!exec) return false;
  const int32_t before = exec->stackSz;
  Push_C_record(mail, exec);
  const bool ran = CallQsl(routine);
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  return ran;
}

std::string lower_text(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool found_in(const std::string& text, const std::string& pattern) {
  return strpmatch(text.data(), int(text.size()), pattern, false) >= 0;
}

// Makes the system slot and a company current for a delivery and puts the
// thread's own back at the end.
// While it lasts, the thread stores fetched mail (DeliveringFetchedMail).
thread_local int g_delivering = 0;

struct DeliveryScope {
  m4_slot_id slot = GetThreadSlotno();
  int company = GetThreadCompno();
  DeliveryScope() {
    SetThreadSlotno(SystemSlot());
    if (company <= 0) SetThreadCompno(1);
    g_delivering++;
  }
  ~DeliveryScope() {
    g_delivering--;
    SetThreadCompno(company);
    SetThreadSlotno(slot);
  }
};

}  // namespace

bool DeliveringFetchedMail() { return g_delivering > 0; }

FileDesc2* MailRegisterNamed(const char* name) {
  if (!gdefsp) return nullptr;
  FileDesc2* reg = NameToVc(gdefsp, name);
  return reg && FieldNameDescC(reg, "SerNr") && MainKeyKdp(reg) ? reg : nullptr;
}

FileDesc2* MailQueueRegister() { return MailRegisterNamed("EMailQueVc"); }

void SetMailField(record& r, const char* name, const std::string& text) {
  const FieldDesc* f = field(r, name);
  if (!f) return;
  M4DFromStr(r.get_fldp(name), M4Type(f->type), f->length, hstring().copyc(text.c_str()), 0, 1);
}

std::string MailField(const record& r, const char* name) {
  const FieldDesc* f = field(r, name);
  if (!f) return "";
  hstring out;
  M4DToHStr(const_cast<record&>(r).get_fldp(name), M4Type(f->type), int16_t(f->length), out, 0);
  return str(out);
}

int32_t MailFieldNumber(const record& r, const char* name) { return int32_t(std::atol(MailField(r, name).c_str())); }

void SetMailBody(record& r, const std::string& text) {
  const FieldDesc* f = first_of_type(r.get_fnr(), M4TextField);
  if (f) r.set_textfield(name_of(f).c_str(), hstring().copyc(text.c_str()));
}

std::string MailBody(const record& r) {
  const FieldDesc* f = first_of_type(r.get_fnr(), M4TextField);
  if (!f) return "";
  hstring out;
  r.get_textfield(name_of(f).c_str(), out);
  return str(out);
}

bool ReadQueueImage(FileDesc2* reg, int32_t serial, record* out, int32_t* recid) {
  *out = record(reg);
  SetMailField(*out, "SerNr", std::to_string(serial));
  const KeyDesc* key = MainKeyKdp(reg);
  return key && m4_ReadFirstLPMain(reg, out->get_dpr(), key->segCount, kIxExact, recid, nullptr);
}

void QueueFromImage(const record& r, EMailQueRecord* q) {
  q->serNr = MailFieldNumber(r, "SerNr");
  q->retryCount = MailFieldNumber(r, "RetryCount");
  q->retryDate = date_number(r, "RetryDate");
  q->retryTime = time_number(r, "RetryTime");
  q->eMailSent = uint8_t(MailFieldNumber(r, "EMailSent"));
  q->messageId = MailField(r, "MessageID");
  q->fileName = MailField(r, "FileName");
  q->header = MailField(r, "Header");
  q->orgSerNr = MailFieldNumber(r, "OrgSerNr");
  read_rows(r, &q->rows);
  q->body = MailBody(r);
  q->queued = to_time(date_number(r, "TransDate"), time_number(r, "TransTime"));
  q->html = uint8_t(MailFieldNumber(r, "HtmlFlag"));
  q->autoReply = uint16_t(MailFieldNumber(r, "AutoReply"));
}

void QueueToImage(const EMailQueRecord& q, record* r, bool withRows) {
  SetMailField(*r, "SerNr", std::to_string(q.serNr));
  SetMailField(*r, "RetryCount", std::to_string(q.retryCount));
  set_date_number(*r, "RetryDate", q.retryDate);
  set_time_number(*r, "RetryTime", q.retryTime, q.retryDate == 0);
  SetMailField(*r, "EMailSent", std::to_string(q.eMailSent));
  SetMailField(*r, "MessageID", q.messageId.substr(0, 255));
  SetMailField(*r, "FileName", q.fileName);
  SetMailField(*r, "Header", q.header.substr(0, 255));
  SetMailField(*r, "OrgSerNr", std::to_string(q.orgSerNr));
  SetMailField(*r, "HtmlFlag", std::to_string(q.html));
  SetMailField(*r, "AutoReply", std::to_string(q.autoReply));
  if (!withRows) return;
  int32_t date = 0, seconds = 0;
  local_now(&date, &seconds, q.queued ? q.queued : time(nullptr));
  set_date_number(*r, "TransDate", date);
  set_time_number(*r, "TransTime", seconds, false);
  write_rows(*r, q.rows);
  SetMailBody(*r, q.body);
}

bool Do_SendEMail(const record& mail) {
  FileDesc2* queue = MailQueueRegister();
  if (!queue) return false;
  EMailQueRecord q;
  read_rows(mail, &q.rows);
  bool external = false;
  for (const MailAddressRow& a : q.rows)
    if ((a.rowTyp == 0 || a.rowTyp == 3 || a.rowTyp == 4) && a.addrCode.find('@') != std::string::npos)
      external = true;
  if (!external) return false;
  q.serNr = MailFieldNumber(mail, "SerNr");
  q.orgSerNr = q.serNr;
  q.header = MailField(mail, "Header");
  q.messageId = MailField(mail, "MessageID");
  q.fileName = "MailVc";
  q.body = MailBody(mail);
  q.html = uint8_t(MailFieldNumber(mail, "HtmlFlag"));
  q.queued = time(nullptr);
  record stored;
  int32_t recid = -1;
  if (ReadQueueImage(queue, q.serNr, &stored, &recid)) {
    log3("Mail " + std::to_string(q.serNr) + " is queued already");
    return false;
  }
  record fresh(queue);
  RecordNew(fresh);
  QueueToImage(q, &fresh, true);
  if (!RecordInsert(queue, fresh.get_dpr())) {
    log3("Mail " + std::to_string(q.serNr) + " could not be queued");
    return false;
  }
  // The mail's links go to its queue record, so that the files attached
  // to the mail go out with it.
  CopyMailLinks(mail.get_fnr(), mail.get_const_dpr(), fresh.get_dpr());
  return true;
}

// The mail's id in its record, without trailing blanks.
static void IncomingMailToRecordId(const std::string& messageId, record* out) {
  std::string id = messageId;
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
  SetMailField(*out, "MessageID", id.substr(0, 255));
}

void IncomingMailToRecord(const incoming_email& mail, record* out) {
  RecordNew(*out);
  SetMailField(*out, "SerNr", "-1");
  SetMailField(*out, "Header", mail.subject.substr(0, 255));
  IncomingMailToRecordId(mail.messageId, out);
  SetMailField(*out, "AutoSubmitted", mail.autoSubmitted ? "1" : "0");
  SetMailField(*out, "HtmlFlag", mail.html ? "1" : "0");
  write_rows(*out, {});
  add_addresses(*out, 1, mail.from);
  add_addresses(*out, 0, mail.to);
  add_addresses(*out, 3, mail.cc);
  set_mail_body(*out, mail.body, mail.bodyCharset);
}

void add_addresses(record& r, int16_t rowType, const std::vector<std::string>& list) {
  FileDesc2* reg = r.get_fnr();
  if (!reg || !FileMatrix(reg)) return;
  row line(reg);
  for (const std::string& a : list) {
    if (a.empty()) continue;
    line.clear(1);
    line.set_integer("RowTyp", rowType);
    line.set_string("AddrCode", hstring().copyc(a.c_str()));
    r.add_row(line);
  }
}

namespace {

// The bytes as UTF-8 from charset (ISO-8859-1 when empty).
std::string body_as_utf8(const std::string& bytes, const std::string& charset) {
  bool ascii = true;
  for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return bytes;
  const uint8_t* map = FindBestMapToUtf8(charset.empty() ? "ISO-8859-1" : charset.c_str());
  std::string text(bytes.size() * 4 + 4, '\0');
  int n = CpToUtf8(bytes.data(), int(bytes.size()), text.data(), int(text.size()), map);
  text.resize(size_t(n > 0 ? n : 0));
  return text;
}

}  // namespace

bool MailBodyFits(const std::string& bytes, const std::string& charset) {
  // Converting never makes fewer bytes than a UTF-8 text has.
  if (bytes.size() > kMailBodyShownBytes * 4) return false;
  return body_as_utf8(bytes, charset).size() <= kMailBodyShownBytes;
}

bool set_mail_body(record& r, const std::string& bytes, const std::string& charset) {
  const std::string text = body_as_utf8(bytes, charset);
  if (text.size() > kMailBodyShownBytes) {
    SetMailBody(r, "The body of this e-mail was too large to store");
    return false;
  }
  // Stray continuation bytes and broken sequences become U+FFFD.
  std::string repaired;
  repaired.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= text.size() && !(len == 2 && c < 0xC2);
    for (size_t k = 1; ok && k < len; k++) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok) {
      repaired.append(text, i, len);
      i += len;
    } else {
      repaired += "\xEF\xBF\xBD";
      i++;
    }
  }
  SetMailBody(r, FetchedMailText(repaired));
  return true;
}

std::string FetchedMailText(const std::string& text) {
  // One CR is never longer than the line end it stands for.
  std::string out(text.size(), '\0');
  out.resize(size_t(NormalizeLineEndings(text.data(), int(text.size()), out.data(), int(out.size()), "\r")));
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return out;
}

// Whether the mail register holds a mail with this message id (none for
// an empty id): read newest first, where a mail fetched again lies.
static bool MailStoredAlready(FileDesc2* reg, const std::string& messageId) {
  if (messageId.empty() || !FieldNameDescC(reg, "MessageID")) return false;
  // The id as a stored record holds it: set as the record is made, in the
  // field's length.
  record r(reg);
  IncomingMailToRecordId(messageId, &r);
  const std::string id = MailField(r, "MessageID");
  if (id.empty()) return false;
  // The loop starts at the last record: the highest number there is.
  SetMailField(r, "SerNr", "2147483647");
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopBackCKey(reg, nullptr, r.get_dpr(), 0, true, &position, &positionRecid))
    if (MailField(r, "MessageID") == id) return true;
  return false;
}

bool InsertIncomingEMail(incoming_email* mail) {
  FileDesc2* reg = MailRegisterNamed("MailVc");
  if (!reg) {
    log3("No mail register: mail " + mail->messageId + " left on the server");
    DiscardIncomingEMail(mail);
    return false;
  }
  if (!IncomingMailStorableWhole(mail)) {
    DiscardIncomingEMail(mail);
    return false;
  }
  FileDesc2* attachments = gdefsp ? NameToVc(gdefsp, "Attach2Vc") : nullptr;
  if (mail->cut && (!attachments || attachments->recLength <= 0)) {
    log3("Fetched mail " + mail->messageId + " was cut and there is no attachment register to keep it whole, left on "
         "the server");
    DiscardIncomingEMail(mail);
    return false;
  }
  // Without an attachment register a mail with parts can never be stored
  // whole, so it stays on the server and comes back in every round: its
  // text is stored the first time, and a later round that finds a mail of
  // the same id stored leaves it there without a second copy.
  const bool noPartRegister = !attachments || attachments->recLength <= 0;
  if (noPartRegister && !mail->attachments.empty() && MailStoredAlready(reg, mail->messageId)) {
    log3("Fetched mail " + mail->messageId + " is stored already without its parts, left on the server");
    DiscardIncomingEMail(mail);
    return false;
  }
  DeliveryScope scope;
  record image(reg);
  IncomingMailToRecord(*mail, &image);
  bool defined = false;
  const bool resolved = call_with_mail("ResolveIncomingMail", image, &defined);
  if (!defined) log3("WARNING! No QSL function 'ResolveIncomingMail' found.");
  if (!resolved) {
    log3("WARNING! No e-mail address found, and postmaster not correctly configured. Mail dissapearing into the "
         "void...");
    DiscardIncomingEMail(mail);
    return false;
  }
  SetMailField(image, "SendFlag", "1");
  const bool stored = call_with_mail("InsertIncomingMail", image, &defined);
  if (!defined) log3("WARNING! No QSL function 'InsertIncomingMail' found. Mail dissapearing into the void...");
  if (!stored) {
    DiscardIncomingEMail(mail);
    return false;
  }
  // The part files go to the stored record (the routine gave it its
  // number) and leave "tmp"; beside a cut mail, the whole message.
  record kept(reg);
  int32_t recid = -1;
  // Without a record to attach to, only a mail with nothing to attach is
  // whole.
  bool whole = !mail->cut && mail->attachments.empty();
  if (MailFieldNumber(image, "SerNr") > 0 && ReadQueueImage(reg, MailFieldNumber(image, "SerNr"), &kept, &recid)) {
    const int parts = int(mail->attachments.size());
    const int attached = SendAllAttachements(mail->attachments, reg, kept.get_dpr(), GetThreadCompno());
    whole = !mail->cut && attached == parts;
    // The whole message stands for every part that was cut or left out.
    if (!mail->rawFile.empty())
      whole = AttachNamedFileUuid(mail->rawFile, reg, kept.get_dpr(), GetThreadCompno(), kWholeMessageName, nullptr,
                                  nullptr, "");
  }
  DiscardIncomingEMail(mail);
  if (!whole) {
    // Stored, but not all of it: the original stays on the server.
    log3("Fetched mail " + mail->messageId + " was stored without all of its parts, left on the server");
    return false;
  }
  return true;
}

bool StoreBounceInMailRegister(const BounceMail& bounce) {
  FileDesc2* reg = MailRegisterNamed("MailVc");
  if (!reg) return false;
  record r(reg);
  RecordNew(r);
  SetMailField(r, "SerNr", std::to_string(NextSerialNumber(reg)));
  SetMailField(r, "SendFlag", "1");
  SetMailField(r, "Lifespan", "-1000");
  SetMailField(r, "Header", bounce.header.substr(0, 255));
  SetMailBody(r, bounce.math);
  int32_t date = 0, seconds = 0;
  local_now(&date, &seconds, time(nullptr));
  set_date_number(r, "TransDate", date);
  set_time_number(r, "TransTime", seconds, false);
  write_rows(r, bounce.rows);
  if (!RecordInsert(reg, r.get_dpr())) {
    log3("Failed to create e-mail back for mail queue record " + std::to_string(bounce.queueSerNr));
    return false;
  }
  return true;
}

bool mr_FindEmailAlias(const std::string& account, std::string* name, const std::string* address,
                       const std::string* sender, const std::string* subject, const std::string* header,
                       const std::string* body, bool* fullHeader, bool* keepOriginal) {
  *name = address ? *address : std::string();
  FileDesc2* reg = gdefsp ? NameToVc(gdefsp, "EmailAliasVc") : nullptr;
  if (!reg || !FieldNameDescC(reg, "Field")) return false;
  const std::string local = address ? address->substr(0, address->find('@')) : std::string();
  record rule(reg);
  RecordNew(rule);
  SetMailField(rule, "Pop3Serv", account);
  SetMailField(rule, "Priority", "-1");
  int32_t position = -1, positionRecid = -1;
  bool byPriority = true;
  for (bool first = true;; first = false) {
    bool more = byPriority && m4_LoopCKey(reg, "Priority", rule.get_dpr(), 0, true, &position, &positionRecid);
    if (!more && first) {
      // Without a key "Priority" the rules go in main-key order.
      byPriority = false;
      position = -1;
      RecordNew(rule);
      more = m4_LoopMain(reg, rule.get_dpr(), 0, true, &position, &positionRecid);
    } else if (!byPriority) {
      more = m4_LoopMain(reg, rule.get_dpr(), 0, true, &position, &positionRecid);
    }
    if (!more) break;
    const std::string field = lower_text(MailField(rule, "Field"));
    const std::string match = MailField(rule, "MatchText");
    bool hit = false;
    bool decided = false;
    if (field == "all") {
      hit = decided = true;
    } else if (address && (field == "recv" || field == "received:" || field == "to:" || field == "allfour")) {
      hit = lower_text(*address) == lower_text(match) || lower_text(local) == lower_text(match);
      decided = hit || field != "allfour";
    } else if (sender && field == "send") {
      hit = lower_text(*sender) == lower_text(match);
      decided = true;
    } else if (subject && field == "subj") {
      hit = found_in(*subject, match);
      decided = true;
    } else if (body && field == "body") {
      hit = found_in(*body, match);
      decided = true;
    }
    if (!decided && header) {
      // The field text names a place in the header; the pattern must
      // follow it.
      const std::string fieldText = MailField(rule, "Field");
      const int at = strpmatch(header->data(), int(header->size()), fieldText, false);
      hit = at >= 0 && strpmatch(header->data() + at, int(header->size()) - at, match, false) >= 0;
    }
    if (!hit) continue;
    *name = MailField(rule, "InternalName");
    if (MailFieldNumber(rule, "FullHeader") != 0) *fullHeader = true;
    if (MailFieldNumber(rule, "KeepOriginalAddress") != 0) *keepOriginal = true;
    return true;
  }
  return false;
}

void AddLineToMail(record& mail, const std::string& address, int* counter, int16_t rowType) {
  FileDesc2* reg = mail.get_fnr();
  if (!reg || !FileMatrix(reg) || address.empty()) return;
  row line(reg);
  const int n = mail.count_rows();
  for (int i = 0; i < n; i++) {
    mail.get_row(i, line);
    hstring code;
    line.get_string("AddrCode", code);
    if (str(code) == address) return;
  }
  line.clear(1);
  line.set_integer("RowTyp", rowType);
  line.set_string("AddrCode", hstring().copyc(address.c_str()));
  mail.add_row(line);
  (*counter)++;
}

bool InsertPOP3mail(ExtMessage* message) {
  FileDesc2* reg = MailRegisterNamed("MailVc");
  if (!reg) {
    log3("No mail register: mail " + message->messageId + " left on the server");
    DisposeHeader(1, message, true);
    return false;
  }
  DeliveryScope scope;
  record mail(reg);
  RecordNew(mail);
  int rows = 0;
  bool fullHeader = false, keepOriginal = false;
  const std::string& account = message->account;
  std::string name;
  // Senders: their rules only set the flags.
  for (const std::string& sender : message->senders) {
    mr_FindEmailAlias(account, &name, &sender, nullptr, nullptr, nullptr, nullptr, &fullHeader, &keepOriginal);
    AddLineToMail(mail, sender, &rows, 1);
  }
  const std::string* lastSender = message->senders.empty() ? nullptr : &message->senders.back();
  bool noMailbox = true;
  if (mr_FindEmailAlias(account, &name, nullptr, lastSender, &message->subject, nullptr, &message->body, &fullHeader,
                        &keepOriginal)) {
    AddLineToMail(mail, name, &rows, 0);
    noMailbox = false;
  }
  auto recipients = [&](const std::vector<std::string>& list, int16_t type) {
    for (const std::string& address : list) {
      const bool hit = mr_FindEmailAlias(account, &name, &address, nullptr, nullptr, nullptr, nullptr, &fullHeader,
                                         &keepOriginal);
      AddLineToMail(mail, name, &rows, type);
      if (keepOriginal) AddLineToMail(mail, address, &rows, type);
      if (hit) noMailbox = false;
    }
  };
  recipients(message->to, 0);
  recipients(message->others, 3);
  if (noMailbox) {
    if (mr_FindEmailAlias(account, &name, nullptr, nullptr, nullptr, &message->header, nullptr, &fullHeader,
                          &keepOriginal)) {
      AddLineToMail(mail, name, &rows, 0);
      noMailbox = false;
    } else {
      hstring postmaster;
      M4BlockGetText(GetThreadCompno() > 0 ? GetThreadCompno() : 1, "MailSettingsBlock", "Postmaster", postmaster);
      AddLineToMail(mail, str(postmaster), &rows, 0);
    }
  }
  const ExtMessage::Date& d = message->date;
  int32_t date = 0, seconds = 0;
  if (d.year > 0) {
    date = d.year * 10000 + d.month * 100 + d.day;
    seconds = d.hour * 3600 + d.minute * 60 + d.second;
  } else {
    local_now(&date, &seconds, time(nullptr));
  }
  set_date_number(mail, "TransDate", date);
  set_time_number(mail, "TransTime", seconds, false);
  SetMailField(mail, "Header", message->subject.substr(0, 255));
  SetMailField(mail, "MessageID", message->messageId.substr(0, 255));
  SetMailField(mail, "HtmlFlag", message->bodyKind == 1 ? "1" : "0");
  const bool withHeader = (fullHeader || noMailbox) && !message->header.empty();
  SetMailBody(mail, FetchedMailText(withHeader ? message->header + "\r\n" + message->body : message->body));
  SetMailField(mail, "SendFlag", "1");
  SetMailField(mail, "Lifespan", "-1000");
  call_procedure_with_mail("FilterIncomingEmail", mail);
  SetMailField(mail, "SerNr", std::to_string(NextSerialNumber(reg)));
  int32_t serial = MailFieldNumber(mail, "SerNr");
  if (!RecordInsert(reg, mail.get_dpr())) {
    // Left on the server: it is fetched again by a later session.
    log3("failed to store mail in InsertPOP3mail(), left on the server");
    DisposeHeader(1, message, true);
    return false;
  }
  gSetMailReadFlagHook(serial, 4);
  bool whole = !message->cut;
  if (!message->attachments.empty() || !message->rawFile.empty()) {
    record kept(reg);
    int32_t recid = -1;
    whole = false;
    if (ReadQueueImage(reg, serial, &kept, &recid)) {
      const int parts = int(message->attachments.size());
      whole = SendAllAttachements(message->attachments, reg, kept.get_dpr(), GetThreadCompno()) == parts &&
              !message->cut;
      // The whole message stands for every part that was cut or left out.
      if (!message->rawFile.empty())
        whole = AttachNamedFileUuid(message->rawFile, reg, kept.get_dpr(), GetThreadCompno(), kWholeMessageName,
                                    nullptr, nullptr, "");
    }
  }
  DisposeHeader(1, message, true);
  if (!whole) {
    log3("Fetched mail " + message->messageId + " was stored without all of its parts, left on the server");
    return false;
  }
  return true;
}

bool FindConferenceExtEmailAddr(const std::string& name, record* conf) {
  FileDesc2* reg = gdefsp ? NameToVc(gdefsp, "ConfVc") : nullptr;
  if (!reg || name.empty() || !FieldNameDescC(reg, "AddrName") || !FieldNameDescC(reg, "ExtEmailAddrs")) return false;
  *conf = record(reg);
  RecordNew(*conf);
  SetMailField(*conf, "AddrName", name);
  if (!m4_ReadFirstCKey(reg, "AddrName", conf->get_dpr(), 1, kIxExact) &&
      !m4_ReadFirstLPMain(reg, conf->get_dpr(), 1, kIxExact, nullptr, nullptr))
    return false;
  if (MailField(*conf, "AddrName") != name) return false;
  if (FieldNameDescC(reg, "ExtEmail") && MailFieldNumber(*conf, "ExtEmail") == 0) return false;
  return !MailField(*conf, "ExtEmailAddrs").empty();
}

std::string MailboxExternalAddress(const std::string& name, bool conferences) {
  if (name.empty()) return "";
  const int company = GetThreadCompno();
  std::string address;
  record user("UserVc");
  if (user.get_fnr() && FindMailboxUser(name, user)) address = MailField(user, "emailAddr");
  if (address.empty() && conferences) {
    record conf("ConfVc");
    if (FindConferenceExtEmailAddr(name, &conf)) address = MailField(conf, "ExtEmailAddrs");
  }
  SetThreadCompno(company);
  return address;
}

void LogWithAdminMail(int16_t messageNo, const std::string& text) {
  std::string subject = text;
  if (messageNo >= 1) subject = "Message " + std::to_string(messageNo) + (text.empty() ? "" : ": " + text);
  log3(subject);
  FileDesc2* reg = MailRegisterNamed("MailVc");
  if (!reg || !IsMainThread()) return;
  const int company = GetThreadCompno() > 0 ? GetThreadCompno() : 1;
  hstring from, postmaster;
  M4BlockGetText(company, "MailSettingsBlock", "FromSystem", from);
  M4BlockGetText(company, "MailSettingsBlock", "Postmaster", postmaster);
  record mail(reg);
  RecordNew(mail);
  SetMailField(mail, "SendFlag", "1");
  SetMailField(mail, "Lifespan", "-1000");
  SetMailField(mail, "Header", subject.substr(0, 255));
  int32_t date = 0, seconds = 0;
  local_now(&date, &seconds, time(nullptr));
  set_date_number(mail, "TransDate", date);
  set_time_number(mail, "TransTime", seconds, false);
  write_rows(mail, {{1, str(from)}, {0, str(postmaster)}});
  SetMailField(mail, "SerNr", std::to_string(NextSerialNumber(reg)));
  if (!RecordInsert(reg, mail.get_dpr())) log3("The admin mail could not be stored");
}
