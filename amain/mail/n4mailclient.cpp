#include "mail/n4mailclient.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>
#include <map>
#include <mutex>

#include "files/f4log.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "mail/n4mailrecord.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "mail/n4mailthreads.h"
#include "net/s4send.h"
#include "net/s4socket.h"

namespace {

std::mutex g_out_mutex;
// Never destroyed: the mail threads may still use them while the process ends.
std::deque<OutgoingMail*>& g_out = *new std::deque<OutgoingMail*>;  // GUARDED_BY(g_out_mutex)

std::mutex g_register_mutex;
std::map<int32_t, EMailQueRecord>& g_register = *new std::map<int32_t, EMailQueRecord>;  // GUARDED_BY(g_register_mutex)

bool same(const EMailQueRecord& a, const EMailQueRecord& b) {
  return a.serNr == b.serNr && a.retryCount == b.retryCount && a.retryDate == b.retryDate &&
         a.retryTime == b.retryTime && a.eMailSent == b.eMailSent && a.messageId == b.messageId &&
         a.errorCode == b.errorCode && a.fileName == b.fileName && a.header == b.header &&
         a.orgSerNr == b.orgSerNr && a.rows.size() == b.rows.size();
}

std::mutex g_bounce_mutex;
std::vector<BounceMail>& g_bounces = *new std::vector<BounceMail>;  // GUARDED_BY(g_bounce_mutex)
std::string& g_postmaster = *new std::string;                        // GUARDED_BY(g_bounce_mutex)

// Into the mail register when the database has one, else kept in memory.
bool keep_bounce(const BounceMail& bounce) {
  if (StoreBounceInMailRegister(bounce)) return true;
  LogText(hstring().copyc(("Mail could not be sent: " + bounce.header).c_str()), kVerbSilent, nullptr);
  std::lock_guard<std::mutex> lock(g_bounce_mutex);
  g_bounces.push_back(bounce);
  return true;
}

}  // namespace

void QueueOutgoingMail(OutgoingMail* mail) {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  g_out.push_back(mail);
}

OutgoingMail* TakeOutgoingMail() {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  if (g_out.empty()) return nullptr;
  OutgoingMail* mail = g_out.front();
  g_out.pop_front();
  return mail;
}

void PutBackOutgoingMail(OutgoingMail* mail) {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  g_out.push_front(mail);
}

int OutgoingMailCount() {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  return int(g_out.size());
}

void ClearOutgoingMail() {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  for (OutgoingMail* mail : g_out) delete mail;
  g_out.clear();
}

bool ReadEMailQueRecord(int32_t serial, EMailQueRecord* out) {
  if (FileDesc2* reg = MailQueueRegister()) {
    record r;
    int32_t recid = -1;
    if (!ReadQueueImage(reg, serial, &r, &recid)) return false;
    QueueFromImage(r, out);
    return true;
  }
  std::lock_guard<std::mutex> lock(g_register_mutex);
  auto it = g_register.find(serial);
  if (it == g_register.end()) return false;
  *out = it->second;
  return true;
}

bool SaveEMailQueRecord(const EMailQueRecord& record_, const EMailQueRecord& previous) {
  if (FileDesc2* reg = MailQueueRegister()) {
    record stored;
    int32_t recid = -1;
    if (!ReadQueueImage(reg, previous.serNr, &stored, &recid)) return false;
    EMailQueRecord now;
    QueueFromImage(stored, &now);
    if (!same(now, previous)) return false;
    record updated(stored);
    QueueToImage(record_, &updated, false);
    return RecordUpdate(reg, stored.get_dpr(), updated.get_dpr(), recid);
  }
  std::lock_guard<std::mutex> lock(g_register_mutex);
  auto it = g_register.find(previous.serNr);
  if (it == g_register.end() || !same(it->second, previous)) return false;
  it->second = record_;
  return true;
}

