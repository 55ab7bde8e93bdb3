// The least of the mail client that the mail threads call: the outgoing
// mail queue, the SMTP conversation, the POP3 fetch and the mail-queue
// register "EMailQueVc". The mail client completes these in place; until
// then the conversations report that sending and fetching are not built
// (a temporary failure, so no mail is lost) and the register is an
// in-memory table.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4thread.h"
#include "net/s4net.h"

typedef struct ssl_st SSL;

// The outcome of one SMTP step: failed, with the server's reply code.
struct smtpstatus {
  uint8_t failed = 0;
  uint16_t code = 0;
};

// One mail of the outgoing queue; serial is its "EMailQueVc" SerNr.
struct OutgoingMail {
  int32_t serial = 0;
  int32_t source = 0;
  std::string messageId;
  std::string text;
};

// The outgoing queue (its own mutex). The queue owns what it holds.
void QueueOutgoingMail(OutgoingMail* mail);      // at the tail
OutgoingMail* TakeOutgoingMail();                // the head; null when empty
void PutBackOutgoingMail(OutgoingMail* mail);    // at the head
int OutgoingMailCount();
void ClearOutgoingMail();

// SMTP over a connected kind-29 slot. False with status set on failure.
bool LogonAndAuthenticateToSMTP(socket_ref ref, const char* user, const char* password, void** handle,
                                smtpstatus* status);
bool Send3Email2(OutgoingMail* mail, const char* user, const char* password, socket_ref ref, void** handle,
                 smtpstatus* status);
void sendSMTPcommand(socket_ref ref, const char* command);

// POP3: reads and queues the account's mail; the number fetched.
int ReadPOP3mailNew(const char* code, const char* user, const char* password, int login_method, OS_SOCKET fd,
                    bool tls, SSL* session);

// A record of "EMailQueVc" (the fields the result handling uses).
struct EMailQueRecord {
  int32_t serNr = 0;
  int32_t retryCount = 0;
  int32_t retryDate = 0;   // yyyymmdd, local time
  int32_t retryTime = 0;   // seconds of the day
  uint8_t eMailSent = 0;
  std::string messageId;
  int32_t errorCode = -1;  // set by TreatSendError; -1 none
};
bool ReadEMailQueRecord(int32_t serial, EMailQueRecord* out);
// Saves against the previous image: false (nothing written) when the
// stored record no longer equals previous.
bool SaveEMailQueRecord(const EMailQueRecord& record, const EMailQueRecord& previous);
void PutEMailQueRecord(const EMailQueRecord& record);  // inserts or replaces
void ClearEMailQueRecords();

struct smtprc;
// Marks the queue record sent with the Message-ID.
void SetSentMail(const smtprc* result);
// A permanent failure of the mail.
void TreatSendError(int32_t serial, int code, void* handle);
