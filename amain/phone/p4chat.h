// Chats between the users of one server: the open chats, their
// participants (client sessions, by session number) and their lines. Every
// line is kept in the chat, pushed as smChatText to the participants whose
// slots are in normal use and added as a row (user, text) to the chat's log
// record of "ChatLogVc" (found by "SerNr"), stored before the call returns.
//
// smChatText body (wire writers of wire/c4writers; frozen): chat number
// (32), the line (C string, 255), the sender's mailbox name (C string,
// 255), flag (16; the low byte counts).
//
// A user chats under the mailbox name of his session; a session whose
// user has no mailbox chats under its user code. The who's-on list, the
// invitation list and the chat name users alike, so that a name picked
// from a list reaches the user.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/m4slot.h"

class hstring;

// The chat number of an invitation that opens a new chat.
constexpr int32_t kNewChat = -1;
// Memory keeps a chat's newest lines and lets a session take part in so
// many chats at once; the log records keep every line.
constexpr size_t kChatLinesKept = 1000;
constexpr size_t kChatsPerSession = 100;

struct ChatLine {
  std::string mailbox;  // the sender's
  std::string text;
};

// Keeps the line (cut to 255 bytes) as sent by the calling thread's slot,
// logs it and pushes it; nothing for an unknown chat.
void DistributeChatText(int32_t chat, const hstring& line, bool flag);
// Invites the mailbox's session into the chat; kNewChat first opens a chat
// with the calling thread's session as its participant and pushes "Chat
// opened". The name must be known: a mailbox name (completed), a user's
// code or the name a logged-in session chats under; for any other name
// nothing is done and the chat's number given is returned (-1 for a new
// chat). Returns the chat's number; -1 (nothing done) for an unknown
// chat, an empty mailbox name or a new chat that cannot be opened.
int32_t InviteToChat(int32_t chat, const std::string& mailbox);
// Completes a mailbox name in place; false when it names no mailbox (set
// at start-up to the mailbox look-up; the default finds none).
extern bool (*gChatMailboxNameHook)(std::string& name);
// Saves the chat's log record and removes the chat.
void KillChat(int32_t chat);

// Whether the session takes part in the chat; the open chats it is in.
bool ChatHasParticipant(int32_t chat, int32_t session);
size_t ChatsOfSession(int32_t session);

// What RemoveChatParticipant found.
enum class ChatLeave { kUnknownChat, kNotParticipant, kRemoved, kWasLast };
// Removes the session from the chat's participants.
ChatLeave RemoveChatParticipant(int32_t chat, int32_t session);

// The session of the logged-in slot whose mailbox the name is; -1 none.
int32_t FindMailboxSession(const std::string& mailbox);
// A session of the mailbox is logged in.
bool UserOnline(const std::string& mailbox);

// The number of lines memory keeps of the chat; 0 for an unknown chat.
int32_t CountChatTexts(int32_t chat);
// The line counted from the newest (index 0): its text and its sender's
// mailbox; both empty past the end or for an unknown chat.
void GetChatTexts(int32_t chat, int32_t index, std::string& text, std::string& sender);
// The name a slot's user chats under: its mailbox name, else its user
// code; empty unless the slot is in normal use.
std::string ChatMailboxOfSlot(m4_slot_id slot);
// The hours and minutes of now ("09:05").
std::string ChatTimeText();

// The open chats' numbers, a chat's participants and lines (empty for an
// unknown chat), and forgetting every chat (tests).
std::vector<int32_t> OpenChats();
std::vector<int32_t> ChatParticipants(int32_t chat);
std::vector<ChatLine> ChatLines(int32_t chat);
void ClearChats();
