// Mail records in the registers: the outgoing queue "EMailQueVc", the mail
// register "MailVc" that fetched mails and bounces are stored into, and the
// field access both use. A register that the database does not define
// leaves its callers on their in-memory stand-ins.
//
// Threads: all of this runs on the main thread (database writes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/m4record.h"

struct EMailQueRecord;
struct incoming_email;
struct BounceMail;

// The register by name when the database defines it with a "SerNr" field.
FileDesc2* MailRegisterNamed(const char* name);
FileDesc2* MailQueueRegister();  // "EMailQueVc"

// Field access by name through the field's text form; a field the
// register does not have is left alone (set) or reads empty (get).
void SetMailField(record& r, const char* name, const std::string& text);
std::string MailField(const record& r, const char* name);
int32_t MailFieldNumber(const record& r, const char* name);
// The record's body: its first text field.
void SetMailBody(record& r, const std::string& text);
std::string MailBody(const record& r);

// The queue record with that serial number (recid its record id).
bool ReadQueueImage(FileDesc2* reg, int32_t serial, record* out, int32_t* recid);
void QueueFromImage(const record& r, EMailQueRecord* out);
// Writes the fields of the queue record into the image; withRows also
// replaces the address rows and the body.
void QueueToImage(const EMailQueRecord& q, record* r, bool withRows);

// Puts a stored mail of "MailVc" on the outgoing queue: false (not
// queued) when it has no To, Cc or Bcc row holding an Internet address or
// no queue register exists. The queue record takes the mail's serial
// number, rows, subject, body and dates; "EMailSent" 0.
bool Do_SendEMail(const record& mail);

// The bytes, converted to UTF-8 from charset (ISO-8859-1 when empty) and
// repaired as UTF-8, as the record's body; a result over
// kMailBodyShownBytes gives "The body of this e-mail was too large to
// store" instead (false then).
constexpr size_t kMailBodyShownBytes = 100000;
bool set_mail_body(record& r, const std::string& bytes, const std::string& charset);
// A fetched mail's text as the record's text fields keep it: every line
// ending (CR LF, a lone LF or a lone CR) as one CR, and without the line
// end after the last line, which the message needs and the text did not
// have (a text that ended in a line end went out with an empty line after
// it, and keeps that one line end).
std::string FetchedMailText(const std::string& text);
// Whether set_mail_body would store the bytes as they are.
bool MailBodyFits(const std::string& bytes, const std::string& charset);
// One address row of the type per non-empty address of the list.
void add_addresses(record& r, int16_t rowType, const std::vector<std::string>& list);

// A fetched mail as a new "MailVc" record (not stored): "SerNr" -1,
// subject, "MessageID", "AutoSubmitted", the address rows, "HtmlFlag" and
// the body (at most 100,000 bytes).
void IncomingMailToRecord(const incoming_email& mail, record* out);
// Delivers a fetched mail through the scripts' "ResolveIncomingMail" and
// "InsertIncomingMail": true when the scripts stored it whole; its part
// files are then attached to the stored record and removed, and a mail
// that was cut has the whole message attached as "message.eml". False
// (logged) when a routine is missing, a routine declined it, there is no
// mail register, or the mail was cut and the whole message cannot be
// kept with it: the mail stays on the server and its part files are
// removed.
bool InsertIncomingEMail(incoming_email* mail);
// True on a thread while it stores a fetched mail through the scripts: the
// mail arrived, and storing it with "SendFlag" 1 queues nothing (its To
// rows are this company's own addresses; queued, it would go out again
// and come back at the next fetch, without end).
bool DeliveringFetchedMail();

// Stores a bounce as a new mail of "MailVc" with "SendFlag" 1: true when
// stored.
bool StoreBounceInMailRegister(const BounceMail& bounce);

// The conference (mailbox, "ConfVc") of that "AddrName" when it sends mail
// outside ("ExtEmail" not 0, where the register has that switch) and has
// a non-empty "ExtEmailAddrs"; the record in *conf.
bool FindConferenceExtEmailAddr(const std::string& name, record* conf);
// The Internet address behind a mailbox name: its user's "emailAddr",
// else a conference's "ExtEmailAddrs" (sender only); "" when none. The
// thread's company is kept.
std::string MailboxExternalAddress(const std::string& name, bool conferences);

// Files a system warning as an internal mail from "FromSystem" to the
// "Postmaster" of "MailSettingsBlock" (the text as subject) and logs it.
void LogWithAdminMail(int16_t messageNo, const std::string& text);
