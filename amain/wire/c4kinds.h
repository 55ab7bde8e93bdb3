// The vocabulary of the client/server protocol and of the main-thread
// event list: names of requests, server messages, reply statuses and
// event kinds, and the classes of requests that decide whether a client
// waits for a reply, whether a request travels packed and what the server
// demands of the socket before it serves one. Both ends of a connection
// hold these same tables (frozen).
//
// The numbers: client requests in wire/c4request.h (client_message_type),
// server messages below (server_message_type), event kinds in
// wire/c4events.h (kTxMessageType). Every function here is a pure look-up:
// it never fails and allocates nothing.
#pragma once

#include <cstdint>

// Server-to-client message codes (frozen). 0 is the reply to a request in
// the old form; every value without a name reads "smReply".
#define TARNO_SERVER_MESSAGES(X)                                                                               \
  X(1, smRepObj) X(3, smRepObjLast) X(4, smMailBeep) X(5, smChatText) X(6, smSystemMess) X(7, smSyncPost)     \
  X(8, smSyncBlock) X(9, smSyncBegin) X(10, smSyncEnd) X(11, smExportMode) X(12, smUpdateBlock) X(13, smZMS)  \
  X(14, smAsyncReply) X(15, smPhoneCallDetected) X(16, smAlarmMess) X(17, smCallItem)                        \
  X(18, smNewSyncPostResult) X(19, smNewSyncDelPostResult) X(20, smNewSyncPost)                              \
  X(21, smServerFinishedWithSync) X(22, smSendMakeCall) X(23, smNewSyncDelPost) X(24, smNewReply)            \
  X(25, smNewSyncBlockResult) X(26, smNewSyncBlock) X(27, smCheckPostResult) X(28, smAsyncVmCall)            \
  X(29, smSyncSyncReply) X(30, smOpenWindow) X(31, smDisplayFile) X(32, smSendHangUpCall) X(33, smPeerStatus)  \
  X(160, vi_smNewSyncPost) X(161, vi_smNewSyncDelPost) X(162, vi_smSyncProgress)                             \
  X(2000, smVersionDependantMessages) X(2001, smUpdateProgress) X(2002, smUserNotification)                  \
  X(2003, smUpdateReportProgress) X(2004, smRunReport) X(2005, smPopulateChatWindow) X(2006, smLogOff)

enum server_message_type : int16_t {
  smReply = 0,
#define TARNO_ENUM_ITEM(number, name) name = number,
  TARNO_SERVER_MESSAGES(TARNO_ENUM_ITEM)
#undef TARNO_ENUM_ITEM
};

// The name of a request code; "unknown" for an unnamed or unused code.
const char* AcToCstr(int type);
// The name of a server message code; "smReply" for any other value.
const char* SmToCstr(int type);
// The log text of a reply status (0..20); "unknown" otherwise.
const char* MsgStatusText(int status);
// The name of a main-thread event kind (0..37); "unknown" otherwise.
const char* TxMessageName(int kind);

// Sent and not waited for; the answer comes later to the request's
// callback.
bool AsyncAC(int type);
// Only reads (records, lists, status, polls): sent a second time, it does
// no harm. The server serves these as its request class 1.
bool ReadOnlyAC(int type);
// Sent without waiting for any answer. The server's reception reads the
// same table as NoWaitCommonAC: it answers these requests nothing.
bool NoWaitClientAC(int type);
inline bool NoWaitCommonAC(int type) { return NoWaitClientAC(type); }
// Travels unpacked (all others are packed with the connection key).
bool MessageIsUnencrypted(int type);
// Its reply travels unpacked; 94 only while the client is not registered
// at its server or a client installation runs.
bool ReplyIsUnencrypted(int type, bool registeredAtServer, bool installing);
// A file transfer's block request: its block (or its reply's) travels in
// the packed form's stored variant, the bytes as they are: packing a block
// costs more than moving it, and attachments mostly hold packed data.
bool MessageCarriesFileBlock(int type);
// Never sent while the client's session id is 0.
bool MessageRequiresSession(int type);
// The server serves it only on a socket with a session slot.
bool MessageRequiresSlot(int type);
// ... and a slot in normal use.
bool MessageRequiresNormalSlot(int type);
