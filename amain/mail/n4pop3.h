// The POP3 session of the current reader: login (APOP, USER/PASS, CAPA
// probing), STAT, RETR of each message into a spool file, parsing into an
// incoming mail, and the incoming-mail queue that hands each mail to the
// main thread and deletes it on the server only after it was inserted.
//
// Threads: the session runs on the mail fetcher thread (or the caller's,
// with direct insertion); insertion runs on the main thread (dequeue1)
// under the queue's mutex; DELE and NOOP are sent by the session only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mail/n4mailclient.h"
#include "net/s4net.h"

typedef struct ssl_st SSL;
struct ExtMessage;

// One fetched mail turned into the values of a mail record.
struct incoming_email {
  int32_t index = 0;  // the message number less one
  std::string accountCode;
  std::string messageId, subject, date;
  std::vector<std::string> from, to, cc;
  std::string body;  // the plain text, in bodyCharset
  std::string bodyCharset;  // empty: ISO-8859-1
  bool html = false;  // the attachment "body.html" is the HTML body
  std::vector<MailAttachment> attachments;  // part files in "tmp"
  bool autoSubmitted = false;
  // Something of the message was left out of the fields and part files
  // above (a parse bound, a part that could not be kept, a body over what
  // a record shows): the whole message is then kept in rawFile, a part
  // file attached to the mail record as "message.eml". A cut mail without
  // it is never stored (it stays on the server).
  bool cut = false;
  std::string rawFile;
  // The older reader's mail (then the fields above but index and
  // messageId are unused): delivered through the alias rules.
  std::shared_ptr<ExtMessage> old;
};
// Deletes the part files of a mail that was not stored.
void DiscardIncomingEMail(incoming_email* mail);

// Inserts one mail (main thread; the scripts decide where it goes): true
// when it was stored. The default finds no insertion and stores nothing,
// so the mail stays on the server.
extern bool (*gInsertIncomingEMail)(incoming_email* mail);

// One POP3 connection (plain descriptor or TLS session).
struct Pop3Conn {
  OS_SOCKET fd = -1;
  SSL* ssl = nullptr;
  std::string buffered;
  bool failed = false;
};

// The queue of one session between the fetcher and the main thread.
struct email_queue {
  std::mutex mutex;
  std::vector<incoming_email*> waiting;  // oldest first
  std::vector<int32_t> done;             // inserted: to delete, newest last
  int32_t count = 0;                     // received, not yet deleted nor dropped
};

// Main thread idle step: inserts at most one waiting mail of each queue.
void dequeue1();
bool dequeue_one_queue(email_queue* queue);
// Deletes what was inserted; with wait, returns once the count is 0.
void del_some_pop3(bool wait, Pop3Conn& conn, email_queue* queue);
// The end of a session: the last deletions, the queue handed over (unless
// direct), mails never inserted discarded (they stay on the server), QUIT.
void EndPop3Session(Pop3Conn& conn, email_queue* queue, bool direct);

// Queues one fetched mail for the main thread (the queue takes it over),
// then deletes on the server, without waiting, what the main thread has
// finished.
void pop3enqueue(incoming_email* mail, int32_t index, Pop3Conn& conn, email_queue* queue);
// Adds the queue to the ones dequeue1 serves (or takes it away).
void RegisterEmailQueue(email_queue* queue, bool on);

// Reads what is there (waiting at most wait_ms): bytes appended, 0 none
// yet, -1 the connection ended or failed.
int Pop3ReadSome(Pop3Conn& conn, std::string& into, int wait_ms);
// One line with its CR LF ("" on failure); at most limit bytes.
std::string Pop3ReadLine(Pop3Conn& conn, int limit, int wait_seconds);
bool Pop3SendLine(Pop3Conn& conn, const std::string& line);
// 0 when logged in. mode: 1 APOP, -1 probe with CAPA, else USER/PASS.
int POP3Login(const char* user, const char* password, int mode, Pop3Conn& conn);
// Logs in and asks STAT: the count and total size of the waiting mails.
// False when the login, the request or its answer fails.
bool Pop3OpenMailbox(const char* user, const char* password, int mode, Pop3Conn& conn, int* count, int* bytes);
// The unique id the server gives for message n (UIDL n); "" when it gives
// none (the connection failed when no answer came).
std::string Pop3UniqueId(Pop3Conn& conn, int n);
// Whether message n is one of the account's mails (code and user) that
// were read and could not be stored whole, remembered for the program's
// run by their unique ids: such a mail is not read again. Asks the server
// only when the account has any.
bool Pop3KnownUnstorable(const char* code, const char* user, Pop3Conn& conn, int n);
// Remembers message n (mail id: its Message-ID, for the log) as read and not
// storable whole, logged; without a unique id from the server it cannot be
// told apart and is read again in the next round (logged too).
void Pop3RememberUnstorable(const char* code, const char* user, Pop3Conn& conn, int n, const std::string& id);
// Sends RETR n and reads its status line (at most limit bytes) into
// *status: 1 "+OK" (the message follows), 0 refused, -1 not sent.
int Pop3Retrieve(Pop3Conn& conn, int n, int limit, std::string* status);
// A new part file in "tmp" entered in the list under the display name
// (with the content id): its path, and *fd open for writing; "" (logged)
// when no file could be made after 1,000 names.
std::string OpenAttachmentFile(const std::string& name, std::vector<MailAttachment>* list, int* fd,
                               const std::string& contentId = "");

// Line readers on a plain descriptor (each byte waited for at most 30 s)
// or a TLS session: bytes up to and with CR LF, then a zero byte. The
// byte count, -1 when size bytes came without CR LF; a read failure ends
// the line with what came (0 when nothing did).
int ReadTCPline(OS_SOCKET fd, char* buffer, int size);
int ReadSSLline(SSL* ssl, char* buffer, int size, OS_SOCKET fd);
// The same into a length-byte string of at most 255 bytes: false (and an
// empty string) when the line did not fit.
bool ReadTCPPline(OS_SOCKET fd, unsigned char* text);
bool ReadSSLPline(SSL* ssl, unsigned char* text, OS_SOCKET fd);

// Parses a spooled message into a mail ("tmp" holds its part files); a
// mail that was cut keeps the whole message in its rawFile.
bool ParseIncomingEMail(const std::string& raw, incoming_email* mail);
// Whether the mail can be stored whole: nothing was cut, or the whole
// message is kept beside it (logged when not).
bool IncomingMailStorableWhole(const incoming_email* mail);
// The display name of the whole message kept beside a cut mail.
constexpr const char* kWholeMessageName = "message.eml";
// The whole message in a part file of its own in "tmp": its path, "" (logged)
// when it is over what a record's attachment takes or cannot be written.
std::string KeepWholeMessageFile(const std::string& raw, const std::string& messageId);
// A message as POP3 sends it (lines starting with "." doubled) as it was
// written.
std::string Pop3Unstuff(const std::string& wire);
// Parses the raw mail and delivers it at once on the calling thread
// through the scripts (InsertIncomingEMail); true when it was stored.
bool ReceiveEmailInArea(const std::string& raw);
// Reads the file as a mail and releases the result: nothing is stored
// (its part files are removed). False when the file cannot be read.
bool TestMailParse(const std::string& path);
// One session on an open connection: messages newest first, at most the
// session limit; the number of messages left on the server unread.
int ReadPOP3Session(const char* code, const char* user, const char* password, int mode, Pop3Conn& conn,
                    bool direct);