void PutEMailQueRecord(const EMailQueRecord& record_) {
  if (FileDesc2* reg = MailQueueRegister()) {
    record stored;
    int32_t recid = -1;
    if (ReadQueueImage(reg, record_.serNr, &stored, &recid)) {
      record updated(stored);
      QueueToImage(record_, &updated, true);
      RecordUpdate(reg, stored.get_dpr(), updated.get_dpr(), recid);
    } else {
      record fresh(reg);
      RecordNew(fresh);
      QueueToImage(record_, &fresh, true);
      if (!RecordInsert(reg, fresh.get_dpr()))
        LogText(hstring().copyc("Mail queue record not stored ").catlong(record_.serNr), kVerbSilent, nullptr);
    }
    return;
  }
  std::lock_guard<std::mutex> lock(g_register_mutex);
  g_register[record_.serNr] = record_;
}

void ClearEMailQueRecords() {
  std::lock_guard<std::mutex> lock(g_register_mutex);
  g_register.clear();
}

void SetSentMail(const smtprc* result) {
  EMailQueRecord record;
  if (!ReadEMailQueRecord(result->serial, &record)) return;
  if (record.eMailSent != 2) {
    // Only a record handed to the sender is marked sent.
    LogText(hstring().copyc("Updating wrong E-Mail Queue record with Sent Flag ").catlong(result->serial),
            kVerbSilent, nullptr);
    return;
  }
  EMailQueRecord updated = record;
  updated.eMailSent = 1;
  updated.messageId = result->messageId;
  SaveEMailQueRecord(updated, record);
}

bool (*gStoreBounceMail)(const BounceMail& bounce) = keep_bounce;

std::string MailDateText(time_t when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm local {};
  localtime_r(&when, &local);
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  const int year = local.tm_year + 1900;
  if (year < 0 || year > 9999 || offset / 60 > 99) {
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                  local.tm_mday, kMonths[local.tm_mon], year, local.tm_hour, local.tm_min, local.tm_sec, sign,
                  offset / 60, offset % 60);
    return text;
  }
  // Every mail handed to the sender is dated: written digit by digit.
  char text[40];
  char* w = text;
  auto two = [&w](long value) {
    *w++ = char('0' + value / 10);
    *w++ = char('0' + value % 10);
  };
  std::memcpy(w, kDays[local.tm_wday], 3);
  w += 3;
  *w++ = ',';
  *w++ = ' ';
  if (local.tm_mday >= 10) *w++ = char('0' + local.tm_mday / 10);
  *w++ = char('0' + local.tm_mday % 10);
  *w++ = ' ';
  std::memcpy(w, kMonths[local.tm_mon], 3);
  w += 3;
  *w++ = ' ';
  two(year / 100);
  two(year % 100);
  *w++ = ' ';
  two(local.tm_hour);
  *w++ = ':';
  two(local.tm_min);
  *w++ = ':';
  two(local.tm_sec);
  *w++ = ' ';
  *w++ = sign;
  two(offset / 60);
  two(offset % 60);
  return std::string(text, size_t(w - text));
}

