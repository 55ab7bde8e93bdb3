// The communications window ("ComWClass") and the phone window
// ("KestavoWClass"): the targets of one contact as string-list rows (the
// contact, phones, extension, SIP code, mobile, Skype name, e-mail), the
// Communicate command, one-click calls and the phone icon of a field.
// Main thread only.
//
// Targets come from contact records that anyone may have typed: a number
// or name is handed to a call path only when it holds nothing but the
// characters of that path's syntax (ComTargetUsable); anything else is
// refused with a beep.
#pragma once

#include <cstdint>
#include <string>

struct FileDesc2;

// Row types of the target list.
enum kComRowType : int16_t {
  kComRecord = -1,
  kComContact = -2,
  kComPhone = 0,
  kComSkype = 1,
  kComEmail = 2,
  kComSkypeChat = 3,
  kComMobile = 5,
  kComDial = 6,
};

// Whether the target may go to a call path: a number (kComPhone,
// kComMobile, kComDial: digits with "+", "*", "#", blanks, "-", ".", "(",
// ")"; at least one digit), a SIP code (letters, digits, "@", ".", "_",
// "-", "+", ":"), a Skype name (letters, digits, ".", "_", "-", ":";
// beginning with a letter). No control characters, no URL or shell
// syntax, at most 64 bytes.
bool ComTargetUsable(const std::string& target, int16_t rowType, bool sip = false);
// Appends the row of the contact's field: display text "label:  value",
// the value as second text, the row type; nothing for an empty field.
void ComSetContact(short wn, FileDesc2* reg, void* rec, const char* label, const char* field, short type);
// Fills window wn's targets from a contact image of "CUVc": the contact
// row (its "Name", its record id), then "Phone", "Extension", "AltPhone",
// "SIPCode", "Mobile", "SkypeName", "eMail".
void UpdateComTargets(void* contact, short wn);
// Communicate for the record or list of window wn: who is online in the
// handheld master windows; the phone window on the desktop; elsewhere the
// communications window with the contact's targets.
void DoCommunicate(short wn);
// Refills the targets from the first selected record of wn's record list.
void DoCom2b(short wn);
// A click on a call of the phone window's call table: the targets of the
// customer on the other end (the caller when he is identified, else the
// called party), the contact row selected; nothing changes when neither
// is a known contact. A double click opens that customer's card.
void PhoneWCallClicked(short wn, bool twice);
// The report of users online on screen ("WhosOnRn").
void WhoIsOnline();
// A one-click call of the "Phone" (kind 0) or "Mobile" (kind 5) of the
// contact shown in record window wn of "CUVc".
void OneClickCall(short wn, short kind);
// The phone icon beside field `field` (1-based) of window wn: calls its
// value by "PreferredCallingMethod" of "LocalMachineBlock", then shows the
// contact's targets.
void DoComField(short wn, short field);
// The actions of the target list. A call first answers a waiting call;
// its target is the selected row (phone, Skype, mobile or dial row), else
// the first dial row (none: a beep); with no row selected the number
// field ("dial") or the text last typed (none: the notification
// "Communications Centre"). Methods 6, 15, 16 and 20 go to the outbound
// call, 1 to Skype.
bool ComWAnswer(short wn);
void ComWCall(int wn, int method);
void ComWSkype(int wn);
// The selected e-mail row, else the first one (none: a beep): the system
// mail client when "UseExtMailClient" of "MailSettingsBlock" is set, else
// a new internal mail.
void ComWEmail(int wn);
// The selected Skype row, else the first one (none: a beep).
void ComWSkypeChat(int wn);
// Button or tool action `code` in the phone window: calls (0, 1, 6, 15,
// 16, 20 by that method), e-mail (2), chat (3), SMS (4), answer (7), the call
// controls (8 to 12, 14, 19, 21: nothing to act on without a SIP or Skype
// client), a new contact (13), OK (17), web pages and who is online (18,
// 46, 56, 64, 203), search (87); false for any other code.
bool PhoneWPushButAfter(short wn, short code, bool flag);
// Chat with the chosen target: in a client of a remote server the
// contact or record row opens a quick chat with its text and a Skype row
// the Skype chat (other rows nothing); elsewhere the Skype chat.
void ComWChat(short wn);
// A new SMS to the selected mobile row, else the first one (none:
// nothing, no beep): "SMSDClass" on a new "SMSVc" record with the
// contact's "Code" and "Name" as "CustCode" and "Person", the number as
// "PhoneNo", today and now in the two fields after "SerNr", the focus in
// "Math".
void ComWSMS(short wn);
// The targets of a user's contact card in the communications window
// ("f1" the contact's code, row 0 selected); a user without a card gets a
// quick chat instead.
void DoCom3(const char* user);
