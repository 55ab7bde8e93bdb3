// The least of the mail client that the mail threads call: the outgoing
// mail queue, the SMTP conversation, the POP3 fetch and the mail-queue
// register "EMailQueVc". The mail client completes these in place; until
// then the conversations report that sending and fetching are not built
// (a temporary failure, so no mail is lost) and the register is an
// in-memory table.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/m4thread.h"
#include "net/s4net.h"

typedef struct ssl_st SSL;

// The outcome of an SMTP session so far: once failed is set every later
// command is skipped; code is the last failing reply (421: no answer).
struct smtpstatus {
  uint8_t failed = 0;
  uint16_t code = 0;
  uint8_t eightBitMime = 0;  // the session's server offers 8BITMIME
  uint8_t pipelining = 0;    // the session's server offers PIPELINING
  uint8_t lost = 0;          // a reply was not read whole, or TLS did not come up: no command may follow
};

// One file travelling with a mail (both directions).
struct MailAttachment {
  std::string path;        // the file (a temporary copy, deleted once sent)
  std::string name;        // "no name" when none was given
  std::string contentId;
  std::string contentId2;  // incoming mail only
};
void AddToAttachList(std::vector<MailAttachment>* list, const std::string& path, const char* name,
                     const char* contentId, const char* contentId2 = nullptr);

// One mail ready for sending; serial is its "EMailQueVc" SerNr.
struct SMTPMail {
  int32_t serial = 0;
  int32_t orgSerNr = 0;
  int32_t source = 0;  // 0 mail, 1 letter, 2 local mail
  uint16_t autoReply = 0;
  uint8_t html = 0;    // the attachment "body.html" is the HTML body
  std::string senderName, senderAddress;
  std::vector<std::string> to, cc, bcc;           // envelope: each gets RCPT TO
  std::vector<std::string> hdrTo, hdrCc, hdrBcc;  // shown in the header only
  std::string date;                               // Date header value
  std::string subject;
  std::string body;                               // UTF-8 text
  bool hasAttachList = false;
  std::vector<MailAttachment> attachments;
  std::string messageId;                          // set when composed
};
using OutgoingMail = SMTPMail;
void FreeSMTPMail(SMTPMail* mail);

// The outgoing queue (its own mutex). The queue owns what it holds.
void QueueOutgoingMail(OutgoingMail* mail);      // at the tail
OutgoingMail* TakeOutgoingMail();                // the head; null when empty
void PutBackOutgoingMail(OutgoingMail* mail);    // at the head
int OutgoingMailCount();
void ClearOutgoingMail();

// ---- The SMTP session (mail sender thread) ----

// Settings of the mail client (command line).
struct MailClientSettings {
  // Credentials (AUTH, POP3 PASS) may go over a plain connection to a
  // peer other than loopback.
  bool plainAuthAllowed = false;
  // A fetched message larger than this is left on the server.
  int64_t pop3MaxMessageBytes = int64_t(64) << 20;
};
MailClientSettings& MailSettings();

class MTMessageQueue;
// The queue the sending thread attached to its SMTP slot: replies are read
// from it, even those queued just before the peer closed.
void BindSMTPReplyQueue(socket_ref ref, MTMessageQueue* queue);

// Sends one command (format null: only reads a reply, the greeting) and
// reads its reply, possibly of several lines. expect < 0 accepts any code;
// expect2 < 0 means no second accepted code. The reply text is each
// line's text after the code and its separator, line ends included.
void sendSMTPcommand(socket_ref ref, int expect, int expect2, std::string& reply, smtpstatus* status,
                     std::string* transcript, const char* format, ...) __attribute__((format(printf, 7, 8)));
// One reply line: its code (the leading digits) and its text after the
// code and separator appended to text; true when another line follows
// (a "-" after the code).
bool SMTPReplyLine(const std::string& line, int* code, std::string* text);
// Authentication methods offered (1 CRAM-MD5, 2 PLAIN, 4 LOGIN) and
// STARTTLS, from the reply text of EHLO.
void ParseEHLO(const std::string& ehloText, int* authFlags, uint8_t* startTls);
// Whether a line of the EHLO reply text starts with the keyword.
bool EhloOffers(const std::string& ehloText, const char* keyword);
bool LogonAndAuthenticateToSMTP(socket_ref ref, const char* user, const char* password, std::string* transcript,
                                smtpstatus* status);
// "RCPT TO" for each envelope address (the part between "<" and the last
// ">" when it has them), accepted with 250 or 251.
void AddSMTPRcpts(const std::vector<std::string>& list, socket_ref ref, smtpstatus* status, std::string* transcript);
// One address header ("To:" or "Cc:"), folded after a comma once a line
// is longer than 80 characters.
void AddMailRcpts(const std::vector<std::string>& list, const char* label, socket_ref ref);
// True when the mail's first attachment is "invite.ics" and begins with
// "BEGIN:VCALENDAR".
bool TestICalendarEmail(const SMTPMail* mail);
// Sends one mail on a logged-on session and queues its result (taking the
// transcript). False when DATA was refused.
bool Send3Email2(SMTPMail* mail, const char* user, const char* password, socket_ref ref, std::string* transcript,
                 smtpstatus* status);
