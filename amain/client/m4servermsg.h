// What a client does with the messages its server pushes on the client
// connection (chat lines, system and alarm messages, pushed records,
// telephony events, progress, a window to open, a report to run, a forced
// log-off). Replies, report-object pieces and block updates are taken apart
// by the client's reception of its server's frames (client/m4treatin.cpp),
// which hands every other known type here.
//
// Body layouts as read here (big-endian; a string is a 32-bit length, the
// bytes and a zero byte when the length is odd; a text is a string of at
// most 255 bytes; a flag is a 16-bit field whose low byte is the value):
//    4 mail beep        32-bit count, flag, flag
//    5 chat text        32-bit serial, text line, text sender, flag beep
//    6 system message   text, text
//    7 sync post        one pushed record
//    9/10 sync begin/end  none
//   15 phone call       string number, string name, flag, 32-bit, 16-bit,
//                       16-bit call status, 16-bit call type
//   16 alarm            text, text, text (record identifier)
//   17 call item        13 fields, handed on unread
//   18-21, 23, 25-27, 29, 160-162  sync messages: queued whole (tag = type)
//   22 make call        string, string (ignored here)
//   28 remote call      flag queue-it, then the call
//   30 open window, 31 display file: handed on unread
//   32 hang up          32-bit (ignored here)
//   33 peer status      string peer, 32-bit status
//   2001 progress       string, 32-bit position, 32-bit total, 32-bit
//                       activity text, 32-bit sub-activity text
//   2002 notification   string title, string text
//   2003 report progress  32-bit key, 32-bit total, 32-bit position, string
//   2004 run report     record image, handed on unread
//   2005 chat window    string, string
//   2006 log off        32-bit message number, string
// Fields missing at the end of a body read as 0 or empty.
//
// Deferral: most pushes that would show something wait while the main
// thread is inside a request of its own (send level above 0); a pushed
// record waits while a sync step is processed; a remote call also waits
// while a modal wait or a reconnection runs. A deferred frame is kept here
// and offered again by TreatDeferredServerMessages (the idle tick).
//
// The owners of windows, chat, telephony, sync and reports plug their
// operations into ClientMessageHooks; a hook left empty logs what arrived
// and drops it. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/m4thread.h"

struct mem_reader;

struct ClientMessageHooks {
  std::function<void()> beep;
  std::function<void(int32_t serial, const std::string& line, const std::string& sender)> chat;
  std::function<void(const std::string& text)> systemMessage;  // shown as an error
  std::function<void(const std::string& text, const std::string& recordId)> alarm;
  std::function<void(mem_reader& record)> syncPost;
  std::function<void(bool begin)> syncBeginEnd;
  // A connection of this program closed (the received-message path's
  // disconnect): an open batch of pushed records ends.
  std::function<void(socket_ref socket)> connectionClosed;
  std::function<void(const std::string& number, const std::string& name, int16_t status, bool flag, int32_t value,
                     int16_t shortValue, int16_t type)>
      phoneCall;
  // Call items, remote calls run at once, windows, images and reports:
  // the reader stands on the body.
  std::function<void(mem_reader& body)> callItem;
  std::function<void(mem_reader& call)> remoteCall;
  std::function<void(mem_reader& body)> openWindow;
  std::function<void(mem_reader& body)> displayFile;
  std::function<void(mem_reader& body)> runReport;
  std::function<void(const std::string& peer, int32_t status)> peerStatus;
  std::function<void(const std::string& text, int32_t position, int32_t total, int32_t activity, int32_t sub)>
      progress;
  std::function<void(const std::string& title, const std::string& text)> notification;
  std::function<void(int32_t key, int32_t total, int32_t position, const std::string& text)> reportProgress;
  // Runs a script in the chat window's web view (opening the window when
  // none is open); false when no chat window could be had.
  std::function<bool(const std::string& script)> chatScript;
  // The forced log-off: shows the message and quits (QuitApplication(0)
  // when empty, after the trace).
  std::function<void(int32_t messageNumber, const std::string& text)> logOff;
};
// The hooks in force; tests and the owning layers set them.
ClientMessageHooks& ServerMessageHooks();

// Whether a sync step is being processed now (pushed records wait).
void SetSyncStepInProgress(bool on);

enum class PushOutcome { kTreated, kDeferred };
// Treats one pushed message of the type; the reader stands on its body
// inside the whole frame (frame, length). kDeferred: nothing was read and
// the frame was kept for later (a copy). *resultFlag is cleared as the
// received-message path expects: when the message was queued, deferred
// while sending, or after a progress message.
PushOutcome TreatServerPush(socket_ref socket, int16_t type, mem_reader& body, const void* frame, int length,
                            bool* resultFlag);
// Whether the type is one TreatServerPush knows.
bool IsServerPushType(int16_t type);

// Offers the deferred frames again, oldest first; the ones that still
// must wait stay. Returns how many were treated.
int TreatDeferredServerMessages();
int DeferredServerMessageCount();
void ClearDeferredServerMessages();

// The sync queue: copies of the sync messages (and queued remote calls),
// each with its type as tag and a read position at its body, for the sync
// machinery.
struct QueuedServerMessage {
  int16_t tag = 0;
  std::string frame;
  int32_t bodyOffset = 0;
};
bool TakeQueuedSyncMessage(QueuedServerMessage* out);
int QueuedSyncMessageCount();

// "AddChatBotBubble('...')" with the text as an escaped JavaScript string
// literal: quotes, backslashes, line breaks, angle brackets, control
// characters and the two Unicode line separators are written as escapes,
// so server text can never end the literal or the script element.
std::string ChatBubbleScript(const std::string& text);