namespace {

std::atomic<bool> g_pass_running{false};

bool due(const EMailQueRecord& record, time_t now) {
  if (record.retryDate == 0) return true;
  struct tm local {};
  local.tm_year = record.retryDate / 10000 - 1900;
  local.tm_mon = record.retryDate / 100 % 100 - 1;
  local.tm_mday = record.retryDate % 100;
  local.tm_hour = record.retryTime / 3600;
  local.tm_min = record.retryTime / 60 % 60;
  local.tm_sec = record.retryTime % 60;
  local.tm_isdst = -1;
  return mktime(&local) < now;
}

std::string trimmed(const std::string& text) {
  size_t a = text.find_first_not_of(" \t");
  size_t b = text.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

}  // namespace

MailFileHooks gMailFileHooks;

bool Send3Email(const EMailQueRecord& record, const std::string& name, const std::string& address,
                const std::vector<std::string>& to, const std::vector<std::string>& cc,
                const std::vector<std::string>& bcc, const std::vector<std::string>& hdrTo,
                const std::vector<std::string>& hdrCc, std::vector<MailAttachment>* attachments) {
  auto* mail = new SMTPMail;
  mail->hdrTo = hdrTo;
  mail->hdrCc = hdrCc;
  mail->senderName = name;
  mail->senderAddress = address;
  mail->to = to;
  mail->cc = cc;
  mail->bcc = bcc;
  mail->subject = record.header.substr(0, 255);
  mail->date = MailDateText(record.queued ? record.queued : time(nullptr));
  mail->body = record.body;
  mail->orgSerNr = record.orgSerNr;
  mail->serial = record.serNr;
  mail->html = record.html;
  mail->autoReply = record.autoReply;
  mail->source = record.fileName == "LetVc" ? 1 : record.fileName == "LocalMailVc" ? 2 : 0;
  if (attachments && !attachments->empty()) {
    mail->attachments.swap(*attachments);
    mail->hasAttachList = true;
  }
  QueueOutgoingMail(mail);
  return true;
}

bool SendEMail3() {
  if (g_pass_running.exchange(true)) return false;
  int64_t start = NetNowMs();
  bool handed = false;
  std::vector<EMailQueRecord> waiting;
  if (FileDesc2* reg = MailQueueRegister()) {
    record r(reg);
    int32_t position = -1, positionRecid = -1;
    while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid)) {
      EMailQueRecord one;
      QueueFromImage(r, &one);
      if (one.eMailSent == 0) waiting.push_back(one);
    }
  } else {
    std::lock_guard<std::mutex> lock(g_register_mutex);
    for (const auto& [serial, record] : g_register)
      if (record.eMailSent == 0) waiting.push_back(record);
  }
  time_t now = time(nullptr);
  for (const EMailQueRecord& record : waiting) {
    if (NetNowMs() - start > 270) break;
    if (!due(record, now)) continue;
    // A mail waits while its files are still on their way up.
    if (gMailFileHooks.filesFullyUploaded && !gMailFileHooks.filesFullyUploaded(record.serNr)) continue;
    std::string name, address;
    for (const MailAddressRow& row : record.rows) {
      if (row.rowTyp != 1) continue;
      size_t open = row.addrCode.find('<'), close = row.addrCode.rfind('>');
      if (open != std::string::npos && close != std::string::npos && open < close &&
          row.addrCode.find('@', open) < close) {
        name = trimmed(row.addrCode.substr(0, open));
        address = row.addrCode.substr(open + 1, close - open - 1);
      } else {
        // A mailbox user's or a conference's own address.
        name = row.addrCode;
        address = MailboxExternalAddress(row.addrCode, true);
        if (address.empty() && row.addrCode.find('@') != std::string::npos) address = row.addrCode;
      }
      break;
    }
    std::vector<std::string> to, cc, bcc, hdrTo, hdrCc, hdrBcc;
    for (const MailAddressRow& row : record.rows) {
      if (row.rowTyp != 0 && row.rowTyp != 3 && row.rowTyp != 4) continue;
      if (row.addrCode.find('@') != std::string::npos) {
        (row.rowTyp == 0 ? to : row.rowTyp == 3 ? cc : bcc).push_back(row.addrCode);
        continue;
      }
      // An internal mailbox with an address of its own is shown only.
      const std::string user = MailboxExternalAddress(row.addrCode, false);
      if (!user.empty()) (row.rowTyp == 0 ? hdrTo : row.rowTyp == 3 ? hdrCc : hdrBcc).push_back(user);
    }
    if (to.empty() && cc.empty() && bcc.empty()) {
      TreatSendError(record.serNr, 1463, std::string());
      g_pass_running = false;
      return false;
    }
    EMailQueRecord updated = record;
    updated.header = record.header.substr(0, 255);
    updated.eMailSent = 2;
    if (!SaveEMailQueRecord(updated, record)) continue;  // changed meanwhile: the next pass sees it again
    std::vector<MailAttachment> files;
    if (gMailFileHooks.downloadFiles) gMailFileHooks.downloadFiles(record.serNr, &files);
    Send3Email(updated, name, address, to, cc, bcc, hdrTo, hdrCc, &files);
    // Message 1661 with the sender's name, as a system line.
    const std::string shown = name.substr(0, 254);
    unsigned char sender[256];
    sender[0] = uint8_t(shown.size());
    std::memcpy(sender + 1, shown.data(), shown.size());
    LogTextSystem(1661, sender, kVerbSilent);
    handed = true;
  }
  g_pass_running = false;
  return handed;
}

