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
