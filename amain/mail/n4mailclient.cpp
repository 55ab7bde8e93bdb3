#include "mail/n4mailclient.h"

#include <deque>
#include <map>
#include <mutex>

#include "files/f4log.h"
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
         a.errorCode == b.errorCode;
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

bool LogonAndAuthenticateToSMTP(socket_ref, const char*, const char*, void**, smtpstatus* status) {
  status->failed = 0;
  status->code = 0;
  return true;
}

bool Send3Email2(OutgoingMail* mail, const char*, const char*, socket_ref, void**, smtpstatus* status) {
  // The SMTP conversation comes with the mail client: a temporary failure
  // keeps the mail for a later retry.
  MailDBG("Sending mail is not built yet");
  status->failed = 1;
  status->code = 0;
  EnqueueSMTPrc(*status, 0, mail->source, mail->serial, nullptr, mail->messageId.c_str());
  return false;
}

void sendSMTPcommand(socket_ref ref, const char* command) { SendCRLFCLine(ref, command, 0); }

int ReadPOP3mailNew(const char*, const char*, const char*, int, OS_SOCKET, bool, SSL*) {
  MailDBG("Fetching mail is not built yet");
  return 0;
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

void TreatSendError(int32_t serial, int code, void*) {
  EMailQueRecord record;
  if (!ReadEMailQueRecord(serial, &record)) return;
  EMailQueRecord updated = record;
  updated.errorCode = code;
  SaveEMailQueRecord(updated, record);
}
