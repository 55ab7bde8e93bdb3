#include "mail/n4mailclient.h"

#include <deque>
#include <map>
#include <mutex>

#include "files/f4log.h"
#include "base/hstring.h"
#include "mail/n4mailthreads.h"
#include "net/s4send.h"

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

bool keep_bounce(const BounceMail& bounce) {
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
  std::lock_guard<std::mutex> lock(g_register_mutex);
  auto it = g_register.find(serial);
  if (it == g_register.end()) return false;
  *out = it->second;
  return true;
}

bool SaveEMailQueRecord(const EMailQueRecord& record, const EMailQueRecord& previous) {
  std::lock_guard<std::mutex> lock(g_register_mutex);
  auto it = g_register.find(previous.serNr);
  if (it == g_register.end() || !same(it->second, previous)) return false;
  it->second = record;
  return true;
}

void PutEMailQueRecord(const EMailQueRecord& record) {
  std::lock_guard<std::mutex> lock(g_register_mutex);
  g_register[record.serNr] = record;
}

void ClearEMailQueRecords() {
  std::lock_guard<std::mutex> lock(g_register_mutex);
  g_register.clear();
}

void SetSentMail(const smtprc* result) {
  EMailQueRecord record;
  if (!ReadEMailQueRecord(result->serial, &record)) return;
  EMailQueRecord updated = record;
  updated.eMailSent = 1;
  updated.messageId = result->messageId;
  SaveEMailQueRecord(updated, record);
}

bool (*gStoreBounceMail)(const BounceMail& bounce) = keep_bounce;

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
    bounce.rows.push_back({1, g_postmaster});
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
  gStoreBounceMail(bounce);
}