std::vector<BounceMail> BounceMails() {
  std::lock_guard<std::mutex> lock(g_bounce_mutex);
  return g_bounces;
}

void ClearBounceMails() {
  std::lock_guard<std::mutex> lock(g_bounce_mutex);
  g_bounces.clear();
}

void SetMailPostmaster(const std::string& code) {
  std::lock_guard<std::mutex> lock(g_bounce_mutex);
  g_postmaster = code;
}

void TreatSendError(int32_t serial, int messageNo, const std::string& transcript) {
  EMailQueRecord record;
  if (!ReadEMailQueRecord(serial, &record)) {
    LogText(hstring().copyc("Reat send error on non existing mail queue record ").catlong(serial), kVerbSilent,
            nullptr);
    return;
  }
  EMailQueRecord updated = record;
  updated.eMailSent = 3;
  updated.errorCode = messageNo;
  SaveEMailQueRecord(updated, record);

  BounceMail bounce;
  bounce.queueSerNr = serial;
  bounce.sourceRegister = record.fileName;
  bounce.orgSerNr = record.orgSerNr;
  bounce.header = "Mail could not be sent: \"" + record.header + "\"";
  bounce.math = "The mail below could not be delivered. The server's dialogue follows.\r";
  if (messageNo == 1463) bounce.math += "The mail has no recipient that may be written in a mail.\r";
  else if (messageNo > 0) bounce.math += "Error " + std::to_string(messageNo) + "\r";
  bounce.math += "\r";
  bounce.math += transcript;
  {
    std::lock_guard<std::mutex> lock(g_bounce_mutex);
    std::string postmaster = g_postmaster;
    if (postmaster.empty() && MailQueueRegister()) {
      hstring value;
      M4BlockGetText(GetThreadCompno() > 0 ? GetThreadCompno() : 1, "MailSettingsBlock", "Postmaster", value);
      if (value.length() > 0) postmaster.assign(value.data(), size_t(value.length()));
    }
    bounce.rows.push_back({1, postmaster});
  }
  for (const MailAddressRow& row : record.rows) {
    // External addresses have no mailbox here: only internal ones are told.
    if (row.addrCode.empty() || row.addrCode.find('@') != std::string::npos) continue;
    bounce.rows.push_back({int16_t(row.rowTyp == 1 ? 0 : row.rowTyp), row.addrCode});
  }
  if (record.fileName != "MailVc" && record.fileName != "LetVc" && record.fileName != "LocalMailVc") {
    LogText(hstring().copyc(("Failed to create e-mail back, unknown source register " + record.fileName).c_str()),
            kVerbSilent, nullptr);
    return;
  }
  // With the registers, the bounce belongs to an original that exists.
  if (FileDesc2* source = MailQueueRegister() ? MailRegisterNamed(record.fileName.c_str()) : nullptr) {
    ::record original;
    int32_t recid = -1;
    if (!ReadQueueImage(source, record.orgSerNr, &original, &recid)) {
      const char* what = record.fileName == "MailVc" ? "mail" : record.fileName == "LetVc" ? "customer letter"
                                                                                             : "local mail";
      LogText(hstring().copyc(("Failed to create e-mail back, no original " + std::string(what) + " record ").c_str())
                  .catlong(record.orgSerNr),
              kVerbSilent, nullptr);
      return;
    }
  }
  gStoreBounceMail(bounce);
}
