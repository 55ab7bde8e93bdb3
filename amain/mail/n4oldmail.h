// The older POP3 mail reader (switched on for the whole run by the marker
// file "EnOldMail"): it reads each message line by line from a plain
// connection, follows the MIME structure itself with a stack of part
// entries, decodes Base64, quoted-printable and uuencoded data, keeps the
// stored parts as files in "tmp", and delivers the mail through the alias
// rules of "EmailAliasVc" as a "MailVc" record whose address rows name the
// receiving mailboxes.
//
// Threads: the session runs on the mail fetcher thread (or the caller's,
// with direct delivery); delivery (InsertPOP3mail) uses the database and
// the scripts and runs on the main thread through the incoming-mail queue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mail/n4mailclient.h"

struct Pop3Conn;
class record;

// One decoded mail (entry 0 of the reader), or one MIME part while it is
// read (entries 1..9).
struct ExtMessage {
  std::string header;  // the full header text
  struct Date {
    int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int32_t zone = 0;  // hhmm, signed
  } date;
  std::vector<std::string> senders, to, others;
  std::string subject;    // decoded, at most 255 bytes
  std::string messageId;  // at most 255 bytes
  int32_t bodyKind = -1;  // -1 none, 1 HTML, 2 plain text, 3 rich text or message
  std::string body;
  std::vector<MailAttachment> attachments;
  std::string account;  // the incoming account's code
  // Something of the message was left out (a part the reader drops or
  // could not keep, one nested too deep, an HTML file over its cap): the
  // whole message is then kept in rawFile (attached as "message.eml"); a
  // cut mail without it is never stored.
  bool cut = false;
  std::string rawFile;

  // The part's own headers (its Content-Type is the reader's).
  std::string disposition;  // lower case; empty when unset
  Date created, modified, readDate;
  std::string fileName;  // of the disposition
  std::string encoding;  // lower case; empty when unset
  int64_t contentLength = 0;
  uint32_t hostAddress = 0;
  uint16_t hostPort = 0;
  int mimeMajor = 0, mimeMinor = 0;

  // The reader's state of the part.
  bool storeAsFile = false, bodyLines = false, dropLines = false, attachment = false;
  std::string displayName;
  int fd = -1;  // the open part file
  std::string path;
  int64_t written = 0;
  bool overflowed = false;  // the body went to a part file of its own
  std::string qpCarry;      // a quoted-printable line ended by "="
  std::string html;         // an HTML part's text, converted at its end
};

// Releases count entries: their part files are closed (and, when discard
// is set, removed) and their texts emptied.
void DisposeHeader(int count, ExtMessage* messages, bool discard = false);

// Wildcard search of pattern (case ignored; "*" any run, "?" any byte, "\"
// makes the next byte match itself exactly) in text: the position just
// after the match, or -1. Not anchored, the match may begin anywhere and a
// trailing "*" ends it at once; anchored, it must cover the whole text. An
// empty pattern never matches.
int strpmatch(const char* text, int length, const std::string& pattern, bool anchored);

// Evaluates the alias rules of the account (in the order of the key
// "Priority", from the account's first rule) against whichever inputs are
// given (null: not given). True on a match: *name is the rule's
// "InternalName"; otherwise *name is the address (empty without one). The
// two flags are set from the matching rule when its value is non-zero and
// never cleared here.
bool mr_FindEmailAlias(const std::string& account, std::string* name, const std::string* address,
                       const std::string* sender, const std::string* subject, const std::string* header,
                       const std::string* body, bool* fullHeader, bool* keepOriginal);

// Appends an address row unless a row already holds that address (any
// type); *counter is the next row index.
void AddLineToMail(record& mail, const std::string& address, int* counter, int16_t rowType);

// Builds and stores the "MailVc" record of one mail, runs the scripts'
// "FilterIncomingEmail" on it first and attaches its part files to the
// stored record. Takes the message over (its part files are removed in
// every case). False, logged, when it could not be stored: the mail stays
// on the server.
bool InsertPOP3mail(ExtMessage* message);
// The delivery the queue uses (tests replace it).
extern bool (*gInsertPOP3mail)(ExtMessage* message);

// Decodes one message from the line source (the bytes after the RETR
// status line up to its "." line): entry 0 of the result.
bool DecodeOldMessage(Pop3Conn& conn, ExtMessage* out);
// The same over bytes held in memory (tests and fuzzing); the "." line is
// optional.
bool DecodeOldMessageText(const std::string& raw, ExtMessage* out);

// One session of the older reader on an open plain connection: messages
// from number 1 upward; with direct each is delivered at once on the
// calling thread and then deleted, otherwise queued for the main thread.
// The number of messages left unread.
int ReadPOP3mailOld(const char* code, const char* user, const char* password, int mode, Pop3Conn& conn,
                    bool direct);
