// Chat requests: a line to a chat (56), leaving a chat (57) and inviting
// a mailbox into a chat or a new one (58). The chats live in phone/p4chat;
// every request answers an empty reply and the chat reaches the clients
// as smChatText pushes.
//
// Bodies (wire writers of wire/c4writers; frozen):
//   56 chat number (32), the line (length-byte string, 255), flag (16).
//   57 chat number (32).
//   58 chat number (32; -1 opens a new chat), mailbox name (length-byte
//      string, 255).
// Unknown mailboxes are ignored; a body that does not read ends the
// request with 13, logged. Only a chat's participants post to it, leave it
// or invite into it: anyone else, and any request for a chat that is not
// open, is refused (logged) and nothing is distributed.

#include "base/hstring.h"
#include "base/m4thread.h"
#include "phone/p4chat.h"
#include "server/s4services.h"
#include "users/m4sessions.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"

namespace {

std::string Text(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

}  // namespace

// Whether the calling session may act in the chat: an open chat it takes
// part in. No session takes part in a chat that is not open.
bool ChatMember(int32_t chat) { return ChatHasParticipant(chat, SlotSessionId(GetThreadSlotno())); }

bool IsChatRequest(int16_t type) { return type == mpChatText || type == mpLeaveChat || type == mpInviteToChat; }

int16_t DoChatRequest(int16_t type, mem_reader& in, m4area*) {
  const int32_t chat = in.get_long();
  switch (type) {
    case mpChatText: {
      unsigned char line[256];
      in.get_to_pstring(line, 255);
      const int16_t flag = in.get_int();
      if (!in.complete()) return ServiceRefuse(type, "body does not read");
      if (!ChatMember(chat)) return ServiceRefuse(type, "the session takes no part in the chat");
      hstring text;
      text.copy_data(line + 1, line[0]);
      DistributeChatText(chat, text, (flag & 0xFF) != 0);
      return kStatusOK;
    }
    case mpLeaveChat: {
      if (!in.complete()) return ServiceRefuse(type, "body does not read");
      if (!ChatMember(chat)) return ServiceRefuse(type, "the session takes no part in the chat");
      const int32_t session = SlotSessionId(GetThreadSlotno());
      if (RemoveChatParticipant(chat, session) == ChatLeave::kWasLast) {
        KillChat(chat);
        return kStatusOK;
      }
      // The leaver is no participant any more: the others get the line.
      hstring line;
      line.copyc(("*** Leaving chat at " + ChatTimeText() + " ***").c_str());
      DistributeChatText(chat, line, true);
      return kStatusOK;
    }
    default: {
      unsigned char name[256];
      in.get_to_pstring(name, 255);
      if (!in.complete()) return ServiceRefuse(type, "body does not read");
      if (chat != kNewChat && !ChatMember(chat)) return ServiceRefuse(type, "the session takes no part in the chat");
      (void)InviteToChat(chat, Text(name));
      return kStatusOK;
    }
  }
}