// The header-word form of a text (RFC 2047): plain up to the word that
// holds the first byte that needs encoding, then Q-encoded UTF-8 words of
// at most 75 characters each, holding whole characters, folded onto lines
// of their own. Plain text is cut to 255 bytes; encoded words are whole.
std::string encode_string(const unsigned char* text);
// True when the address may stand in an envelope command and a header:
// no control bytes, no brackets inside the bracket part.
bool SafeMailAddress(const std::string& address);
// The address between "<" and the last ">" when it has both, else all.
std::string EnvelopeAddress(const std::string& address);

// POP3: reads and queues the account's mail; the number fetched.
int ReadPOP3mailNew(const char* code, const char* user, const char* password, int login_method, OS_SOCKET fd,
                    bool tls, SSL* session);

// An address row of a mail record: type 1 From, 0 To, 3 Cc, 4 Bcc.
struct MailAddressRow {
  int16_t rowTyp = 0;
  std::string addrCode;
};

// A record of "EMailQueVc" (the fields the result handling uses).
struct EMailQueRecord {
  int32_t serNr = 0;
  int32_t retryCount = 0;
  int32_t retryDate = 0;   // yyyymmdd, local time
  int32_t retryTime = 0;   // seconds of the day
  uint8_t eMailSent = 0;   // 0 waiting, 1 sent, 3 failed for good
  std::string messageId;
  int32_t errorCode = -1;  // set by TreatSendError; -1 none
  std::string fileName;    // the source register: "MailVc", "LetVc", "LocalMailVc"
  std::string header;
  int32_t orgSerNr = 0;
  std::vector<MailAddressRow> rows;
  std::string body;        // the mail's text
  time_t queued = 0;       // queue date and time (0: now)
  uint8_t html = 0;
  uint16_t autoReply = 0;
};
bool ReadEMailQueRecord(int32_t serial, EMailQueRecord* out);
// Saves against the previous image: false (nothing written) when the
// stored record no longer equals previous.
bool SaveEMailQueRecord(const EMailQueRecord& record, const EMailQueRecord& previous);
void PutEMailQueRecord(const EMailQueRecord& record);  // inserts or replaces
void ClearEMailQueRecords();

// The idle pass: hands every due waiting record ("EMailSent" 0, retry time
// passed) to the sender as an SMTPMail and marks it 2, within a budget of
// 270 ms. A record without an external recipient fails with 1463. False
// when re-entered or nothing was handed over.
bool SendEMail3();
// Builds the SMTPMail of a queue record (sender, the envelope lists, the
// subject cut to 255 bytes, the Date text of the queue time, the body and
// flags; the attachment list is taken over) and puts it on the outgoing
// list. Always true.
// hdrTo and hdrCc are shown in the header only.
bool Send3Email(const EMailQueRecord& record, const std::string& name, const std::string& address,
                const std::vector<std::string>& to, const std::vector<std::string>& cc,
                const std::vector<std::string>& bcc, const std::vector<std::string>& hdrTo,
                const std::vector<std::string>& hdrCc, std::vector<MailAttachment>* attachments);
// The files linked to a queue record (set by the layer that keeps
// attachments; the defaults: none, all uploaded).
struct MailFileHooks {
  // False while an attachment of the queue record is still uploading.
  bool (*filesFullyUploaded)(int32_t queueSerial) = nullptr;
  // Appends a temporary copy of each attachment of the queue record.
  void (*downloadFiles)(int32_t queueSerial, std::vector<MailAttachment>* list) = nullptr;
};
extern MailFileHooks gMailFileHooks;
// The Date header text: "Tue, 5 Jan 2027 09:03:04 +0200" (local offset).
std::string MailDateText(time_t when);

struct smtprc;
// Marks the queue record sent with the Message-ID.
void SetSentMail(const smtprc* result);

// A bounce: the internal mail telling the people concerned that a mail
// could not be sent, with the reason and the SMTP transcript.
struct BounceMail {
  int32_t queueSerNr = 0;
  std::string sourceRegister;  // of the mail that failed
  int32_t orgSerNr = 0;
  std::string header;
  std::string math;            // the body
  std::vector<MailAddressRow> rows;
};
// Where bounces are stored (the mail register); the default keeps them in
// memory (BounceMails) and logs the header. Returns false when not stored.
extern bool (*gStoreBounceMail)(const BounceMail& bounce);
std::vector<BounceMail> BounceMails();
void ClearBounceMails();
// The postmaster's mailbox code, sender of bounces.
void SetMailPostmaster(const std::string& code);

// A permanent failure of the mail: the queue record is marked failed
// ("EMailSent" 3) and a bounce carrying the transcript is stored. messageNo
// above 0 adds its reason line (1463: no recipient left).
void TreatSendError(int32_t serial, int messageNo, const std::string& transcript);
