// The server's call queue: one item per telephone call reported by a
// gateway client, keyed by the number key for call kinds 3 and 8, the
// name key for kind 1 and the text key for the others. Every change of an
// item is pushed to the logged-in clients as smCallItem; a final status
// (7, 8 or 10) removes the item.
//
// smCallItem body (wire writers of wire/c4writers; frozen): kind (32),
// caller number, caller name, recipient number, recipient name (strings),
// status (32), connected flag (boolean), number key (32), name key, text
// key, user text (strings), activity number (32), activity company (16).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CallItem {
  int32_t kind = 0;
  std::string callerNumber, callerName, recipientNumber, recipientName;  // 64 bytes each
  int32_t status = 0;
  bool connected = false;
  std::string nameKey;  // 14 bytes (8 from a gateway)
  std::string textKey;
  int32_t numberKey = 0;
  std::string userText;  // 42 bytes
  int32_t activityNumber = -1;
  int16_t activityCompany = -1;
};

// A gateway's report (gatewayKind 0 for a slot that is no gateway): applied
// to the server queue and pushed to the clients; with status 5 from a
// gateway the call is logged as detected. False (nothing queued, logged)
// for a kind outside 1..8.
bool ServerReceiveCallItem(const CallItem& report, int16_t gatewayKind);

// The server queue in order (tests and the status rows); forgetting it.
std::vector<CallItem> ServerCallQueue();
void ClearServerCallQueue();

// The client's call queue: the items the server pushed (smCallItem, the
// body as above) applied by the same rules. False (nothing changed,
// logged) for a malformed body or an unknown call type.
struct mem_reader;
bool ClientReceiveCallItem(mem_reader& body);
int M4GetClientCallQueueLength();
// Item n (0-based) of the client's queue; null past its end.
const CallItem* M4GetCallFromClientQueueByPos(int n);
void ClearClientCallQueue();
// The texts a call status and a call type show (least form: the number).
void CallStatusToString(int32_t status, std::string& out);
void CallTypeToString(int32_t type, std::string& out);
