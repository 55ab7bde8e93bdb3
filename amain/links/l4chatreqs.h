// A client's requests for chat, calls and mailbox names: the server keeps
// the chats and the telephone link, so a client sends each step and waits
// for the answer (which it does not read).
//
// Bodies (wire writers of wire/c4writers; frozen):
//   56  chat (32), text (string), beep (16)
//   57  chat (32)
//   58  chat (32; -1 a new chat), user (string)
//   90, 105, 106  number (string)     91, 92, 101  target or call (string)
//   43  name (string). Reply: found (boolean), the completed name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct m4area;
struct mem_reader;

// Sends one request whose body writes, waits, and reads the reply with
// reply when given (only a reply with status OK is read). True when the
// server answered OK and the reply read whole.
bool SendSmallRequest(int16_t type, const std::function<void(m4area*)>& body,
                      const std::function<void(mem_reader&)>& reply = nullptr);

// Nothing is sent for an empty text without the beep flag.
void Send_ChatText(int32_t chat, const unsigned char* text, bool beep);
void Send_LeaveChat(int32_t chat);
void Send_InviteToChat(int32_t chat, const unsigned char* user);
// Kind 16 the exchange of the telephony link (105), 15 the mobile calling
// service (106), 6 the SIP exchange (90); any other kind sends nothing.
void Send_OutboundCall(const unsigned char* number, int kind);
void Send_SIPTransferCall(const unsigned char* target);
void Send_SIPPickCall(const unsigned char* call);
void Send_SIPHangup(const unsigned char* call);
// In a client: a new chat with the user; else the window of chat 0.
void DoQuickChat(const unsigned char* user);
// The window of the chat (found or opened by the window layer; 0 none).
int FindChatWind(int32_t chat);
// Completes the length-byte mailbox name (256 bytes) in place, here or at
// the server. True when a mailbox was found.
bool FindMailBoxName(unsigned char* name);
// A read flag of the current mailbox: at the server (85) in a client, else
// here.
void SendSetReadFlag(int32_t serial, int16_t kind);

// The window layer's part (set by the start-up seams; none by default).
struct ChatWindowHooks {
  int (*findChatWind)(int32_t chat) = [](int32_t) { return 0; };
};
extern ChatWindowHooks gChatWindowHooks;

// ---- Attachments of a window, chat-bot lines, server mode ----
class hstring;
struct handle_dummy_struct;
struct m4_uuid_t;

// Request 130: the attachment a mail or letter window shows. The body is
// the record identifier, the window class, the attachment identifier (20
// bytes as they are), the content identifier, the template name and the
// file name; fileName receives the server's file name. The handle (the
// caller frees it) is null when the server sent none or the request
// failed (fileName then unchanged).
handle_dummy_struct* Send_GetAttachmentToWindow(const hstring& recid, const hstring& windowClass,
                                                const m4_uuid_t& identifier, const hstring& contentId,
                                                const hstring& templateName, hstring& fileName);
// A line for the chat-bot window of a customer's session: 0 sent, 1 an
// empty customer code, 2 no session of that customer, 3 this program can
// send to no session (neither the server module nor single-user
// telephony).
int PopulateChatWindowOnClient(const std::string& customerCode, const std::string& title,
                               const std::string& text);
// Whether this program runs the server module; the session is not asked.
bool SessionIsInServerMode(int32_t session);
// The progress line of a clone server copying its other files: to
// "cloning.log" when fileStamp is over 10 s old, to the main log when
// mainStamp is over 60 s old (each restamped; an unset stamp is only set).
void LogOtherFilesProgressIfNeeded(const std::string& fileName, int64_t& fileStamp, int64_t& mainStamp);
