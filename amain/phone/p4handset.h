// The handset app's link (socket kind 24): a plain-text line per message
// (the framing's "\r\n\r\n" dropped), its first letter the command:
//   K            keep-alive, answered "K\n";
//   L u p [c]    log-in of user u with password p in company c (1 when
//                absent): "L OK\n", or "L FAILED\n" with the log line
//                "<user> Ravensel Handset login failed";
//   A text       a contact from the handset (UpdateContactFromKSH),
//                answered "K\n"; a text over 255 bytes is refused;
//   P seq        "S " + the contact register's last sequence number +
//                "\n", then the user's contacts changed after seq;
//   T s number   a call of the user: state A 1, C 5, D 8, I 3, R 12;
//   V n text     a number and a text kept with the link's log-in.
// Before its log-in a link may only keep alive or log in: any other line
// closes it. A user without access to the contact registers ("CUVc",
// "ContactSyncVc") logs in, but its contacts and address book are refused
// (logged; a contact is still answered "K\n"). Main thread only.
//
// Lines to the handset: a contact "A " followed by the items C N P M T W
// S E F (tag, byte length in decimal, a blank, the value) and "\n"; a call
// "C " + number + "\n".
#pragma once

#include <cstdint>
#include <string>

#include "base/m4thread.h"

class hstring;
class record;
struct TimingData;

// Registers the link's message and disconnect handlers.
void InstallHandsetLink();

// One message of a handset link (the received handler of kind 24).
void TreatHandsetMessage(socket_ref socket, void* data, int length, TimingData* timing);

// A contact text from the handset: lines of a three-letter tag, a blank
// and the value ("COD", "TEL", "MOB", "FAX", "EML", "URL", "SIP", "FNM",
// "LNM", "TIM", "SEQ", "LAB"), each ended by "\n".
void UpdateContactFromKSH(const hstring& text, socket_ref socket);
// Sends a "CUVc" record's contact line on the socket (others ignored).
void SendContactToKSH(const record& contact, socket_ref socket);
// Sends the contact lines of the link user's own contacts changed after
// the sequence number, in name order, at most 300.
void SendPersonalAddressBookToKSH(socket_ref socket, uint64_t since);

// The contact line of a "CUVc" record (empty for another register).
std::string HandsetContactLine(const record& contact);
// Keeps the user code with the link once its log-in passed the users'
// password check: its later lines act for that user.
void SetHandsetUser(socket_ref socket, const std::string& userCode);
// The user code the link logged in with; empty before its log-in.
std::string HandsetUser(socket_ref socket);
// The first handset link logged in as the user; -1 none.
socket_ref FindHandsetOfUser(const std::string& userCode);
