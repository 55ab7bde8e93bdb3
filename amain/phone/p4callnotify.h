// What the call glue of the record links asks of telephony: the pushes to
// a client session (a call that concerns its user, a line for its chat-bot
// window), reporting a call to this program's own user, call recording,
// and finding contacts by a key or by a phone number.
//
// smPhoneCallDetected body (wire writers; frozen): the other party
// (string), the number (string), inbound (boolean), serial (32), value
// (16), status (16), call type (16). smPopulateChatWindow: title, text
// (strings). smRunReport: a record image.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/m4slot.h"

// A single-user program that runs the telephone-exchange link itself acts
// like a server for the call notifications.
extern std::atomic<bool> gSingleUserTelephony;

// Sends smPhoneCallDetected to the session's slot when it is in normal
// use; false when there is no such slot.
bool SendNotifyPhoneCall(int32_t session, const std::string& other, const std::string& number, bool inbound,
                         int32_t serial, int16_t value, int16_t status, int16_t type);
// Pushes a call item (smCallItem) to every session in normal use whose
// client type is not 5, then applies it to this program's own client
// queue; a suppressed item goes nowhere. A push that took more than 50 ms
// goes into the request timing profile as "[Send_CallItem]".
struct CallItem;
void Send_CallItem(const CallItem& item);
// Pushes the item to one slot; an item of kind 0 is refused (false,
// logged).
bool DoSend_CallItem(m4_slot_id slot, const CallItem& item);
// Sends the registration state of a SIP peer (server message 33: the
// peer host, the status) to the session's slot when it is in normal use.
bool SendNotifyPeerStatus(int32_t session, const std::string& host, int32_t status);
// Sends smPopulateChatWindow to the session's slot when it is in normal
// use; false when there is no such slot.
bool SendPopulateChatWindow(int32_t session, const std::string& title, const std::string& text);
// Sends smRunReport (the report's criteria record image, as the record
// writer sends it) to the session's slot when it is in normal use; false
// when there is no such slot or the send failed.
struct FileDesc2;
bool SendRunReportFromClient(int32_t session, FileDesc2* reg, void* image);

// A call reported to this program's own user interface. There is no phone
// window here: the report is logged and kept (LocalCallReports).
struct LocalCallReport {
  std::string other, number;
  int16_t status = 0;
  bool inbound = false;
  int32_t serial = -1;
  int16_t value = 0;
};
void SkypeInboundCall(const std::string& other, const std::string& number, int16_t status, bool inbound,
                      int32_t serial, int16_t value, int flag);
std::vector<LocalCallReport> LocalCallReports();
void ClearLocalCallReports();

// Starts recording the call (the exchange's call identifier) when the
// "PBXConnectionVc" record of the code is of type 10, on that Asterisk
// exchange. Nothing for an empty or unknown code or another kind.
void StartCallRecording(const std::string& exchange, const std::string& channel);

// Sets field of the "CUVc" image to value and reads the first contact with
// exactly that value by key. False (image as set) when none.
bool LookForUser(void* image, const char* key, const char* field, const std::string& value);

// Caller identification: the contact code and name of a phone number
// (phone/p4callerid with the company's dialling settings); a test may
// install its own identification.
using IdentifyCallerFn = bool (*)(const std::string& number, std::string* code, std::string* name);
extern IdentifyCallerFn gIdentifyCaller;
bool IdentifyCaller(const std::string& number, std::string* code, std::string* name);

// Pushes a desktop notification (server message 2002: the title, then the
// text) to every logged-in session of the user code (case as stored); true
// when at least one session got it.
bool SendLocalNotificationToUser(const std::string& user, const std::string& title, const std::string& text);
