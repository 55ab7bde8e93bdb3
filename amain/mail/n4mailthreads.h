// The mail threads: one "mail fetcher" polling every open POP3 account in
// turn, one "mail sender" emptying the outgoing queue over SMTP (the same
// sending routine serves a manual send on the main thread), and the SMTP
// result queue the main thread's idle tasks work off (DequeueSMTPrc):
// sent mails are marked, temporary failures retried after growing delays,
// permanent ones (5xx, or after 34 retries) treated as errors.
//
// Thread life: started once per run (StartEmailFetchers); each ends within
// a second of a quit (gbasep->quitState, restartRequest, or StopMailThreads),
// since every wait is cut into one-second steps.
//
// Locks: the send mutex (one SMTP round at a time in the process) is taken
// before the outgoing-queue mutex, the result-queue mutex and the server
// mutex, and is held for a whole round.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4thread.h"
#include "mail/n4mailclient.h"
#include "net/s4net.h"

// The SMTP server of a sender, from "EmailBlock".
struct SMTPSvr {
  uint16_t port = 25;
  uint16_t background = 0;  // 1 the sender thread, 0 a manual send
  std::string host;
  char user[256] = {0};
  char password[256] = {0};  // secret: never logged
  uint8_t tls = 0;
};

// One result of a send, queued for the main thread.
struct smtprc {
  smtprc* next = nullptr;
  std::string transcript;  // the SMTP dialogue of the mail, credentials masked
  int32_t serial = 0;      // "EMailQueVc" SerNr
  smtpstatus status;
  char messageId[259] = {0};
  int32_t source = 0;
  int32_t n = 0;
};

// One POP3 account of the fetcher (from "Pop3ServVc").
struct Pop3Account {
  std::string host;
  int port = 110;
  int interval_s = 300;
  std::string code, user, password;
  int loginMethod = 0;
  bool tls = false;
};

// Retry delay in minutes by "RetryCount" before it is increased (0..33).
int MailRetryDelayMinutes(int retry_count);

// The open accounts of "Pop3ServVc" ("Code", "IPaddr", "User", "Passw",
// "Port", "LoginMode", "TLS"; "Closed" or an empty user or password skips
// one; a password read blank is the one handed at the start, if any), read
// in company 1.
std::vector<Pop3Account> ReadPop3Accounts();
void StartEmailFetchers(int gateway_only);
// The mail logins a server hands the mail gateway it starts, as lines of
// the gateway's secrets ("smtppassword=", "pop3password=" with the
// account's code; texts as hex digits): the SMTP password and the
// password of every account ReadPop3Accounts finds, as stored here.
// Clients read these passwords blank (records/m4blocksecrets.h,
// users/u4userimage.h); in the gateway ReadSMTPSettings and
// ReadPop3Accounts take the handed ones for them.
std::string GatewayMailLoginsText();
// One line of the secrets: true when it is one of the mail logins above
// (kept; a malformed value is ignored), false for any other name.
bool TakeGatewayMailLogin(const std::string& name, const std::string& value);
// The SMTP server of the settings, "EmailBlock": "ServerIP" a host, or a
// host and ":port"; the port field ("SMTPPort", in older definitions
// "Port") when above 0 is the port, else the one in "ServerIP", else 25;
// "User" and "Password" the login (none when "User" is empty; a password
// read blank is the one handed at the start, if any); "SMTPSSL"
// not 0 speaks TLS from the start (verified as all outgoing TLS). False
// when no server is set.
bool ReadSMTPSettings(SMTPSvr* server);
// Whether the mail threads run (the idle pass hands mails over only then).
bool MailSenderRunning();
// Ends both threads (waits at most ms); true when they ended.
bool StopMailThreads(int ms);
// Starts the threads with the given accounts and server (start-up and
// tests). The accounts are copied.
void StartMailThreads(const Pop3Account* accounts, int count, const SMTPSvr& server);

// One SMTP round: false when the queue ran empty or a manual send could
// not connect; true otherwise.
bool SendTheEmail(SMTPSvr* server);
bool ManualSendTheEmail();
void GetFallBackSMTPDetails(std::string& host, int16_t& port);
// Takes the transcript (the caller's is left empty). n: a permanent
// error number of the mail (0 none).
void EnqueueSMTPrc(smtpstatus status, int32_t n, int32_t source, int32_t serial, std::string* transcript,
                   const char* message_id);
// Main thread, each idle round: handles every queued result.
void DequeueSMTPrc();
// One account fetched on the calling thread (the reader of the run: the
// older one when "EnOldMail" switched it on); with direct each mail is
// delivered on the calling thread, otherwise through the main thread's
// queue. The number of mails left on the server unread.
int StartGetEmailThread(const Pop3Account& account);
int FetchPop3Account(const Pop3Account& account, bool direct);
// Fetches every open account of "Pop3ServVc" once on the calling thread,
// delivering each mail at once (company 1 for the time of it).
int GetAllEmailMail();
void Do_GetEmail();

// Mail debug lines (MailDBG(text) is the socket layer's, net/s4net.h).
bool MailDebugOn();
void MailDBG(const char* text, int64_t n);
